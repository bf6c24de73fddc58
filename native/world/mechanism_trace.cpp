// Read-only traces for later study: the passive trace of usable objects near the
// pawn ("mechanism-diagnostics.jsonl") and the dump of one saved-state store per
// pass ("mechanism-stores.jsonl"). Both are bounded in lines and bytes. Game thread only.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "native/engine/engine_guard.h"
#include "native/engine/host_file_path.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/world/door_close.h"
#include "native/world/mechanism_stores.h"
#include "native/world/mechanism_sync.h"
#include "native/world/multiplayer_world_policy.h"
#include "native/world/world_dumps.h"
#include "native/world/world_reflection.h"
#include "platform/win32/files.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT

namespace {

// Least time between the starts of two passes. A pass with more objects than one tick visits runs
// on over later ticks.
constexpr double kTracePassMs = 100;
constexpr std::size_t kTraceVisitsPerTick = 2;
constexpr std::uint32_t kMaxTraceLines = 4096;
// Schema lines are not counted in diagnosticLines, so this cap is what bounds them.
constexpr std::size_t kMaxSchemaClasses = 256;
// Unchanged content is written again after this long, in both traces.
constexpr double kRewriteMs = 5000;
constexpr double kStorePassMs = 250;
constexpr std::uint32_t kMaxStoreLines = 512;
constexpr std::uint64_t kMaxStoreFileBytes = 16ULL * 1024 * 1024;
constexpr std::size_t kMaxStoreLineBytes = 262144;

// "%g" keeps six significant digits, so 100 gives "100" but 1234567 gives "1.23457e+06". The text
// stays well within 32 characters.
RC::StringType number_text(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return RC::StringType(buffer, buffer + std::strlen(buffer));
}

std::optional<std::filesystem::path> runtime_file(const RC::StringType& folder, const char16_t* name) {
  if (folder.empty()) return std::nullopt;
  return host_file_path(path_join(folder, name));
}

std::optional<std::array<double, 3>> entry_location(const UsableObjectEntry& e) {
  if (!e.locationValid) return std::nullopt;
  return std::array<double, 3>{e.x, e.y, e.z};
}

}  // namespace

