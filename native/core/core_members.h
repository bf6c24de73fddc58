// Member declarations of KvoNativeMod for the mod core; included inside the class body.
void on_framework_update();
void on_engine_initialized();
