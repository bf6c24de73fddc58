// The in-process engine: object array, objects, classes, search, actors,
// hooks, collection and the frame loop.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "platform/ue4ss/layout_helpers.h"
#include "platform/ue4ss/meta_class.h"
#include "platform/ue4ss/scene.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/fault_guard.h"

namespace RC::Unreal {
namespace {

constexpr int32 kChunkSize = ObjectArrayDetail::kChunkItems;

// Moves whenever a struct gains a member: a function's call layout is made
// again on its next call.
constinit std::atomic<uint64> g_layout_generation{1};

StringType lower(StringViewType s) {
  StringType out(s);
  for (auto& c : out) c = Detail::fold(c);
  return out;
}

// Counts the firings of a list under way; the outermost one compacts the
// list when it ends, so no firing sees its entries move. The callback lists
// count atomically: the engine fires the ProcessEvent hooks on whichever
// thread calls ProcessEvent.
template <typename Depth, typename Compact>
class NestedFiring {
 public:
  NestedFiring(Depth& depth, Compact compact) : depth_(depth), compact_(std::move(compact)) { ++depth_; }
  ~NestedFiring() {
    if (--depth_ == 0) compact_();
  }
  NestedFiring(const NestedFiring&) = delete;
  NestedFiring& operator=(const NestedFiring&) = delete;

 private:
  Depth& depth_;
  Compact compact_;
};

// A callback list that survives re-entry: a firing walks the entries present
// when it began (one added meanwhile runs from the next firing), removal only
// marks an entry while any firing is under way, and a deque keeps the entry
// being called in place while others are appended.
template <typename Cb>
struct CallbackList {
  struct Entry {
    CallbackId id;
    Cb cb;
    Hook::FCallbackOptions options;
    bool removed = false;
  };
  std::deque<Entry> entries;
  std::atomic<int32> firing{0};

  void compact() {
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return e.removed; }),
                  entries.end());
  }
  template <typename... A>
  void fire(A&&... args) {
    if (entries.empty()) return;
    NestedFiring guard(firing, [this] { compact(); });
    const std::size_t n = entries.size();
    for (std::size_t i = 0; i < n; ++i) {
      Entry& e = entries[i];
      if (!e.removed) e.cb(args...);
    }
  }
  // A read-only callback gets its own copy of the iteration data, so it can
  // neither prevent the original call nor replace its result.
  template <typename D, typename... A>
  void fire_with_data(D& data, A&&... args) {
    if (entries.empty()) return;
    NestedFiring guard(firing, [this] { compact(); });
    const std::size_t n = entries.size();
    for (std::size_t i = 0; i < n; ++i) {
      Entry& e = entries[i];
      if (e.removed) continue;
      if (e.options.bReadonly) {
        D copy = data;
        e.cb(copy, args...);
      } else {
        e.cb(data, args...);
      }
    }
  }
  void drop_transient() {
    for (Entry& e : entries)
      if (!e.options.bPersistent) e.removed = true;
    if (firing == 0) compact();
  }
};

// Game-thread affinity: once the engine-tick hook is installed, engine object
// access from any thread but the game thread is recorded. Kept apart from the
// engine state: other threads read it while the game thread runs.
using ObjectArrayDetail::g_affinity_live;
using ObjectArrayDetail::record_access;
struct Affinity {
  std::atomic<std::thread::id> game_thread{std::this_thread::get_id()};
  std::mutex mutex;
  std::vector<std::string> accesses;
};
// Made when the library loads, on the thread that loads it, as the first
// access used to make it.
Affinity g_affinity;
Affinity& affinity() { return g_affinity; }
}  // namespace

// Constant-initialised so the check on every access needs no guard of its own.
namespace ObjectArrayDetail {
constinit View g_view;
constinit std::atomic<bool> g_affinity_live{false};
void record_access(const char* what) {
  Affinity& a = affinity();
  if (std::this_thread::get_id() == a.game_thread.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(a.mutex);
  a.accesses.emplace_back(what);
}
FUObjectItem* index_to_object_outside(int32 index) {
  if (g_affinity_live.load(std::memory_order_acquire)) record_access("FUObjectArray::IndexToObject");
  const View& v = g_view;
  if (index < 0 || index >= v.num) return nullptr;
  const auto at = static_cast<unsigned>(index);
  constexpr auto chunk = static_cast<unsigned>(kChunkItems);
  return &v.chunks[at / chunk][at % chunk];
}
}  // namespace ObjectArrayDetail

namespace {
// Inlined: every object-array read passes here.
inline __attribute__((always_inline)) void note_access(const char* what) {
  if (g_affinity_live.load(std::memory_order_acquire)) record_access(what);
}

// What the engine's failed check does to the game: an access fault, which a
// fault guard reports and which otherwise ends the process.
[[noreturn]] void access_fault(const void* address) {
  Brask::Platform::raise_machine_fault(Brask::Platform::kExceptionAccessViolation,
                                       reinterpret_cast<std::uintptr_t>(address));
}

struct AssetEntry {
  StringType path;
  std::function<UObject*()> loader;
  FWeakObjectPtr loaded;
  int32 loads = 0;
  FName asset_class;
  // Cooked into a package only the asset registry knows: its soft path does not load it.
  bool registry_only = false;
};

struct ChildKey {
  const UObject* outer;
  FName name;
  bool operator==(const ChildKey& o) const { return outer == o.outer && name == o.name; }
};
struct ChildKeyHash {
  std::size_t operator()(const ChildKey& k) const {
    return std::hash<const void*>{}(k.outer) * 31u ^ FNameHash{}(k.name);
  }
};

// The framework's own natives (AActor::K2_SetActorLocation and the like) keep
// their function and parameter offsets, as its wrappers keep them in statics;
// keyed by class or function and the native's literal name.
struct NativeLookups {
  struct Entry {
    const void* owner = nullptr;
    const CharType* name = nullptr;
    std::uintptr_t value = 0;
    uint64 generation = 0;
  };
  // A key may sit in any way of its set, so the few hot natives keep their
  // entries whatever addresses their classes and literals got.
  static constexpr std::size_t kWays = 4;
  static constexpr std::size_t kSets = 64;
  struct Set {
    std::array<Entry, kWays> ways{};
    uint8 next = 0;  // the way a new key takes once all are current
  };
  std::array<Set, kSets> sets{};
  uint64 generation = 1;

  static std::size_t set_of(const void* owner, const CharType* name) {
    // The addresses' low bits are alignment zeros: mix the whole words down.
    uint64 h = reinterpret_cast<std::uintptr_t>(owner) * 0x9E3779B97F4A7C15ull;
    h ^= reinterpret_cast<std::uintptr_t>(name) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h % kSets);
  }
  const std::uintptr_t* find(const void* owner, const CharType* name) const {
    for (const Entry& e : sets[set_of(owner, name)].ways)
      if (e.generation == generation && e.owner == owner && e.name == name) return &e.value;
    return nullptr;
  }
  void put(const void* owner, const CharType* name, std::uintptr_t value) {
    Set& set = sets[set_of(owner, name)];
    Entry* slot = nullptr;
    for (Entry& e : set.ways)
      if (e.generation != generation || (e.owner == owner && e.name == name)) {
        slot = &e;
        break;
      }
    if (slot == nullptr) {
      slot = &set.ways[set.next];
      set.next = static_cast<uint8>((set.next + 1) % kWays);
    }
    *slot = Entry{owner, name, value, generation};
  }
  void clear() { ++generation; }
};

struct State {
  std::vector<std::unique_ptr<FUObjectItem[]>> chunks;
  std::vector<FUObjectItem*> chunk_table;  // the chunks' items, as the published view reads them
  int32 num_slots = 0;
  std::vector<int32> free_slots;
  int32 serial_counter = 0;
  std::unordered_set<UObject*> cpp_allocated;  // metadata objects made with new
  // Emptied whenever a class or function gains a member or anything is freed.
  NativeLookups native_lookups;
  // Objects by outer and name, as the engine's name hash finds them.
  std::unordered_map<ChildKey, UObject*, ChildKeyHash> by_name;
  std::unordered_map<const UClass*, std::vector<UObject*>> instances;
  std::unordered_map<FName, std::vector<UClass*>, FNameHash> classes_by_name;
  std::unordered_map<const UClass*, int32> name_counters;
  // Classes whose instances answer GetWorld themselves, and the worlds they were given.
  std::unordered_set<const UClass*> own_world_classes;
  // By the object's slot; an entry holds only for the object and world of
  // the serial numbers it was set with, and goes when its object is collected.
  struct ObjectWorld {
    int32 object_serial;
    UWorld* world;
    int32 world_index;
    int32 world_serial;
  };
  std::unordered_map<int32, ObjectWorld> object_worlds;
  enum class WorldKind : uint8 { Outer, World, Own };
  std::vector<ULevel*> levels;
  std::vector<UWorld*> worlds;  // the engine's world contexts: they keep their worlds
  std::unordered_map<StringType, AssetEntry> assets;
  uint64 frame = 0;
  CallbackId next_id = 1;

  CallbackList<Hook::EngineTickCallback> tick_pre, tick_post;
  CallbackList<Hook::ProcessEventCallbackWithData> pe_pre;
  CallbackList<Hook::ProcessEventCallback> pe_post;
  CallbackList<Hook::BeginPlayCallback> begin_play_post;
  CallbackList<Hook::EndPlayCallback> end_play_pre;
  CallbackList<Hook::AActorTickCallback> actor_tick_post;
  CallbackList<Hook::StaticConstructObjectCallback> construct_post;
  bool tick_hooked = false, end_play_hooked = false, actor_tick_hooked = false, construct_hooked = false;

  UClass *object_class = nullptr, *class_class = nullptr, *struct_class = nullptr, *function_class = nullptr,
         *script_struct_class = nullptr, *enum_class = nullptr, *package_class = nullptr, *actor_class = nullptr,
         *component_class = nullptr, *scene_component_class = nullptr, *world_class = nullptr,
         *level_class = nullptr, *engine_class = nullptr, *game_engine_class = nullptr;
  UScriptStruct *vector_struct = nullptr, *rotator_struct = nullptr, *transform_struct = nullptr,
                *hit_struct = nullptr;
  UEngine* engine = nullptr;

