// Actors as the engine builds and moves them: spawn signatures and names,
// construction through class constructors, default subobjects and
// archetypes, and the scene and primitive components holding placement.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/ue4ss/stand_in.h"
#include "platform/ue4ss/stand_in_fixture.h"
#include "testing/host/host_builder.h"

namespace RC::Unreal {
namespace {

using Brask::Testing::CannedGame;
using Brask::Testing::ClassBuilder;
using Brask::Testing::engine_class;

class Actors : public StandInTest {};

// A by-name call as the mod makes one: a block of the function's size with
// every parameter initialised, values written at their offsets.
class Invoke {
 public:
  // The function is looked up before anything is initialised. A throw here means the destructor
  // never runs, so it need not handle a null function.
  Invoke(UObject* o, const char16_t* name) : o_(o), f_(o->GetFunctionByNameInChain(name)) {
    if (f_ == nullptr) throw std::invalid_argument("no such function");
    // The block also covers the return value, which is a property of the function like the
    // parameters. New bytes start at zero before InitializeValue runs on each property.
    block_.resize(f_->GetParmsSize());
    for (FProperty* p : f_->OwnProperties()) p->InitializeValue(at(p));
  }
  // A copy would hold the same property values byte for byte, and both destructors would then
  // destroy them.
  Invoke(const Invoke&) = delete;
  Invoke& operator=(const Invoke&) = delete;
  // Ends the lifetime of what the constructor initialised. This runs before the block is freed,
  // since members are destroyed after the destructor body.
  ~Invoke() {
    for (FProperty* p : f_->OwnProperties()) p->DestroyValue(at(p));
  }
  // The pointer leads into the block and stays good for the life of this Invoke, because the block
  // is never resized after construction.
  uint8* at(const char16_t* name) {
    FProperty* p = f_->GetPropertyByNameInChain(name);
    if (p == nullptr) throw std::invalid_argument("no such parameter");
    return at(p);
  }
  // Copies exactly sizeof(T) bytes, so T must have the parameter's own size. Flags are therefore
  // written as set<uint8>: a plain 0 would deduce int and copy four bytes, and at an offset such
  // as 288 would run over a return value at 289.
  template <typename T>
  Invoke& set(const char16_t* name, const T& v) {
    std::memcpy(at(name), &v, sizeof v);
    return *this;
  }
  // Vectors differ in width between engine versions, so they go through WriteEngineVector instead
  // of a raw copy. Rotations are passed this way too, as pitch, yaw and roll, which puts yaw in Y.
  Invoke& vec(const char16_t* name, const FVector& v) {
    FTransform::WriteEngineVector(at(name), v);
    return *this;
  }
  // The result lands in the same block the parameters came from. Returning the object lets a read
  // follow the call in one expression, and calling again reuses the values already set.
  Invoke& call() {
    o_->ProcessEvent(f_, block_.data());
    return *this;
  }
  // Copies the bytes out, so the result outlives a temporary Invoke. T must match the size of the
  // parameter, as in set.
  template <typename T>
  T get(const char16_t* name) {
    T v;
    std::memcpy(&v, at(name), sizeof v);
    return v;
  }
  FVector vec(const char16_t* name) { return FTransform::ReadEngineVector(at(name)); }
  UFunction* function() const { return f_; }

