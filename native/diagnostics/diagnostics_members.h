// Member declarations of KvoNativeMod for diagnostics and status files; included inside the class body.
void apply_engine_ini_throttle_fallback();
void write_startup_status();
void write_progression_catalog();
void write_locomotion_chain_audit(RC::Unreal::AActor* pawn);
void write_mp_debug_json(RC::StringViewType stage, RC::StringViewType detail);
