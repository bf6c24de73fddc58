// Member declarations of KvoNativeMod for the net subsystem; included inside the class body.