  ~State();
};

// Inlined: the object array's reads go through it.
inline __attribute__((always_inline)) State& S() {
  static State s;
  return s;
}

inline FUObjectItem* slot(int32 i) {
  State& s = S();
  if (i < 0 || i >= s.num_slots) return nullptr;
  return &s.chunks[static_cast<std::size_t>(i / kChunkSize)][static_cast<std::size_t>(i % kChunkSize)];
}

// Whenever the array grows or the recorder goes live or off.
void publish_view(const State& s) {
  const bool recording = g_affinity_live.load(std::memory_order_acquire);
  ObjectArrayDetail::g_view = {s.chunk_table.data(), s.num_slots, recording ? 0 : s.num_slots};
}

int32 take_slot() {
  State& s = S();
  if (!s.free_slots.empty()) {
    int32 i = s.free_slots.back();
    s.free_slots.pop_back();
    return i;
  }
  if (s.num_slots % kChunkSize == 0) {
    s.chunks.push_back(std::make_unique<FUObjectItem[]>(kChunkSize));
    s.chunk_table.push_back(s.chunks.back().get());
  }
  const int32 taken = s.num_slots++;
  publish_view(s);
  return taken;
}

bool is_struct_object(const UObject* o) {
  return o->GetClass() != nullptr && S().struct_class != nullptr && o->GetClass()->IsChildOf(S().struct_class);
}

// The first object of a path keeps it: a later one of the same path (which
// construction refuses or replaces in place) never takes it over.
void index_path(UObject* o) { S().by_name.emplace(ChildKey{o->GetOuter(), o->GetFName()}, o); }

UObject* indexed_child(const UObject* outer, FName name) {
  auto& map = S().by_name;
  auto it = map.find(ChildKey{outer, name});
  return it != map.end() ? it->second : nullptr;
}

void unindex_path(UObject* o) {
  auto it = S().by_name.find(ChildKey{o->GetOuter(), o->GetFName()});
  if (it != S().by_name.end() && it->second == o) S().by_name.erase(it);
}

// Enters an object into the array and the indexes.
void register_object(UObject* o, UClass* cls, UObject* outer, FName name, uint32 flags) {
  State& s = S();
  o->ClassPrivate = cls;
  o->OuterPrivate = outer;
  o->NamePrivate = name;
  o->ObjectFlags = flags;
  o->InternalIndex = take_slot();
  FUObjectItem* item = slot(o->InternalIndex);
  *item = FUObjectItem{};
  item->Object = o;
  index_path(o);
  if (cls != nullptr && (flags & RF_ClassDefaultObject) == 0) s.instances[cls].push_back(o);
}

// "<Class>_<n>" with the first n not taken inside `outer`.
FName auto_name(UClass* cls, UObject* outer) {
  for (;;) {
    int32 n = S().name_counters[cls]++;
    FName name(FName(cls->GetName()).GetComparisonIndex(), static_cast<uint32>(n + 1));
    if (outer == nullptr || indexed_child(outer, name) == nullptr) return name;
  }
}

// Native metadata lives in "/Script/..." packages and is never collected; a
// blueprint's (any other package) is collected like any object once nothing
// reaches it, so a class the mod loads and does not pin goes.
bool is_native_metadata(const UObject* o) {
  const UObject* top = o;
  while (top->GetOuter() != nullptr) top = top->GetOuter();
  StringType path = top->GetFName().ToString();
  return lower(path).rfind(u"/script/", 0) == 0;
}

template <typename T>
T* new_meta(UClass* cls, UObject* outer, StringViewType name) {
  auto* o = new T();
  S().cpp_allocated.insert(o);
  register_object(o, cls, outer, FName(name), RF_Public);
  if (is_native_metadata(o)) o->GetObjectItem()->SetRootSet();
  return o;
}

void init_properties(UStruct* st, void* base) {
  std::vector<UStruct*> chain;
  for (UStruct* c = st; c != nullptr; c = c->SuperStruct) chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (FProperty* p : (*it)->PropertyOrder) p->InitializeValue(p->ContainerPtrToValuePtr(base));
}

// Runs the class constructors, base class first.
void run_constructors(UClass* cls, UObject* o) {
  std::vector<UClass*> chain;
  for (UClass* c = cls; c != nullptr; c = c->GetSuperClass()) chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if ((*it)->ClassConstructor) (*it)->ClassConstructor(o);
}

void destroy_properties(UStruct* st, void* base) {
  for (UStruct* c = st; c != nullptr; c = c->SuperStruct)
    for (FProperty* p : c->PropertyOrder) p->DestroyValue(p->ContainerPtrToValuePtr(base));
}

std::size_t native_size(ENativeKind k) {
  switch (k) {
    case ENativeKind::Actor: return sizeof(AActor);
    case ENativeKind::ActorComponent: return sizeof(UActorComponent);
    case ENativeKind::SceneComponent: return sizeof(USceneComponent);
    case ENativeKind::World: return sizeof(UWorld);
    case ENativeKind::Level: return sizeof(ULevel);
    case ENativeKind::Package: return sizeof(UPackage);
    case ENativeKind::Engine: return sizeof(UEngine);
    case ENativeKind::Object: break;
  }
  return sizeof(UObject);
}

// Collected objects and retired metadata stay mapped until the process ends,
// so a stale pointer still reads its header (flags, index, class, name) and
// liveness checks through the object array answer "gone" instead of touching
// freed memory. The list itself is never destroyed, so the leak checker sees
// every entry as reachable. With reuse on, a new instance may take the memory
// of a collected one of the same size, as the engine's allocator may: then
// only the slot's serial number tells the two apart.
struct Quarantined {
  UObject* object;
  std::size_t size;  // 0 for metadata, which is never reused
};
struct Quarantine {
  std::vector<Quarantined> entries;
  bool reuse = false;
};
Quarantine& quarantine() {
  static auto* q = new Quarantine();
  return *q;
}

std::size_t instance_size(const UClass* cls);

void* take_quarantined(std::size_t size) {
  Quarantine& q = quarantine();
  if (!q.reuse) return nullptr;
  // The most recently collected first, as a free list hands memory back.
  for (auto it = q.entries.rbegin(); it != q.entries.rend(); ++it)
    if (it->size == size) {
      void* mem = it->object;
      q.entries.erase(std::next(it).base());
      return mem;
    }
  return nullptr;
}

std::size_t instance_size(const UClass* cls) {
  return std::max<std::size_t>(static_cast<std::size_t>(cls->PropertiesSize), native_size(cls->NativeKind));
}

UObject* construct_bytes(UClass* cls) {
  std::size_t size = instance_size(cls);
  void* mem = take_quarantined(size);
  if (mem == nullptr) mem = FMemory::Malloc(size, 16);
  std::memset(mem, 0, size);
  switch (cls->NativeKind) {
    case ENativeKind::Actor: return new (mem) AActor();
    case ENativeKind::ActorComponent: return new (mem) UActorComponent();
    case ENativeKind::SceneComponent: return new (mem) USceneComponent();
    case ENativeKind::World: return new (mem) UWorld();
    case ENativeKind::Level: return new (mem) ULevel();
    case ENativeKind::Package: return new (mem) UPackage();
    case ENativeKind::Engine: return new (mem) UEngine();
    case ENativeKind::Object: break;
  }
  return new (mem) UObject();
}

// Native members that own heap memory are released; the header stays.
void release_native_members(UObject* o) {
  switch (o->GetClass() != nullptr ? o->GetClass()->NativeKind : ENativeKind::Object) {
    case ENativeKind::Actor: std::vector<UActorComponent*>().swap(static_cast<AActor*>(o)->ActorState.Components); break;
    case ENativeKind::Level: std::vector<AActor*>().swap(static_cast<ULevel*>(o)->Actors); break;
    default: break;
  }
}

// Callers unindex first: an object's path needs its outers alive. The slot is
// cleared and the memory moves to the quarantine: instances lose their
// property values (as the engine destroys them), metadata keeps everything
// but its hooks, so a class, function or property pointer kept in a static
// stays readable.
void free_object(UObject* o) {
  State& s = S();
  FUObjectItem* item = slot(o->InternalIndex);
  int32 index = o->InternalIndex;
  std::size_t size = 0;
  if (s.cpp_allocated.erase(o) != 0) {
    if (auto* f = dynamic_cast<UFunction*>(o)) {
      f->PreHooks.Clear();
      f->PostHooks.Clear();
    }
  } else {
    if (o->GetClass() != nullptr) {
      destroy_properties(o->GetClass(), o);
      size = instance_size(o->GetClass());
    }
    release_native_members(o);
  }
  o->SetFlags(RF_BeginDestroyed | RF_FinishDestroyed);
  Detail::ForgetObject(o);
  s.object_worlds.erase(index);
  quarantine().entries.push_back({o, size});
  *item = FUObjectItem{};
  s.free_slots.push_back(index);
}

// Retires every object: instances first (their properties need their
// classes), then the metadata.
void teardown(State& s) {
  for (int32 i = s.num_slots - 1; i >= 0; --i) {
    UObject* o = slot(i)->Object;
    if (o != nullptr && s.cpp_allocated.count(o) == 0) free_object(o);
  }
  for (int32 i = s.num_slots - 1; i >= 0; --i)
    if (UObject* o = slot(i)->Object) free_object(o);
}

State::~State() {
  teardown(*this);
  ObjectArrayDetail::g_view = {};  // the chunks go with the state
}

void build_core();

// A framework wrapper's parameters, zeroed whole as the wrapper's own
// parameter struct starts: a host function declared narrower than what the
// wrapper reads back (a float vector in a double build) reads zeros past it.
struct ParamBlock {
  explicit ParamBlock(const UFunction*) { bytes.fill(0); }
  alignas(16) std::array<uint8, 512> bytes;
  uint8* data() { return bytes.data(); }
};

UFunction* actor_fn(AActor* a, const CharType* name) {
  auto& known = S().native_lookups;
  if (const std::uintptr_t* hit = known.find(a->GetClass(), name)) return reinterpret_cast<UFunction*>(*hit);
  UFunction* f = a->GetFunctionByNameInChain(name);
  if (f == nullptr) throw std::runtime_error("actor function missing");
  if (f->GetParmsSize() > 512) throw std::runtime_error("actor function parameters too large");
  known.put(a->GetClass(), name, reinterpret_cast<std::uintptr_t>(f));
  return f;
}

template <typename T>
void put(uint8* p, int32 off, const T& v) { std::memcpy(p + off, &v, sizeof v); }
template <typename T>
T get(const uint8* p, int32 off) {
  T v;
  std::memcpy(&v, p + off, sizeof v);
  return v;
}

}  // namespace

// ---- object array ----
void FUObjectItem::SetRootSet() { Flags |= static_cast<int32>(EInternalObjectFlags::RootSet); }
void FUObjectItem::ClearRootSet() { Flags &= ~static_cast<int32>(EInternalObjectFlags::RootSet); }
void FUObjectItem::SetUnreachable() { Flags |= static_cast<int32>(EInternalObjectFlags::Unreachable); }

int32 FUObjectArray::GetObjectArrayNum() { return S().num_slots; }
int32 FUObjectArray::AllocateSerialNumber(int32 index) {
  FUObjectItem* item = slot(index);
  if (item == nullptr) return 0;
  if (item->SerialNumber == 0) item->SerialNumber = ++S().serial_counter;
  return item->SerialNumber;
}

// ---- weak and soft pointers ----
FWeakObjectPtr& FWeakObjectPtr::operator=(const UObject* object) {
  if (object == nullptr || slot(object->GetInternalIndex()) == nullptr) {
    Reset();
    return *this;
  }
  ObjectIndex = object->GetInternalIndex();
  ObjectSerialNumber = FUObjectArray::AllocateSerialNumber(ObjectIndex);
  return *this;
}

UObject* FWeakObjectPtr::Get() const {
  note_access("FWeakObjectPtr::Get");
  FUObjectItem* item = slot(ObjectIndex);
  if (item == nullptr || ObjectSerialNumber == 0 || item->SerialNumber != ObjectSerialNumber) return nullptr;
  if (!item->IsValid()) return nullptr;
  return item->Object;
}

void FSoftObjectPath::SetPath(StringViewType path) {
  Reset();
  if (path.empty() || path == u"None") return;
  StringViewType main = path;
  auto colon = path.find(u':');
  if (colon != StringViewType::npos) {
    main = path.substr(0, colon);
    SubPathString = FString(path.substr(colon + 1));
  }
  // The asset name starts at the first '.': later dots belong to it.
  auto dot = main.find(u'.');
  if (dot == StringViewType::npos) {
    PackageName = FName(main);
  } else {
    PackageName = FName(main.substr(0, dot));
    AssetName = FName(main.substr(dot + 1));
  }
}

StringType FSoftObjectPath::ToString() const {
  if (PackageName.IsNone()) return StringType();
  StringType s = PackageName.ToString();
  if (!AssetName.IsNone()) s += u'.' + AssetName.ToString();
  if (!SubPathString.IsEmpty()) s += u':' + SubPathString.ToString();
  return s;
}

void FSoftObjectPath::Reset() {
  PackageName = FName();
  AssetName = FName();
  SubPathString.Empty();
}

UObject* FSoftObjectPath::ResolveObject() const {
  if (IsNull()) return nullptr;
  return UObjectGlobals::StaticFindObject(nullptr, nullptr, ToString().c_str());
}

namespace {
UObject* load_asset_entry(AssetEntry& e) {
  if (UObject* o = e.loaded.Get()) return o;
  if (!e.loader) return nullptr;
  UObject* o = e.loader();
  ++e.loads;
  // A fixed object that was collected cannot be loaded again.
  if (o != nullptr) {
    FUObjectItem* item = slot(o->InternalIndex);
    if (item == nullptr || item->Object != o) o = nullptr;
  }
  e.loaded = o;
  return o;
}
}  // namespace

UObject* FSoftObjectPath::TryLoad() const {
  if (IsNull()) return nullptr;
  if (UObject* o = ResolveObject()) return o;
  auto it = S().assets.find(lower(ToString()));
  if (it == S().assets.end() || it->second.registry_only) return nullptr;
  return load_asset_entry(it->second);
}

UObject* FSoftObjectPtr::Get() const {
  if (UObject* o = WeakPtr.Get()) return o;
  return ObjectID.ResolveObject();
}
UObject* FSoftObjectPtr::LoadSynchronous() {
  UObject* o = ObjectID.TryLoad();
  WeakPtr = o;
  return o;
}

FSoftObjectPath FAssetData::ToSoftObjectPath() const {
  return FSoftObjectPath(PackageName.ToString() + u"." + AssetName.ToString());
}

std::optional<FAssetData> UAssetRegistry::GetAssetByPackageAndName(FName package_name, FName asset_name) {
  for (auto& [key, e] : S().assets) {
    FSoftObjectPath p(e.path);
    if (p.PackageName == package_name && p.AssetName == asset_name)
      return FAssetData{p.PackageName, p.AssetName, e.asset_class};
  }
  return std::nullopt;
}

UObject* UAssetRegistryHelpers::GetAsset(const FAssetData& asset) {
  if (asset.PackageName.IsNone() || asset.AssetName.IsNone()) return nullptr;
  for (auto& [key, e] : S().assets) {
    if (!e.registry_only) continue;
    FSoftObjectPath p(e.path);
    if (p.PackageName == asset.PackageName && p.AssetName == asset.AssetName) return load_asset_entry(e);
  }
  return asset.ToSoftObjectPath().TryLoad();
}

std::vector<FAssetData> UAssetRegistry::GetAssetsByPackage(FName package_name) {
  std::vector<FAssetData> out;
  for (auto& [key, e] : S().assets) {
    FSoftObjectPath p(e.path);
    if (p.PackageName == package_name) out.push_back(FAssetData{p.PackageName, p.AssetName, e.asset_class});
  }
  return out;
}

// ---- objects ----
UClass* UObject::StaticClass() { return S().object_class; }
UClass* UStruct::StaticClass() { return S().struct_class; }
UClass* UFunction::StaticClass() { return S().function_class; }
UClass* UScriptStruct::StaticClass() { return S().script_struct_class; }
UClass* UEnum::StaticClass() { return S().enum_class; }
UClass* UClass::StaticClass() { return S().class_class; }
UClass* UPackage::StaticClass() { return S().package_class; }
UClass* AActor::StaticClass() { return S().actor_class; }
UClass* UActorComponent::StaticClass() { return S().component_class; }
UClass* USceneComponent::StaticClass() { return S().scene_component_class; }
UClass* ULevel::StaticClass() { return S().level_class; }
UClass* UWorld::StaticClass() { return S().world_class; }
UClass* UEngine::StaticClass() { return S().engine_class; }

namespace {

// An object's path as the engine builds it: every link is read first (its
// name and the separator before it), then the text is written into one
// buffer, so nothing is allocated before the last read.
class PathLinks {
 public:
  PathLinks(const UObject* o, const UObject* stop_outer) {
    for (;;) {
      const UObject* outer = o->GetOuter();
      const bool more = outer != nullptr && outer != stop_outer;
      char16_t sep = 0;
      if (more) {
        UClass* pkg = S().package_class;
        const bool sub =
            outer->GetClass() != pkg && outer->GetOuter() != nullptr && outer->GetOuter()->GetClass() == pkg;
        sep = sub ? u':' : u'.';
      }
      if (count_ == kMaxLinks) {
        deep_ = true;  // deeper than any real path: built link by link instead
        return;
      }
      const FName name = o->GetFName();
      links_[count_++] = {name.GetComparisonIndex(), name.GetNumber(), sep};
      if (!more) return;
      o = outer;
    }
  }
  bool deep() const { return deep_; }
  void append_to(StringType& out) const {
    for (std::size_t i = count_; i-- > 0;) {
      Detail::append_name(FName(links_[i].index, links_[i].number), out);
      if (i > 0 && links_[i - 1].sep != 0) out += links_[i - 1].sep;
    }
  }

