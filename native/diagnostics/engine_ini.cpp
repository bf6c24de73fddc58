// The one change the mod makes to the game's own files: a marked Engine.ini
// block that keeps the game running at full rate in the background.
#include <filesystem>
#include <string>
#include <system_error>

#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/engine_ini.h"
#include "native/engine/debug_log.h"
#include "native/engine/host_file_path.h"
#include "native/engine/path_join.h"
#include "platform/win32/files.h"

namespace Brask {

RC::StringViewType default_engine_ini_folder() { return KVO_DEFAULT_ENGINE_INI_DIR; }

std::string engine_ini_block() {
  static constexpr const char* kLines[] = {
      "",
      "; KvoMultiplayerMVP.NoBackgroundThrottle.v3",
      "[ConsoleVariables]",
      "t.IdleWhenNotForeground=0",
      "t.MaxFPS=60",
      "r.VSync=0",
      "Slate.bAllowThrottling=0",
      "",
      "[SystemSettings]",
      "t.IdleWhenNotForeground=0",
      "t.MaxFPS=60",
      "r.VSync=0",
      "Slate.bAllowThrottling=0",
      "",
      "[/Script/Engine.Engine]",
      "bSmoothFrameRate=False",
      "MinDesiredFrameRate=0.000000",
  };
  std::string out;
  // The game reads the file with Windows line ends.
  for (const char* line : kLines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

bool append_engine_ini_block(RC::StringViewType folder) {
  const auto host_folder = host_file_path(folder);
  if (!host_folder) return false;
  std::error_code error;
  std::filesystem::create_directories(*host_folder, error);
  if (error) return false;
  const auto host_file = host_file_path(path_join(folder, u"Engine.ini"));
  if (!host_file) return false;
  const auto text = Platform::read_text_file(*host_file);
  const std::string_view marker = kEngineIniMarker;
  if (text && text.value.size() >= marker.size() && text.value.find(marker) != std::string::npos) return true;
  // A file that cannot be opened or written is a failure, not "applied".
  return Platform::append_file(*host_file, engine_ini_block()) == Platform::kErrorSuccess;
}

void KvoNativeMod::apply_engine_ini_throttle_fallback() {
  if (diagnostics.engine_ini_fix_done) return;
  diagnostics.engine_ini_fix_done = true;
  bool applied = false;
  try {
    const RC::StringType folder =
        diagnostics.engine_ini_folder.empty() ? RC::StringType(default_engine_ini_folder()) : diagnostics.engine_ini_folder;
    applied = append_engine_ini_block(folder);
  } catch (...) {
    applied = false;
  }
  write_native_debug_log(applied ? u"Brask no-background-throttle fallback Engine.ini applied; runtime CVars disabled"
                                 : u"Brask no-background-throttle fallback Engine.ini failed");
}

}  // namespace Brask
