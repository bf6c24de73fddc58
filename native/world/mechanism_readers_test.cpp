#include "native/world/mechanism_readers.h"

#include "native/world/world_test_fixture.h"

namespace Brask::Testing {
namespace {

class MechanismReadersTest : public WorldPolicyTest {
 protected:
  // Reads the property directly instead of through read_int_property, so a writer's result is not
  // judged by the readers under test. The pointer is dereferenced unchecked, so the property must
  // exist on the object's class.
  int32 get_int(UObject* o, const char16_t* n) { return *o->GetValuePtrByPropertyNameInChain<int32>(n); }
  // Copies the first 8 bytes of the tag property into an FName, which relies on the name sitting
  // at the start of the tag and filling exactly that size.
  RC::StringType tag(UObject* item) {
    FName n;
    std::memcpy(static_cast<void*>(&n), item->GetValuePtrByPropertyNameInChain(u"m_DefaultInteraction"), 8);
    return n.ToString();
  }
};

TEST_F(MechanismReadersTest, DoorInteractionIsAnExactTagMatch) {
  WorldHost::Door d = host_->spawn_door(game_->world, u"Door");
  struct Case {
    const char16_t* text;
    DoorInteraction want;
  };
  // The last two cases differ from "Action.Door" by a trailing space and one extra letter, so
  // trimming or prefix matching would wrongly turn Other into Open.
  for (const Case c : {Case{u"Action.Door", DoorInteraction::Open}, Case{u"Action.Close.Door", DoorInteraction::Close},
                       Case{u"Action.Door ", DoorInteraction::Other}, Case{u"Action.Doors", DoorInteraction::Other}}) {
    WorldHost::set_tag(d.item, u"m_DefaultInteraction", c.text);
    EXPECT_EQ(read_door_interaction(d.item), c.want) << Platform::utf16_to_utf8(c.text);
  }
  EXPECT_EQ(read_door_interaction(d.component), DoorInteraction::Other);  // no such tag there
  EXPECT_TRUE(requires_no_item(d.item));
}

TEST_F(MechanismReadersTest, DoorChainWalksThroughDoorInteractiveToItsExtraData) {
  WorldHost::Door d = host_->spawn_door(game_->world, u"Door");
  UObject* door_interactive = read_instance_object_property(d.actor, u"DoorInteractive");
  ASSERT_NE(door_interactive, nullptr);
  EXPECT_EQ(door_interactive, d.door_interactive);
  EXPECT_TRUE(is_inner_of(door_interactive, d.actor));
  EXPECT_EQ(read_instance_object_property(door_interactive, u"m_InteractiveActor"), d.actor);
  EXPECT_EQ(read_instance_object_property(door_interactive, u"m_InteractiveComponent"), d.component);
  UObject* extra = read_instance_object_property(door_interactive, u"m_DoorExtraData");
  ASSERT_EQ(extra, d.extra);
  // The reader returns an optional, and an empty one never equals a plain value, so this checks
  // both that the property was found and that it holds 2.
  EXPECT_EQ(read_int_property(extra, u"m_NumSteps"), 2);
  EXPECT_EQ(read_bool_flag(extra, u"m_OpenMultiple"), true);
}

TEST_F(MechanismReadersTest, PlainLockAllowsSixtyFourKeysAndNoPuzzleKeys) {
  WorldHost::Door d = host_->spawn_door(game_->world, u"Door");
  WorldHost::push_names(d.item, u"m_Keys", std::vector<const char16_t*>(64, u"Key"));
  EXPECT_TRUE(has_plain_lock(d.item));
  // Names are appended, so this makes 64 + 1 = 65 keys, the first count that is refused.
  WorldHost::push_names(d.item, u"m_Keys", {u"Key"});
  EXPECT_FALSE(has_plain_lock(d.item));
  // A fresh door is needed because the first is already over the key limit; here a single puzzle
  // key alone must cause the refusal.
  WorldHost::Door e = host_->spawn_door(game_->world, u"Other");
  WorldHost::push_names(e.item, u"m_PuzzleKeys", {u"Piece"});
  EXPECT_FALSE(has_plain_lock(e.item));
  EXPECT_FALSE(name_array_is_empty(e.item, u"m_PuzzleKeys"));
  EXPECT_TRUE(name_array_is_empty(e.item, u"m_Keys"));
  EXPECT_TRUE(name_property_is_none(e.item, u"m_Lock"));
}

TEST_F(MechanismReadersTest, WeakReferenceNeedsAPositiveMatchingSerial) {
  UObject* target = make(host_->quest, u"Target");
  const std::int32_t index = target->GetInternalIndex();
  // An object has no serial number until one is allocated, and the weak reference built below
  // needs a real one to match.
  const std::int32_t serial = FUObjectArray::AllocateSerialNumber(index);
  auto weak = StandIn::MakeObjectProperty(FWeakObjectProperty::StaticClass(), u"W", UObject::StaticClass());
  std::uint8_t buffer[8];
  RC::StringType status;
  // Lays out a weak reference by hand: the object index in bytes 0 to 3, the serial number in
  // bytes 4 to 7.
  auto put = [&](std::int32_t i, std::int32_t s) {
    std::memcpy(buffer, &i, 4);
    std::memcpy(buffer + 4, &s, 4);
  };
  put(index, serial);
  EXPECT_EQ(read_reference_in_buffer(weak.get(), buffer, 8, status), target);
  EXPECT_EQ(status, u"weak-registry-ok");
  // The index still points at a live object, so only the zero serial can make the result null.
  put(index, 0);
  EXPECT_EQ(read_reference_in_buffer(weak.get(), buffer, 8, status), nullptr);
  EXPECT_EQ(status, u"weak-null/stale");
  // The buffer still holds the stale reference, yet the status differs from the one above, which
  // shows that the size is checked before the contents are read.
  EXPECT_EQ(read_reference_in_buffer(weak.get(), buffer, 4, status), nullptr);
  EXPECT_EQ(status, u"missing/reference-schema");
  // A 64-bit integer also fills 8 bytes, so the size fits and the refusal must come from the
  // property type.
  auto integer = StandIn::MakeProperty(FInt64Property::StaticClass(), u"I");
  EXPECT_EQ(read_reference_in_buffer(integer.get(), buffer, 8, status), nullptr);
  EXPECT_EQ(status, u"unsupported-reference-type");
}

TEST_F(MechanismReadersTest, InnerOfReachesSixteenStepsNotSeventeen) {
  UObject* top = make(host_->quest, u"Top");
  UObject* o = top;
  std::vector<UObject*> chain;
  // Each new object has the previous one as its outer, so chain[i] is i + 1 steps below top: 16
  // steps for chain[15], 17 for chain[16].
  for (int i = 0; i < 17; ++i) {
    o = StandIn::NewObject(host_->quest, o, u"Link");
    chain.push_back(o);
  }
  EXPECT_TRUE(is_inner_of(chain[15], top));   // top is the 16th outer
  EXPECT_FALSE(is_inner_of(chain[16], top));  // and the 17th here
  EXPECT_FALSE(is_inner_of(top, top));
}

TEST_F(MechanismReadersTest, RegistryAndDoorClassesCompareExactly) {
  const MechanismRegistryEntry& first = mechanism_registry()[0];
  EXPECT_EQ(mechanism_registry().size(), 29U);
  // Compares addresses: the lookup hands out the registry's own entry, not a copy.
  EXPECT_EQ(find_mechanism_registry_entry(first.objectPath, first.classPath), &first);
  RC::StringType upper(first.classPath);
  // The object path still matches, so a null result shows that the class path is compared too, and
  // with regard to case.
  upper[1] = u'G';
  EXPECT_EQ(find_mechanism_registry_entry(first.objectPath, upper), nullptr);
  EXPECT_EQ(plain_door_classes().size(), 10U);
  EXPECT_TRUE(is_plain_door_class(u"/game/interactiveobjects/doors/io_prison_door.io_prison_door_c"));
  EXPECT_FALSE(is_plain_door_class(u"/game/interactiveobjects/doors/io_prison_door.io_prison_door_"));
  EXPECT_EQ(kOldCampGatePath.size(), 78U);
  std::size_t doors_also_plain = 0;
  for (const MechanismRegistryEntry& e : mechanism_registry()) doors_also_plain += is_plain_door_class(e.classPath);
  EXPECT_EQ(doors_also_plain, 1U);

  configure();
  tick();
  // This path has capitals, while the list entry checked above is all lower case; the door must
  // still be accepted, unlike in the raw string lookup.
  UClass* prison = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Doors/IO_Prison_Door", u"IO_Prison_Door_C",
                                              host_->door_actor);
  WorldHost::Door d = host_->spawn_door(game_->world, u"Cell", prison);
  EXPECT_TRUE(is_apply_probe_door(*policy_, d.actor));
  EXPECT_FALSE(is_apply_probe_door(*policy_, host_->spawn_door(game_->world, u"Plain").actor));
  EXPECT_TRUE(policy_->is_mechanism_class(d.actor));
}

TEST_F(MechanismReadersTest, ResetToClosedWritesAllOrNothing) {
  WorldHost::Door d = host_->spawn_door(game_->world, u"Door");
  ASSERT_TRUE(is_bound_interact_item(d.item, d.actor, d.component));
  EXPECT_TRUE(reset_door_to_closed(d.anim, d.item, d.component, d.actor));
  EXPECT_EQ(get_int(d.anim, u"m_State"), 0);
  EXPECT_EQ(get_int(d.anim, u"m_CurrentState"), -100);
  EXPECT_EQ(get_int(d.anim, u"m_ForceState"), -1);
  EXPECT_EQ(tag(d.item), u"Action.Door");
  EXPECT_TRUE(*read_bool_flag(d.component, u"m_CanBeUsed"));

  // This class lacks m_CurrentState but has the other two properties. A reset that wrote as it
  // went could change m_State from 5 to 0 before noticing the gap.
  UClass* partial = ClassBuilder(u"/Script/Kvo", u"PartialAnim", UObject::StaticClass())
                        .prop<FIntProperty>(u"m_State")
                        .prop<FIntProperty>(u"m_ForceState");
  UObject* anim = StandIn::NewObject(partial, d.actor, u"Partial");
  *anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 5;
  // The successful reset left "Action.Door" here, so the tag is moved away from it to make a stray
  // write visible.
  WorldHost::set_tag(d.item, u"m_DefaultInteraction", u"Action.Close.Door");
  EXPECT_FALSE(reset_door_to_closed(anim, d.item, d.component, d.actor));
  EXPECT_EQ(get_int(anim, u"m_State"), 5);
  EXPECT_EQ(tag(d.item), u"Action.Close.Door");

  WorldHost::Door other = host_->spawn_door(game_->world, u"Other");
  EXPECT_FALSE(set_door_interaction(other.item, d.component, d.actor, 0));  // not the component's item
  EXPECT_TRUE(set_door_interaction(d.item, d.component, d.actor, 1));
  EXPECT_EQ(tag(d.item), u"Action.Close.Door");
  // Only 0 and 1 have a tag to write; 2 stands for Other, which can be read but not set.
  EXPECT_FALSE(set_door_interaction(d.item, d.component, d.actor, 2));
}

TEST_F(MechanismReadersTest, RootLocationOnlyWhenUnattachedAndFinite) {
  FHitResult hit;
  ASSERT_TRUE(player_.pawn->K2_SetActorLocation(FVector(1, 2, 3), false, hit, true));
  const auto loc = read_unattached_root_location(player_.pawn);
  ASSERT_TRUE(loc.has_value());
  EXPECT_EQ((*loc)[0], 1.0);
  EXPECT_EQ((*loc)[2], 3.0);
  // A bare actor has no root component, so there is no location to return and the optional stays
  // empty.
  EXPECT_FALSE(read_unattached_root_location(spawn(engine_class(u"Actor"), u"NoRoot")).has_value());
}

}  // namespace
}  // namespace Brask::Testing