 private:
  // Property offsets count from the start of the block, in the layout of the function that was
  // looked up.
  uint8* at(FProperty* p) { return block_.data() + p->GetOffset_Internal(); }
  // Plain pointers: holding an Invoke does not root the object or the function against collection.
  UObject* o_;
  UFunction* f_;
  std::vector<uint8> block_;
};

// Reads any three-component property in the engine's width, rotations included. The property must
// exist on the object's class.
FVector relative(UObject* c, const char16_t* prop) {
  return FTransform::ReadEngineVector(c->GetValuePtrByPropertyNameInChain(prop));
}
// Goes through the bool property instead of reading a byte, because engine flags can be single
// bits that share a byte with others. The name must belong to a bool property.
bool flag(UObject* o, const char16_t* prop) {
  return CastField<FBoolProperty>(o->GetPropertyByNameInChain(prop))->GetPropertyValueInContainer(o);
}
// The property must exist, but the reference it holds may be null; callers check for that where it
// matters.
UObject* ref(UObject* o, const char16_t* prop) { return *o->GetValuePtrByPropertyNameInChain<UObject*>(prop); }

// The tolerance leaves room for rounding when placements are composed through rotations, such as a
// child below a parent turned by 90 degrees.
void expect_near(const FVector& got, const FVector& want) {
  EXPECT_NEAR(got.GetX(), want.GetX(), 1e-3);
  EXPECT_NEAR(got.GetY(), want.GetY(), 1e-3);
  EXPECT_NEAR(got.GetZ(), want.GetZ(), 1e-3);
}

// ---- signatures and natives ----

TEST_F(Actors, SetActorLocationHasTheEngineParameterOrder) {
  // In 5.4 a vector is three doubles, so bSweep sits at 24 and the hit result is aligned up to 32;
  // its 256 bytes put bTeleport at 288 and the return value at 289. In 4.27 the vector is three
  // floats: bSweep at 12, the hit result at 16, then 272 and 273.
  struct Case {
    int major, minor;
    int32 offsets[5];
  };
  const Case cases[] = {{5, 4, {0, 24, 32, 288, 289}}, {4, 27, {0, 12, 16, 272, 273}}};
  const char16_t* names[] = {u"NewLocation", u"bSweep", u"SweepHitResult", u"bTeleport", u"ReturnValue"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    // The version has to be in place before Reset, which declares the natives in the layout of the
    // version it finds.
    Version::Major = c.major;
    Version::Minor = c.minor;
    StandIn::Reset();
    // Looked up again in every round, since Reset replaced the function of the round before.
    UFunction* f = AActor::StaticClass()->FindFunction(FName(u"K2_SetActorLocation"));
    std::vector<std::u16string> order;
    // Walks the linked child properties, so the declared order is checked apart from the offsets.
    for (FField* p = f->GetChildProperties(); p != nullptr; p = p->GetNext()) order.push_back(p->GetName());
    EXPECT_EQ(order, std::vector<std::u16string>(std::begin(names), std::end(names)));
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(f->GetPropertyByNameInChain(names[i])->GetOffset_Internal(), c.offsets[i]) << i;
    // The game is built after Reset so that its classes and objects belong to the engine just
    // declared.
    CannedGame game;
    FHitResult hit;
    auto p = game.spawn_player();
    // Runs the same layout from end to end: writing the location at a wrong offset would show as a
    // wrong Z below.
    EXPECT_TRUE(p.pawn->K2_SetActorLocation(FVector(4, 5, 6), true, hit, false));
    EXPECT_EQ(p.pawn->K2_GetActorLocation().GetZ(), 6.0);
  }
}

// Every reset declares the natives anew at other addresses, in layouts that
// differ by version: the kept functions and offsets of earlier engines, many
// more than one lookup set holds, are never used for the new ones.
TEST_F(Actors, NativesOfEachNewEngineUseTheirOwnLayout) {
  // Even rounds run as 5.4 and odd ones as 4.27, so a layout carried over from the round before is
  // always the wrong one.
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    Version::Major = round % 2 == 0 ? 5 : 4;
    Version::Minor = round % 2 == 0 ? 4 : 27;
    StandIn::Reset();
    CannedGame game;
    FHitResult hit;
    auto p = game.spawn_player();
    // X carries the round number, so a result left from an earlier round cannot pass for this one.
    EXPECT_TRUE(p.pawn->K2_SetActorLocation(FVector(round, 2, 3), false, hit, false));
    EXPECT_EQ(p.pawn->K2_GetActorLocation().GetX(), static_cast<double>(round));
    // Collision starts enabled, so reading false after the setter shows that it wrote the flag.
    EXPECT_TRUE(flag(p.pawn, u"bActorEnableCollision"));
    p.pawn->SetActorEnableCollision(false);
    EXPECT_FALSE(flag(p.pawn, u"bActorEnableCollision"));
    p.pawn->SetActorHiddenInGame(true);
    EXPECT_TRUE(flag(p.pawn, u"bHidden"));
  }
}

TEST_F(Actors, DeferredSpawnKeepsRotationAndFinishAppliesTransformAndOwner) {
  CannedGame game;
  // The owner is itself an actor of this world, spawned first so that its pointer can be handed to
  // the deferred spawn.
  AActor* owner = game.world->SpawnActor(game.controller_class);
  FTransform t;
  // Yaw 90: rotation about Z by a quarter turn.
  t.Rotation[2] = std::sqrt(0.5);
  // The quaternion is stored as X, Y, Z, W. Sine and cosine of 45 degrees are both sqrt(0.5), so Z
  // and W together give a turn of 2 * 45 = 90 degrees.
  t.Rotation[3] = std::sqrt(0.5);
  t.Translation[0] = 5;
  AActor* a = game.world->SpawnActorDeferred(game.character_class, t, owner);
  ASSERT_NE(a, nullptr);
  // Placement and owner can be read before FinishSpawning is called.
  EXPECT_NEAR(a->K2_GetActorRotation().GetYaw(), 90.0, 1e-9);
  EXPECT_EQ(a->K2_GetActorLocation().GetX(), 5.0);
  EXPECT_EQ(ref(a, u"Owner"), owner);
  // Apart from Y this is the identity. X going from 5 to 0 and yaw from 90 to 0 shows that the
  // final transform replaces the first one instead of being combined with it.
  FTransform final_place;
  final_place.Translation[1] = 8;
  UWorld::FinishSpawning(a, final_place);
  EXPECT_EQ(a->K2_GetActorLocation().GetY(), 8.0);
  EXPECT_EQ(a->K2_GetActorLocation().GetX(), 0.0);
  EXPECT_NEAR(a->K2_GetActorRotation().GetYaw(), 0.0, 1e-9);
  // Spawning with an owner sets it too; a plain actor without a root has no placement.
  FActorSpawnParameters params;
  params.Owner = owner;
  FVector at(1, 2, 3);
  // AActor itself brings no component that could become the root, so the requested location has
  // nowhere to be stored: it reads back as zero, and a later move returns false.
  AActor* plain = game.world->SpawnActor(AActor::StaticClass(), &at, nullptr, params);
  EXPECT_EQ(ref(plain, u"Owner"), owner);
  EXPECT_EQ(plain->GetRootComponent(), nullptr);
  EXPECT_EQ(plain->K2_GetActorLocation().GetX(), 0.0);
  FHitResult hit;
  EXPECT_FALSE(plain->K2_SetActorLocation(at, false, hit, false));
}

TEST_F(Actors, SearchesFollowObjectIndexOrder) {
  // Sword derives from Item, so a search for Item must also return the Sword objects.
  UClass* base = ClassBuilder(u"/Script/Kvo", u"Item");
  UClass* sub = ClassBuilder(u"/Script/Kvo", u"Sword", base);
  UPackage* pkg = StandIn::GetPackage(u"/Game/T");
  UObject* first = StandIn::NewObject(sub, pkg, u"First");
  UObject* second = StandIn::NewObject(base, pkg, u"Second");
  UObject* third = StandIn::NewObject(sub, pkg, u"Third");
  std::vector<UObject*> all;
  UObjectGlobals::FindAllOf(u"Item", all);
  // Comparing whole vectors checks the order as well as the content. The classes alternate, so
  // results grouped by class would give first, third, second and fail.
  EXPECT_EQ(all, (std::vector<UObject*>{first, second, third}));
  EXPECT_EQ(UObjectGlobals::FindFirstOf(u"Item"), first);
  base->GetClassDefaultObject();  // default objects are never found
  // Emptied so that the comparison covers this search alone.
  all.clear();
  UObjectGlobals::FindAllOf(u"Sword", all);
  EXPECT_EQ(all, (std::vector<UObject*>{first, third}));
}

TEST_F(Actors, ANameTakenInAnOuterIsRefusedOrReplacedInPlace) {
  CannedGame game;
  // The same parameters serve both spawns, so the second asks for a name the level already holds.
  FActorSpawnParameters named;
  named.Name = FName(u"Door_1");
  AActor* door = game.world->SpawnActor(game.character_class, nullptr, nullptr, named);
  ASSERT_NE(door, nullptr);
  // An actor spawn answers a taken name with null and leaves the first actor in place, whereas
  // NewObject below rebuilds the object that has the name.
  EXPECT_EQ(game.world->SpawnActor(game.character_class, nullptr, nullptr, named), nullptr);
  // Spawned actors have the persistent level as their outer, so that is where the name is looked
  // up.
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, game.world->PersistentLevel, u"Door_1"), door);

  // One plain value and one that owns memory, so that the rebuild has both kinds to put back to
  // their defaults.
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Note").prop<FIntProperty>(u"Count").prop<FStrProperty>(u"Text");
  UPackage* pkg = StandIn::GetPackage(u"/Game/T");
  UObject* a = StandIn::NewObject(cls, pkg, u"Note");
  *a->GetValuePtrByPropertyNameInChain<int32>(u"Count") = 7;
  *a->GetValuePtrByPropertyNameInChain<FString>(u"Text") = FString(u"long enough to be on the heap");
  // Noted before the second NewObject; afterwards both pointers name the same object and the old
  // index could not be told from the new one.
  int32 index = a->GetInternalIndex();
  UObject* b = StandIn::NewObject(cls, pkg, u"Note");
  EXPECT_EQ(b, a);  // same memory
  EXPECT_EQ(b->GetInternalIndex(), index);
  EXPECT_EQ(*b->GetValuePtrByPropertyNameInChain<int32>(u"Count"), 0);  // rebuilt
  EXPECT_TRUE(b->GetValuePtrByPropertyNameInChain<FString>(u"Text")->IsEmpty());
  // In-place replacement needs the same class. Here a plain UObject asks for the name of a Note,
  // which throws.
  EXPECT_THROW(StandIn::NewObject(UObject::StaticClass(), pkg, u"Note"), std::logic_error);
  // An automatic name skips one already taken, so the first keeps its path.
  UObject* taken = StandIn::NewObject(cls, pkg, u"Note_0");
  // Without the skip, the automatic name could be Note_0, and creating an object of the same class
  // under it would rebuild the one already there.
  UObject* automatic = StandIn::NewObject(cls, pkg);
  EXPECT_NE(automatic->GetName(), u"Note_0");
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, pkg, u"Note_0"), taken);
  // With no outer given, the full path is enough to find the object.
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, automatic->GetPathName().c_str()), automatic);
  // Renaming on top of another object of the outer is refused; the first keeps its name.
  EXPECT_THROW(StandIn::Rename(automatic, u"Note_0"), std::logic_error);
  // The refused rename must leave both objects as they were, in the lookup and in their own names.
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, pkg, u"Note_0"), taken);
  EXPECT_NE(automatic->GetName(), u"Note_0");
}

