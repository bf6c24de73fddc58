// Construction and teardown of the main object.
#include "native/core/kvo_native_mod.h"

namespace Brask {

KvoNativeMod::KvoNativeMod() {
  ModName = STR("KvoMultiplayerNative");
  ModVersion = STR("1.0");
  ModDescription = STR("Online multiplayer for the game");
  ModAuthors = STR("Brask");
}

KvoNativeMod::~KvoNativeMod() = default;

}  // namespace Brask
