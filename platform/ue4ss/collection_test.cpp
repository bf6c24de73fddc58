// Collection as the engine does it: reachability from the root set, nulling of
// hard references to garbage, and a quarantine that keeps collected objects
// and retired metadata readable.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/ue4ss/stand_in.h"
#include "platform/ue4ss/stand_in_fixture.h"
#include "platform/win32/fault_guard.h"
#include "testing/host/host_builder.h"

namespace RC::Unreal {
namespace {

using Brask::Testing::CannedGame;
using Brask::Testing::ClassBuilder;
using Brask::Testing::engine_class;

class Collection : public StandInTest {
 protected:
  // Whether the object still sits in its slot, as a mod's liveness check asks.
  static bool alive(UObject* o, int32 index) {
    // The index must be taken before collection. Comparing the address catches a slot given to
    // another object, but not a new object at the same address in the same slot; that takes a
    // serial number.
    FUObjectItem* item = FUObjectArray::IndexToObject(index);
    return item != nullptr && item->GetUObject() == o && item->IsValid();
  }
};

// A holder class with one property of each reference shape, pointing at a
// target object; the table says whether the shape keeps the target.
TEST_F(Collection, ReferencesInPropertiesKeepTheirTargetsOnlyWhenHard) {
  UClass* target_class = ClassBuilder(u"/Script/Kvo", u"Target");
  // Room for two 8-byte references, at offsets 0 and 8. The struct case links through the second,
  // so a collector that looked only at the start of a struct would miss it.
  UScriptStruct* pair = StandIn::DeclareStruct(u"/Script/Kvo", u"RefPair", 16, 8);
  StandIn::AddProperty(pair, StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"First", target_class), 0);
  StandIn::AddProperty(pair, StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Second", target_class), 8);
  // Containers are described by their inner properties: one for the elements of the array, a key
  // and a value for each map. The two maps put the reference on opposite sides.
  UClass* holder = ClassBuilder(u"/Script/Kvo", u"Holder")
                       .object(u"Hard", target_class)
                       .weak_object(u"Weak", target_class)
                       .soft_object(u"Soft", target_class)
                       .struct_prop(u"Pair", pair)
                       .array(u"List", StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"List", target_class))
                       .map(u"ByName", StandIn::MakeProperty(FNameProperty::StaticClass(), u"Key"),
                            StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Value", target_class))
                       .map(u"ByObject", StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Key", target_class),
                            StandIn::MakeProperty(FIntProperty::StaticClass(), u"Value"));
  struct Case {
    const char* shape;
    std::function<void(UObject* holder, UObject* target)> link;
    bool keeps;
  };
  const Case cases[] = {
      {"nothing", [](UObject*, UObject*) {}, false},
      {"hard", [](UObject* h, UObject* t) { *h->GetValuePtrByPropertyNameInChain<UObject*>(u"Hard") = t; }, true},
      {"weak",
       [](UObject* h, UObject* t) {
         // A weak reference is not stored as a plain pointer, so it is written through its
         // property. The soft one below is handled the same way.
         CastField<FObjectPropertyBase>(h->GetPropertyByNameInChain(u"Weak"))
             ->SetObjectPropertyValue(h->GetValuePtrByPropertyNameInChain(u"Weak"), t);
       },
       false},
      {"soft",
       [](UObject* h, UObject* t) {
         CastField<FObjectPropertyBase>(h->GetPropertyByNameInChain(u"Soft"))
             ->SetObjectPropertyValue(h->GetValuePtrByPropertyNameInChain(u"Soft"), t);
       },
       false},
      {"struct", [](UObject* h, UObject* t) { *h->GetValuePtrByPropertyNameInChain<UObject*>(u"Pair.Second") = t; },
       true},
      {"array",
       [](UObject* h, UObject* t) {
         auto* p = CastField<FArrayProperty>(h->GetPropertyByNameInChain(u"List"));
         auto* a = h->GetValuePtrByPropertyNameInChain<FScriptArray>(u"List");
         // Adding may move the array's storage, so the data pointer is fetched only after this.
         int32 i = p->AddValue(a);
         static_cast<UObject**>(a->GetData())[i] = t;
       },
       true},
      {"map value",
       [](UObject* h, UObject* t) {
         // FindOrAdd takes the address of the key and returns the storage of the value, which is
         // then filled with the target.
         auto* p = CastField<FMapProperty>(h->GetPropertyByNameInChain(u"ByName"));
         FName key(u"Slot");
         *static_cast<UObject**>(p->FindOrAdd(h->GetValuePtrByPropertyNameInChain(u"ByName"), &key)) = t;
       },
       true},
      {"map key",
       [](UObject* h, UObject* t) {
         auto* p = CastField<FMapProperty>(h->GetPropertyByNameInChain(u"ByObject"));
         // Here the target is the key, so the address of the pointer is passed. The integer value
         // beside it is left alone.
         p->FindOrAdd(h->GetValuePtrByPropertyNameInChain(u"ByObject"), &t);
       },
       true},
      {"inner of target", [](UObject* h, UObject* t) {
         // An object inside the target keeps its outer alive.
         UObject* inner = StandIn::NewObject(UObject::StaticClass(), t, u"Inner");
         *h->GetValuePtrByPropertyNameInChain<UObject*>(u"Hard") = inner;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    UObject* h = StandIn::NewObject(holder, StandIn::GetPackage(u"/Game/T"));
    // The holder is the only root set by hand here, so the target's survival depends on the link
    // being tested.
    h->GetObjectItem()->SetRootSet();
    UObject* t = StandIn::NewObject(target_class, StandIn::GetPackage(u"/Game/T"));
    // Read while the target is certainly alive; the check after collection needs it.
    int32 index = t->GetInternalIndex();
    c.link(h, t);
    StandIn::CollectGarbage();
    EXPECT_EQ(alive(t, index), c.keeps);
    EXPECT_TRUE(alive(h, h->GetInternalIndex()));
    // A collected object keeps its header and is marked destroyed.
    if (!c.keeps) {
      // These reads go through a pointer to a collected object, which works because its memory is
      // quarantined and not reused.
      EXPECT_EQ(t->GetClassPrivate(), target_class);
      EXPECT_EQ(t->GetInternalIndex(), index);
      EXPECT_TRUE(t->HasAllFlags(RF_BeginDestroyed | RF_FinishDestroyed));
    }
    // Lets a later collection take this holder, so roots do not pile up over the cases.
    h->GetObjectItem()->ClearRootSet();
  }
}

TEST_F(Collection, HardReferencesToGarbageAreNulledAndDoNotKeep) {
  UClass* holder = ClassBuilder(u"/Script/Kvo", u"Holder")
                       .object(u"Hard", UObject::StaticClass())
                       .array(u"List", StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"List", nullptr));
  UObject* h = StandIn::NewObject(holder, StandIn::GetPackage(u"/Game/T"));
  h->GetObjectItem()->SetRootSet();
  UObject* t = StandIn::NewObject(UObject::StaticClass(), StandIn::GetPackage(u"/Game/T"), u"Doomed");
  *h->GetValuePtrByPropertyNameInChain<UObject*>(u"Hard") = t;
  // The same target is also put in an array, so nulling is checked inside a container as well as
  // in a plain property.
  auto* list = CastField<FArrayProperty>(h->GetPropertyByNameInChain(u"List"));
  auto* a = h->GetValuePtrByPropertyNameInChain<FScriptArray>(u"List");
  int32 slot = list->AddValue(a);
  static_cast<UObject**>(a->GetData())[slot] = t;
  int32 index = t->GetInternalIndex();
  // The mark outweighs the references: the holder is rooted, and without this line its hard links
  // would keep the target alive.
  StandIn::MarkAsGarbage(t);
  StandIn::CollectGarbage();
  EXPECT_FALSE(alive(t, index));
  EXPECT_EQ(*h->GetValuePtrByPropertyNameInChain<UObject*>(u"Hard"), nullptr);
  ASSERT_EQ(a->Num(), 1);  // the element stays, nulled
  EXPECT_EQ(static_cast<UObject**>(a->GetData())[0], nullptr);
}

TEST_F(Collection, WorldPawnAndComponentsSurviveWhileTheWorldIsCurrent) {
  CannedGame game;
  auto p = game.spawn_player(FVector(1, 2, 3));
  struct Kept {
    const char* what;
    UObject* object;
  };
  // The order matters: the checks further down pick the world, pawn and controller by position, as
  // indexes 0, 2 and 3.
  const Kept kept[] = {{"world", game.world},         {"level", game.world->PersistentLevel},
                       {"pawn", p.pawn},              {"controller", p.controller},
                       {"mesh", p.mesh},              {"anim instance", p.anim_instance},
                       {"local player", p.local_player}};
  std::vector<int32> indexes;
  for (const Kept& k : kept) indexes.push_back(k.object->GetInternalIndex());
  // None of these objects is rooted by this test, so surviving means being reached from what the
  // engine holds.
  StandIn::CollectGarbage(/*everything_unrooted=*/true);
  for (std::size_t i = 0; i < std::size(kept); ++i) EXPECT_TRUE(alive(kept[i].object, indexes[i])) << kept[i].what;

  // A destroyed actor leaves the level's list and goes with its components.
  int32 mesh_index = p.mesh->GetInternalIndex();
  StandIn::DestroyActor(p.pawn);
  StandIn::CollectGarbage();
  EXPECT_FALSE(alive(p.pawn, indexes[2]));
  EXPECT_FALSE(alive(p.mesh, mesh_index));
  // The controller lives on, so its reference to the collected pawn has to be cleared or it would
  // point at a dead object.
  EXPECT_EQ(*p.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"Pawn"), nullptr);  // nulled

  // Once the engine lets go of the world, everything only it reached goes.
  StandIn::RemoveWorld(game.world);
  StandIn::CollectGarbage();
  EXPECT_FALSE(alive(game.world, indexes[0]));
  EXPECT_FALSE(alive(p.controller, indexes[3]));
  EXPECT_TRUE(alive(StandIn::GetEngine(), StandIn::GetEngine()->GetInternalIndex()));
}

TEST_F(Collection, ALoadedAssetGoesUnlessPinned) {
  UClass* data = ClassBuilder(u"/Script/Kvo", u"DataAsset");
  // Registers a loader for the path and loads through it at once.
  auto load = [&](const char16_t* path) {
    // The loader is kept and runs again later, after load has returned, so it captures the class
    // and the path by value. The path points to a string literal, which lives as long as the
    // program.
    StandIn::AddAsset(path, [data, path] {
      // Splits the path at the dot: /Game/Data/DA_A.DA_A gives the package /Game/Data/DA_A and the
      // asset DA_A.
      FSoftObjectPath sp{std::u16string_view(path)};
      return StandIn::NewObject(data, StandIn::GetPackage(sp.PackageName.ToString()), sp.AssetName.ToString());
    });
    return FSoftObjectPath{std::u16string_view(path)}.TryLoad();
  };
  UObject* unpinned = load(u"/Game/Data/DA_A.DA_A");
  UObject* pinned = load(u"/Game/Data/DA_B.DA_B");
  ASSERT_TRUE(unpinned != nullptr && pinned != nullptr);
  // Rooting is the only difference between the two assets.
  pinned->GetObjectItem()->SetRootSet();
  // Watches the object without keeping it, so it can be asked after the collection.
  FWeakObjectPtr weak_unpinned(unpinned);
  StandIn::CollectGarbage();
  EXPECT_EQ(weak_unpinned.Get(), nullptr);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Data/DA_A.DA_A"), nullptr);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Data/DA_B.DA_B"), pinned);
  // Loading again makes a new object (the loader runs a second time).
  UObject* again = FSoftObjectPath(u"/Game/Data/DA_A.DA_A").TryLoad();
  ASSERT_NE(again, nullptr);
  // One run for the first load and one after the collection make 2.
  EXPECT_EQ(StandIn::AssetLoadCount(u"/Game/Data/DA_A.DA_A"), 2);
  // An asset given as a fixed object is gone for good once collected.
  UObject* fixed = StandIn::NewObject(data, StandIn::GetPackage(u"/Game/Data/DA_C"), u"DA_C");
  // Registered as an object instead of a loader, so there is nothing to run that could make it
  // again.
  StandIn::AddAsset(u"/Game/Data/DA_C.DA_C", fixed);
  StandIn::CollectGarbage();
  // Both ways of loading give null instead of a pointer to the collected object.
  EXPECT_EQ(FSoftObjectPath(u"/Game/Data/DA_C.DA_C").TryLoad(), nullptr);
  EXPECT_EQ(UObjectGlobals::LoadObject(nullptr, nullptr, u"/Game/Data/DA_C.DA_C"), nullptr);
}

