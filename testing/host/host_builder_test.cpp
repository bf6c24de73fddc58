#include "testing/host/host_builder.h"

#include <gtest/gtest.h>

namespace Brask::Testing {
namespace {

class HostBuilder : public ::testing::Test {
 protected:
  void SetUp() override { StandIn::Reset(); }
  void TearDown() override { StandIn::Reset(); }
};

TEST_F(HostBuilder, DeclaresAClassWithAFunctionAndABitField) {
  UClass* carry = ClassBuilder(u"/Script/Kvo", u"CarryComponent", UActorComponent::StaticClass())
                      .bool_bit(u"bIsCarrying", 0x90, 0x08)
                      .function(u"IsCarrying", FunctionSpec().ret_bool(), [](Call& c) {
                        // Reading through the property applies the declared mask 0x08; reading the
                        // byte itself would mix in its neighbour bits.
                        auto* flag = CastField<FBoolProperty>(c.context()->GetPropertyByNameInChain(u"bIsCarrying"));
                        c.set_bool(u"ReturnValue", flag->GetPropertyValueInContainer(c.context()));
                      });
  UObject* comp = StandIn::NewObject(carry, StandIn::GetPackage(u"/Game/T"));
  comp->Bytes()[0x90] = 0xF7;  // every other bit of the byte set
  UFunction* f = comp->GetFunctionByNameInChain(u"IsCarrying");
  // The function has no parameters, so the one-byte bool result is the whole block.
  uint8 block = 0;
  comp->ProcessEvent(f, &block);
  // 0xF7 & 0x08 is 0, so the result is false although the byte is not zero; the byte 0x08 alone
  // must then give true.
  EXPECT_EQ(block, 0);
  comp->Bytes()[0x90] = 0x08;
  comp->ProcessEvent(f, &block);
  EXPECT_EQ(block, 1);
  EXPECT_EQ(comp->GetFullName(), u"CarryComponent /Game/T.CarryComponent_0");
}

TEST_F(HostBuilder, CannedPlayerIsWiredTogether) {
  CannedGame game;
  auto p = game.spawn_player(FVector(10, 0, 0));
  EXPECT_EQ(*p.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"Controller"), p.controller);
  EXPECT_EQ(*p.local_player->GetValuePtrByPropertyNameInChain<UObject*>(u"PlayerController"), p.controller);
  EXPECT_EQ(p.pawn->K2_GetActorLocation().GetX(), 10.0);

  UFunction* get_anim = p.mesh->GetFunctionByNameInChain(u"GetAnimInstance");
  UObject* anim = nullptr;
  // The returned pointer is the only thing in the block, so the variable's own address serves as
  // the block.
  p.mesh->ProcessEvent(get_anim, &anim);
  EXPECT_EQ(anim, p.anim_instance);

  UObject* montage = game.make_montage(u"/Game/Anim/AM_Roll.AM_Roll");
  UFunction* play = anim->GetFunctionByNameInChain(u"Montage_Play");
  // The size comes from the function because the block also holds the return value; zero filling
  // leaves the parameters the test does not set at zero.
  std::vector<uint8> block(play->GetParmsSize(), 0);
  std::memcpy(block.data(), &montage, 8);
  anim->ProcessEvent(play, block.data());
  float length;
  // The result lies behind the parameters, so its offset is asked of the property and not assumed.
  std::memcpy(&length, block.data() + play->GetPropertyByName(u"ReturnValue")->GetOffset_Internal(), 4);
  EXPECT_FLOAT_EQ(length, 1.5f);

  UObject* widget = game.make_widget(u"HUD");
  UFunction* in_viewport = widget->GetFunctionByNameInChain(u"IsInViewport");
  uint8 r = 0;
  widget->ProcessEvent(in_viewport, &r);
  EXPECT_EQ(r, 1);
  widget->ProcessEvent(widget->GetFunctionByNameInChain(u"RemoveFromParent"), nullptr);
  // r still holds 1 from the first query, so reading 0 proves that this call wrote its result.
  widget->ProcessEvent(in_viewport, &r);
  EXPECT_EQ(r, 0);
}

TEST_F(HostBuilder, GameViewportClientHasTheEngineLayout) {
  UObject* client = make_game_viewport_client();
  UEngine* engine = StandIn::GetEngine();
  EXPECT_EQ(*engine->GetValuePtrByPropertyNameInChain<UObject*>(u"GameViewport"), client);
  EXPECT_GE(client->GetClass()->GetPropertiesSize(), 944);
  for (int i = 937; i <= 941; ++i) EXPECT_EQ(client->Bytes()[i], 0) << i;
  client->Bytes()[937] = 1;  // the ignore-input byte is the object's own
  EXPECT_NE(client->GetFullName().find(u"GameViewportClient"), std::u16string::npos);
  EXPECT_EQ(client->GetOuter(), engine);
  UObject* next = make_game_viewport_client();
  EXPECT_NE(next, client);
  EXPECT_EQ(*engine->GetValuePtrByPropertyNameInChain<UObject*>(u"GameViewport"), next);
  StandIn::MarkAsGarbage(client);
  // Collecting the replaced client must not disturb the engine's slot, which already names the
  // second one.
  StandIn::CollectGarbage();
  EXPECT_EQ(*engine->GetValuePtrByPropertyNameInChain<UObject*>(u"GameViewport"), next);
}

TEST_F(HostBuilder, CallRecorderRecordsAndInjects) {
  int runs = 0;
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Svc").function(u"Ping", [&](Call&) { ++runs; });
  CallRecorder rec;
  rec.watch_all(cls);
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"));
  UFunction* ping = o->GetFunctionByNameInChain(u"Ping");
  o->ProcessEvent(ping, nullptr);
  rec.inject(u"Ping", CallRecorder::Failure::Throw);
  EXPECT_THROW(o->ProcessEvent(ping, nullptr), std::runtime_error);
  EXPECT_EQ(runs, 1);  // the injected failure replaces the body
  // Both calls are recorded, the throwing one too, hence two records against one run. The
  // assertion stops the test before records()[0] is read from an empty list.
  ASSERT_EQ(rec.records().size(), 2u);
  EXPECT_EQ(rec.records()[0].context, o);
  EXPECT_EQ(rec.count(u"Ping"), 2);
}

TEST_F(HostBuilder, CallRejectsParametersThatDoNotFit) {
  // The parameter is one byte and the body asks for four, so get must throw before it reads past
  // `block`, and the exception must reach the caller through ProcessEvent.
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Narrow")
                    .function(u"Set", FunctionSpec().param<FByteProperty>(u"Value"), [](Call& c) { c.get<int32>(u"Value"); });
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"));
  uint8 block = 0;
  EXPECT_THROW(o->ProcessEvent(o->GetFunctionByNameInChain(u"Set"), &block), std::invalid_argument);
}

}  // namespace
}  // namespace Brask::Testing
