// Member declarations of KvoNativeMod for the combat subsystem; included inside the class body.