 private:
  static constexpr std::size_t kMaxLinks = 32;
  struct Link {
    uint32 index;
    uint32 number;
    char16_t sep;  // written after this link's outer, before this link
  };
  Link links_[kMaxLinks];  // the first count_ are set
  std::size_t count_ = 0;
  bool deep_ = false;
};

constexpr std::size_t kNameReserve = 128;

// The path of a chain deeper than PathLinks holds, outermost first.
void append_path(const UObject* o, const UObject* stop_outer, StringType& out) {
  const UObject* outer = o->GetOuter();
  if (outer != nullptr && outer != stop_outer) {
    append_path(outer, stop_outer, out);
    UClass* pkg = S().package_class;
    bool sub = outer->GetClass() != pkg && outer->GetOuter() != nullptr && outer->GetOuter()->GetClass() == pkg;
    out += sub ? u':' : u'.';
  }
  Detail::append_name(o->GetFName(), out);
}

}  // namespace

StringType UObject::GetPathName(const UObject* stop_outer) const {
  if (this == stop_outer) return u"None";
  const PathLinks links(this, stop_outer);
  StringType result;
  result.reserve(kNameReserve);
  if (links.deep()) {
    append_path(this, stop_outer, result);
  } else {
    links.append_to(result);
  }
  return result;
}

StringType UObject::GetFullName(const UObject* stop_outer) const {
  const FName cls = GetClass() != nullptr ? GetClass()->GetFName() : FName();
  if (this == stop_outer) return (GetClass() != nullptr ? cls.ToString() : StringType(u"None")) + u" None";
  const PathLinks links(this, stop_outer);
  StringType result;
  result.reserve(kNameReserve);
  Detail::append_name(cls, result);
  result += u' ';
  if (links.deep()) {
    append_path(this, stop_outer, result);
  } else {
    links.append_to(result);
  }
  return result;
}

namespace {

// How a class answers GetWorld, looked up once per class as the engine's
// virtual call is: classes are metadata, whose memory is never reused. A
// class's answer holds for the generation it was made in; an override added
// and a reset start a new one.
constinit uint32 g_world_generation = 1;

[[gnu::noinline]] State::WorldKind world_kind_looked_up(const UClass* cls) {
  State& s = S();
  State::WorldKind kind = State::WorldKind::Outer;
  if (cls->IsChildOf(s.world_class)) {
    kind = State::WorldKind::World;
  } else {
    for (const UStruct* c = cls; c != nullptr; c = c->GetSuperStruct())
      if (s.own_world_classes.contains(static_cast<const UClass*>(c))) kind = State::WorldKind::Own;
  }
  if (s.world_class != nullptr) cls->WorldAnswer = (g_world_generation << 2) | static_cast<uint32>(kind);
  return kind;
}

inline State::WorldKind world_kind_of(const UClass* cls) {
  const uint32 answer = cls->WorldAnswer;
  if ((answer >> 2) == g_world_generation) [[likely]]
    return static_cast<State::WorldKind>(answer & 3);
  return world_kind_looked_up(cls);
}

// An override answers for itself: its set world while that world lives, else none.
[[gnu::noinline]] UWorld* own_world(const UObject* o) {
  State& s = S();
  auto it = s.object_worlds.find(o->GetInternalIndex());
  if (it == s.object_worlds.end()) return nullptr;
  const State::ObjectWorld& entry = it->second;
  const FUObjectItem* self = slot(o->GetInternalIndex());
  const FUObjectItem* item = slot(entry.world_index);
  if (self == nullptr || self->Object != o || self->SerialNumber != entry.object_serial) return nullptr;
  if (item == nullptr || item->Object != entry.world || item->SerialNumber != entry.world_serial ||
      !item->IsValid(true))
    return nullptr;
  return entry.world;
}

}  // namespace

UWorld* UObject::GetWorld() const {
  for (const UObject* o = this; o != nullptr; o = o->GetOuter()) {
    const UClass* cls = o->GetClass();
    if (cls == nullptr) return nullptr;
    const State::WorldKind kind = world_kind_of(cls);
    if (kind == State::WorldKind::Outer) continue;
    if (kind == State::WorldKind::World) return static_cast<UWorld*>(const_cast<UObject*>(o));
    return own_world(o);
  }
  return nullptr;
}

UObject* UObject::GetTypedOuter(UClass* cls) const {
  for (UObject* o = GetOuter(); o != nullptr; o = o->GetOuter())
    if (o->IsA(cls)) return o;
  return nullptr;
}

bool UObjectBase::IsA(const UClass* cls) const {
  return cls != nullptr && ClassPrivate != nullptr && ClassPrivate->IsChildOf(cls);
}

UFunction* UClass::FindFunctionInChain(FName name) const {
  for (const UClass* c = this; c != nullptr; c = c->GetSuperClass())
    if (UFunction* f = c->FindFunction(name)) return f;
  for (const UClass* c = this; c != nullptr; c = c->GetSuperClass())
    for (const FImplementedInterface& i : c->Interfaces)
      if (i.Class != nullptr)
        if (UFunction* f = i.Class->FindFunctionInChain(name)) return f;
  return nullptr;
}

bool UClass::ImplementsInterface(const UClass* iface) const {
  for (const UClass* c = this; c != nullptr; c = c->GetSuperClass())
    for (const FImplementedInterface& i : c->Interfaces)
      if (i.Class != nullptr && i.Class->IsChildOf(iface)) return true;
  return false;
}

UObject* UClass::GetClassDefaultObject() {
  if (ClassDefaultObject == nullptr) {
    UObject* cdo = construct_bytes(this);
    register_object(cdo, this, GetOuter(), FName(u"Default__" + GetName()), RF_Public | RF_ClassDefaultObject);
    if (is_native_metadata(this)) cdo->GetObjectItem()->SetRootSet();
    ClassDefaultObject = cdo;
    init_properties(this, cdo);
    run_constructors(this, cdo);
    // The engine constructs default objects like any other, so construction
    // callbacks see them (with the default-object flag); a replacement is
    // not taken for a default object.
    State& s = S();
    if (s.construct_hooked) {
      FStaticConstructObjectParameters params{this, cdo->GetOuter(), cdo->GetFName(), cdo->GetObjectFlags(), nullptr};
      TCallbackIterationData<UObject*> data;
      s.construct_post.fire_with_data(data, params, cdo);
    }
  }
  return ClassDefaultObject;
}

FProperty* UStruct::FindPropertyInChain(FName name) const {
  for (const UStruct* s = this; s != nullptr; s = s->SuperStruct)
    if (FProperty* p = s->FindOwnProperty(name)) return p;
  return nullptr;
}

FProperty* UStruct::AddProperty(std::unique_ptr<FProperty> property) {
  FProperty* p = property.get();
  p->Owner = this;
  if (!PropertyOrder.empty()) PropertyOrder.back()->Next = p;
  PropertyOrder.push_back(p);
  PropertyIndex[p->GetFName()] = p;
  Owned.push_back(std::move(property));
  S().native_lookups.clear();
  g_layout_generation.fetch_add(1, std::memory_order_acq_rel);
  return p;
}

namespace {
// Structs (functions included) search themselves; other objects their class.
const UStruct* search_root(const UObject* o) {
  return is_struct_object(o) ? static_cast<const UStruct*>(o) : o->GetClass();
}
}  // namespace

UFunction* UObject::GetFunctionByName(const CharType* name) const {
  note_access("UObject::GetFunctionByName");
  FName n(name, FNAME_Find);
  return n.IsNone() || GetClass() == nullptr ? nullptr : GetClass()->FindFunction(n);
}
UFunction* UObject::GetFunctionByNameInChain(const CharType* name) const {
  note_access("UObject::GetFunctionByNameInChain");
  FName n(name, FNAME_Find);
  return n.IsNone() || GetClass() == nullptr ? nullptr : GetClass()->FindFunctionInChain(n);
}
FProperty* UObject::GetPropertyByName(const CharType* name) const {
  note_access("UObject::GetPropertyByName");
  FName n(name, FNAME_Find);
  const UStruct* root = search_root(this);
  return n.IsNone() || root == nullptr ? nullptr : root->FindOwnProperty(n);
}
FProperty* UObject::GetPropertyByNameInChain(const CharType* name) const {
  note_access("UObject::GetPropertyByNameInChain");
  FName n(name, FNAME_Find);
  const UStruct* root = search_root(this);
  return n.IsNone() || root == nullptr ? nullptr : root->FindPropertyInChain(n);
}

void* UObject::GetValuePtrByPropertyNameInChain(const CharType* name) {
  note_access("UObject::GetValuePtrByPropertyNameInChain");
  if (name == nullptr) return nullptr;
  StringViewType rest(name);
  const UStruct* scope = GetClass();
  uint8* base = Bytes();
  while (scope != nullptr) {
    auto dot = rest.find(u'.');
    StringViewType part = rest.substr(0, dot);
    FName n(part, FNAME_Find);
    FProperty* p = n.IsNone() ? nullptr : scope->FindPropertyInChain(n);
    if (p == nullptr) return nullptr;
    base += p->GetOffset_Internal();
    if (dot == StringViewType::npos) return base;
    auto* sp = CastField<FStructProperty>(p);
    if (sp == nullptr) return nullptr;
    scope = sp->GetStruct();
    rest = rest.substr(dot + 1);
  }
  return nullptr;
}

namespace Detail {
// A function's parameters as a call handles them, in declaration order.
struct CallLayout {
  struct Out {
    FProperty* property;
    int32 offset;
    int32 size;
  };
  struct Span {
    int32 offset;
    int32 size;
  };
  uint64 generation = 0;
  std::vector<Out> outs;
  std::vector<Span> copy_backs;  // value parameters that need construction
};
}  // namespace Detail

namespace {
// Under AddressSanitizer frames live on the heap at their exact size, so a
// hook or native reading past the parameters trips it. Otherwise a frame is
// on the stack, as the engine's is, unless it is larger than any real call's.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapFrames = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapFrames = true;
#else
constexpr bool kHeapFrames = false;
#endif
#else
constexpr bool kHeapFrames = false;
#endif
constexpr std::size_t kStackFrameBytes = 4096;

// A fault unwinds by longjmp past a heap frame's owner; a later heap frame on
// the thread frees what it left behind (frames recorded at or below the new
// call's stack position are dead).
struct LiveFrame {
  const void* stack;
  void* memory;
};
struct LiveFrames {
  std::vector<LiveFrame> frames;
  LiveFrames() = default;
  LiveFrames(const LiveFrames&) = delete;
  LiveFrames& operator=(const LiveFrames&) = delete;
  ~LiveFrames() {
    for (LiveFrame& f : frames) std::free(f.memory);
  }
};
thread_local LiveFrames t_frames;

class FrameMemory {
 public:
  FrameMemory(std::size_t size, const void* stack) {
    auto& v = t_frames.frames;
    while (!v.empty() && v.back().stack <= stack) {
      std::free(v.back().memory);
      v.pop_back();
    }
    if (size == 0) return;  // a call without parameters has no block
    // The entry first: a list that cannot grow leaves no block behind unowned.
    v.push_back({stack, nullptr});
    memory_ = std::malloc(size);
    if (memory_ == nullptr) {
      v.pop_back();
      throw std::bad_alloc();
    }
    v.back().memory = memory_;
  }
  ~FrameMemory() {
    if (memory_ == nullptr) return;
    auto& v = t_frames.frames;
    // Anything above this frame belongs to calls that already ended.
    while (!v.empty()) {
      void* m = v.back().memory;
      v.pop_back();
      std::free(m);
      if (m == memory_) break;
    }
  }
  FrameMemory(const FrameMemory&) = delete;
  FrameMemory& operator=(const FrameMemory&) = delete;
  uint8* data() const { return static_cast<uint8*>(memory_); }