// A blueprint class (metadata outside "/Script/...") is an object like any
// other: it goes unless pinned or reached through an instance, a subclass or
// a property's type, and its functions go with it. Native classes stay.
TEST_F(Collection, ABlueprintClassGoesUnlessPinnedOrReached) {
  struct Case {
    const char* how;
    std::function<void(UClass*)> keep;
    bool kept;
  };
  // Declared outside the loop because the last case captures it by reference. Each round assigns
  // the class declared after Reset, and the case then sees that one.
  UClass* holder = ClassBuilder(u"/Script/Kvo", u"TypeHolder");
  // An instance leads to its class, so a rooted instance keeps it. The default object does so as
  // well, but it is not rooted itself and therefore saves nothing.
  const Case cases[] = {
      {"nothing", [](UClass*) {}, false},
      {"pinned", [](UClass* c) { c->GetObjectItem()->SetRootSet(); }, true},
      {"default object only", [](UClass* c) { c->GetClassDefaultObject(); }, false},
      {"rooted instance",
       [](UClass* c) { StandIn::NewObject(c, StandIn::GetPackage(u"/Game/T"))->GetObjectItem()->SetRootSet(); }, true},
      {"pinned subclass",
       [](UClass* c) { StandIn::DeclareClass(u"/Game/BP/Child", u"Child_C", c)->GetObjectItem()->SetRootSet(); }, true},
      {"property type of a native class",
       [&holder](UClass* c) {
         StandIn::AddProperty(holder, StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Door", c));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Clears the pins, rooted instances and added properties of the round before, any of which
    // could keep this round's class.
    StandIn::Reset();
    holder = ClassBuilder(u"/Script/Kvo", u"TypeHolder");
    // A native class with no root and no instance, as a control: it has to survive in every case.
    UClass* native = ClassBuilder(u"/Script/Kvo", u"NativeThing").function(u"Poke", [](Brask::Testing::Call&) {});
    UClass* bp = ClassBuilder(u"/Game/BP/Door", u"Door_C").function(u"Open", [](Brask::Testing::Call&) {});
    UFunction* open = bp->FindFunction(FName(u"Open"));
    // Class and function have slots of their own, so both indexes are noted before the collection.
    int32 bp_index = bp->GetInternalIndex();
    int32 open_index = open->GetInternalIndex();
    c.keep(bp);
    StandIn::CollectGarbage();
    EXPECT_EQ(alive(bp, bp_index), c.kept);
    EXPECT_EQ(alive(open, open_index), c.kept);
    EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/BP/Door.Door_C") == bp, c.kept);
    EXPECT_TRUE(alive(native, native->GetInternalIndex()));
    // A collected class stays readable (the quarantine) and is no longer found by name.
    EXPECT_EQ(bp->GetName(), u"Door_C");
    if (!c.kept) {
      EXPECT_EQ(UObjectGlobals::FindFirstOf(u"Door_C"), nullptr);
      // Constructing from the collected class faults, as freed memory would.
      auto fault = Brask::Platform::run_fault_guarded([&] { StandIn::NewObject(bp, StandIn::GetPackage(u"/Game/T")); });
      EXPECT_TRUE(fault.has_value());
    }
  }
}

TEST_F(Collection, RetiredMetadataStaysReadableAfterReset) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Cached").prop<FIntProperty>(u"Count");
  // Class, function, property and instance are all taken before Reset, and the raw pointers are
  // then used after it.
  UFunction* fn = StandIn::DeclareFunction(cls, u"Poke", nullptr);
  FProperty* prop = cls->GetPropertyByNameInChain(u"Count");
  int32 offset = prop->GetOffset_Internal();
  UObject* instance = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Inst");
  int32 instance_index = instance->GetInternalIndex();
  StandIn::Reset();
  // Pointers a mod kept in statics read as before (under ASan, without a report).
  EXPECT_EQ(cls->GetName(), u"Cached");
  EXPECT_EQ(fn->GetName(), u"Poke");
  EXPECT_EQ(fn->GetOuter(), cls);
  EXPECT_EQ(prop->GetName(), u"Count");
  EXPECT_EQ(prop->GetOffset_Internal(), offset);
  // Lookups within the retired class still work too, not only reads of single fields.
  EXPECT_EQ(cls->FindPropertyInChain(FName(u"Count")), prop);
  EXPECT_TRUE(instance->HasAnyFlags(RF_FinishDestroyed));
  // They are no longer what the engine finds.
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Script/Kvo.Cached"), nullptr);
  FUObjectItem* item = FUObjectArray::IndexToObject(instance_index);
  // Either outcome is right: the slot may be absent or empty, or may already hold an object of the
  // new engine.
  EXPECT_TRUE(item == nullptr || item->GetUObject() != instance);
}

TEST_F(Collection, ReusedMemoryIsToldApartBySerialNumber) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Shot");
  UPackage* pkg = StandIn::GetPackage(u"/Game/T");
  // Suspends the quarantine, so that the next object can take over the address of the collected
  // one.
  StandIn::ReuseCollectedMemory(true);
  UObject* old = StandIn::NewObject(cls, pkg, u"Old");
  // Made before the serial number is read, because the engine assigns a slot its number only when
  // one is first needed, as for a weak pointer.
  FWeakObjectPtr weak(old);
  int32 index = old->GetInternalIndex();
  int32 serial = old->GetObjectItem()->GetSerialNumber();
  StandIn::CollectGarbage();
  UObject* fresh = StandIn::NewObject(cls, pkg, u"Fresh");
  // Switched back before the checks, so the setting does not last beyond the one reuse it is
  // needed for.
  StandIn::ReuseCollectedMemory(false);
  EXPECT_EQ(fresh, old);  // same address
  EXPECT_EQ(fresh->GetInternalIndex(), index);  // and the freed slot
  // Address and index are both the same as before, which leaves the serial number as the only
  // thing that tells the two objects apart.
  EXPECT_NE(FUObjectArray::AllocateSerialNumber(index), serial);
  EXPECT_EQ(weak.Get(), nullptr);  // the identity check still fails
  EXPECT_EQ(fresh->GetName(), u"Fresh");
}

}  // namespace
}  // namespace RC::Unreal