TEST_F(Actors, NumberedNamesCompareAndFindAsTheEngine) {
  CannedGame game;
  std::vector<AActor*> spawned;
  // Automatic numbering starts at 0, so the four are Character_0 to Character_3 and the element at
  // index 2 is Character_2.
  for (int i = 0; i < 4; ++i) spawned.push_back(game.world->SpawnActor(game.character_class));
  AActor* third = spawned[2];
  EXPECT_EQ(third->GetName(), u"Character_2");
  EXPECT_EQ(third->GetFName(), FName(u"Character_2"));
  // An FName splits off a numeric suffix and stores it plus one, with 0 meaning no suffix:
  // Character_2 keeps the text Character and the number 3. That is why its comparison index equals
  // that of the bare name.
  EXPECT_EQ(third->GetFName().GetNumber(), 3u);
  EXPECT_EQ(third->GetFName().GetComparisonIndex(), FName(u"Character").GetComparisonIndex());
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, game.world->PersistentLevel, u"Character_2"), third);
  // This lookup takes the class name and the object name, with no outer.
  EXPECT_EQ(UObjectGlobals::FindObject(u"Character", u"Character_2"), third);
}

// ---- construction ----

TEST_F(Actors, EveryConstructionPathRunsTheClassConstructor) {
  CannedGame game;
  // Captured by reference in the class constructor below, so it has to outlive every construction
  // of the class in this test.
  int runs = 0;
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Crate", AActor::StaticClass())
                    .prop<FIntProperty>(u"Health")
                    .default_subobject(u"Box", engine_class(u"CapsuleComponent"), u"Box")
                    .constructor([&](UObject* o) {
                      ++runs;
                      *o->GetValuePtrByPropertyNameInChain<int32>(u"Health") = 100;
                    });
  struct Case {
    // Each case wraps one way of making the object, so the same checks run on all of them.
    const char* path;
    std::function<UObject*()> make;
  };
  const Case cases[] = {
      {"NewObject", [&] { return StandIn::NewObject(cls, game.world->PersistentLevel); }},
      {"StaticConstructObject",
       [&] { return UObjectGlobals::StaticConstructObject({cls, game.world->PersistentLevel, FName(), 0, nullptr}); }},
      {"SpawnActor", [&] { return game.world->SpawnActor(cls); }},
      {"SpawnActorDeferred", [&] { return game.world->SpawnActorDeferred(cls, FTransform()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The counter adds up over the cases, so each one compares against its own starting value.
    int before = runs;
    UObject* o = c.make();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(runs, before + 1);
    EXPECT_EQ(*o->GetValuePtrByPropertyNameInChain<int32>(u"Health"), 100);
    // Outer and name show that the subobject was made for this object and not shared with another
    // one.
    UObject* box = ref(o, u"Box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetOuter(), o);
    EXPECT_EQ(box->GetName(), u"Box");
    EXPECT_TRUE(box->HasAnyFlags(RF_DefaultSubObject));
    // The box is the root even on the paths that are not a spawn, so the root is chosen during
    // construction. The cast holds because Crate derives from AActor.
    EXPECT_EQ(static_cast<AActor*>(o)->GetRootComponent(), box);
  }
}

TEST_F(Actors, SpawnedCharacterHasItsDefaultSubobjects) {
  CannedGame game;
  AActor* c = game.world->SpawnActor(game.character_class);
  // The property name and the name of the object it holds are separate: the property Mesh refers
  // to an object called CharacterMesh0.
  struct Sub {
    const char16_t* property;
    const char16_t* name;
    UClass* cls;
  };
  const Sub subs[] = {{u"CapsuleComponent", u"CollisionCylinder", engine_class(u"CapsuleComponent")},
                      {u"Mesh", u"CharacterMesh0", game.skeletal_mesh_component_class},
                      {u"CharacterMovement", u"CharMoveComp", game.character_movement_class}};
  for (const Sub& s : subs) {
    // Narrows each UTF-16 unit to a char for the trace, which works because these names are plain
    // ASCII.
    SCOPED_TRACE(std::string(s.name, s.name + std::char_traits<char16_t>::length(s.name)));
    UObject* o = ref(c, s.property);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetName(), s.name);
    EXPECT_EQ(o->GetClass(), s.cls);
    EXPECT_EQ(o->GetOuter(), c);
  }
  UObject* capsule = ref(c, u"CapsuleComponent");
  EXPECT_EQ(c->GetRootComponent(), capsule);
  // The mesh hangs below the capsule, which is what lets it follow when the actor moves.
  EXPECT_EQ(ref(ref(c, u"Mesh"), u"AttachParent"), capsule);
  EXPECT_EQ(*ref(c, u"CharacterMovement")->GetValuePtrByPropertyNameInChain<float>(u"MaxWalkSpeed"), 600.0f);
  // A null class means no filter: capsule, mesh and movement component make 3.
  EXPECT_EQ(c->K2_GetComponentsByClass(nullptr).Num(), 3);
  // Default subobjects of the default object are archetypes, not found.
  std::vector<UObject*> meshes;
  // Makes sure a second mesh exists, the default object's own, so the search has something it must
  // leave out.
  game.character_class->GetClassDefaultObject();
  UObjectGlobals::FindAllOf(u"SkeletalMeshComponent", meshes);
  EXPECT_EQ(meshes, std::vector<UObject*>{ref(c, u"Mesh")});
}

TEST_F(Actors, NewObjectsTakeTheArchetypesValues) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Settings")
                    .prop<FIntProperty>(u"Volume")
                    .prop<FStrProperty>(u"Label")
                    .default_subobject(u"Child", UObject::StaticClass(), u"Child");
  UPackage* pkg = StandIn::GetPackage(u"/Game/T");
  // The default object is fetched and edited before any instance is made, as instances take its
  // values when they are constructed.
  UObject* cdo = cls->GetClassDefaultObject();
  UObject* cdo_child = ref(cdo, u"Child");
  ASSERT_NE(cdo_child, nullptr);
  EXPECT_TRUE(cdo_child->HasAnyFlags(RF_ArchetypeObject));
  *cdo->GetValuePtrByPropertyNameInChain<int32>(u"Volume") = 80;
  *cdo->GetValuePtrByPropertyNameInChain<FString>(u"Label") = FString(u"from the default object");
  UObject* o = StandIn::NewObject(cls, pkg);
  EXPECT_EQ(*o->GetValuePtrByPropertyNameInChain<int32>(u"Volume"), 80);
  EXPECT_EQ(o->GetValuePtrByPropertyNameInChain<FString>(u"Label")->ToString(), u"from the default object");
  // A subobject reference points at the new object's own subobject.
  ASSERT_NE(ref(o, u"Child"), nullptr);
  // Had the reference been copied like Volume and Label, the outer would be the default object.
  EXPECT_EQ(ref(o, u"Child")->GetOuter(), o);

  // The template first takes 80 from the default object and is then set to 5, so the copy shows
  // which of the two it was built from.
  UObject* tmpl = StandIn::NewObject(cls, pkg, u"Template");
  *tmpl->GetValuePtrByPropertyNameInChain<int32>(u"Volume") = 5;
  // The last argument is the template; given one, it takes the place of the default object as the
  // source of values.
  UObject* from_template = UObjectGlobals::StaticConstructObject({cls, pkg, FName(u"Copy"), 0, tmpl});
  EXPECT_EQ(*from_template->GetValuePtrByPropertyNameInChain<int32>(u"Volume"), 5);
  EXPECT_EQ(ref(from_template, u"Child")->GetOuter(), from_template);
}

// ---- scene and primitive components ----

TEST_F(Actors, RelativeAndWorldPlacementReadBackFromReflectedProperties) {
  CannedGame game;
  FVector at(100, 0, 0);
  FRotator facing(0, 90, 0);
  // Location and rotation are passed as pointers, and both end up on the root capsule.
  AActor* c = game.world->SpawnActor(game.character_class, &at, &facing);
  UObject* capsule = c->GetRootComponent();
  UObject* mesh = ref(c, u"Mesh");
  expect_near(relative(capsule, u"RelativeLocation"), FVector(100, 0, 0));

  // A rotator travels as a vector of pitch, yaw and roll, so this asks for a yaw of 30.
  Invoke(mesh, u"K2_SetRelativeRotation").vec(u"NewRotation", FVector(0, 30, 0)).call();
  expect_near(relative(mesh, u"RelativeRotation"), FVector(0, 30, 0));
  Invoke(mesh, u"K2_SetRelativeLocation").vec(u"NewLocation", FVector(10, 0, 0)).call();
  // The parent faces +Y, so the child's relative +X is world +Y.
  Invoke loc(mesh, u"K2_GetComponentLocation");
  // The offset (10, 0, 0) turned by the parent's 90 degrees becomes (0, 10, 0); added to the
  // parent's (100, 0, 0), that gives (100, 10, 0).
  expect_near(loc.call().vec(u"ReturnValue"), FVector(100, 10, 0));
  Invoke rot(mesh, u"K2_GetComponentRotation");
  // World yaw is the parent's 90 plus the mesh's own 30.
  EXPECT_NEAR(rot.call().vec(u"ReturnValue").GetY(), 120.0, 1e-6);

  // A world write is stored relative to the parent: (100, 0, 50) less (100, 0, 0) is (0, 0, 50),
  // and turning about Z leaves that as it is.
  Invoke(mesh, u"K2_SetWorldLocation").vec(u"NewLocation", FVector(100, 0, 50)).call();
  expect_near(relative(mesh, u"RelativeLocation"), FVector(0, 0, 50));
  Invoke(mesh, u"K2_SetWorldRotation").vec(u"NewRotation", FVector(0, 0, 0)).call();
  // For a world yaw of 0 below a parent at 90, the stored yaw must be 0 - 90 = -90.
  EXPECT_NEAR(relative(mesh, u"RelativeRotation").GetY(), -90.0, 1e-6);

  // Moving the actor moves its root; the child follows.
  FHitResult hit;
  EXPECT_TRUE(c->K2_SetActorLocation(FVector(0, 0, 0), false, hit, false));
  expect_near(relative(capsule, u"RelativeLocation"), FVector(0, 0, 0));
  // The stored offset (0, 0, 50) did not change; with the parent now at the origin, it is also the
  // world location.
  expect_near(Invoke(mesh, u"K2_GetComponentLocation").call().vec(u"ReturnValue"), FVector(0, 0, 50));
}

TEST_F(Actors, AttachmentRulesAndSockets) {
  CannedGame game;
  AActor* c = game.world->SpawnActor(game.character_class);
  UObject* mesh = ref(c, u"Mesh");
  // The character stands at the origin, so the socket's offset from the mesh is also its world
  // location.
  StandIn::AddSocket(mesh, u"hand_r", FVector(0, 20, 0));
  Invoke socket(mesh, u"GetSocketLocation");
  socket.set(u"InSocketName", FName(u"hand_r"));
  expect_near(socket.call().vec(u"ReturnValue"), FVector(0, 20, 0));

  // The item starts at (5, 0, 0) and the socket is at (0, 20, 0). Keeping the relative location
  // turns 5 into an offset from the socket, giving (5, 20, 0); keeping the world location changes
  // nothing; snapping drops the offset.
  struct Case {
    const char* rule_name;
    uint8 rule;
    FVector world_after;
  };
  const Case cases[] = {{"keep relative", 0, FVector(5, 20, 0)},
                        {"keep world", 1, FVector(5, 0, 0)},
                        {"snap to target", 2, FVector(0, 20, 0)}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rule_name);
    FVector at(5, 0, 0);
    // A new item for each rule, so an earlier attachment cannot affect the starting placement.
    AActor* item = game.world->SpawnActor(game.character_class, &at);
    UObject* root = item->GetRootComponent();
    Invoke attach(root, u"K2_AttachToComponent");
    attach.set(u"Parent", mesh).set(u"SocketName", FName(u"hand_r"));
    // The rule is a uint8, so each set copies one byte, the width these parameters have.
    attach.set(u"LocationRule", k.rule).set(u"RotationRule", k.rule).set(u"ScaleRule", k.rule);
    EXPECT_EQ(attach.call().get<uint8>(u"ReturnValue"), 1);
    EXPECT_EQ(ref(root, u"AttachParent"), mesh);
    EXPECT_EQ(*root->GetValuePtrByPropertyNameInChain<FName>(u"AttachSocketName"), FName(u"hand_r"));
    expect_near(item->K2_GetActorLocation(), k.world_after);
    auto* children = mesh->GetValuePtrByPropertyNameInChain<FScriptArray>(u"AttachChildren");
    // The script array knows nothing of its element type, so the data is cast to object pointers.
    // A new child is appended, which makes it the last element.
    EXPECT_EQ(static_cast<UObject**>(children->GetData())[children->Num() - 1], root);
  }
  // A component cannot attach to itself or below itself.
  UObject* capsule = c->GetRootComponent();
  Invoke cycle(capsule, u"K2_AttachToComponent");
  // The mesh already hangs below the capsule. Attaching the capsule to it would close a loop, and
  // a walk up the parents would never reach a root.
  cycle.set(u"Parent", mesh);
  EXPECT_EQ(cycle.call().get<uint8>(u"ReturnValue"), 0);
}

TEST_F(Actors, VisibilityCollisionAndCapsuleSize) {
  CannedGame game;
  AActor* c = game.world->SpawnActor(game.character_class);
  UObject* capsule = c->GetRootComponent();
  UObject* mesh = ref(c, u"Mesh");
  EXPECT_TRUE(flag(mesh, u"bVisible"));
  EXPECT_FALSE(flag(mesh, u"bHiddenInGame"));
  // Both flags are written as single bytes. With propagation asked for, the mesh below the capsule
  // changes as well.
  Invoke(capsule, u"SetVisibility").set<uint8>(u"bNewVisibility", 0).set<uint8>(u"bPropagateToChildren", 1).call();
  EXPECT_FALSE(flag(capsule, u"bVisible"));
  EXPECT_FALSE(flag(mesh, u"bVisible"));
  Invoke(mesh, u"SetHiddenInGame").set<uint8>(u"NewHidden", 1).call();
  EXPECT_TRUE(flag(mesh, u"bHiddenInGame"));
  // Hiding the mesh leaves its parent alone: the change does not travel upwards.
  EXPECT_FALSE(flag(capsule, u"bHiddenInGame"));

  // The dotted name steps into the BodyInstance struct and reads a member there.
  EXPECT_EQ(*mesh->GetValuePtrByPropertyNameInChain<uint8>(u"BodyInstance.CollisionEnabled"), 3);
  Invoke(mesh, u"SetCollisionEnabled").set<uint8>(u"NewType", 0).call();
  EXPECT_EQ(*mesh->GetValuePtrByPropertyNameInChain<uint8>(u"BodyInstance.CollisionEnabled"), 0);

  c->SetActorHiddenInGame(true);
  EXPECT_TRUE(flag(c, u"bHidden"));
  // Hiding an actor and switching off its collision are separate flags; setting the first must not
  // touch the second.
  EXPECT_TRUE(flag(c, u"bActorEnableCollision"));
  c->SetActorEnableCollision(false);
  EXPECT_FALSE(flag(c, u"bActorEnableCollision"));

  EXPECT_EQ(*capsule->GetValuePtrByPropertyNameInChain<float>(u"CapsuleRadius"), 22.0f);
  // The f suffix matters: set copies the type it is given, and 30.0 would write eight bytes into a
  // four-byte parameter.
  Invoke(capsule, u"SetCapsuleSize").set(u"InRadius", 30.0f).set(u"InHalfHeight", 90.0f).call();
  EXPECT_EQ(*capsule->GetValuePtrByPropertyNameInChain<float>(u"CapsuleRadius"), 30.0f);
  EXPECT_EQ(*capsule->GetValuePtrByPropertyNameInChain<float>(u"CapsuleHalfHeight"), 90.0f);
}

TEST_F(Actors, ComponentsAreAddedFinishedAndDestroyedByReflection) {
  CannedGame game;
  AActor* c = game.world->SpawnActor(game.character_class);
  // Rooted so that the actor is certain to survive the collection at the end, after which only the
  // component should be gone.
  c->GetObjectItem()->SetRootSet();
  UClass* capsule_class = engine_class(u"CapsuleComponent");
  Invoke add(c, u"AddComponentByClass");
  FTransform at;
  at.Translation[2] = 40;
  add.set(u"Class", capsule_class).set<uint8>(u"bDeferredFinish", 1);
  // The transform is written in the engine's own layout, which varies with the version as it does
  // for vectors.
  at.WriteEngineBytes(add.at(u"RelativeTransform"));
  auto* comp = add.call().get<UObject*>(u"ReturnValue");
  ASSERT_NE(comp, nullptr);
  EXPECT_EQ(comp->GetOuter(), c);
  EXPECT_EQ(ref(comp, u"AttachParent"), nullptr);  // not finished yet
  Invoke finish(c, u"FinishAddComponent");
  // With a deferred finish, attachment and placement wait for this second call, which is given the
  // component and the transform again.
  finish.set(u"Component", comp);
  at.WriteEngineBytes(finish.at(u"RelativeTransform"));
  finish.call();
  EXPECT_EQ(ref(comp, u"AttachParent"), c->GetRootComponent());
  expect_near(relative(comp, u"RelativeLocation"), FVector(0, 0, 40));
  // The character's own capsule and the added one make 2.
  EXPECT_EQ(c->K2_GetComponentsByClass(capsule_class).Num(), 2);

  // Taken while the component is alive, to look at its slot after collection.
  int32 index = comp->GetInternalIndex();
  // The engine refuses to destroy a component an actor owns unless that actor asks.
  Invoke(comp, u"K2_DestroyComponent").set(u"Object", comp).call();
  EXPECT_EQ(c->K2_GetComponentsByClass(capsule_class).Num(), 2);
  // The owning actor is now the one asking, so the component leaves the actor's list. The cast
  // gives set an object pointer to copy.
  Invoke(comp, u"K2_DestroyComponent").set(u"Object", static_cast<UObject*>(c)).call();
  EXPECT_EQ(c->K2_GetComponentsByClass(capsule_class).Num(), 1);
  auto* children = c->GetRootComponent()->GetValuePtrByPropertyNameInChain<FScriptArray>(u"AttachChildren");
  // The former parent must drop the child too, or its list would still name a destroyed component.
  for (int32 i = 0; i < children->Num(); ++i) EXPECT_NE(static_cast<UObject**>(children->GetData())[i], comp);
  StandIn::CollectGarbage();
  EXPECT_NE(FUObjectArray::IndexToObject(index)->GetUObject(), comp);
}

// A component's tick is on until switched off, and the state is per component.
TEST_F(Actors, AComponentsTickStateIsKeptPerComponent) {
  CannedGame game;
  AActor* c = game.world->SpawnActor(game.character_class);
  c->GetObjectItem()->SetRootSet();
  UObject* capsule = c->GetRootComponent();
  // The deferred flag keeps its initial zero, so one call does it all. The pointer is copied out
  // before the temporary Invoke ends with the statement.
  UObject* other = Invoke(c, u"AddComponentByClass").set(u"Class", engine_class(u"CapsuleComponent")).call().get<UObject*>(u"ReturnValue");
  ASSERT_NE(other, nullptr);
  // Builds a new Invoke for each question, so an answer left in a block from before cannot be read
  // again.
  auto enabled = [](UObject* o) { return Invoke(o, u"IsComponentTickEnabled").call().get<uint8>(u"ReturnValue") != 0; };
  EXPECT_TRUE(enabled(capsule));
  Invoke(capsule, u"SetComponentTickEnabled").set<uint8>(u"bEnabled", 0).call();
  EXPECT_FALSE(enabled(capsule));
  // Both components have the same class, so state kept by class would show here as switched off.
  EXPECT_TRUE(enabled(other));
  Invoke(capsule, u"SetComponentTickEnabled").set<uint8>(u"bEnabled", 1).call();
  EXPECT_TRUE(enabled(capsule));
}

// A wall at x = 100 in the world: swept moves past it stop at its face.
TEST_F(Actors, SweptMoveStopsWhereTheWorldsBlockerSays) {
  CannedGame game;
  auto p = game.spawn_player(FVector(0, 0, 50));
  // Records what the blocker was asked; cleared between setup and the move under test.
  std::vector<std::pair<double, double>> asked;  // start x, wanted x
  // The callback answers nullopt for a clear path, or the place where the move ends. Answering
  // with the start means no movement at all.
  StandIn::SetSweepBlocker(game.world, [&](AActor* a, const FVector& start, const FVector& end) -> std::optional<FVector> {
    EXPECT_EQ(a, p.pawn);
    asked.emplace_back(start.GetX(), end.GetX());
    // Ending exactly on the face counts as clear. The start is checked only after that, so a move
    // from the wall back to a smaller X is allowed.
    if (end.GetX() <= 100) return std::nullopt;
    if (start.GetX() >= 100) return start;
    // Only X is held back; Y and Z come from the wanted end, so a stopped move still arrives at Y
    // = 7.
    return FVector(100, end.GetY(), end.GetZ());
  });
  FHitResult hit;
  struct Case {
    double from, to;
    bool sweep;
    bool moved;
    double lands;
  };
  const Case cases[] = {
      {0, 60, true, true, 60},       // clear path: completes
      {0, 300, true, true, 100},     // stops at the wall
      {100, 300, true, false, 100},  // already at the wall: no movement, false
      {0, 300, false, true, 300},    // no sweep: the blocker is not asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + (c.sweep ? " swept" : ""));
    // Puts the pawn at the start without a sweep, so the blocker cannot interfere, and sets Y back
    // to 0.
    ASSERT_TRUE(p.pawn->K2_SetActorLocation(FVector(c.from, 0, 50), false, hit, true));
    asked.clear();
    EXPECT_EQ(p.pawn->K2_SetActorLocation(FVector(c.to, 7, 50), c.sweep, hit, true), c.moved);
    EXPECT_EQ(p.pawn->K2_GetActorLocation().GetX(), c.lands);
    // Y tells a shortened move from a refused one: 7 when the pawn moved at all, 0 when it stayed
    // where it was.
    EXPECT_EQ(p.pawn->K2_GetActorLocation().GetY(), c.moved ? 7.0 : 0.0);
    EXPECT_EQ(asked.size(), c.sweep ? 1U : 0U);
    if (c.sweep && !asked.empty()) {
      EXPECT_EQ(asked[0], std::make_pair(c.from, c.to));
    }
  }
  // Another world has no blocker; removing this one lets sweeps complete.
  StandIn::SetSweepBlocker(game.world, nullptr);
  // The target lies far beyond x = 100, so arriving there shows that the wall is no longer asked.
  EXPECT_TRUE(p.pawn->K2_SetActorLocation(FVector(500, 0, 50), true, hit, true));
  EXPECT_EQ(p.pawn->K2_GetActorLocation().GetX(), 500.0);
}

TEST_F(Actors, SweepBlockerGoesWithItsWorld) {
  CannedGame game;
  int calls = 0;
  // This blocker would refuse every swept move it is asked about, so a single consultation after
  // the travel would show in both the result and the count.
  StandIn::SetSweepBlocker(game.world, [&](AActor*, const FVector& start, const FVector&) -> std::optional<FVector> {
    ++calls;
    return start;
  });
  auto travelled = game.travel(u"Second");
  FHitResult hit;
  EXPECT_TRUE(travelled.player.pawn->K2_SetActorLocation(FVector(9, 0, 0), true, hit, true));
  EXPECT_EQ(travelled.player.pawn->K2_GetActorLocation().GetX(), 9.0);
  EXPECT_EQ(calls, 0);
}

TEST_F(Actors, RotationWriteCanBeRejectedOrThrow) {
  CannedGame game;
  auto p = game.spawn_player();
  // Sets a yaw of 30 first, so a failed write to 60 can be told from one that went through.
  ASSERT_TRUE(p.pawn->K2_SetActorRotation(FRotator(0, 30, 0), false));
  StandIn::SetRotationWriteFault(p.pawn, StandIn::RotationWriteFault::Rejected);
  EXPECT_FALSE(p.pawn->K2_SetActorRotation(FRotator(0, 60, 0), false));
  EXPECT_NEAR(p.pawn->K2_GetActorRotation().GetYaw(), 30.0, 1e-9);
  StandIn::SetRotationWriteFault(p.pawn, StandIn::RotationWriteFault::Throws);
  EXPECT_THROW(p.pawn->K2_SetActorRotation(FRotator(0, 60, 0), false), std::runtime_error);
  // The throw must come before any change: the yaw still reads 30.
  EXPECT_NEAR(p.pawn->K2_GetActorRotation().GetYaw(), 30.0, 1e-9);
  // Only that actor is affected, and None restores it.
  auto other = game.spawn_player(FVector(10, 0, 0));
  EXPECT_TRUE(other.pawn->K2_SetActorRotation(FRotator(0, 60, 0), false));
  StandIn::SetRotationWriteFault(p.pawn, StandIn::RotationWriteFault::None);
  EXPECT_TRUE(p.pawn->K2_SetActorRotation(FRotator(0, 60, 0), false));
  EXPECT_NEAR(p.pawn->K2_GetActorRotation().GetYaw(), 60.0, 1e-9);
}

}  // namespace
}  // namespace RC::Unreal