 private:
  void* memory_ = nullptr;
};

// The engine's checks before a call: the target is a live, reachable object
// and, unless the function is static, an instance of the function's class
// (or, for an interface's function, of a class implementing it).
void check_target(UObject* target, UFunction* function) {
  FUObjectItem* item = slot(target->InternalIndex);
  if (item == nullptr || item->Object != target || item->IsUnreachable()) access_fault(target);
  if (function->HasAnyFunctionFlags(FUNC_Static)) return;
  UObject* owner = function->GetOuter();
  if (owner == nullptr || !owner->IsA(S().class_class)) return;
  auto* owner_class = static_cast<UClass*>(owner);
  // An interface's function is called on the implementing object.
  if (target->IsA(owner_class) || (target->GetClass() != nullptr && target->GetClass()->ImplementsInterface(owner_class)))
    return;
  access_fault(target);
}

bool is_out(const FProperty* p) { return p->HasAnyPropertyFlags(CPF_OutParm | CPF_ReturnParm); }

// Layouts are made when any struct gains a member (a function a parameter, a
// struct the member that makes it need construction) and are never freed: a
// call under way keeps reading the one it began with.
struct Layouts {
  std::mutex mutex;
  std::vector<std::unique_ptr<const Detail::CallLayout>> made;
};
Layouts& layouts() {
  static auto* l = new Layouts();  // never destroyed: calls may run during exit
  return *l;
}

[[gnu::noinline]] const Detail::CallLayout* link_call(UFunction* function) {
  Layouts& all = layouts();
  std::lock_guard<std::mutex> lock(all.mutex);
  const uint64 generation = g_layout_generation.load(std::memory_order_acquire);
  const Detail::CallLayout* kept = function->Layout.load(std::memory_order_acquire);
  if (kept != nullptr && kept->generation == generation) return kept;
  auto made = std::make_unique<Detail::CallLayout>();
  made->generation = generation;
  for (FProperty* p : function->PropertyOrder) {
    if (!p->HasAnyPropertyFlags(CPF_Parm)) continue;
    if (is_out(p))
      made->outs.push_back({p, p->GetOffset_Internal(), p->GetSize()});
    else if (!p->IsPlainOldData())
      made->copy_backs.push_back({p->GetOffset_Internal(), p->GetSize()});
  }
  const Detail::CallLayout* published = made.get();
  all.made.push_back(std::move(made));
  function->Layout.store(published, std::memory_order_release);
  return published;
}

inline const Detail::CallLayout& call_layout(UFunction* function) {
  const Detail::CallLayout* layout = function->Layout.load(std::memory_order_acquire);
  if (layout != nullptr && layout->generation == g_layout_generation.load(std::memory_order_relaxed)) [[likely]]
    return *layout;
  return *link_call(function);
}

// Block-wise, as the engine's value copies run: a hit result is hundreds of
// bytes, a vector a few words.
void swap_bytes(uint8* a, uint8* b, std::size_t n) {
  std::size_t at = 0;
  for (; at + 16 <= n; at += 16) {
    uint8 x[16], y[16];
    std::memcpy(x, a + at, 16);
    std::memcpy(y, b + at, 16);
    std::memcpy(a + at, y, 16);
    std::memcpy(b + at, x, 16);
  }
  if (at + 8 <= n) {
    uint64 x, y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    std::memcpy(a + at, &y, 8);
    std::memcpy(b + at, &x, 8);
    at += 8;
  }
  for (; at < n; ++at) std::swap(a[at], b[at]);
}

// Runs a function's hooks and body on a frame made from the caller's block.
// The body's out parameters and return value go back to the caller's block
// through the out records; the frame's own copy keeps the values the call
// was made with, as the engine's does. Parameters that need construction are
// copied back too, so the caller's copy is the one that lives on. The frame
// is raw memory: no destructor runs on it.
__attribute__((noinline)) void call_on_frame(UObject* target, UFunction* function, void* params) {
  const std::size_t size = function->ParmsSize;
  auto* caller = static_cast<uint8*>(params);
  if (size > 0 && caller == nullptr) access_fault(nullptr);
  const Detail::CallLayout& layout = call_layout(function);
  uint8* locals = nullptr;
  std::optional<FrameMemory> heap;
  if (kHeapFrames || size > kStackFrameBytes) [[unlikely]] {
    locals = heap.emplace(size, __builtin_frame_address(0)).data();
  } else if (size > 0) {
    locals = static_cast<uint8*>(__builtin_alloca(size));
  }
  // A short block is read past its end here (AddressSanitizer reports it).
  if (size > 0) std::memcpy(locals, caller, size);

  // Each record is written whole, so they need no initialisation of their own.
  const std::size_t outs = layout.outs.size();
  auto* records = outs == 0 ? nullptr : static_cast<FOutParmRec*>(__builtin_alloca(outs * sizeof(FOutParmRec)));
  FOutParmRec* head = nullptr;
  for (std::size_t i = outs; i-- > 0;) {
    const Detail::CallLayout::Out& out = layout.outs[i];
    new (&records[i]) FOutParmRec{out.property, caller + out.offset, head};
    head = &records[i];
  }

  FFrame stack{function, target, locals, head};
  void* result = function->ReturnValueOffset != 0xFFFF ? caller + function->ReturnValueOffset : nullptr;
  UnrealScriptFunctionCallableContext ctx{target, stack, result};
  function->PreHooks.Fire(ctx);
  if (function->Native) {
    function->Native(target, locals);
    // Swapping hands the body's results to the caller and leaves the frame
    // with the caller's bytes, so ownership of what they point to moves once.
    for (std::size_t i = 0; i < outs; ++i) {
      const Detail::CallLayout::Out& out = layout.outs[i];
      swap_bytes(locals + out.offset, records[i].PropAddr, static_cast<std::size_t>(out.size));
    }
  }
  function->PostHooks.Fire(ctx);
  for (const Detail::CallLayout::Span& span : layout.copy_backs)
    std::memcpy(caller + span.offset, locals + span.offset, static_cast<std::size_t>(span.size));
}
}  // namespace

namespace {
// Kept apart from the engine state: a recording spans resets.
struct CallRecording {
  bool on = false;
  int32 depth = 0;
  std::vector<StandIn::RecordedCall> calls;
};
// Constant-initialised: every ProcessEvent asks whether a recording runs.
constinit CallRecording g_recording;
CallRecording& recording() { return g_recording; }
struct RecordingDepth {
  CallRecording& r;
  explicit RecordingDepth(CallRecording& rec) : r(rec) { ++r.depth; }
  ~RecordingDepth() { --r.depth; }
  RecordingDepth(const RecordingDepth&) = delete;
  RecordingDepth& operator=(const RecordingDepth&) = delete;
};
void process_event_body(UObject* target, UFunction* function, void* params);
}  // namespace

void UObject::ProcessEvent(UFunction* function, void* params) {
  if (function == nullptr) throw std::invalid_argument("ProcessEvent: null function");
  note_access("ProcessEvent");
  CallRecording& rec = recording();
  if (rec.on) {
    if (rec.depth == 0) {
      const auto* bytes = static_cast<const uint8*>(params);
      rec.calls.push_back({this, function,
                           bytes != nullptr ? std::vector<uint8>(bytes, bytes + function->ParmsSize) : std::vector<uint8>()});
    }
    RecordingDepth nested(rec);
    process_event_body(this, function, params);
    return;
  }
  process_event_body(this, function, params);
}

namespace {
void process_event_body(UObject* target, UFunction* function, void* params) {
  State& s = S();
  TCallbackIterationData<void> data;
  // The framework's callbacks run around the engine's ProcessEvent, so the
  // engine's checks apply only to a call that goes ahead.
  s.pe_pre.fire_with_data(data, target, function, params);
  if (!data.IsOriginalFunctionCallPrevented()) {
    check_target(target, function);
    call_on_frame(target, function, params);
  }
  s.pe_post.fire(target, function, params);
}
}  // namespace

void FunctionHookList::Add(CallbackId id, const UnrealScriptFunctionCallable& callback, void* custom_data) {
  entries_.push_back(Entry{id, callback, custom_data, false});
}
bool FunctionHookList::Remove(CallbackId id) {
  bool found = false;
  for (Entry& e : entries_)
    if (e.Id == id && !e.Removed) {
      e.Removed = true;
      found = true;
    }
  if (firing_ == 0) Compact();
  return found;
}
void FunctionHookList::Clear() {
  for (Entry& e : entries_) e.Removed = true;
  if (firing_ == 0) Compact();
}
void FunctionHookList::Fire(UnrealScriptFunctionCallableContext& context) {
  if (entries_.empty()) return;
  NestedFiring guard(firing_, [this] { Compact(); });
  const std::size_t n = entries_.size();
  for (std::size_t i = 0; i < n; ++i) {
    Entry& e = entries_[i];
    if (!e.Removed) e.Callback(context, e.CustomData);
  }
}
std::size_t FunctionHookList::Num() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.Removed; }));
}
void FunctionHookList::Compact() {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.Removed; }),
                 entries_.end());
}

CallbackId UFunction::RegisterPreHook(const UnrealScriptFunctionCallable& cb, void* data) {
  CallbackId id = S().next_id++;
  PreHooks.Add(id, cb, data);
  return id;
}
CallbackId UFunction::RegisterPostHook(const UnrealScriptFunctionCallable& cb, void* data) {
  CallbackId id = S().next_id++;
  PostHooks.Add(id, cb, data);
  return id;
}
bool UFunction::UnregisterHook(CallbackId id) {
  bool a = PreHooks.Remove(id);
  bool b = PostHooks.Remove(id);
  return a || b;
}

// ---- actors ----
namespace {
// Calls a parameterless actor function whose result is a vector-layout struct.
template <typename T>
T call_triple_getter(AActor* a, const CharType* name) {
  UFunction* f = actor_fn(a, name);
  ParamBlock b(f);
  a->ProcessEvent(f, b.data());
  FVector v = Detail::ReadVector(b.data() + f->GetReturnValueOffset());
  if constexpr (std::is_same_v<T, FRotator>) {
    return FRotator(v.GetX(), v.GetY(), v.GetZ());
  } else {
    return v;
  }
}

uint8* param_at(UFunction* f, uint8* block, const CharType* name) {
  auto& known = S().native_lookups;
  if (const std::uintptr_t* hit = known.find(f, name)) return block + static_cast<int32>(*hit);
  const int32 offset = f->FindOwnProperty(FName(name, FNAME_Find))->GetOffset_Internal();
  known.put(f, name, static_cast<std::uintptr_t>(offset));
  return block + offset;
}

// Calls an actor function taking one bool.
void call_with_flag(AActor* a, const CharType* name, bool flag) {
  UFunction* f = actor_fn(a, name);
  ParamBlock b(f);
  b.bytes[0] = flag ? 1 : 0;
  a->ProcessEvent(f, b.data());
}
}  // namespace

FVector AActor::K2_GetActorLocation() { return call_triple_getter<FVector>(this, u"K2_GetActorLocation"); }
FRotator AActor::K2_GetActorRotation() { return call_triple_getter<FRotator>(this, u"K2_GetActorRotation"); }
FVector AActor::GetActorForwardVector() { return call_triple_getter<FVector>(this, u"GetActorForwardVector"); }
bool AActor::K2_SetActorLocation(const FVector& location, bool sweep, FHitResult& hit, bool teleport) {
  UFunction* f = actor_fn(this, u"K2_SetActorLocation");
  ParamBlock b(f);
  Detail::WriteVector(param_at(f, b.data(), u"NewLocation"), location);
  *param_at(f, b.data(), u"bSweep") = sweep ? 1 : 0;
  *param_at(f, b.data(), u"bTeleport") = teleport ? 1 : 0;
  ProcessEvent(f, b.data());
  std::memcpy(hit.Data, param_at(f, b.data(), u"SweepHitResult"), sizeof hit.Data);
  return *param_at(f, b.data(), u"ReturnValue") != 0;
}
bool AActor::K2_SetActorRotation(const FRotator& rotation, bool teleport_physics) {
  UFunction* f = actor_fn(this, u"K2_SetActorRotation");
  ParamBlock b(f);
  Detail::WriteRotator(param_at(f, b.data(), u"NewRotation"), rotation);
  *param_at(f, b.data(), u"bTeleportPhysics") = teleport_physics ? 1 : 0;
  ProcessEvent(f, b.data());
  return *param_at(f, b.data(), u"ReturnValue") != 0;
}
void AActor::SetActorHiddenInGame(bool hidden) { call_with_flag(this, u"SetActorHiddenInGame", hidden); }
void AActor::SetActorEnableCollision(bool enable) { call_with_flag(this, u"SetActorEnableCollision", enable); }
void AActor::SetActorTickEnabled(bool enabled) { call_with_flag(this, u"SetActorTickEnabled", enabled); }
void AActor::K2_DestroyActor() { ProcessEvent(actor_fn(this, u"K2_DestroyActor"), nullptr); }
TArray<UActorComponent*> AActor::K2_GetComponentsByClass(UClass* component_class) {
  UFunction* f = actor_fn(this, u"K2_GetComponentsByClass");
  ParamBlock b(f);
  put(param_at(f, b.data(), u"ComponentClass"), 0, component_class);
  ProcessEvent(f, b.data());
  // The block's array is moved into the result without copying elements.
  TArray<UActorComponent*> out;
  static_assert(sizeof out == sizeof(FScriptArray));
  std::memcpy(static_cast<void*>(&out), param_at(f, b.data(), u"ReturnValue"), sizeof(FScriptArray));
  return out;
}

AActor* UActorComponent::GetOwner() const {
  for (UObject* o = GetOuter(); o != nullptr; o = o->GetOuter())
    if (o->IsA(S().actor_class)) return static_cast<AActor*>(o);
  return nullptr;
}

namespace {
void finish_spawn(AActor* actor) {
  if (actor == nullptr || actor->ActorState.SpawnFinished) return;
  actor->ActorState.SpawnFinished = true;
  StandIn::BeginPlay(actor);
}

AActor* spawn(UWorld* world, UClass* cls, const FActorSpawnParameters& params) {
  if (cls == nullptr || !cls->IsChildOf(S().actor_class) || world->PersistentLevel == nullptr) return nullptr;
  // The engine refuses a name already taken in the level.
  if (!params.Name.IsNone()) {
    StringType name = params.Name.ToString();
    if (UObjectGlobals::StaticFindObject(nullptr, world->PersistentLevel, name.c_str()) != nullptr) return nullptr;
  }
  auto* a = static_cast<AActor*>(
      StandIn::NewObject(cls, world->PersistentLevel, params.Name.IsNone() ? StringType() : params.Name.ToString()));
  if (params.Owner != nullptr && params.Owner->IsA(S().actor_class))
    *a->GetValuePtrByPropertyNameInChain<UObject*>(u"Owner") = params.Owner;
  world->PersistentLevel->Actors.push_back(a);
  return a;
}
}  // namespace

AActor* UWorld::SpawnActor(UClass* cls, const FVector* location, const FRotator* rotation,
                           const FActorSpawnParameters& params) {
  AActor* a = spawn(this, cls, params);
  if (a == nullptr) return nullptr;
  Detail::PlaceActor(a, location, rotation);
  if (!params.bDeferConstruction) finish_spawn(a);
  return a;
}

AActor* UWorld::SpawnActorDeferred(UClass* cls, const FTransform& transform, UObject* owner) {
  FActorSpawnParameters p;
  p.Owner = owner;
  p.bDeferConstruction = true;
  AActor* a = spawn(this, cls, p);
  if (a != nullptr) Detail::PlaceActor(a, transform);
  return a;
}

void UWorld::FinishSpawning(AActor* actor, const FTransform& transform) {
  if (actor == nullptr || actor->ActorState.SpawnFinished) return;
  Detail::PlaceActor(actor, transform);
  finish_spawn(actor);
}

