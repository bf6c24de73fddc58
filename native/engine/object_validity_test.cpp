#include "native/engine/object_validity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "native/engine/engine_test_fixture.h"
#include "platform/win32/fault_guard.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::ClassBuilder;

class ObjectValidity : public Testing::EngineTest {
 protected:
  // Builds the class on first use, then makes a rooted object of it in the package /Game/T.
  UObject* make(const char16_t* name) {
    if (thing_ == nullptr) thing_ = ClassBuilder(u"/Script/Kvo", u"Thing");
    UObject* o = StandIn::NewObject(thing_, StandIn::GetPackage(u"/Game/T"), name);
    o->GetObjectItem()->SetRootSet();
    return o;
  }
  // Null at the start of each test, since gtest constructs a new fixture object for every one.
  UClass* thing_ = nullptr;
};

TEST_F(ObjectValidity, DyingCollectedAndGarbageObjectsAreToldApart) {
  UObject* o = make(u"A");
  UObject* out = nullptr;
  EXPECT_TRUE(is_live_object(o));
  EXPECT_FALSE(is_live_object(nullptr));
  EXPECT_EQ(to_weak_object_handle(nullptr), 0u);
  EXPECT_EQ(make_object_identity(nullptr).handle, 0u);

  // Garbage alone still passes the liveness test, but a handle to it is gone.
  o->SetFlags(RF_MirroredGarbage);
  EXPECT_TRUE(is_live_object(o));
  // Built by hand from index and serial while the garbage flag is set. The same handle resolves
  // once the flag is cleared, so the flag is looked at on each check and is not part of the
  // handle.
  const WeakObjectHandle h = make_weak_handle(o->GetInternalIndex(), FUObjectArray::AllocateSerialNumber(o->GetInternalIndex()));
  EXPECT_EQ(check_weak_object_handle(h, out), kHandleGone);
  EXPECT_EQ(out, nullptr);
  o->ClearFlags(RF_MirroredGarbage);
  EXPECT_EQ(check_weak_object_handle(h, out), kHandleLive);
  EXPECT_EQ(out, o);

  // Each flag is set alone and cleared again, which shows that either one is enough to end
  // liveness.
  for (uint32 flag : {static_cast<uint32>(RF_BeginDestroyed), static_cast<uint32>(RF_FinishDestroyed)}) {
    o->SetFlags(flag);
    EXPECT_FALSE(is_live_object(o)) << flag;
    EXPECT_EQ(check_weak_object_handle(h, out), kHandleGone);
    o->ClearFlags(flag);
  }
  // This mark sits on the object's array item, not among the object's own flags. It is not undone,
  // so it has to come last.
  o->GetObjectItem()->SetUnreachable();
  EXPECT_FALSE(is_live_object(o));
}

