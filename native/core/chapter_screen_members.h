// Member declarations of KvoNativeMod for the chapter screen; included inside the class body.
// Per-tick upkeep: the queued server requests, the widget and the notification hook.
void update_chapter_screen(RC::Unreal::AActor* local_pawn, bool connected);