// ---- search ----
namespace {
// The separator GetPathName writes before a child of `parent`.
char16_t separator_under(const UObject* parent) {
  UClass* pkg = S().package_class;
  const bool sub = parent->GetClass() != pkg && parent->GetOuter() != nullptr && parent->GetOuter()->GetClass() == pkg;
  return sub ? u':' : u'.';
}

UObject* child_named(const UObject* outer, StringViewType name) {
  if (name.empty()) return nullptr;
  FName n(name, FNAME_Find);
  return n.IsNone() ? nullptr : indexed_child(outer, n);
}

// The child `name` of `parent` reached through separator `sep` (0: any); a
// missing "Default__X" is the class X's default object, made on first use.
UObject* step_to(const UObject* parent, char16_t sep, StringViewType name) {
  const char16_t expected = parent != nullptr ? separator_under(parent) : 0;
  if (sep != 0 && sep != expected) return nullptr;
  if (UObject* o = child_named(parent, name)) return o;
  constexpr StringViewType kDefault = u"Default__";
  if (parent == nullptr || (sep == 0 ? expected : sep) != u'.' || name.substr(0, kDefault.size()) != kDefault)
    return nullptr;
  UObject* cls = child_named(parent, name.substr(kDefault.size()));
  if (cls == nullptr || !cls->IsA(S().class_class)) return nullptr;
  return static_cast<UClass*>(cls)->GetClassDefaultObject();
}
}  // namespace

// The path is walked one name at a time through the outer-and-name index,
// each step checking the separator GetPathName would write (under a given
// outer the first step takes either): no path text is built.
UObject* UObjectGlobals::StaticFindObject(UClass* cls, UObject* outer, const CharType* name, bool exact_class) {
  note_access("UObjectGlobals::StaticFindObject");
  if (name == nullptr) return nullptr;
  const StringViewType path(name);
  std::size_t start = 0;
  const UObject* at = outer;
  char16_t sep = 0;
  UObject* o = nullptr;
  for (;;) {
    const std::size_t end = path.find_first_of(u".:", start);
    const StringViewType part = path.substr(start, end == StringViewType::npos ? StringViewType::npos : end - start);
    if (at == nullptr && o == nullptr) {
      o = child_named(nullptr, part);
    } else {
      o = step_to(at, sep, part);
    }
    if (o == nullptr) return nullptr;
    if (end == StringViewType::npos) break;
    at = o;
    sep = path[end];
    start = end + 1;
  }
  if (cls != nullptr && (exact_class ? o->GetClass() != cls : !o->IsA(cls))) return nullptr;
  return o;
}

namespace {
// Instances of the named class (and its subclasses) in object-index order, as
// the engine's object iteration finds them; default objects, their
// subobjects (archetypes) and unreachable objects are skipped.
template <typename F>
bool each_instance_of(FName class_name, F f) {
  State& s = S();
  auto it = s.classes_by_name.find(class_name);
  if (it == s.classes_by_name.end()) return true;
  const std::vector<UClass*>& named = it->second;
  for (int32 i = 0; i < s.num_slots; ++i) {
    FUObjectItem* item = slot(i);
    UObject* o = item->Object;
    if (o == nullptr || item->IsUnreachable() || o->HasAnyFlags(RF_ClassDefaultObject | RF_ArchetypeObject)) continue;
    bool match = false;
    for (UClass* c : named) match = match || o->IsA(c);
    if (match && !f(o)) return false;
  }
  return true;
}
}  // namespace

UObject* UObjectGlobals::FindObject(StringViewType class_name, StringViewType short_name, uint32 required,
                                    uint32 banned) {
  note_access("UObjectGlobals::FindObject");
  FName cn(class_name, FNAME_Find);
  FName sn(short_name, FNAME_Find);
  if (cn.IsNone() || sn.IsNone()) return nullptr;
  UObject* found = nullptr;
  each_instance_of(cn, [&](UObject* o) {
    if (o->GetFName() == sn && (required == 0 || o->HasAllFlags(required)) && !o->HasAnyFlags(banned)) {
      found = o;
      return false;
    }
    return true;
  });
  return found;
}

UObject* UObjectGlobals::FindFirstOf(FName class_name) {
  note_access("UObjectGlobals::FindFirstOf");
  UObject* found = nullptr;
  each_instance_of(class_name, [&](UObject* o) {
    found = o;
    return false;
  });
  return found;
}
UObject* UObjectGlobals::FindFirstOf(StringViewType class_name) { return FindFirstOf(FName(class_name, FNAME_Find)); }

void UObjectGlobals::FindAllOf(FName class_name, std::vector<UObject*>& out) {
  note_access("UObjectGlobals::FindAllOf");
  if (class_name.IsNone()) return;
  each_instance_of(class_name, [&](UObject* o) {
    out.push_back(o);
    return true;
  });
}
void UObjectGlobals::FindAllOf(StringViewType class_name, std::vector<UObject*>& out) {
  FindAllOf(FName(class_name, FNAME_Find), out);
}

void UObjectGlobals::ForEachUObject(const std::function<LoopAction(UObject*, int32, int32)>& f) {
  note_access("UObjectGlobals::ForEachUObject");
  for (int32 i = 0; i < S().num_slots; ++i) {
    FUObjectItem* item = slot(i);
    if (item->Object == nullptr) continue;
    if (f(item->Object, i / kChunkSize, i % kChunkSize) == LoopAction::Break) return;
  }
}

UObject* UObjectGlobals::StaticConstructObject(const FStaticConstructObjectParameters& p) {
  note_access("UObjectGlobals::StaticConstructObject");
  return StandIn::NewObjectFrom(p);
}

UObject* UObjectGlobals::LoadObject(UClass* cls, UObject* outer, const CharType* path) {
  note_access("UObjectGlobals::LoadObject");
  if (UObject* o = StaticFindObject(cls, outer, path)) return o;
  if (outer != nullptr || path == nullptr) return nullptr;
  UObject* o = FSoftObjectPath(StringViewType(path)).TryLoad();
  return (o != nullptr && (cls == nullptr || o->IsA(cls))) ? o : nullptr;
}

CallbackId UObjectGlobals::RegisterHook(StringViewType function_path, const UnrealScriptFunctionCallable& pre,
                                        const UnrealScriptFunctionCallable& post, void* custom_data) {
  StringType path(function_path);
  auto* f = Cast<UFunction>(StaticFindObject(nullptr, nullptr, path.c_str()));
  if (f == nullptr) throw std::runtime_error("RegisterHook: function not found");
  CallbackId id = 0;
  if (pre) id = f->RegisterPreHook(pre, custom_data);
  if (post) {
    CallbackId post_id = f->RegisterPostHook(post, custom_data);
    if (id == 0) id = post_id;
  }
  return id;
}

// ---- hooks ----
namespace Hook {
namespace {
template <typename L, typename C>
CallbackId add(L& list, C cb, FCallbackOptions options) {
  CallbackId id = S().next_id++;
  list.entries.push_back({id, std::move(cb), std::move(options), false});
  return id;
}
}  // namespace
CallbackId RegisterEngineTickPreCallback(EngineTickCallback cb, FCallbackOptions o) {
  return add(S().tick_pre, std::move(cb), std::move(o));
}
CallbackId RegisterEngineTickPostCallback(EngineTickCallback cb, FCallbackOptions o) {
  return add(S().tick_post, std::move(cb), std::move(o));
}
CallbackId RegisterProcessEventPreCallback(ProcessEventCallback cb, FCallbackOptions o) {
  return add(S().pe_pre,
             ProcessEventCallbackWithData(
                 [cb = std::move(cb)](TCallbackIterationData<void>&, UObject* obj, UFunction* f, void* p) { cb(obj, f, p); }),
             std::move(o));
}
CallbackId RegisterProcessEventPreCallback(ProcessEventCallbackWithData cb, FCallbackOptions o) {
  return add(S().pe_pre, std::move(cb), std::move(o));
}
CallbackId RegisterProcessEventPostCallback(ProcessEventCallback cb, FCallbackOptions o) {
  return add(S().pe_post, std::move(cb), std::move(o));
}
CallbackId RegisterBeginPlayPostCallback(BeginPlayCallback cb, FCallbackOptions o) {
  return add(S().begin_play_post, std::move(cb), std::move(o));
}
CallbackId RegisterEndPlayPreCallback(EndPlayCallback cb, FCallbackOptions o) {
  return add(S().end_play_pre, std::move(cb), std::move(o));
}
CallbackId RegisterAActorTickPostCallback(AActorTickCallback cb, FCallbackOptions o) {
  return add(S().actor_tick_post, std::move(cb), std::move(o));
}
CallbackId RegisterStaticConstructObjectPostCallback(StaticConstructObjectCallback cb, FCallbackOptions o) {
  return add(S().construct_post, std::move(cb), std::move(o));
}
}  // namespace Hook

void HookEngineTick() {
  S().tick_hooked = true;
  g_affinity_live.store(true, std::memory_order_release);
  publish_view(S());
}
void HookEndPlay() { S().end_play_hooked = true; }
void HookAActorTick() { S().actor_tick_hooked = true; }
void HookStaticConstructObject() { S().construct_hooked = true; }
void HookBeginPlay() {}