// Works through a queue of references: a pass fills diagnosticVisits, later ticks drain it two at
// a time, and the next pass starts once it is empty. Objects with unchanged fingerprints cost a
// read but no new JSON. The early exit also drops a half-done pass.
void MultiplayerWorldPolicy::trace_passive_mechanisms(double now, AActor* local_pawn) {
  if (outputDirectory.empty() || usableObjects.empty() || diagnosticLines >= kMaxTraceLines) {
    diagnosticVisits.clear();
    return;
  }
  if (diagnosticVisits.empty()) {
    // Zero stands for no pass yet, so the first one starts without waiting.
    if (lastDiagnosticsMs != 0 && now - lastDiagnosticsMs < kTracePassMs) return;
    lastDiagnosticsMs = now;
    const std::uint64_t round = diagnosticsPasses++;
    // The door-close choice over the usable list: same reach, same order rules.
    std::vector<DoorCloseRecord> places(usableObjects.size());
    // places keeps the order of usableObjects, so an index in the choice is also an index into
    // that list.
    for (std::size_t i = 0; i < usableObjects.size(); ++i) places[i].location = entry_location(usableObjects[i]);
    const RecordChoice choice = choose_nearest_records(places, read_unattached_root_location(local_pawn), round);
    // Pushed in reverse because visits are taken from the back: choices 0, 1, 2 go in as 2, 1, 0
    // and come out as 0, 1, 2. Testing before the decrement lets a count of 0 skip the loop
    // without wrapping.
    for (std::size_t c = choice.count; c-- > 0;) diagnosticVisits.push_back(usableObjects[choice.index[c]].ref);
    if (diagnosticVisits.empty()) return;
  }
  // The list may change between ticks, so the queue holds references and the entry is looked up
  // anew. The serial is left out of the match because a visit can update it in the entry.
  const auto find = [&](const WorldObjectRef& ref) -> UsableObjectEntry* {
    for (UsableObjectEntry& e : usableObjects)
      if (e.ref.object == ref.object && e.ref.index == ref.index && e.ref.world == ref.world) return &e;
    return nullptr;
  };
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  RC::StringType output;
  // A pass's objects spread over ticks, as each reads a whole chain of parts.
  for (std::size_t n = 0; n < kTraceVisitsPerTick && !diagnosticVisits.empty() && diagnosticLines < kMaxTraceLines;
       ++n) {
    const WorldObjectRef visit = diagnosticVisits.back();
    diagnosticVisits.pop_back();
    UsableObjectEntry* found = find(visit);
    // An entry that has gone still uses up one of the tick's visits.
    if (found == nullptr) continue;
    UsableObjectEntry& e = *found;
    // Resolved through a copy, so the entry takes over the serial only after the object has passed
    // both checks.
    WorldObjectRef probe = e.ref;
    UObject* actor = resolve_object_ref(probe, AActor::StaticClass());
    if (actor == nullptr || !is_mechanism_class(actor)) {
      // Marks the entry; the sweep at the end of the pass erases it.
      e.ref.object = nullptr;
      continue;
    }
    e.ref.serial = probe.serial;
    std::vector<UObject*> parts;
    // Drops nulls and repeats, so a part reached by two members is printed once. The order of
    // first finding is kept, and the combined fingerprint depends on it.
    const auto add = [&](UObject* o) {
      if (o != nullptr && std::find(parts.begin(), parts.end(), o) == parts.end()) parts.push_back(o);
    };
    // Reads only: a member read once stands for the later steps that name it again.
    constexpr const char16_t* kActorMembers[] = {u"DoorInteractive", u"m_InteractiveComponent",
                                                 u"m_InteractiveObjectDefinition", u"m_SkeletalMeshComponent",
                                                 u"Cube", u"BoxNavShape"};
    // Slots follow kActorMembers, and the reads below use 0, 1 and 3 by number, so reordering the
    // names would follow the wrong parts.
    std::array<UObject*, 6> members{};
    add(actor);
    for (std::size_t m = 0; m < members.size(); ++m)
      add(members[m] = World::read_live_object_member(actor, kActorMembers[m]));
    add(World::read_live_object_member(members[1], u"m_InteractItem"));
    for (const char16_t* name : {u"m_DoorExtraData", u"m_CollisionComp", u"m_NavMeshBlockComponent"})
      add(World::read_live_object_member(members[0], name));
    add(World::read_live_object_member(members[3], u"AnimScriptInstance"));
    // Unchanged parts and no rewrite due: the observation would be the last one.
    std::optional<std::uint64_t> print = 0;
    // The mix depends on order, so swapped parts give another value. One part without a
    // fingerprint voids the whole, and the observation is then rebuilt.
    for (UObject* part : parts) {
      const std::optional<std::uint64_t> one = object_diagnostic_fingerprint(part);
      if (!one) {
        print.reset();
        break;
      }
      *print = (*print ^ *one) * 1099511628211ULL + 0x9E3779B97F4A7C15ULL;
    }
    // print is tested first because two empty optionals compare equal: an object unreadable twice
    // running would otherwise pass as unchanged.
    const bool same_parts = print && e.fingerprint == print;
    if (same_parts && now - e.lastWrittenMs < kRewriteMs) {
      // Updated even when no line is written, so sampleGapMs tells the time since the last look,
      // not since the last line.
      e.lastSampleMs = now;
      continue;
    }
    e.fingerprint = print;
    // Unchanged parts (the same objects of the same classes holding the same
    // bytes) compose the last observation again, and their classes were
    // offered to the schema set when it was built: only a changed fingerprint
    // needs the documents rebuilt.
    RC::StringType observation;
    if (!same_parts) {
      observation = u"{\"kind\":\"state\",\"protected\":true,\"synchronized\":false,\"parts\":[";
      for (std::size_t i = 0; i < parts.size(); ++i) {
        UClass* cls = EngineGuard::catching<UClass*>(nullptr, [&] { return parts[i]->GetClass(); });
        const RC::StringType class_name = World::describe_object(cls);
        // The size is tested before the insert, since inserting marks the class as written. The
        // schema goes straight into output and so lands ahead of the state line that needs it.
        if (cls != nullptr && schemaWrittenClasses.size() < kMaxSchemaClasses &&
            schemaWrittenClasses.insert(class_name).second)
          output += class_schema_json(cls) + u"\n";
        if (i) observation += u",";
        observation += object_diagnostic_json(parts[i]);
      }
      observation += u"]}";
    }
    const RC::StringType& seen = same_parts ? e.text : observation;
    // A new fingerprint can still yield the same text; that counts as unchanged and waits for the
    // 5000 ms rewrite.
    const bool changed = !same_parts && observation != e.text;
    if (changed || now - e.lastWrittenMs >= kRewriteMs) {
      // Appended piece by piece: the observation runs to kilobytes.
      output += u"{\"trace\":\"mechanism-passive-v2\",\"timeMs\":" +
                decimal_text(static_cast<std::uint64_t>(std::max(0.0, now))) + u",\"wallTimeUtcMs\":" +
                decimal_text_signed(wall) + u",\"changed\":" + (changed ? u"true" : u"false") +
                u",\"sampleGapMs\":" + number_text(e.lastSampleMs == 0 ? 0 : now - e.lastSampleMs) +
                u",\"referenceIndex\":" + decimal_text_signed(e.ref.index) + u",\"referenceSerial\":" +
                decimal_text_signed(e.ref.serial) + u",\"observation\":";
      output += seen;
      output += u"}\n";
      // Has to follow the append above: seen may refer to observation, which this move empties.
      if (changed) e.text = std::move(observation);
      e.lastWrittenMs = now;
      ++diagnosticLines;
    }
    e.lastSampleMs = now;
  }
  // At the line limit the rest of the pass is dropped, which also lets the erase below run.
  if (diagnosticLines >= kMaxTraceLines) diagnosticVisits.clear();
  if (diagnosticVisits.empty())
    std::erase_if(usableObjects, [](const UsableObjectEntry& e) { return e.ref.object == nullptr; });
  if (output.empty()) return;
  if (const auto path = runtime_file(outputDirectory, u"mechanism-diagnostics.jsonl"))
    Platform::append_file(*path, World::to_utf8(output));
}