// A pointer the engine could have handed out but whose memory is gone reads
// as not live, with or without a guard around the check, and ends no guard
// (the body around it goes on); the fault is still seen first-chance.
TEST_F(ObjectValidity, AnObjectWhoseMemoryIsGoneIsNotLiveAndEndsNoGuard) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // PROT_NONE keeps the address reserved while a read of it faults, so no other mapping can take
  // its place during the test.
  void* gone = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(gone, MAP_FAILED);
  int seen = 0;
  // The lambda captures nothing so that it can serve as a plain callback; the counter reaches it
  // through the user pointer.
  const int id = Platform::add_first_chance_observer(
      [](const Platform::MachineFault&, void* user) { ++*static_cast<int*>(user); }, &seen);
  ASSERT_GE(id, 0);
  UObject* live = make(u"Live");
  const auto* object = static_cast<const UObject*>(gone);
  // Each answer starts as the opposite of what is expected, so a check that did not run shows up
  // as a failure.
  bool answers[3] = {true, true, false};
  int reached = 0;
  auto body = [&] {
    answers[0] = is_live_object(object);
    ++reached;
    answers[1] = is_live_object(object);
    answers[2] = is_live_object(live);
    ++reached;
  };
  Platform::MachineFault fault;
  // A true result with reached at 2 means the body ran to its end, past both faulting checks.
  EXPECT_TRUE(Platform::run_guarded_body(body, &fault));
  EXPECT_EQ(reached, 2);
  EXPECT_FALSE(answers[0]);
  EXPECT_FALSE(answers[1]);
  EXPECT_TRUE(answers[2]);
  EXPECT_EQ(fault.code, 0u);
  EXPECT_FALSE(is_live_object(object));
  // Two checks of the lost page inside the body and one outside the guard make three faults; the
  // live object adds none.
  EXPECT_EQ(seen, 3);
  // Readable bytes that are no object: an index naming another object's slot,
  // or one outside the object array.
  const auto index_offset = reinterpret_cast<const char*>(&live->InternalIndex) - reinterpret_cast<const char*>(live);
  // The first index is valid but its slot holds live, not these bytes. The other two lie below and
  // beyond the object array.
  for (const int32 index : {live->GetInternalIndex(), -1, FUObjectArray::GetObjectArrayNum() + 5}) {
    alignas(UObject) unsigned char bytes[sizeof(UObject)] = {};
    std::memcpy(bytes + index_offset, &index, sizeof index);
    EXPECT_FALSE(is_live_object(reinterpret_cast<const UObject*>(bytes))) << index;
  }
  // The count has not moved, so the three fakes were refused by comparison and not by way of a
  // fault.
  EXPECT_EQ(seen, 3);
  EXPECT_FALSE(Platform::fault_guard_active());
  // The observer writes to the local variable seen, so it must be gone before this function
  // returns.
  Platform::remove_first_chance_observer(id);
  ::munmap(gone, page);
}

TEST_F(ObjectValidity, HandlesResolveBySlotAndSerial) {
  UObject* o = make(u"A");
  UObject* out = reinterpret_cast<UObject*>(0x1);
  // A handle without a serial names the slot only.
  const WeakObjectHandle slot_only = make_weak_handle(o->GetInternalIndex(), 0);
  // The low 32 bits hold the index plus one and the high 32 bits the serial. Index 0 therefore
  // gives slot 1, which leaves the all-zero handle free to mean no object.
  EXPECT_EQ(weak_handle_slot(slot_only), static_cast<uint32>(o->GetInternalIndex() + 1));
  EXPECT_EQ(weak_handle_serial(slot_only), 0);
  EXPECT_EQ(resolve_weak_object_handle(slot_only), o);

  EXPECT_EQ(check_weak_object_handle(0, out), kHandleGone);
  EXPECT_EQ(out, nullptr);
  // A negative serial is malformed, hence invalid rather than gone.
  EXPECT_EQ(check_weak_object_handle(make_weak_handle(o->GetInternalIndex(), -5), out), kHandleInvalid);
  // This index is well formed but far past the end of the array, so the handle counts as gone.
  EXPECT_EQ(check_weak_object_handle(make_weak_handle(0x7FFFFFF0, 0), out), kHandleGone);
  EXPECT_EQ(check_weak_object_handle(0x00000000FFFFFFFFull, out), kHandleInvalid);  // index above 0x7FFFFFFF
  EXPECT_EQ(resolve_weak_object_handle(make_weak_handle(o->GetInternalIndex(), -1)), nullptr);

  const WeakObjectHandle h = to_weak_object_handle(o);
  // Taking the handle gave the object a serial; without one the collected object could not be told
  // from its successor.
  ASSERT_GT(weak_handle_serial(h), 0);
  const int32 index = o->GetInternalIndex();
  // The root flag goes first, because a rooted object would survive the collection.
  o->GetObjectItem()->ClearRootSet();
  StandIn::MarkAsGarbage(o);
  StandIn::CollectGarbage();
  EXPECT_EQ(check_weak_object_handle(h, out), kHandleGone);
  EXPECT_EQ(resolve_weak_object_handle(h), nullptr);

  // A new object in the slot: the old serial does not name it, a slot-only handle does.
  UObject* reuse = nullptr;
  // Each object made here stays rooted and keeps its slot, so the loop works through free slots
  // until one lands on the old index or 64 have been made.
  for (int i = 0; i < 64 && reuse == nullptr; ++i) {
    UObject* n = make(u"B");
    if (n->GetInternalIndex() == index) reuse = n;
  }
  // Reuse of the slot is not demanded here; the next test asserts it.
  if (reuse != nullptr) {
    EXPECT_EQ(check_weak_object_handle(h, out), kHandleGone);
    EXPECT_EQ(resolve_weak_object_handle(slot_only), reuse);
  }
}