// ---- host-side control ----
namespace StandIn {

UPackage* GetPackage(StringViewType path) {
  StringType p(path);
  if (auto* o = Cast<UPackage>(UObjectGlobals::StaticFindObject(nullptr, nullptr, p.c_str()))) return o;
  UObject* o = construct_bytes(S().package_class);
  register_object(o, S().package_class, nullptr, FName(path), RF_Public);
  o->GetObjectItem()->SetRootSet();
  return static_cast<UPackage*>(o);
}

namespace {

// A class object followed by room for its meta class's own members.
struct UClassWithMembers : UClass {
  alignas(16) uint8 Members[kClassMemberBytes] = {};
};

void enter_class(UClass* c, UClass* super, int32 properties_size) {
  State& s = S();
  c->SuperStruct = super;
  if (super != nullptr) {
    c->NativeKind = super->NativeKind;
    c->MinAlignment = super->MinAlignment;
    super->SubClasses.push_back(c);
  }
  int32 base = super != nullptr ? super->PropertiesSize : static_cast<int32>(sizeof(UObject));
  c->PropertiesSize = properties_size > 0 ? properties_size : Detail::align_up(base, 8);
  s.classes_by_name[c->GetFName()].push_back(c);
}

}  // namespace

UClass* DeclareClass(StringViewType package, StringViewType name, UClass* super, int32 properties_size) {
  auto* c = new_meta<UClass>(S().class_class, GetPackage(package), name);
  enter_class(c, super, properties_size);
  return c;
}

UClass* DeclareMetaClass(StringViewType package, StringViewType name) {
  return DeclareClass(package, name, S().class_class, Detail::align_up(static_cast<int32>(sizeof(UClass)), 16));
}

UClass* DeclareClassOf(UClass* meta, StringViewType package, StringViewType name, UClass* super) {
  if (meta == nullptr || !meta->IsChildOf(S().class_class) ||
      meta->PropertiesSize > static_cast<int32>(sizeof(UClassWithMembers)))
    throw std::logic_error("DeclareClassOf: not a meta class, or more members than a class object holds");
  auto* c = new_meta<UClassWithMembers>(meta, GetPackage(package), name);
  enter_class(c, super, 0);
  init_properties(meta, c);
  return c;
}

UScriptStruct* DeclareStruct(StringViewType package, StringViewType name, int32 size, int32 alignment) {
  auto* st = new_meta<UScriptStruct>(S().script_struct_class, GetPackage(package), name);
  st->PropertiesSize = size;
  st->MinAlignment = alignment;
  return st;
}

UFunction* DeclareFunction(UClass* owner, StringViewType name, NativeFunction native, uint32 flags) {
  auto* f = new_meta<UFunction>(S().function_class, owner, name);
  f->Native = std::move(native);
  f->FunctionFlags = flags;
  owner->Functions[f->GetFName()] = f;
  S().native_lookups.clear();
  // Kept in declaration order, as the engine's children chain.
  UField** tail = &owner->Children;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = f;
  return f;
}

void AddInterface(UClass* cls, UClass* iface, bool implemented_by_blueprint) {
  cls->Interfaces.push_back(FImplementedInterface{iface, 0, implemented_by_blueprint});
  S().native_lookups.clear();
}

void FinishFunction(UFunction* f) {
  S().native_lookups.clear();
  int32 end = 0;
  uint8 parms = 0;
  f->ReturnValueOffset = 0xFFFF;
  for (FProperty* p : f->PropertyOrder) {
    if (!p->HasAnyPropertyFlags(CPF_Parm)) continue;
    ++parms;
    end = std::max(end, p->GetOffset_Internal() + p->GetSize());
    if (p->HasAnyPropertyFlags(CPF_ReturnParm)) f->ReturnValueOffset = static_cast<uint16>(p->GetOffset_Internal());
  }
  f->NumParms = parms;
  // The block ends right after the last parameter (no tail padding), so a
  // host function's size is exactly what its parameters make it.
  f->PropertiesSize = end;
  f->ParmsSize = static_cast<uint16>(end);
}

namespace {
bool has_instances(const UClass* cls) {
  auto it = S().instances.find(cls);
  return it != S().instances.end() && !it->second.empty();
}
}  // namespace

FProperty* AddProperty(UStruct* owner, std::unique_ptr<FProperty> property, int32 offset) {
  FProperty* p = property.get();
  int32 align = std::max(1, p->MinAlignment);
  if (offset < 0) {
    int32 end = owner->PropertiesSize;
    if (is_struct_object(owner) && owner->IsA(S().function_class)) {
      end = 0;
      for (FProperty* q : owner->PropertyOrder) end = std::max(end, q->GetOffset_Internal() + q->GetSize());
    }
    offset = Detail::align_up(end, align);
  }
  if (offset + p->GetSize() > owner->PropertiesSize && owner->IsA(S().class_class)) {
    // Objects and subclasses are laid out from the size as it was: growing
    // the class now would put the property past their bytes.
    auto* cls = static_cast<UClass*>(owner);
    if (!cls->SubClasses.empty() || cls->ClassDefaultObject != nullptr || has_instances(cls))
      throw std::logic_error("AddProperty: class already has instances or subclasses");
  }
  p->Offset_Internal = offset;
  owner->MinAlignment = std::max(owner->MinAlignment, align);
  owner->PropertiesSize = std::max(owner->PropertiesSize, offset + p->GetSize());
  owner->AddProperty(std::move(property));
  if (owner->IsA(S().function_class)) FinishFunction(static_cast<UFunction*>(owner));
  return p;
}

namespace {
struct KindInfo {
  int32 size;
  int32 align;
};
KindInfo kind_info(FFieldClass* k) {
  if (k == FInt8Property::StaticClass() || k == FByteProperty::StaticClass()) return {1, 1};
  if (k == FInt16Property::StaticClass() || k == FUInt16Property::StaticClass()) return {2, 2};
  if (k == FIntProperty::StaticClass() || k == FUInt32Property::StaticClass() || k == FFloatProperty::StaticClass())
    return {4, 4};
  if (k == FBoolProperty::StaticClass()) return {1, 1};
  if (k == FTextProperty::StaticClass()) return {FText::StaticSize, 8};
  if (k == FStrProperty::StaticClass() || k == FArrayProperty::StaticClass()) return {16, 8};
  if (k == FNameProperty::StaticClass()) return {8, 4};
  if (k == FWeakObjectProperty::StaticClass()) return {8, 4};
  if (k == FSoftObjectProperty::StaticClass() || k == FSoftClassProperty::StaticClass())
    return {FSoftObjectPath::StaticSize + 8, 8};
  if (k == FMapProperty::StaticClass()) return {static_cast<int32>(sizeof(FScriptMap)), 8};
  if (k == FSetProperty::StaticClass()) return {static_cast<int32>(sizeof(FScriptSet)), 8};
  return {8, 8};  // 64-bit numbers, names, object and class references
}

template <typename T>
std::unique_ptr<T> make_typed(FFieldClass* kind, StringViewType name, uint64 flags) {
  auto p = std::make_unique<T>();
  p->ClassPrivate = kind;
  p->NamePrivate = FName(name);
  p->PropertyFlags = flags;
  KindInfo info = kind_info(kind);
  p->ElementSize = info.size;
  p->MinAlignment = info.align;
  return p;
}
}  // namespace

std::unique_ptr<FProperty> MakeProperty(FFieldClass* k, StringViewType name, uint64 flags) {
#define KVO_KIND(T) \
  if (k == T::StaticClass()) return make_typed<T>(k, name, flags);
  KVO_KIND(FInt8Property)
  KVO_KIND(FInt16Property)
  KVO_KIND(FIntProperty)
  KVO_KIND(FInt64Property)
  KVO_KIND(FUInt16Property)
  KVO_KIND(FUInt32Property)
  KVO_KIND(FUInt64Property)
  KVO_KIND(FFloatProperty)
  KVO_KIND(FDoubleProperty)
  KVO_KIND(FByteProperty)
  KVO_KIND(FNameProperty)
  KVO_KIND(FStrProperty)
  KVO_KIND(FTextProperty)
  KVO_KIND(FBoolProperty)
#undef KVO_KIND
  if (k->IsChildOf(FObjectPropertyBase::StaticClass())) return MakeObjectProperty(k, name, nullptr, flags);
  throw std::invalid_argument("MakeProperty: kind needs its own factory");
}

std::unique_ptr<FBoolProperty> MakeBoolProperty(StringViewType name, uint8 byte_offset, uint8 field_mask,
                                                uint64 flags) {
  auto p = make_typed<FBoolProperty>(FBoolProperty::StaticClass(), name, flags);
  p->ByteOffset = byte_offset;
  p->FieldMask = field_mask;
  // A native bool clears the whole byte and stores 1; a bit-field its own bit.
  p->ByteMask = field_mask == 0xFF ? 1 : field_mask;
  return p;
}

std::unique_ptr<FObjectPropertyBase> MakeObjectProperty(FFieldClass* kind, StringViewType name, UClass* cls,
                                                        uint64 flags) {
  std::unique_ptr<FObjectPropertyBase> p;
  if (kind == FClassProperty::StaticClass())
    p = make_typed<FClassProperty>(kind, name, flags);
  else if (kind == FWeakObjectProperty::StaticClass())
    p = make_typed<FWeakObjectProperty>(kind, name, flags);
  else if (kind == FSoftClassProperty::StaticClass())
    p = make_typed<FSoftClassProperty>(kind, name, flags);
  else if (kind == FSoftObjectProperty::StaticClass())
    p = make_typed<FSoftObjectProperty>(kind, name, flags);
  else
    p = make_typed<FObjectProperty>(FObjectProperty::StaticClass(), name, flags);
  p->PropertyClass = cls;
  return p;
}

std::unique_ptr<FStructProperty> MakeStructProperty(StringViewType name, UScriptStruct* s, uint64 flags) {
  auto p = make_typed<FStructProperty>(FStructProperty::StaticClass(), name, flags);
  p->Struct = s;
  p->ElementSize = s->GetSize();
  p->MinAlignment = s->GetMinAlignment();
  return p;
}

std::unique_ptr<FArrayProperty> MakeArrayProperty(StringViewType name, std::unique_ptr<FProperty> inner,
                                                  uint64 flags) {
  auto p = make_typed<FArrayProperty>(FArrayProperty::StaticClass(), name, flags);
  inner->Offset_Internal = 0;
  p->Inner = std::move(inner);
  return p;
}

std::unique_ptr<FEnumProperty> MakeEnumProperty(StringViewType name, FFieldClass* underlying, uint64 flags) {
  auto p = make_typed<FEnumProperty>(FEnumProperty::StaticClass(), name, flags);
  std::unique_ptr<FProperty> u = MakeProperty(underlying, name);
  auto* numeric = CastField<FNumericProperty>(u.get());
  if (numeric == nullptr) throw std::invalid_argument("MakeEnumProperty: underlying kind is not numeric");
  p->ElementSize = u->ElementSize;
  p->MinAlignment = u->MinAlignment;
  p->UnderlyingProp = numeric;
  p->OwnedUnderlying = std::move(u);
  return p;
}

std::unique_ptr<FSetProperty> MakeSetProperty(StringViewType name, std::unique_ptr<FProperty> element, uint64 flags) {
  auto p = make_typed<FSetProperty>(FSetProperty::StaticClass(), name, flags);
  p->SetLayout = FScriptSet::GetScriptLayout(element->GetSize(), element->MinAlignment);
  element->Offset_Internal = 0;
  p->ElementProp = std::move(element);
  return p;
}

std::unique_ptr<FMapProperty> MakeMapProperty(StringViewType name, std::unique_ptr<FProperty> key,
                                              std::unique_ptr<FProperty> value, uint64 flags) {
  auto p = make_typed<FMapProperty>(FMapProperty::StaticClass(), name, flags);
  p->MapLayout = FScriptMap::GetScriptLayout(key->GetSize(), key->MinAlignment, value->GetSize(), value->MinAlignment);
  key->Offset_Internal = p->MapLayout.KeyOffset;
  value->Offset_Internal = p->MapLayout.ValueOffset;
  p->KeyProp = std::move(key);
  p->ValueProp = std::move(value);
  return p;
}

namespace {
// Copies the template's property values into a new object. A reference to
// one of the template's own subobjects becomes a reference to the new
// object's subobject of the same name (the engine's subobject instancing).
void copy_from_template(UClass* cls, UObject* o, UObject* tmpl) {
  for (UStruct* c = cls; c != nullptr; c = c->SuperStruct) {
    if (!tmpl->GetClass()->IsChildOf(c)) continue;
    for (FProperty* p : c->PropertyOrder) {
      p->CopyCompleteValue(p->ContainerPtrToValuePtr(o), p->ContainerPtrToValuePtr(tmpl));
      if (!p->IsA<FObjectProperty>() || p->ArrayDim != 1) continue;
      UObject* ref;
      std::memcpy(&ref, p->ContainerPtrToValuePtr(o), sizeof ref);
      if (ref == nullptr || ref->GetOuter() != tmpl) continue;
      UObject* own = indexed_child(o, ref->GetFName());
      std::memcpy(p->ContainerPtrToValuePtr(o), &own, sizeof own);
    }
  }
}

}  // namespace

UObject* NewObjectFrom(const FStaticConstructObjectParameters& params) {
  note_access("NewObject");
  State& s = S();
  UClass* cls = params.Class;
  UObject* outer = params.Outer;
  if (cls == nullptr) throw std::invalid_argument("NewObject: null class");
  // A collected class or outer is freed memory to the engine: constructing
  // from it faults.
  auto collected = [](const UObject* x) {
    FUObjectItem* item = slot(x->InternalIndex);
    return item == nullptr || item->Object != x;
  };
  if (collected(cls)) access_fault(cls);
  if (outer != nullptr && collected(outer)) access_fault(outer);
  UObject* o = nullptr;
  FName fname = params.Name;
  if (!fname.IsNone() && outer != nullptr) {
    if (UObject* existing = indexed_child(outer, fname)) {
      // The engine reuses the existing object's memory and slot for a new
      // object of the same class; another class is a fatal error.
      if (existing->GetClass() != cls || existing->GetOuter() != outer)
        throw std::logic_error("NewObject: cannot replace an existing object of another class");
      destroy_properties(cls, existing);
      std::memset(reinterpret_cast<uint8*>(existing) + sizeof(UObject), 0,
                  static_cast<std::size_t>(std::max<int32>(cls->PropertiesSize, static_cast<int32>(sizeof(UObject)))) -
                      sizeof(UObject));
      release_native_members(existing);
      if (cls->NativeKind == ENativeKind::Actor) static_cast<AActor*>(existing)->ActorState = AActor::State{};
      existing->ObjectFlags = params.SetFlags;
      o = existing;
    }
  }
  if (o == nullptr) {
    o = construct_bytes(cls);
    if (fname.IsNone()) fname = auto_name(cls, outer);
    register_object(o, cls, outer, fname, params.SetFlags);
  }
  init_properties(cls, o);
  run_constructors(cls, o);
  // Values come from the archetype: the given template, else the class
  // default object when one was made (until then it holds the defaults the
  // constructors just set).
  UObject* tmpl = params.Template != nullptr ? params.Template : cls->ClassDefaultObject;
  if (tmpl != nullptr && tmpl != o && (params.SetFlags & RF_ClassDefaultObject) == 0) copy_from_template(cls, o, tmpl);
  if (s.construct_hooked) {
    TCallbackIterationData<UObject*> data;
    FStaticConstructObjectParameters fired = params;
    fired.Name = fname;
    s.construct_post.fire_with_data(data, fired, o);
    if (data.HasReturnValue()) return data.GetReturnValue();
  }
  return o;
}

UObject* NewObject(UClass* cls, UObject* outer, StringViewType name, uint32 flags) {
  FStaticConstructObjectParameters params{cls, outer, name.empty() ? FName() : FName(name), flags, nullptr};
  return NewObjectFrom(params);
}

UObject* CreateDefaultSubobject(UObject* outer, UClass* cls, StringViewType name) {
  // Subobjects of a default object are archetypes: searches skip them.
  uint32 flags = RF_Public | RF_DefaultSubObject;
  if (outer->HasAnyFlags(RF_ClassDefaultObject | RF_ArchetypeObject)) flags |= RF_ArchetypeObject;
  UObject* o = NewObject(cls, outer, name, flags);
  if (auto* owner = Cast<AActor>(outer))
    if (auto* c = Cast<UActorComponent>(o)) {
      owner->ActorState.Components.push_back(c);
      Detail::FinishAddComponent(owner, c, /*manual_attachment=*/false, FTransform());
    }
  return o;
}

void Rename(UObject* object, StringViewType new_name) {
  // The engine refuses to rename an object on top of another in its outer.
  FName name(new_name);
  auto& map = S().by_name;
  auto taken = map.find(ChildKey{object->GetOuter(), name});
  if (taken != map.end() && taken->second != object)
    throw std::logic_error("Rename: an object of that name already exists in the outer");
  // Only the object's own entry changes: its children are indexed by outer.
  unindex_path(object);
  object->NamePrivate = name;
  index_path(object);
}

UWorld* CreateWorld(StringViewType map_package, StringViewType name) {
  State& s = S();
  auto* w = static_cast<UWorld*>(NewObject(s.world_class, GetPackage(map_package), name, RF_Public));
  w->PersistentLevel = static_cast<ULevel*>(NewObject(s.level_class, w, u"PersistentLevel", RF_Public));
  s.levels.push_back(w->PersistentLevel);
  s.worlds.push_back(w);
  return w;
}

void ReuseCollectedMemory(bool reuse) { quarantine().reuse = reuse; }

void RecordProcessEvents(bool on) {
  CallRecording& r = recording();
  if (on) {
    r.calls.clear();
    r.depth = 0;
  }
  r.on = on;
}
const std::vector<RecordedCall>& RecordedProcessEvents() { return recording().calls; }

void RemoveWorld(UWorld* world) {
  State& s = S();
  s.worlds.erase(std::remove(s.worlds.begin(), s.worlds.end(), world), s.worlds.end());
}

UEngine* GetEngine() { return S().engine; }

UActorComponent* AddComponent(AActor* owner, UClass* component_class, StringViewType name) {
  if (owner == nullptr || component_class == nullptr || !component_class->IsChildOf(S().component_class)) return nullptr;
  auto* c = static_cast<UActorComponent*>(NewObject(component_class, owner, name));
  owner->ActorState.Components.push_back(c);
  Detail::FinishAddComponent(owner, c, /*manual_attachment=*/false, FTransform());
  return c;
}

ULevel* AddStreamingLevel(UWorld* world, StringViewType name) {
  State& s = S();
  if (world == nullptr || name.empty() || UObjectGlobals::StaticFindObject(nullptr, world, StringType(name).c_str()) != nullptr)
    return nullptr;
  auto* level = static_cast<ULevel*>(NewObject(s.level_class, world, name, RF_Public));
  s.levels.push_back(level);
  return level;
}

AActor* SpawnActorInLevel(ULevel* level, UClass* cls, const FVector& location) {
  State& s = S();
  if (level == nullptr || cls == nullptr || !cls->IsChildOf(s.actor_class) ||
      std::find(s.levels.begin(), s.levels.end(), level) == s.levels.end())
    return nullptr;
  auto* a = static_cast<AActor*>(NewObject(cls, level, StringType()));
  level->Actors.push_back(a);
  Detail::PlaceActor(a, &location, nullptr);
  a->ActorState.SpawnFinished = true;
  BeginPlay(a);
  return a;
}

void StreamOutLevel(ULevel* level) {
  State& s = S();
  if (level == nullptr || std::find(s.levels.begin(), s.levels.end(), level) == s.levels.end()) return;
  if (auto* world = static_cast<UWorld*>(level->GetOuter()); world != nullptr && world->PersistentLevel == level)
    throw std::logic_error("StreamOutLevel: a world's persistent level is not streamed");
  const std::vector<AActor*> actors = level->Actors;
  for (AActor* a : actors) DestroyActor(a, EEndPlayReason::RemovedFromWorld);
  s.levels.erase(std::remove(s.levels.begin(), s.levels.end(), level), s.levels.end());
  MarkAsGarbage(level);
}

void BeginPlay(AActor* actor) {
  if (actor == nullptr || actor->ActorState.HasBegunPlay) return;
  actor->ActorState.HasBegunPlay = true;
  if (UFunction* f = actor->GetFunctionByNameInChain(u"ReceiveBeginPlay")) actor->ProcessEvent(f, nullptr);
  S().begin_play_post.fire(actor);
}

void DestroyActor(AActor* actor, EEndPlayReason reason) {
  State& s = S();
  if (actor == nullptr || actor->HasAnyFlags(RF_MirroredGarbage)) return;
  if (actor->ActorState.HasBegunPlay) {
    if (s.end_play_hooked) s.end_play_pre.fire(actor, reason);
    if (UFunction* f = actor->GetFunctionByNameInChain(u"ReceiveEndPlay")) {
      ParamBlock b(f);
      b.bytes[0] = static_cast<uint8>(reason);
      actor->ProcessEvent(f, f->GetParmsSize() > 0 ? b.data() : nullptr);
    }
  }
  actor->ActorState.TickEnabled = false;
  for (UActorComponent* c : actor->ActorState.Components) MarkAsGarbage(c);
  MarkAsGarbage(actor);
  for (ULevel* l : s.levels) l->Actors.erase(std::remove(l->Actors.begin(), l->Actors.end(), actor), l->Actors.end());
}

void MarkAsGarbage(UObject* object) {
  if (object == nullptr) return;
  object->SetFlags(RF_MirroredGarbage);
  if (FUObjectItem* item = object->GetObjectItem()) item->Flags |= static_cast<int32>(EInternalObjectFlags::Garbage);
}

namespace {
// Marks what the root set reaches: outers, classes, hard object and class
// references in properties (inside structs, arrays, maps and sets), and the
// references the engine keeps natively (world contexts, a world's persistent
// level, a level's actors, an actor's components). Weak and soft references
// do not count. A hard reference to a garbage object is nulled, as the
// engine's collector does, and does not keep it.
class Reachability {
 public:
  explicit Reachability(State& s) : s_(s), reached_(static_cast<std::size_t>(s.num_slots), false) {
    for (int32 i = 0; i < s.num_slots; ++i)
      if (UObject* o = slot(i)->Object) live_.insert(o);
  }

