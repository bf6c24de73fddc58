// The bare engine calls a piece of mod work makes, for a benchmark's
// reference: the stand-in records the outermost ProcessEvent calls of one run
// of the work, and the replay makes the same calls again with the same
// blocks, straight into ProcessEvent, with no lookup, check or guard around.
#pragma once

#include <cstring>
#include <vector>

#include "platform/ue4ss/stand_in.h"

namespace Brask::Bench {

class EngineReplay {
 public:
  // Records one run of `work`. Calls on objects gone by the end are left
  // out: a bare call on them would be a fault, not a reference.
  template <typename F>
  static EngineReplay record(F&& work) {
    using namespace RC::Unreal;
    StandIn::RecordProcessEvents(true);
    work();
    StandIn::RecordProcessEvents(false);
    EngineReplay replay;
    for (const StandIn::RecordedCall& c : StandIn::RecordedProcessEvents()) {
      FUObjectItem* item = FUObjectArray::IndexToObject(c.target->GetInternalIndex());
      if (item == nullptr || item->GetUObject() != c.target || item->IsUnreachable()) continue;
      replay.calls_.push_back(c);
    }
    for (const auto& c : replay.calls_) replay.blocks_.emplace_back(c.params.size() + 16);
    return replay;
  }

  void run() {
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      const auto& c = calls_[i];
      auto& block = blocks_[i];
      std::memcpy(block.data(), c.params.data(), c.params.size());
      c.target->ProcessEvent(c.function, c.params.empty() ? nullptr : block.data());
    }
  }

  std::size_t size() const { return calls_.size(); }

 private:
  std::vector<RC::Unreal::StandIn::RecordedCall> calls_;
  std::vector<std::vector<RC::Unreal::uint8>> blocks_;
};

}  // namespace Brask::Bench
