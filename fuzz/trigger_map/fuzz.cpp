// Lays out a trigger's saved data through the stand-in's maps — records added and
// removed (so free lists form), the inner int maps grown past their bound — then
// corrupts the counts of both levels and reads the trigger step. Whatever the
// bytes: (under ASan) nothing is read outside an allocation, a value read is at
// most 31, and a map past 4096 outer or 128 inner slots reads as no value.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_mod.h"
#include "native/world/mechanism_stores.h"
#include "platform/win32/clock.h"
#include "testing/host/world/world_host.h"

namespace {

using namespace RC::Unreal;  // NOLINT

void check(bool ok) {
  if (!ok) std::abort();
}

struct World {
  Brask::KvoNativeMod* mod = nullptr;
  Brask::Testing::CannedGame* game = nullptr;
  Brask::Testing::WorldHost* host = nullptr;
  Brask::Platform::FakeClock clock;
  std::uint64_t round = 0;
};

World& world() {
  static World* w = [] {
    auto* out = new World;
    out->mod = Brask::Fuzz::new_fuzz_mod();
    Brask::Platform::set_clock_source(out->clock);
    out->game = new Brask::Testing::CannedGame;
    out->host = new Brask::Testing::WorldHost;
    return out;
  }();
  return *w;
}

std::u16string numbered(const char16_t* prefix, std::uint64_t n) {
  const std::string digits = std::to_string(n);
  return prefix + std::u16string(digits.begin(), digits.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  const std::uint64_t round = ++w.round;
  UObject* store = StandIn::NewObject(w.host->interactive_subsystem, w.game->world->PersistentLevel,
                                      numbered(u"Store", round));
  std::vector<AActor*> actors;
  for (std::uint32_t i = 0; i < 4; ++i) {
    FActorSpawnParameters p;
    p.Name = FName(numbered(u"Lever", round * 4 + i).c_str());
    actors.push_back(w.game->world->SpawnActor(w.host->door_actor, nullptr, nullptr, p));
    Brask::Testing::WorldHost::set_persistent_id(actors.back(), static_cast<std::uint32_t>(i + 1));
  }
  auto* outer = CastField<FMapProperty>(store->GetPropertyByNameInChain(u"m_GenericData"));
  auto* generic = CastField<FStructProperty>(outer->GetValueProp())->GetStruct();
  auto* inner = CastField<FMapProperty>(generic->GetPropertyByNameInChain(u"m_IntData"));
  auto* outer_map = static_cast<FScriptMap*>(outer->ContainerPtrToValuePtr(store));
  std::size_t at = 0;
  const auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  // Layout: adds and removes of records and tags.
  const std::uint8_t ops = next() % 64;
  for (std::uint8_t op = 0; op < ops && at < size; ++op) {
    const std::uint8_t b = next();
    AActor* actor = actors[b & 3];
    if ((b & 0x80) != 0) {
      auto* id = CastField<FStructProperty>(actor->GetPropertyByNameInChain(u"m_PersistentId"));
      outer->Remove(outer_map, id->ContainerPtrToValuePtr(actor));
      continue;
    }
    const bool trigger = (b & 4) != 0;
    const std::uint8_t count = (b & 0x40) != 0 ? 130 : 1;
    for (std::uint8_t k = 0; k < count; ++k) {
      const FName tag = trigger && k == 0 ? FName(Brask::kTriggerStateTag) : FName(numbered(u"SaveData.Other.", k).c_str());
      if (int32* v = Brask::Testing::WorldHost::saved_int(store, actor, tag)) *v = static_cast<int8>(next());
    }
  }
  // Corruption of the counts the reader checks, undone afterwards so the maps
  // can be destroyed as the engine would.
  struct Saved {
    FScriptSparseArray* elements;
    int32 num, free;
    int32 cleared;
  };
  std::vector<Saved> undo;
  const auto corrupt = [&](FScriptSparseArray& e, std::uint8_t how) {
    undo.push_back({&e, e.Data.ArrayNum, e.NumFreeIndices, -1});
    if ((how & 1) != 0) e.NumFreeIndices = static_cast<int8>(next()) * ((how & 8) != 0 ? 64 : 1);
    if ((how & 2) != 0) e.Data.ArrayNum = std::min(e.Data.ArrayMax, static_cast<int32>(next()) - 2);
    if ((how & 4) != 0 && e.Data.ArrayNum > 0) {
      const int32 slot = next() % e.Data.ArrayNum;
      if (e.AllocationFlags.Get(slot)) {
        e.AllocationFlags.Set(slot, false);  // the reader must skip it
        undo.back().cleared = slot;
      }
    }
  };
  FScriptSparseArray& elements = outer_map->Pairs.Elements;
  corrupt(elements, next());
  const bool outer_too_big = elements.Data.ArrayNum > Brask::kMaxSavedDataSlots;
  std::vector<bool> inner_too_big;
  for (AActor* actor : actors) {
    auto* id = CastField<FStructProperty>(actor->GetPropertyByNameInChain(u"m_PersistentId"));
    auto* record = static_cast<std::uint8_t*>(outer->FindValue(outer_map, id->ContainerPtrToValuePtr(actor)));
    bool big = false;
    if (record != nullptr) {
      auto& e = reinterpret_cast<FScriptMap*>(record + inner->GetOffset_Internal())->Pairs.Elements;
      corrupt(e, next());
      big = e.Data.ArrayNum > Brask::kMaxSavedIntSlots;
    }
    inner_too_big.push_back(big);
  }
  for (std::size_t i = 0; i < actors.size(); ++i) {
    const auto v = Brask::read_saved_trigger_state(store, actors[i]);
    check(!v || *v <= Brask::kMaxTriggerState);
    check(!v || (!outer_too_big && !inner_too_big[i]));
  }
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    it->elements->Data.ArrayNum = it->num;
    it->elements->NumFreeIndices = it->free;
    if (it->cleared >= 0) it->elements->AllocationFlags.Set(it->cleared, true);
  }
  return 0;
}
