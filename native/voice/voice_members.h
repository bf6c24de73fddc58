// Member declarations of KvoNativeMod for the voice subsystem; included inside the class body.
void tick_voice_chat();