TEST_F(ObjectValidity, FreshObjectHandleDoesNotNameTheSlotsNextObject) {
  UObject* o = make(u"Fresh");
  const int32 index = o->GetInternalIndex();
  // The case depends on an object that has no serial yet.
  ASSERT_EQ(o->GetObjectItem()->GetSerialNumber(), 0);
  // Must allocate the serial itself. A handle with serial 0 would name the slot alone and so would
  // resolve to the object made there later.
  const WeakObjectHandle h = to_weak_object_handle(o);
  EXPECT_GT(weak_handle_serial(h), 0);
  EXPECT_EQ(resolve_weak_object_handle(h), o);

  o->GetObjectItem()->ClearRootSet();
  StandIn::MarkAsGarbage(o);
  StandIn::CollectGarbage();
  UObject* reuse = nullptr;
  for (int i = 0; i < 64 && reuse == nullptr; ++i) {
    UObject* n = make(u"Next");
    if (n->GetInternalIndex() == index) reuse = n;
  }
  // An assertion, because the checks below prove nothing unless the slot has a new owner.
  ASSERT_NE(reuse, nullptr);
  UObject* out = reinterpret_cast<UObject*>(0x1);
  EXPECT_EQ(resolve_weak_object_handle(h), nullptr);
  EXPECT_EQ(check_weak_object_handle(h, out), kHandleGone);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ObjectValidity, IdentitiesNeedSlotSerialAndName) {
  UObject* o = make(u"A");
  // Identities carry a serial even for a fresh object.
  const ObjectIdentity id = make_object_identity(o);
  ASSERT_NE(id.handle, 0u);
  EXPECT_EQ(id.full_name, u"Thing /Game/T.A");
  EXPECT_GT(weak_handle_serial(id.handle), 0);
  EXPECT_EQ(live_object_from_identity(id), o);
  EXPECT_EQ(object_from_identity(id), o);
  EXPECT_TRUE(matches_object_identity(o, id.handle, id.full_name));
  // The handle matches here, so the empty name alone causes the refusal.
  EXPECT_FALSE(matches_object_identity(o, id.handle, u""));

  // Renaming leaves slot and serial as they were, which isolates the name comparison.
  StandIn::Rename(o, u"Renamed");
  UObject* out = reinterpret_cast<UObject*>(0x1);
  EXPECT_EQ(resolve_object_identity(id, out), kHandleGone);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object_from_identity(id), nullptr);

  // The mask drops the serial in the high half while slot and current name still match. An
  // identity insists on the serial, although resolve_weak_object_handle accepts a slot-only
  // handle.
  ObjectIdentity slot_only{to_weak_object_handle(o) & 0xFFFFFFFFull, o->GetFullName()};
  EXPECT_EQ(object_from_identity(slot_only), nullptr);
}

// A name that is the start of the identity's name, or starts with it, is another name.
TEST_F(ObjectValidity, IdentityNamesDifferingOnlyInLengthAreNotTheSame) {
  // CD becomes C and E becomes EF, so a comparison that stopped at the shorter length would
  // wrongly match in one direction or the other.
  for (const auto& [before, after] : {std::pair<const char16_t*, const char16_t*>{u"CD", u"C"}, {u"E", u"EF"}}) {
    UObject* o = make(before);
    const ObjectIdentity id = make_object_identity(o);
    StandIn::Rename(o, after);
    UObject* out = nullptr;
    EXPECT_EQ(resolve_object_identity(id, out), kHandleGone) << (after[1] == u'\0' ? "shortened" : "lengthened");
    EXPECT_FALSE(matches_object_identity(o, id.handle, id.full_name));
  }
}

