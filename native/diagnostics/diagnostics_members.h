// Member declarations of KvoNativeMod for diagnostics and status files; included inside the class body.
void apply_engine_ini_throttle_fallback();
void write_startup_status();
void write_progression_catalog();
void write_progression_status();
void write_locomotion_chain_audit(RC::Unreal::AActor* pawn);
void write_mp_debug_json(RC::StringViewType stage, RC::StringViewType detail);
// Debug files and traces of the remote presentation (combat_dump.cpp, magic_debug_dump.cpp,
// ranged_debug_dump.cpp, proxy_dumps.cpp, anim_feed_trace.cpp).
void write_combat_debug_json();
void write_magic_debug_json();
void write_ranged_debug_json();
void write_proxy_components_dump(RC::Unreal::AActor* proxy);
void trace_anim_feed(RC::StringViewType source, RC::Unreal::UObject* anim_instance, RC::Unreal::UFunction* function);
