// Splits arbitrary bytes into type-49 world item states at their exact length
// (a leading byte may aim a state at a known item and at one of a few ids),
// applies them and runs the visual pass now and then. Whatever the bytes: no
// non-finite value in a kept record, a record's revision only falls when a
// removal, the welcome or the reset allowed it, and an equal revision never
// changes the item. A pawn stands at the origin, so the pass spawns, moves,
// retires and reuses visuals: each one kept shows its record's item at a finite place.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fuzz/fuzz_mod.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/reflection_call.h"
#include "testing/host/character-state/character_state_host.h"

namespace {

using namespace Brask;
using RC::Unreal::AActor;

void check(bool condition) {
  if (!condition) std::abort();
}

struct World {
  KvoNativeMod* mod = nullptr;
  std::optional<Testing::CannedGame> game;
  std::optional<Testing::CharacterStateHost> host;
  RC::Unreal::UClass* apple = nullptr;
  RC::Unreal::UClass* axe = nullptr;
};

World& world() {
  static World* w = [] {
    auto* s = new World;
    s->mod = Fuzz::new_connected_items_mod(u"Z:\\tmp\\kvo-fuzz-world-items");
    s->game.emplace();
    s->host.emplace(*s->game);
    s->mod->core.local_pawn = s->host->spawn_character().actor;
    const auto item_class = [](const char16_t* package, const char16_t* name) {
      return Testing::ClassBuilder(package, name, Testing::engine_class(u"Actor"))
          .default_subobject(u"DefaultSceneRoot", Testing::engine_class(u"SceneComponent"), u"DefaultSceneRoot")
          .get();
    };
    s->apple = item_class(u"/Game/Items/BP_Apple_World", u"BP_Apple_World_C");
    s->axe = item_class(u"/Game/Items/BP_Axe_World", u"BP_Axe_World_C");
    s->mod->items.world_item_catalog_fixture = {
        {101, "apple", "itfo_apple", u"ItFo_Apple", u"/Game/Items/BP_Apple_World.BP_Apple_World_C"},
        {202, "axe", "itmw_axe", u"ItMw_Axe", u"/Game/Items/BP_Axe_World.BP_Axe_World_C"}};
    return s;
  }();
  return *w;
}

template <typename T>
T at(const std::uint8_t* p, std::size_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  KvoNativeMod& m = *w.mod;
  m.items.world_items.clear();
  constexpr std::size_t kChunk = 1 + kWorldItemStateLength;
  std::size_t n = 0;
  for (std::size_t offset = 0; offset + kChunk <= size; offset += kChunk, ++n) {
    const std::uint8_t mode = data[offset];
    std::vector<std::uint8_t> state(data + offset + 1, data + offset + kChunk);
    if ((mode & 0x1) != 0) {
      const std::uint32_t item = (mode & 0x2) != 0 ? 202 : 101;
      std::memcpy(state.data() + 27, &item, 4);
    }
    if ((mode & 0x4) != 0) {
      const std::uint64_t key = 1 + ((mode >> 4) & 0x3);
      std::memcpy(state.data() + 7, &key, 8);
    }
    const std::uint64_t key = at<std::uint64_t>(state.data(), 7);
    const auto before = m.items.world_items.find(key);
    const bool had = before != m.items.world_items.end() && !before->second.session_retired;
    std::uint32_t old_revision = 0, old_item = 0;
    if (had) {
      old_revision = at<std::uint32_t>(before->second.state.data(), 15);
      old_item = at<std::uint32_t>(before->second.state.data(), 27);
    }
    m.apply_world_item_state(state);
    if ((mode & 0x8) != 0 && (mode & 0x40) != 0) m.retire_all_world_items();
    if (n % 4 == 3) {
      m.update_world_items();
      for (const auto& [k, r] : m.items.world_items) {
        AActor* visual = resolve_world_item_visual(nullptr, r.visual, r.visual_name);
        if (visual == nullptr) continue;
        const std::uint32_t item = at<std::uint32_t>(r.state.data(), 27);
        if (!r.state_changed) check(visual->GetClassPrivate() == (item == 202 ? w.axe : w.apple));
        RC::Unreal::FVector where;
        check(get_finite_actor_location(visual, where));
      }
    }
    for (const auto& [k, r] : m.items.world_items) {
      for (std::size_t f = 43; f <= 55; f += 4) check(!r.present || std::isfinite(at<float>(r.state.data(), f)));
      check(!r.present || !r.removed);
    }
    const auto after = m.items.world_items.find(key);
    if (had && after != m.items.world_items.end() && !after->second.session_retired) {
      const std::uint32_t revision = at<std::uint32_t>(after->second.state.data(), 15);
      check(revision >= old_revision);
      if (revision == old_revision) check(at<std::uint32_t>(after->second.state.data(), 27) == old_item);
    }
  }
  return 0;
}
