// Member declarations of KvoNativeMod for the diagnostics subsystem; included inside the class body.