  void run() {
    for (int32 i = 0; i < s_.num_slots; ++i) {
      FUObjectItem* item = slot(i);
      if (item->Object != nullptr && item->IsRootSet()) visit(item->Object);
    }
    while (!stack_.empty()) {
      UObject* o = stack_.back();
      stack_.pop_back();
      trace(o);
    }
  }
  bool reached(int32 index) const { return reached_[static_cast<std::size_t>(index)]; }

 private:
  bool is_garbage(UObject* o) const {
    FUObjectItem* item = o->GetObjectItem();
    return !item->IsRootSet() && (item->IsGarbage() || o->HasAnyFlags(RF_MirroredGarbage));
  }
  void visit(UObject* o) {
    if (o == nullptr || live_.count(o) == 0) return;
    auto i = static_cast<std::size_t>(o->GetInternalIndex());
    if (reached_[i]) return;
    reached_[i] = true;
    stack_.push_back(o);
  }
  // A reference the collector may clear.
  void visit_hard(void* slot_ptr) {
    UObject* o;
    std::memcpy(&o, slot_ptr, sizeof o);
    if (o == nullptr || live_.count(o) == 0) return;
    if (is_garbage(o)) {
      o = nullptr;
      std::memcpy(slot_ptr, &o, sizeof o);
      return;
    }
    visit(o);
  }
  void trace_value(const FProperty* p, uint8* value) {
    for (int32 i = 0; i < p->ArrayDim; ++i) trace_element(p, value + static_cast<std::ptrdiff_t>(i) * p->ElementSize);
  }
  void trace_element(const FProperty* p, uint8* e) {
    if (p->IsA<FObjectProperty>()) {
      visit_hard(e);
    } else if (const auto* sp = CastField<FStructProperty>(const_cast<FProperty*>(p))) {
      for (const UStruct* st = sp->Struct; st != nullptr; st = st->SuperStruct)
        for (FProperty* q : st->PropertyOrder) trace_value(q, e + q->GetOffset_Internal());
    } else if (const auto* ap = CastField<FArrayProperty>(const_cast<FProperty*>(p))) {
      auto* a = reinterpret_cast<FScriptArray*>(e);
      int32 stride = ap->Inner->GetSize();
      for (int32 j = 0; j < a->Num(); ++j)
        trace_value(ap->Inner.get(), static_cast<uint8*>(a->Data) + static_cast<std::ptrdiff_t>(j) * stride);
    } else if (const auto* mp = CastField<FMapProperty>(const_cast<FProperty*>(p))) {
      mp->ForEach(e, [&](void* k, void* v) {
        trace_value(mp->KeyProp.get(), static_cast<uint8*>(k));
        trace_value(mp->ValueProp.get(), static_cast<uint8*>(v));
      });
    } else if (const auto* setp = CastField<FSetProperty>(const_cast<FProperty*>(p))) {
      auto* set = reinterpret_cast<FScriptSet*>(e);
      for (int32 j = 0; j < set->Elements.GetMaxIndex(); ++j)
        if (set->Elements.IsValidIndex(j))
          trace_value(setp->ElementProp.get(), static_cast<uint8*>(set->Elements.GetData(j, setp->SetLayout.SparseArrayLayout)));
    }
  }
  // The classes and structs a property's type names keep their metadata.
  void visit_types(const FProperty* p) {
    if (p == nullptr) return;
    auto* q = const_cast<FProperty*>(p);
    if (auto* op = CastField<FObjectPropertyBase>(q)) {
      visit(op->PropertyClass);
      if (auto* cp = CastField<FClassProperty>(q)) visit(cp->MetaClass);
    } else if (auto* sp = CastField<FStructProperty>(q)) {
      visit(sp->Struct);
    } else if (auto* ap = CastField<FArrayProperty>(q)) {
      visit_types(ap->Inner.get());
    } else if (auto* mp = CastField<FMapProperty>(q)) {
      visit_types(mp->KeyProp.get());
      visit_types(mp->ValueProp.get());
    } else if (auto* setp = CastField<FSetProperty>(q)) {
      visit_types(setp->ElementProp.get());
    }
  }
  void trace(UObject* o) {
    visit(o->GetOuter());
    visit(o->GetClass());
    if (is_struct_object(o)) {
      auto* st = static_cast<UStruct*>(o);
      visit(st->SuperStruct);
      for (UField* f = st->Children; f != nullptr; f = f->Next) visit(f);
      for (FProperty* p : st->PropertyOrder) visit_types(p);
      if (o->IsA(s_.class_class)) {
        auto* cls = static_cast<UClass*>(o);
        visit(cls->ClassDefaultObject);
        for (const FImplementedInterface& i : cls->Interfaces) visit(i.Class);
      }
      return;
    }
    for (const UStruct* st = o->GetClass(); st != nullptr; st = st->SuperStruct)
      for (FProperty* p : st->PropertyOrder) trace_value(p, o->Bytes() + p->GetOffset_Internal());
    if (o == s_.engine)
      for (UWorld* w : s_.worlds) visit(w);
    if (o->IsA(s_.world_class)) {
      visit(static_cast<UWorld*>(o)->PersistentLevel);
      // Its loaded sublevels, as the world's level list keeps them.
      for (ULevel* l : s_.levels)
        if (l->GetOuter() == o) visit(l);
    }
    if (o->IsA(s_.level_class)) {
      auto& actors = static_cast<ULevel*>(o)->Actors;
      for (AActor*& a : actors) visit_hard(&a);
      actors.erase(std::remove(actors.begin(), actors.end(), nullptr), actors.end());
    }
    if (o->IsA(s_.actor_class)) {
      auto& comps = static_cast<AActor*>(o)->ActorState.Components;
      for (UActorComponent*& c : comps) visit_hard(&c);
      comps.erase(std::remove(comps.begin(), comps.end(), nullptr), comps.end());
    }
  }

  State& s_;
  std::unordered_set<UObject*> live_;
  std::vector<bool> reached_;
  std::vector<UObject*> stack_;
};
}  // namespace

void MarkUnreachable(bool) {
  State& s = S();
  Reachability r(s);
  r.run();
  for (int32 i = 0; i < s.num_slots; ++i) {
    FUObjectItem* item = slot(i);
    if (item->Object != nullptr && !r.reached(i)) item->SetUnreachable();
  }
}

void FreeUnreachable() {
  S().native_lookups.clear();
  State& s = S();
  std::vector<UObject*> doomed;
  for (int32 i = 0; i < s.num_slots; ++i) {
    FUObjectItem* item = slot(i);
    if (item->Object != nullptr && item->IsUnreachable()) doomed.push_back(item->Object);
  }
  for (UObject* o : doomed) o->SetFlags(RF_BeginDestroyed | RF_FinishDestroyed);
  for (UObject* o : doomed) {
    if (o->IsA(s.level_class)) s.levels.erase(std::remove(s.levels.begin(), s.levels.end(), o), s.levels.end());
    if (o->IsA(s.world_class)) s.worlds.erase(std::remove(s.worlds.begin(), s.worlds.end(), o), s.worlds.end());
    for (ULevel* l : s.levels) l->Actors.erase(std::remove(l->Actors.begin(), l->Actors.end(), o), l->Actors.end());
    if (auto* c = Cast<UActorComponent>(o))
      if (AActor* a = c->GetOwner()) {
        auto& v = a->ActorState.Components;
        v.erase(std::remove(v.begin(), v.end(), c), v.end());
      }
  }
  for (UObject* o : doomed) {
    if (o->IsA(s.class_class)) {
      auto* c = static_cast<UClass*>(o);
      auto& named = s.classes_by_name[c->GetFName()];
      named.erase(std::remove(named.begin(), named.end(), c), named.end());
      if (auto* super = static_cast<UClass*>(c->SuperStruct)) {
        auto& subs = super->SubClasses;
        subs.erase(std::remove(subs.begin(), subs.end(), c), subs.end());
      }
    }
  }
  for (UObject* o : doomed) {
    unindex_path(o);
    if (UClass* cls = o->GetClass()) {
      auto& v = s.instances[cls];
      v.erase(std::remove(v.begin(), v.end(), o), v.end());
    }
  }
  for (UObject* o : doomed) free_object(o);
}

void CollectGarbage(bool everything_unrooted) {
  MarkUnreachable(everything_unrooted);
  FreeUnreachable();
}

void Tick(float dt) {
  note_access("Tick");
  State& s = S();
  ++s.frame;
  if (s.tick_hooked) s.tick_pre.fire(s.engine, dt);
  std::vector<AActor*> actors;
  for (ULevel* l : s.levels) actors.insert(actors.end(), l->Actors.begin(), l->Actors.end());
  for (AActor* a : actors) {
    if (!a->ActorState.TickEnabled || !a->ActorState.HasBegunPlay || a->HasAnyFlags(RF_MirroredGarbage)) continue;
    if (UFunction* f = a->GetFunctionByNameInChain(u"ReceiveTick")) {
      ParamBlock b(f);
      put(b.data(), 0, dt);
      a->ProcessEvent(f, b.data());
    }
    if (s.actor_tick_hooked) s.actor_tick_post.fire(a, dt);
  }
  if (s.tick_hooked) s.tick_post.fire(s.engine, dt);
}

uint64 FrameNumber() { return S().frame; }

void AddAsset(StringViewType path, std::function<UObject*()> loader, StringViewType asset_class) {
  AssetEntry e;
  e.path = StringType(path);
  e.loader = std::move(loader);
  e.asset_class = FName(asset_class);
  S().assets[lower(path)] = std::move(e);
}

void AddRegistryOnlyAsset(StringViewType path, std::function<UObject*()> loader, StringViewType asset_class) {
  AddAsset(path, std::move(loader), asset_class);
  S().assets[lower(path)].registry_only = true;
}

void AddAsset(StringViewType path, UObject* object) {
  AddAsset(path, [object] { return object; }, object != nullptr ? object->GetClass()->GetName() : u"Object");
}

int32 AssetLoadCount(StringViewType path) {
  auto it = S().assets.find(lower(path));
  return it == S().assets.end() ? 0 : it->second.loads;
}

int32 LiveObjectCount() {
  int32 n = 0;
  for (int32 i = 0; i < S().num_slots; ++i) n += slot(i)->Object != nullptr ? 1 : 0;
  return n;
}

void Reset() {
  State& s = S();
  s.~State();
  new (&s) State();
  ++g_world_generation;
  Affinity& a = affinity();
  g_affinity_live.store(false, std::memory_order_release);
  publish_view(s);
  a.game_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    a.accesses.clear();
  }
  build_core();
}

