// Entry points the modding framework calls when it loads and unloads the mod.
// (On Windows the library's entry function also turns off thread notifications;
// a Linux shared library has none.)
#include <new>

#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "platform/ue4ss/mod.h"

KVO_MOD_API RC::CppUserModBase* start_mod() {
  try {
    return new (std::nothrow) Brask::KvoNativeMod();
  } catch (...) {
    // An exception must not cross into the framework's loader: no mod then.
    Brask::write_native_debug_log(u"KvoNativeMod construction failed");
    return nullptr;
  }
}

KVO_MOD_API void uninstall_mod(RC::CppUserModBase* mod) {
  if (mod == nullptr) return;
  delete mod;
}
