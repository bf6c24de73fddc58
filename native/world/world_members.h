// Member declarations of KvoNativeMod for the world subsystem; included inside the class body.
