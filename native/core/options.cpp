// The main object's option members: the rules of mod_options over this
// process's command line, refusals to the debug log.
#include "native/core/kvo_native_mod.h"
#include "native/core/mod_options.h"
#include "native/engine/debug_log.h"

namespace Brask {

namespace {

OptionReader process_option_reader(KvoNativeMod& mod) {
  return OptionReader{
      [](RC::StringViewType key) { return find_command_line_option(key); },
      [](RC::StringViewType line) { write_native_debug_log(line); },
      [&mod](RC::StringViewType value) { return mod.validate_disconnect_status_path(RC::StringType(value)); },
  };
}

}  // namespace

void KvoNativeMod::resolve_runtime_directory_option() {
  read_runtime_directory_option(core.options, process_option_reader(*this));
}

void KvoNativeMod::read_leading_options() { read_leading_option_values(core.options, process_option_reader(*this)); }

void KvoNativeMod::read_remaining_options() {
  read_remaining_option_values(core.options, process_option_reader(*this));
  // A fixed delay is the default context's; contexts made later start from
  // the template's adaptive 55 ms. The default context is seeded first, or its
  // first use would copy the template's 55 ms over the fixed value.
  if (core.options.fixed_render_delay) {
    PlayerContext& context = *get_or_create_player_context(0);
    context.net_timing.renderDelayMs = core.options.render_delay_ms;
    context.net_timing.targetRenderDelayMs = core.options.render_delay_ms;
  }
}

}  // namespace Brask
