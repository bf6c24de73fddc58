// Member declarations of KvoNativeMod for diagnostics and status files; included inside the class body.
void apply_engine_ini_throttle_fallback();
[[gnu::cold]] void write_startup_status();
[[gnu::cold]] void write_progression_catalog();
[[gnu::cold]] void write_progression_status();
[[gnu::cold]] void write_locomotion_chain_audit(RC::Unreal::AActor* pawn);
[[gnu::cold]] void write_mp_debug_json(RC::StringViewType stage, RC::StringViewType detail);
// Debug files and traces of the remote presentation (combat_dump.cpp, magic_debug_dump.cpp,
// ranged_debug_dump.cpp, proxy_dumps.cpp, anim_feed_trace.cpp).
// Called for every player each tick with the dumps usually off: the options
// are read in the caller's own code, the dump itself stays out of it.
void write_combat_debug_json() {
  if (core.options.debug_writes) [[unlikely]]
    write_combat_debug_json_throttled();
}
void write_magic_debug_json() {
  if (core.options.magic_debug && core.options.debug_writes) [[unlikely]]
    write_magic_debug_json_throttled();
}
void write_ranged_debug_json() {
  if (core.options.ranged_debug && core.options.debug_writes) [[unlikely]]
    write_ranged_debug_json_throttled();
}
[[gnu::cold]] void write_combat_debug_json_throttled();
[[gnu::cold]] void write_magic_debug_json_throttled();
[[gnu::cold]] void write_ranged_debug_json_throttled();
[[gnu::cold]] void write_proxy_components_dump(RC::Unreal::AActor* proxy);
[[gnu::cold]]
void trace_anim_feed(RC::StringViewType source, RC::Unreal::UObject* anim_instance, RC::Unreal::UFunction* function);
