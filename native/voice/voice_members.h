// Member declarations of KvoNativeMod for the voice subsystem; included inside the class body.