TEST_F(ObjectValidity, PinningAndWorldMembership) {
  UObject* o = make(u"A");
  // The helper rooted the object; clearing that lets the next lines show that the pin sets the
  // flag.
  o->GetObjectItem()->ClearRootSet();
  EXPECT_EQ(pin_object_to_root(o), o);
  EXPECT_TRUE(o->GetObjectItem()->IsRootSet());
  EXPECT_EQ(pin_object_to_root(o), o);
  UObject* holder = o;
  // The release nulls the pointer it is given, so a second variable is passed and o stays usable.
  // One release undoes both pins, since rooting is a flag and not a count.
  release_rooted_object(holder);
  EXPECT_EQ(holder, nullptr);
  EXPECT_FALSE(o->GetObjectItem()->IsRootSet());
  EXPECT_EQ(pin_object_to_root(nullptr), nullptr);

  // A chain of nine outers: the world is reached only after more than seven.
  UWorld* world = StandIn::CreateWorld(u"/Game/Maps/W", u"W");
  UObject* outer = world;
  std::vector<UObject*> chain;
  for (int i = 0; i < 9; ++i) {
    // The first link lies directly in the world and each later one inside the link before it.
    outer = StandIn::NewObject(ClassBuilder(u"/Script/Kvo", u"Link"), outer);
    chain.push_back(outer);
  }
  EXPECT_TRUE(has_outer(chain[1], chain[0]));
  // The outer of an outer does not count: chain[2] lies in chain[1], which lies in chain[0].
  EXPECT_FALSE(has_outer(chain[2], chain[0]));
  EXPECT_TRUE(is_object_in_world(chain[0], world));
  EXPECT_TRUE(is_object_in_world(world, world));

  // An outer that is dying is no outer.
  chain[0]->SetFlags(RF_BeginDestroyed);
  EXPECT_FALSE(has_outer(chain[1], chain[0]));
  chain[0]->ClearFlags(RF_BeginDestroyed);
}

// The handle's object, live and in the world, answers; each failing check
// alone gives null.
TEST_F(ObjectValidity, HandleObjectInWorldNeedsEveryCheck) {
  UWorld* world = StandIn::CreateWorld(u"/Game/Maps/W", u"W");
  UWorld* other = StandIn::CreateWorld(u"/Game/Maps/V", u"V");
  UObject* o = StandIn::NewObject(ClassBuilder(u"/Script/Kvo", u"Placed"), world, u"Placed");
  UObject* elsewhere = make(u"Elsewhere");
  // Both handles are taken before any case sets a flag, so the dying cases fail on the flag and
  // not on a bad handle.
  const WeakObjectHandle h = to_weak_object_handle(o);
  const WeakObjectHandle hw = to_weak_object_handle(world);
  struct Case {
    const char* what;
    UObject* object;
    WeakObjectHandle handle;
    const UObject* world;
    // Flagged as being destroyed for the length of its case, then restored so that the next case
    // starts clean.
    UObject* dying;
    bool found;
  };
  // The row with another object's handle asks for no world, so that the world check cannot be what
  // refuses it.
  const Case cases[] = {
      {"live in its world", o, h, world, nullptr, true},
      {"no world asked", o, h, nullptr, nullptr, true},
      {"another world", o, h, other, nullptr, false},
      {"handle of another object", elsewhere, h, nullptr, nullptr, false},
      {"no handle", o, 0, world, nullptr, false},
      {"dying", o, h, world, o, false},
      {"its world dying", o, h, world, world, false},
      {"the world itself", world, hw, world, nullptr, true},
      {"no object", nullptr, h, world, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.dying != nullptr) c.dying->SetFlags(RF_BeginDestroyed);
    EXPECT_EQ(live_handle_object_in_world(c.object, c.handle, c.world), c.found ? c.object : nullptr);
    if (c.dying != nullptr) c.dying->ClearFlags(RF_BeginDestroyed);
  }
}

