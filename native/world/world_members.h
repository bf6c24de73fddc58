// Member declarations of KvoNativeMod for the world subsystem; included inside the class body.
struct WorldSubsystemContext {
  RC::Unreal::UObject* world = nullptr;
  RC::Unreal::UObject* game_state = nullptr;
};
// A game subsystem of the current world: cached, captured at construction, from the
// game-state library, or from the class's getter; texts say which and why not.
RC::Unreal::UObject* resolve_world_subsystem(const WorldSubsystemContext& context, RC::Unreal::UObject*& cached,
                                             WeakObjectHandle captured, const char16_t* class_name,
                                             const char16_t* getter, const char16_t* label);
