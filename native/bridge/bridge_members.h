// Member declarations of KvoNativeMod for the bridge subsystem; included inside the class body.
