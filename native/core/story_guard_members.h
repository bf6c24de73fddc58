// Member declarations of KvoNativeMod for the story-region guard; included inside the class body.
// Registers the guard's ProcessEvent pre-callback (the engine-ready callback's step).
void install_chapter_trigger_guard();