void OverrideGetWorld(UClass* cls) {
  if (cls == nullptr) return;
  S().own_world_classes.insert(cls);
  ++g_world_generation;
}

void SetObjectWorld(UObject* object, UWorld* world) {
  if (object == nullptr) return;
  const int32 index = object->GetInternalIndex();
  const FUObjectItem* self = slot(index);
  if (self == nullptr || self->Object != object) return;  // not in the object array: nothing to answer for
  State& s = S();
  const FUObjectItem* item = world != nullptr ? slot(world->GetInternalIndex()) : nullptr;
  if (item == nullptr || item->Object != world) {
    s.object_worlds.erase(index);
    return;
  }
  s.object_worlds[index] = {FUObjectArray::AllocateSerialNumber(index), world, world->GetInternalIndex(),
                            FUObjectArray::AllocateSerialNumber(world->GetInternalIndex())};
}

void CallFunctionFromScript(UObject* object, UFunction* function, void* params) {
  if (object == nullptr || function == nullptr) access_fault(nullptr);
  note_access("CallFunctionFromScript");
  check_target(object, function);
  call_on_frame(object, function, params);
}

void RestartMods() {
  State& s = S();
  s.tick_pre.drop_transient();
  s.tick_post.drop_transient();
  s.pe_pre.drop_transient();
  s.pe_post.drop_transient();
  s.begin_play_post.drop_transient();
  s.end_play_pre.drop_transient();
  s.actor_tick_post.drop_transient();
  s.construct_post.drop_transient();
}

std::thread::id GameThreadId() { return affinity().game_thread.load(std::memory_order_relaxed); }

std::vector<std::string> OffGameThreadAccesses() {
  Affinity& a = affinity();
  std::lock_guard<std::mutex> lock(a.mutex);
  return a.accesses;
}

void ClearOffGameThreadAccesses() {
  Affinity& a = affinity();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.accesses.clear();
}

UWorld* TravelWorld(UWorld* from, StringViewType map_package, StringViewType name) {
  State& s = S();
  if (from != nullptr) {
    std::vector<AActor*> actors;
    for (ULevel* l : s.levels)
      if (l->GetOuter() == from) actors.insert(actors.end(), l->Actors.begin(), l->Actors.end());
    for (AActor* a : actors) DestroyActor(a, EEndPlayReason::LevelTransition);
    // The world context lets go of the old world; everything inside goes with it.
    s.worlds.erase(std::remove(s.worlds.begin(), s.worlds.end(), from), s.worlds.end());
    for (int32 i = 0; i < s.num_slots; ++i) {
      UObject* o = slot(i)->Object;
      if (o == nullptr) continue;
      for (UObject* outer = o; outer != nullptr; outer = outer->GetOuter())
        if (outer == from) {
          MarkAsGarbage(o);
          break;
        }
    }
    CollectGarbage();
  }
  return CreateWorld(map_package, name);
}

}  // namespace StandIn

namespace {

using StandIn::AddProperty;
using StandIn::DeclareFunction;
using StandIn::MakeBoolProperty;
using StandIn::MakeObjectProperty;
using StandIn::MakeProperty;
using StandIn::MakeStructProperty;

void add_param(UFunction* f, std::unique_ptr<FProperty> p, int32 offset) {
  p->PropertyFlags |= CPF_Parm;
  AddProperty(f, std::move(p), offset);
}

UScriptStruct* vector_like(const CharType* name, std::initializer_list<const CharType*> components) {
  bool dbl = Version::UsesDoubleVectors();
  int32 step = dbl ? 8 : 4;
  auto n = static_cast<int32>(components.size());
  // Quat is 16-byte aligned in both layouts; vectors follow their component.
  int32 align = n == 4 ? 16 : step;
  UScriptStruct* st = StandIn::DeclareStruct(u"/Script/CoreUObject", name, step * n, align);
  FFieldClass* kind = dbl ? FDoubleProperty::StaticClass() : FFloatProperty::StaticClass();
  int32 off = 0;
  for (const CharType* c : components) {
    AddProperty(st, MakeProperty(kind, c), off);
    off += step;
  }
  st->PropertiesSize = step * n;
  return st;
}

// Transform: rotation, translation and scale, each padded to the quat's size.
UScriptStruct* transform_struct(UScriptStruct* quat, UScriptStruct* vector) {
  int32 part = Version::TransformSize() / 3;
  UScriptStruct* st = StandIn::DeclareStruct(u"/Script/CoreUObject", u"Transform", Version::TransformSize(), 16);
  AddProperty(st, MakeStructProperty(u"Rotation", quat), 0);
  AddProperty(st, MakeStructProperty(u"Translation", vector), part);
  AddProperty(st, MakeStructProperty(u"Scale3D", vector), 2 * part);
  st->PropertiesSize = Version::TransformSize();
  st->NativeConstruct = [](void* v) { FTransform().WriteEngineBytes(v); };
  return st;
}

// The by-name spawning path: static functions called on the class default object.
void build_gameplay_statics(State& s) {
  UClass* gs = StandIn::DeclareClass(u"/Script/Engine", u"GameplayStatics", s.object_class);
  auto at = [](UFunction* f, const CharType* name, void* params) {
    return static_cast<uint8*>(params) + f->FindOwnProperty(FName(name, FNAME_Find))->GetOffset_Internal();
  };
  UFunction* f = DeclareFunction(gs, u"BeginDeferredActorSpawnFromClass", [gs, at](UObject*, void* p) {
    UFunction* self = gs->FindFunction(FName(u"BeginDeferredActorSpawnFromClass"));
    auto* context = get<UObject*>(at(self, u"WorldContextObject", p), 0);
    auto* cls = get<UClass*>(at(self, u"ActorClass", p), 0);
    FTransform t = FTransform::ReadEngineBytes(at(self, u"SpawnTransform", p));
    UWorld* world = context != nullptr ? context->GetWorld() : nullptr;
    AActor* a = world != nullptr ? world->SpawnActorDeferred(cls, t, get<UObject*>(at(self, u"Owner", p), 0)) : nullptr;
    put(at(self, u"ReturnValue", p), 0, a);
  }, FUNC_Native | FUNC_Static);
  add_param(f, MakeObjectProperty(FObjectProperty::StaticClass(), u"WorldContextObject", s.object_class), -1);
  add_param(f, MakeObjectProperty(FClassProperty::StaticClass(), u"ActorClass", s.class_class), -1);
  add_param(f, MakeStructProperty(u"SpawnTransform", s.transform_struct, CPF_ConstParm | CPF_ReferenceParm), -1);
  add_param(f, MakeProperty(FByteProperty::StaticClass(), u"CollisionHandlingOverride"), -1);
  add_param(f, MakeObjectProperty(FObjectProperty::StaticClass(), u"Owner", s.actor_class), -1);
  add_param(f, MakeObjectProperty(FObjectProperty::StaticClass(), u"ReturnValue", s.actor_class, CPF_ReturnParm | CPF_OutParm), -1);

  f = DeclareFunction(gs, u"FinishSpawningActor", [gs, at](UObject*, void* p) {
    UFunction* self = gs->FindFunction(FName(u"FinishSpawningActor"));
    auto* a = get<AActor*>(at(self, u"Actor", p), 0);
    UWorld::FinishSpawning(a, FTransform::ReadEngineBytes(at(self, u"SpawnTransform", p)));
    put(at(self, u"ReturnValue", p), 0, a);
  }, FUNC_Native | FUNC_Static);
  add_param(f, MakeObjectProperty(FObjectProperty::StaticClass(), u"Actor", s.actor_class), -1);
  add_param(f, MakeStructProperty(u"SpawnTransform", s.transform_struct, CPF_ConstParm | CPF_ReferenceParm), -1);
  add_param(f, MakeObjectProperty(FObjectProperty::StaticClass(), u"ReturnValue", s.actor_class, CPF_ReturnParm | CPF_OutParm), -1);
}

void build_core() {
  State& s = S();
  // The first classes refer to each other, so they are made by hand.
  auto* pkg_class = new UClass();
  auto* class_class = new UClass();
  auto* object_class = new UClass();
  for (UClass* c : {pkg_class, class_class, object_class}) s.cpp_allocated.insert(c);
  s.package_class = pkg_class;
  s.class_class = class_class;
  s.object_class = object_class;
  pkg_class->NativeKind = ENativeKind::Package;
  UObject* core_pkg = construct_bytes(pkg_class);
  register_object(core_pkg, pkg_class, nullptr, FName(u"/Script/CoreUObject"), RF_Public);
  core_pkg->GetObjectItem()->SetRootSet();
  auto enter = [&](UClass* c, const CharType* name, UClass* super) {
    register_object(c, class_class, core_pkg, FName(name), RF_Public);
    c->GetObjectItem()->SetRootSet();
    c->SuperStruct = super;
    c->PropertiesSize = super != nullptr ? super->PropertiesSize : static_cast<int32>(sizeof(UObject));
    c->MinAlignment = 8;
    if (super != nullptr) super->SubClasses.push_back(c);
    s.classes_by_name[c->GetFName()].push_back(c);
  };
  enter(object_class, u"Object", nullptr);
  enter(pkg_class, u"Package", object_class);
  pkg_class->PropertiesSize = sizeof(UPackage);
  // Index the package again now that its class has a name.
  index_path(core_pkg);
  UClass* field = StandIn::DeclareClass(u"/Script/CoreUObject", u"Field", object_class);
  s.struct_class = StandIn::DeclareClass(u"/Script/CoreUObject", u"Struct", field);
  enter(class_class, u"Class", s.struct_class);
  s.function_class = StandIn::DeclareClass(u"/Script/CoreUObject", u"Function", s.struct_class);
  s.script_struct_class = StandIn::DeclareClass(u"/Script/CoreUObject", u"ScriptStruct", s.struct_class);
  s.enum_class = StandIn::DeclareClass(u"/Script/CoreUObject", u"Enum", field);
  // Packages and classes made before their classes existed are instances too.
  s.instances[pkg_class].push_back(core_pkg);

  s.vector_struct = vector_like(u"Vector", {u"X", u"Y", u"Z"});
  s.rotator_struct = vector_like(u"Rotator", {u"Pitch", u"Yaw", u"Roll"});
  UScriptStruct* quat = vector_like(u"Quat", {u"X", u"Y", u"Z", u"W"});
  s.transform_struct = transform_struct(quat, s.vector_struct);
  StandIn::DeclareStruct(u"/Script/CoreUObject", u"LinearColor", 16, 4);
  StandIn::DeclareStruct(u"/Script/CoreUObject", u"Guid", 16, 4);
  s.hit_struct = StandIn::DeclareStruct(u"/Script/Engine", u"HitResult", 256, 8);

  s.actor_class = StandIn::DeclareClass(u"/Script/Engine", u"Actor", object_class, sizeof(AActor));
  s.actor_class->NativeKind = ENativeKind::Actor;
  s.component_class = StandIn::DeclareClass(u"/Script/Engine", u"ActorComponent", object_class, sizeof(UActorComponent));
  s.component_class->NativeKind = ENativeKind::ActorComponent;
  s.level_class = StandIn::DeclareClass(u"/Script/Engine", u"Level", object_class, sizeof(ULevel));
  s.level_class->NativeKind = ENativeKind::Level;
  s.world_class = StandIn::DeclareClass(u"/Script/Engine", u"World", object_class, sizeof(UWorld));
  s.world_class->NativeKind = ENativeKind::World;
  s.engine_class = StandIn::DeclareClass(u"/Script/Engine", u"Engine", object_class);
  s.engine_class->NativeKind = ENativeKind::Engine;
  // The engine's viewport client is reached by reflection and read at fixed
  // offsets of the 5.4 layout (944 bytes), so the class has that size.
  UClass* viewport_client = StandIn::DeclareClass(u"/Script/Engine", u"GameViewportClient", object_class, 944);
  AddProperty(s.engine_class, MakeObjectProperty(FObjectProperty::StaticClass(), u"GameViewport", viewport_client));
  s.game_engine_class = StandIn::DeclareClass(u"/Script/Engine", u"GameEngine", s.engine_class);
  s.scene_component_class =
      Detail::BuildScene(s.actor_class, s.component_class, s.vector_struct, s.rotator_struct, s.transform_struct,
                         s.hit_struct)
          .scene;
  // The game framework a world runs, reached by the mod by reflection (the actor
  // class is complete now, so these can derive from it).
  UClass* game_mode = StandIn::DeclareClass(u"/Script/Engine", u"GameModeBase", s.actor_class);
  UClass* game_state = StandIn::DeclareClass(u"/Script/Engine", u"GameStateBase", s.actor_class);
  StandIn::DeclareClass(u"/Script/Engine", u"PlayerState", s.actor_class);
  AddProperty(s.world_class, MakeObjectProperty(FObjectProperty::StaticClass(), u"AuthorityGameMode", game_mode));
  AddProperty(s.world_class, MakeObjectProperty(FObjectProperty::StaticClass(), u"GameState", game_state));
  build_gameplay_statics(s);
  s.engine = static_cast<UEngine*>(StandIn::NewObject(s.game_engine_class, StandIn::GetPackage(u"/Engine/Transient"),
                                                      u"GameEngine_0", RF_Public));
  s.engine->GetObjectItem()->SetRootSet();
}

struct CoreInit {
  CoreInit() { build_core(); }
};
CoreInit g_core_init;

}  // namespace
}  // namespace RC::Unreal