// A live object's world when that world is live, else null.
TEST_F(ObjectValidity, LiveWorldOfNeedsTheObjectAndItsWorldLive) {
  UWorld* world = StandIn::CreateWorld(u"/Game/Maps/W", u"W");
  UObject* o = StandIn::NewObject(ClassBuilder(u"/Script/Kvo", u"Placed"), world, u"Placed");
  // Lies in a package outside any world, which gives a live object with no world to report.
  UObject* loose = make(u"Loose");
  struct Case {
    const char* what;
    UObject* object;
    UObject* dying;
    UWorld* found;
  };
  const Case cases[] = {
      {"live in a live world", o, nullptr, world},
      {"the world itself", world, nullptr, world},
      {"dying", o, o, nullptr},
      {"its world dying", o, world, nullptr},
      {"in no world", loose, nullptr, nullptr},
      {"no object", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.dying != nullptr) c.dying->SetFlags(RF_BeginDestroyed);
    EXPECT_EQ(live_world_of(c.object), c.found);
    if (c.dying != nullptr) c.dying->ClearFlags(RF_BeginDestroyed);
  }
}

TEST_F(ObjectValidity, RootedClassesPinByPath) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Overlay");
  cls->GetObjectItem()->SetRootSet();
  EXPECT_TRUE(class_is_rooted_with_path(cls, u"/Script/Kvo.Overlay"));
  EXPECT_FALSE(class_is_rooted_with_path(cls, u"/Script/Kvo.Other"));
  EXPECT_FALSE(class_is_rooted_with_path(cls, u""));
  UObject* instance = make(u"NotAClass");
  // Rooted and asked for by its own path, so what refuses it is that it is not a class.
  EXPECT_FALSE(class_is_rooted_with_path(instance, u"/Game/T.NotAClass"));

  PinnedClassHandle cache;
  EXPECT_EQ(pin_class_handle(cache, cls, u"/Script/Kvo.Overlay"), cls);
  EXPECT_EQ(cache.object, cls);
  EXPECT_GT(weak_handle_serial(cache.handle), 0);
  EXPECT_EQ(resolve_weak_object_of_class(cache, u"/Script/Kvo.Overlay"), cls);
  // Pinning again with a filled cache gives the same class.
  EXPECT_EQ(pin_class_handle(cache, cls, u"/Script/Kvo.Overlay"), cls);

  cls->GetObjectItem()->ClearRootSet();
  // Once the class loses its root flag, resolving fails and also empties the cache.
  EXPECT_EQ(resolve_weak_object_of_class(cache, u"/Script/Kvo.Overlay"), nullptr);
  EXPECT_EQ(cache.object, nullptr);
  EXPECT_EQ(cache.handle, 0u);
  // Pinning does not root the class itself; it refuses one that is not rooted.
  EXPECT_EQ(pin_class_handle(cache, cls, u"/Script/Kvo.Overlay"), nullptr);

  // A slot-only handle is refused.
  cls->GetObjectItem()->SetRootSet();
  // The class is rooted again and the path is right, so only the missing serial can cause the
  // refusal.
  PinnedClassHandle slot_only{cls, to_weak_object_handle(cls) & 0xFFFFFFFFull};
  EXPECT_EQ(resolve_weak_object_of_class(slot_only, u"/Script/Kvo.Overlay"), nullptr);
}

TEST_F(ObjectValidity, CachedActorHandlesAreRefreshedOrCleared) {
  UObject* o = make(u"A");
  FUObjectArray::AllocateSerialNumber(o->GetInternalIndex());
  WeakObjectHandle h = to_weak_object_handle(o);
  UObject* out = nullptr;
  EXPECT_EQ(refresh_cached_actor_handle(out, h), o);
  EXPECT_EQ(out, o);
  o->SetFlags(RF_BeginDestroyed);
  // A failed refresh clears both the cached pointer and the handle, so the handle stays empty even
  // after the flag is lifted.
  EXPECT_EQ(refresh_cached_actor_handle(out, h), nullptr);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(h, 0u);
  o->ClearFlags(RF_BeginDestroyed);

  FWeakObjectPtr weak(o);
  EXPECT_EQ(get_weak_object(weak), o);
  // Here a zero serial gives null, unlike the slot-only handles that resolve_weak_object_handle
  // accepts.
  weak.ObjectSerialNumber = 0;
  EXPECT_EQ(get_weak_object(weak), nullptr);
}

}  // namespace
}  // namespace Brask