// Dumps one store per call, taking them in turn, at most every 250 ms. The line and byte counts
// are checked first and advance only after a successful append.
void MultiplayerWorldPolicy::discover_mechanism_stores(double now, AActor* local_pawn) {
  // storeFlags: [0] the no-stores line written, [1] the file size read (both per world).
  std::uint64_t& lines = storeLinesWritten;
  std::uint64_t& known_size = storeFileBytes;
  std::uint64_t& round = storeRound;
  if (options.dryRun || !is_live_instance(local_pawn) || lines >= kMaxStoreLines || known_size >= kMaxStoreFileBytes)
    return;
  if (lastStoreDiscoveryMs != 0 && now - lastStoreDiscoveryMs < kStorePassMs) return;
  lastStoreDiscoveryMs = now;
  const auto path = runtime_file(outputDirectory, u"mechanism-stores.jsonl");
  if (!storeFlags[1]) {
    // Set before the size is read, so the disk is asked once; from then on known_size grows with
    // the appends. What the file already held counts towards the 16 MiB.
    storeFlags[1] = 1;
    std::error_code ignored;
    known_size = path ? std::filesystem::file_size(*path, ignored) : 0;
    // file_size returns the highest value on an error such as a file not yet created. Left as it
    // is, that would look like a full file and end the trace.
    if (known_size == static_cast<std::uint64_t>(-1)) known_size = 0;
    if (known_size >= kMaxStoreFileBytes) return;
  }
  discover_ability_trigger_stores(local_pawn);
  if (mechanismStores.empty()) {
    if (!storeFlags[0]) {
      storeFlags[0] = 1;
      write_audit_line(u"mechanism-store-v1: no matching stores discovered; NOT an empty native state");
    }
    return;
  }
  // With three stores, rounds 0, 1, 2, 3 visit 0, 1, 2, 0. The round moves on even if the store
  // turns out to be gone, so a dead one does not hold up the rest. The empty case has returned
  // above, so the division is never by zero.
  const std::size_t at = round++ % mechanismStores.size();
  MechanismStoreRecord& r = mechanismStores[at];
  WorldObjectRef probe = r.storeRef;
  UObject* store = resolve_object_ref(probe, UObject::StaticClass());
  // The kind is checked again because the steps below choose what to read by it.
  if (store == nullptr || store_kind(store) != r.kind) return;
  r.storeRef.serial = probe.serial;
  if (r.kind == 3 && World::read_live_object_member(store, u"m_Character") != local_pawn) return;
  // One context serves both dumps, so its limited flag covers the store and its trigger data
  // together.
  FieldDumpContext context;
  context.start_ms = policy_now_ms();
  // Advances on each dump, written or not, so the numbers in the file can have gaps.
  context.page_sequence = r.pageSequence++;
  UClass* cls = store->GetClass();
  const std::int64_t size = EngineGuard::catching<std::int64_t>(0, [&] { return cls->GetPropertiesSize(); });
  RC::StringType values = dump_mechanism_fields_json(context, cls, store->Bytes(), size, 0);
  RC::StringType trigger = u"null";
  if (r.kind == 3) {
    if (UObject* extra = World::read_live_object_member(store, u"m_TriggerExtraData"); is_live_instance(extra)) {
      UClass* extra_cls = extra->GetClass();
      const std::int64_t extra_size =
          EngineGuard::catching<std::int64_t>(0, [&] { return extra_cls->GetPropertiesSize(); });
      trigger = dump_mechanism_fields_json(context, extra_cls, extra->Bytes(), extra_size, 0);
    }
  }
  // Leaves out the line's time and page number, which would make equal values look different in
  // the comparison below.
  RC::StringType text = values + u",\"triggerConfig\":" + trigger;
  if (text == r.lastValues && now - r.lastWrittenMs < kRewriteMs) return;
  r.lastValues = text;
  r.lastWrittenMs = now;
  RC::StringType line = u"{\"trace\":\"mechanism-store-v1\",\"timeMs\":" +
                        decimal_text(static_cast<std::uint64_t>(std::max(0.0, now))) + u",\"object\":" +
                        json_quote_value(World::describe_object(store)) + u",\"kind\":" +
                        decimal_text_signed(r.kind) + u",\"pageSequence\":" + decimal_text(context.page_sequence) +
                        u",\"limited\":" + (context.limited ? u"true" : u"false") + u",\"values\":" + text;
  // Repeated until a line has reached the file, as schemaWritten is set only after the append
  // succeeds.
  if (!r.schemaWritten) line += u",\"schema\":" + class_schema_json(cls);
  line += u"}";
  std::string bytes = World::to_utf8(line);
  bytes += "\n";
  // Measured on the UTF-8 bytes with the newline. Raising the line count to its limit makes the
  // first check of later calls return.
  if (bytes.size() > kMaxStoreLineBytes || known_size + bytes.size() > kMaxStoreFileBytes) {
    lines = kMaxStoreLines;  // the trace stops for good
    return;
  }
  if (!path || Platform::append_file(*path, bytes) != 0) return;
  known_size += bytes.size();
  ++lines;
  r.schemaWritten = true;
}

}  // namespace Brask
