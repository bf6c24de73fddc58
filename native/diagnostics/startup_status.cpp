// native-startup-status.json: the start-up progress the client runtime polls.
#include <string>

#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/startup_status.h"
#include "native/diagnostics/status_text.h"
#include "native/engine/path_join.h"

namespace Brask {

std::u16string compose_startup_status(const StartupStatusValues& v) {
  std::string out = "{\n";
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  const auto line = [&out](const char* key, const std::string& value, bool last = false) {
    out += "  \"";
    out += key;
    out += "\": ";
    out += value;
    out += last ? "\n" : ",\n";
  };
  line("tick", std::to_string(v.tick));
  line("state", std::to_string(v.state));
  line("hooksInstalled", flag(false));
  line("loadMapSeen", flag(false));
  line("clientRestartSeen", flag(v.flags.client_restart_seen));
  line("mainMapLoadedSeen", flag(v.main_map_loaded_seen));
  line("loadingScreenResetDone", flag(false));
  line("inputModeGameDone", flag(false));
  line("nativeContinueTriggered", flag(v.flags.native_continue_triggered));
  line("nativeProfileSelectTriggered", flag(false));
  line("nativeLoadSaveSelectTriggered", flag(false));
  line("frontendRecoveryAttempts", std::to_string(v.flags.frontend_recovery_attempts));
  line("nativeDisclaimerAdvanceTriggered", flag(v.flags.native_disclaimer_advance_triggered));
  line("postStartInputEnabled", flag(false));
  line("postStartAdvanceTriggered", flag(false), true);
  out += "}\n";
  return std::u16string(out.begin(), out.end());
}

void KvoNativeMod::write_startup_status() {
  // No folder, no file: never the process's working folder.
  if (core.options.runtime_directory.empty()) return;
  StartupStatusValues values;
  values.tick = static_cast<std::int64_t>(core.tick.tick_count);
  values.state = static_cast<std::int32_t>(core.lifecycle_phase);
  values.main_map_loaded_seen = core.main_map_loaded;
  values.flags.native_continue_triggered = core.front_end.nativeContinueTriggered;
  values.flags.frontend_recovery_attempts = static_cast<std::int32_t>(core.front_end.frontendRecoveryAttempts);
  values.flags.native_disclaimer_advance_triggered = core.front_end.nativeDisclaimerAdvanceTriggered;
  values.flags.client_restart_seen = core.front_end.clientRestartSeen;
  write_utf8_file(path_join(core.options.runtime_directory, u"native-startup-status.json"),
                  compose_startup_status(values));
}

}  // namespace Brask
