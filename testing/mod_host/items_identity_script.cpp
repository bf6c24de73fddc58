/*
 * Picks up world items on request by destroying their actors near the pawn, and reports the state
 * of world items and player identities as text lines. Each after_frame call rereads the key file,
 * tries the pickups and then builds both lines, so the item line already reflects that frame's
 * pickups. A key waits in the wanted set until its item is in reach, then moves to the picked set,
 * which keeps the file from asking for it again.
 */
#include "testing/mod_host/items_identity_script.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/win_path.h"

namespace Brask::Testing {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::FUObjectArray;
using RC::Unreal::FUObjectItem;
using RC::Unreal::UObject;

// In world units, measured in three dimensions between the actors' locations.
constexpr double kPickUpReach = 250;
// Counts lines read, including those rejected as keys.
constexpr std::size_t kMaxPickUpKeys = 64;

// The live object a mod's handle (slot + 1, serial) names, or null.
UObject* object_of(std::uint64_t handle) {
  const auto slot = std::uint32_t(handle);
  const FUObjectItem* item = slot != 0 ? FUObjectArray::IndexToObject(std::int32_t(slot - 1)) : nullptr;
  // A slot reused by a newer object has another serial, so an old handle gives null instead of the
  // wrong object.
  if (item == nullptr || !item->IsValid() || item->GetSerialNumber() != std::int32_t(handle >> 32)) return nullptr;
  return item->Object;
}

std::string word(const RC::StringType& text) {
  std::string out = text.empty() ? "-" : Platform::utf16_to_utf8(text);
  // Blanks, ':' and '=' separate the fields of a report line, so they may not occur inside one.
  // The unsigned cast keeps UTF-8 bytes above 127, which a signed char would compare as below a
  // space.
  for (char& c : out)
    if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == '=') c = '_';
  return out;
}

// The asset a proxy's body (its Mesh component) shows.
std::string body_mesh_of(AActor* proxy) {
  auto* const* mesh = proxy->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh");
  // The first test covers a class without the property, the second a component that is not set.
  if (mesh == nullptr || *mesh == nullptr) return "-";
  auto* const* asset = (*mesh)->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset");
  return asset != nullptr && *asset != nullptr ? word((*asset)->GetName()) : "-";
}

}  // namespace

ItemsIdentityScript::ItemsIdentityScript(CannedGame& game, std::filesystem::path pick_up_keys,
                                         std::function<void(const std::string&)> report)
    : identity_(game), pick_up_keys_(std::move(pick_up_keys)), report_(std::move(report)) {}

void ItemsIdentityScript::pick_up(KvoNativeMod& mod, AActor* pawn) {
  const RC::Unreal::FVector at = pawn->K2_GetActorLocation();
  std::vector<std::pair<std::uint64_t, AActor*>> taken;
  for (const auto& [key, record] : mod.items.world_items) {
    UObject* visual = record.visual != 0 ? object_of(record.visual) : nullptr;
    // The world item check also guards the casts to AActor below. A skipped key stays wanted and
    // is tried again next frame.
    if (!wanted_.contains(key) || visual == nullptr || !items_.is_world_item(visual)) continue;
    const RC::Unreal::FVector item = static_cast<AActor*>(visual)->K2_GetActorLocation();
    // The limit is inclusive: an item 150 and 200 away on two axes is exactly 250 away and is
    // taken.
    if (std::hypot(item.GetX() - at.GetX(), item.GetY() - at.GetY(), item.GetZ() - at.GetZ()) <= kPickUpReach)
      taken.emplace_back(key, static_cast<AActor*>(visual));
  }
  // Outside the walk: the mod's EndPlay hook changes its records.
  for (const auto& [key, actor] : taken) {
    StandIn::DestroyActor(actor);
    wanted_.erase(key);
    picked_.insert(key);
    report_("world item picked up key=" + std::to_string(key));
  }
}

void ItemsIdentityScript::after_frame(KvoNativeMod& mod, AActor* pawn) {
  if (!pick_up_keys_.empty()) {
    // The keys the session wants picked up, a line each; one picked up is not asked again.
    std::ifstream in(pick_up_keys_);
    std::string line;
    for (std::size_t lines = 0; std::getline(in, line) && lines < kMaxPickUpKeys; ++lines) {
      // At most 19 digits, so the largest accepted key, 9999999999999999999, still fits 64 bits
      // and stoull cannot throw; blank lines and other text are skipped.
      if (line.empty() || line.size() > 19 || line.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::uint64_t key = std::stoull(line);
      // The file may go on listing a key after its pickup, so picked keys are filtered here.
      if (!picked_.contains(key)) wanted_.insert(key);
    }
  }
  if (!wanted_.empty() && pawn != nullptr) pick_up(mod, pawn);
  std::vector<std::pair<std::uint64_t, const char*>> states;
  for (const auto& [key, record] : mod.items.world_items) {
    // Removal wins over a visual that is still live; "waiting" is a present record with no live
    // visual.
    const char* state = record.removed || !record.present ? "removed"
                        : record.visual != 0 && object_of(record.visual) != nullptr ? "shown"
                                                                                     : "waiting";
    states.emplace_back(key, state);
  }
  // Sorted by key, so a different walk order alone does not count as a change.
  std::sort(states.begin(), states.end());
  std::string items = "world items";
  for (const auto& [key, state] : states) items += " " + std::to_string(key) + "=" + state;
  if (items != last_items_ && !states.empty()) report_(items);
  // Remembered even when empty and not reported, so a list that vanishes and comes back the same
  // is reported again.
  last_items_ = items;

  // The local player's own identity binding, then each remote player's proxy.
  std::string identity = "identity local=" + word(mod.identity.identity_stage) + ":" +
                         word(mod.identity.body_generation_status);
  // The identity line is held back until the local player has received a skin or appearance, or
  // some remote player has a status.
  bool any = mod.identity.skin_received || mod.identity.appearance_received;
  for (const auto& [id, context] : mod.core.player_contexts) {
    const auto& remote = context->remote_identity;
    if (remote.remoteMutableStatus.empty()) continue;
    UObject* proxy = context->proxy.remoteProxyHandle != 0 ? object_of(context->proxy.remoteProxyHandle) : nullptr;
    // The handle must be live and name the very proxy the context points at; otherwise the mesh
    // field is "-".
    const std::string mesh =
        proxy != nullptr && proxy == context->proxy.remoteProxy ? body_mesh_of(static_cast<AActor*>(proxy)) : "-";
    identity += " " + std::to_string(id) + "=" + word(remote.remoteMutableStatus) + ":" +
                word(context->identity_head.stage) + ":" + std::to_string(context->appearance.appliedBodyCatalogIndex) +
                "/" + std::to_string(context->appearance.appliedHeadCatalogIndex) + "/" +
                std::to_string(remote.appliedSkinIndex) + ":" + mesh;
    any = true;
  }
  if (identity != last_identity_ && any) report_(identity);
  last_identity_ = identity;
}

}  // namespace Brask::Testing
