// Member declarations of KvoNativeMod for the avatars subsystem; included inside the class body.
