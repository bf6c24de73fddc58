// Member declarations of KvoNativeMod for the items subsystem; included inside the class body.
