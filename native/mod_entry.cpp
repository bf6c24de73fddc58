// Entry points the modding framework calls when it loads and unloads the mod.
#define KVO_EXPORT extern "C" __attribute__((visibility("default")))

KVO_EXPORT void* start_mod() {
    // The main mod object does not exist yet.
    return nullptr;
}

KVO_EXPORT void uninstall_mod(void* mod) {
    if (mod == nullptr) return;
}
