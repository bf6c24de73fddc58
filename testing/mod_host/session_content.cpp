#include "testing/mod_host/session_content.h"

#include <vector>

#include "native/core/kvo_native_mod.h"
#include "testing/host/proxy/proxy_host.h"
#include "testing/program_options/program_options.h"

namespace Brask::Testing {

namespace {

// Long enough to be seen for many frames, short enough that the proxy is back
// on its locomotion well within a short session.
constexpr float kActionSeconds = 1.2F;

}  // namespace

void add_remote_action_content(CannedGame& game, AnimHost& anim) {
  ProxyHost::add_melee_assets(game, kActionSeconds);
  const std::u16string items = u"/Game/AnimLibrary/Humanoid/Man/Items/";
  std::vector<std::u16string> montages;
  for (const char16_t* path :
       {u"Fist/Attack/Untrained/A_Man_Fists_Un_A_T01_Montage.A_Man_Fists_Un_A_T01_Montage",
        u"Fist/Attack/Untrained/A_Man_Fists_Un_A_T01.A_Man_Fists_Un_A_T01",
        u"Sword1H/Dodges/Untrained/RH/A_Man_S1H_Un_Dodge_RH_B.A_Man_S1H_Un_Dodge_RH_B",
        u"Sword2H/Dodges/Untrained/RH/A_Man_S2H_Un_Dodge_RH_B.A_Man_S2H_Un_Dodge_RH_B"})
    montages.push_back(items + path);
  anim.add_montages(montages, kActionSeconds);
}

std::optional<StandStill> StandStill::parse(const std::string& text) {
  const auto number = [&](const std::string& part) {
    if (part.empty() || part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(part) > 600000)
      throw OptionError("--stand-still: expected <from ms>:<ms held>, each at most 600000: " + shown_argument(text));
    return std::stoull(part);
  };
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) number("");
  StandStill out;
  out.from_ms_ = number(text.substr(0, colon));
  out.length_ms_ = number(text.substr(colon + 1));
  return out;
}

double StandStill::path_ms(double since_path_ms, double now_ms, double base_ms, bool grounded) {
  if (started_ms_ < 0 && base_ms >= 0 && now_ms - base_ms >= double(from_ms_) && grounded) {
    started_ms_ = now_ms;
    paused_ms_ = since_path_ms;
    edge_ = "stand still at=" + std::to_string(from_ms_) + " for=" + std::to_string(length_ms_);
  }
  if (started_ms_ < 0) return since_path_ms;
  const double held = std::min(now_ms - started_ms_, double(length_ms_));
  if (!over_ && held >= double(length_ms_)) {
    over_ = true;
    edge_ = "stand still over";
  }
  return std::min(since_path_ms, paused_ms_) + std::max(0.0, since_path_ms - paused_ms_ - held);
}

std::string StandStill::take_edge() {
  std::string out;
  out.swap(edge_);
  return out;
}

std::string remote_actions_line(const KvoNativeMod& mod) {
  std::string out = "actions accepted=" + std::to_string(mod.avatars.accepted_remote_actions);
  for (const auto& [id, context] : mod.core.player_contexts) {
    const ActionPresentationGroup& a = context->action_presentation;
    out += " " + std::to_string(id) + "=" + std::to_string(a.actionType) + ":" + std::to_string(a.phase) + ":" +
           std::to_string(a.visualPending) + std::to_string(a.visualActive) + ":" + std::to_string(a.visualEventId);
  }
  return out + " stage=" + (mod.combat.combat_stage.empty() ? std::string("-") : mod.combat.combat_stage);
}

}  // namespace Brask::Testing
