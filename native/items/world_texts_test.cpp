// The script 3D texts' components: creation on the pawn, placement, visibility, removal.
#include "native/engine/engine_calls.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/items/items_test_fixture.h"
#include "testing/host/consumables/consumables_host.h"

namespace Brask {
namespace {

using Arg = Net::EventArgument;
using RC::Unreal::FVector;
using RC::Unreal::UObject;

// Drives script texts from message to component: handle_server_lua_command takes an upsert or
// destroy, update_lua_world_texts acts on it, and the tests read the entry in script_texts and the
// component's own properties. The tests move the clock by hand, so a plain repeat pass needs a 50
// ms step first, while a command makes the next pass due by itself. SetUp has to create the text
// component class before a pass looks it up. A second fixture creates one whose Text is a float,
// to reach the failure path.
class WorldTextsTest : public Testing::ItemsTest {
 protected:
  void SetUp() override {
    ItemsTest::SetUp();
    text_class = Testing::make_text_render_component_class();
    c = local_character();
  }
  // Position and distance go in as metres and are compared in centimetres: x 5.0 becomes 500 and
  // distance_m 10 becomes 1000. The 2.0 is the text's scale, and the four integers at the end are
  // its colour.
  void upsert(const char* id, double distance_m, const char* text = "Hi", std::string owner = "rp") {
    Net::ResourceEventMessage m;
    m.flags = 1;
    m.resource_name = owner;
    m.event_name = "kvo:3dText:upsert:v1";
    m.arguments = {Arg{std::string(id)}, Arg{std::string(text)}, Arg{5.0},  Arg{0.0},
                   Arg{0.0},            Arg{distance_m},        Arg{2.0},  Arg{std::int64_t{1}},
                   Arg{std::int64_t{2}}, Arg{std::int64_t{3}},   Arg{std::int64_t{4}}};
    mod->handle_server_lua_command(m);
  }
  // Returns the stored pointer without a liveness check, and null both for an unknown id and for
  // an entry that has no component. Tests that care about the difference look at script_texts or
  // call is_live_object.
  UObject* component(std::uint64_t id) {
    auto it = mod->items.script_texts.find(id);
    return it == mod->items.script_texts.end() ? nullptr : it->second.component;
  }
  static std::u16string text_of(UObject* o) {
    return RC::Unreal::FText::ToStringRaw(o->GetValuePtrByPropertyNameInChain<std::uint8_t>(u"Text"));
  }
  RC::Unreal::UClass* text_class = nullptr;
  Testing::CharacterStateHost::Character c{};
};

TEST_F(WorldTextsTest, ATextIsMadeOnThePawnAtItsPlaceAndHiddenOutOfReach) {
  upsert("1", 10);   // 1000 cm: the pawn at the origin is 500 cm away
  upsert("2", 1);    // 100 cm: out of reach
  upsert("3", 5);    // 500 cm: exactly at its distance, still shown
  mod->update_lua_world_texts();
  UObject* near = component(1);
  UObject* far = component(2);
  ASSERT_NE(near, nullptr);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(static_cast<RC::Unreal::UActorComponent*>(near)->GetOwner(), c.actor);
  EXPECT_EQ(text_of(near), u"Hi");
  // The size is 30 times the scale, so the 2.0 sent by upsert gives 60.
  EXPECT_FLOAT_EQ(*near->GetValuePtrByPropertyNameInChain<float>(u"WorldSize"), 60);
  EXPECT_TRUE(mod->items.script_texts.at(1).visible);
  EXPECT_FALSE(mod->items.script_texts.at(2).visible);
  EXPECT_NE(component(2), nullptr);  // hidden, kept
  // The squared distance is 250000 and so is the squared limit; this expectation fails if the
  // comparison becomes a strict one.
  EXPECT_TRUE(mod->items.script_texts.at(3).visible);
  EXPECT_EQ(read_bool_property(near, u"bVisible"), std::optional<std::uint8_t>(1));
  EXPECT_EQ(read_bool_property(far, u"bVisible"), std::optional<std::uint8_t>(0));
  EXPECT_EQ(read_bool_property(component(3), u"bVisible"), std::optional<std::uint8_t>(1));
  // Centred on its place both ways.
  EXPECT_EQ(read_byte_property(near, u"HorizontalAlignment"), std::optional<std::uint8_t>(1));
  EXPECT_EQ(read_byte_property(near, u"VerticalAlignment"), std::optional<std::uint8_t>(1));
}

TEST_F(WorldTextsTest, PassesComeEveryFiftyMillisecondsAndAChangeRebuilds) {
  upsert("1", 10);
  mod->update_lua_world_texts();
  UObject* first = component(1);
  // The clock stands still between the two passes, so this upsert itself has to make the second
  // one due.
  upsert("1", 10, "Changed");  // a change runs the next pass at once
  mod->update_lua_world_texts();
  UObject* second = component(1);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(is_live_object(first) && first == second);
  EXPECT_FALSE(is_live_object(first));  // the old text left the pawn
  EXPECT_EQ(text_of(second), u"Changed");
  // The rebuilt text shows again though it was shown before.
  EXPECT_EQ(read_bool_property(second, u"bVisible"), std::optional<std::uint8_t>(1));
  // The destroy waits for nothing; a pass within 50 ms of the last does nothing otherwise.
  mod->items.script_texts.at(1).rebuild = true;
  // Only 10 ms have gone by and the flag was set directly, not by a command, so the pass returns
  // before it looks at the entry.
  clock.advance_ms(10);
  mod->update_lua_world_texts();
  EXPECT_EQ(component(1), second);
  Net::ResourceEventMessage destroy;
  destroy.flags = 1;
  destroy.resource_name = "rp";
  destroy.event_name = "kvo:3dText:destroy:v1";
  destroy.arguments = {Arg{std::string("1")}};
  mod->handle_server_lua_command(destroy);
  // The clock has not moved since the skipped pass, so the entry can go now only because the
  // command made a pass due.
  mod->update_lua_world_texts();
  EXPECT_TRUE(mod->items.script_texts.empty());
  EXPECT_FALSE(is_live_object(second));
}

TEST_F(WorldTextsTest, ANewPawnGetsEveryTextAgainAndAResetRemovesThem) {
  upsert("1", 10);
  mod->update_lua_world_texts();
  mod->core.local_pawn = nullptr;
  // Exactly 50 ms is enough, since a pass is skipped only while the time is still below the stored
  // one.
  clock.advance_ms(50);
  mod->update_lua_world_texts();
  EXPECT_EQ(component(1), nullptr);
  EXPECT_TRUE(mod->items.script_texts.at(1).rebuild);
  auto next = local_character();
  // One 50 ms step also suffices for the new component: the first creation succeeded and left
  // next_create_ms at 0, so the 1000 ms wait after a failure does not apply.
  clock.advance_ms(50);
  mod->update_lua_world_texts();
  ASSERT_NE(component(1), nullptr);
  EXPECT_EQ(static_cast<RC::Unreal::UActorComponent*>(component(1))->GetOwner(), next.actor);
  mod->mark_script_texts_for_removal();
  // No clock step comes before this pass, so marking must make it due as well as flag the entries.
  mod->update_lua_world_texts();
  EXPECT_TRUE(mod->items.script_texts.empty());
}

// A component class whose Text cannot be written: each try's component goes again.
class UnwritableTextTest : public Testing::ItemsTest {
 protected:
  void SetUp() override {
    ItemsTest::SetUp();
    // Text is declared as a float property here, so set_text_property_by_name fails and creation
    // takes the branch that destroys the new component.
    text_class = Testing::ClassBuilder(u"/Script/Engine", u"TextRenderComponent", Testing::engine_class(u"PrimitiveComponent"))
                     .prop<RC::Unreal::FFloatProperty>(u"Text")
                     .get();
    c = local_character();
  }
  RC::Unreal::UClass* text_class = nullptr;
  Testing::CharacterStateHost::Character c{};
};

TEST_F(UnwritableTextTest, AComponentWhoseTextFailsIsDestroyed) {
  Net::ResourceEventMessage m;
  m.flags = 1;
  m.resource_name = "rp";
  m.event_name = "kvo:3dText:upsert:v1";
  m.arguments = {Arg{std::string("1")}, Arg{std::string("Hi")}, Arg{5.0},           Arg{0.0},
                 Arg{0.0},              Arg{10.0},              Arg{2.0},           Arg{std::int64_t{1}},
                 Arg{std::int64_t{2}},  Arg{std::int64_t{3}},   Arg{std::int64_t{4}}};
  mod->handle_server_lua_command(m);
  ASSERT_EQ(mod->items.script_texts.size(), 1U);
  mod->update_lua_world_texts();
  EXPECT_EQ(mod->items.script_texts.at(1).component, nullptr);
  // The flag stays set after the failure, so a later pass tries again once the 1000 ms wait is
  // over.
  EXPECT_TRUE(mod->items.script_texts.at(1).rebuild);
  // The entry's null pointer does not prove the removal, because a failed try never stores its
  // component there. The pawn is asked for its components instead, and the live ones are counted.
  const auto left = static_cast<RC::Unreal::AActor*>(c.actor)->K2_GetComponentsByClass(text_class);
  int live = 0;
  for (auto* component : left) live += is_live_object(component) ? 1 : 0;
  EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace Brask
