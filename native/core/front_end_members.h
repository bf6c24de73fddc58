// Member declarations of KvoNativeMod for the front-end automation; included inside the class body.
// One pass: a popup, a stale page, the main menu's continue or the disclaimer.
void run_front_end_automation();
bool close_blocking_front_end_modal();
bool recover_stale_front_end_page();
bool dispatch_main_menu_continue();
bool trigger_disclaimer_continue();
RC::Unreal::UObject* find_front_end_active_page();
// The post-start prompt step: its markers are never both reachable here
// (gameplay ends the automation, nothing sets the client-restart marker), so
// it never acts and gives false.
bool try_trigger_post_start_continue();
