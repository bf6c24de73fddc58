// Member declarations of KvoNativeMod for the identity subsystem; included inside the class body.
