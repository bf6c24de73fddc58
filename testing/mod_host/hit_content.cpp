#include "testing/mod_host/hit_content.h"

#include <cmath>
#include <cstring>

#include "native/avatars/animation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "platform/ue4ss/stand_in.h"

namespace Brask::Testing {

namespace {

// Long enough to be seen for many frames of player 2's trace.
constexpr float kReactionSeconds = 1.6F;

std::string narrow(const std::u16string& text) {
  std::string out;
  // One output character per UTF-16 unit; spaces become '?' too, so a text cannot split its field
  // in a report line.
  for (char16_t c : text) out += c > 32 && c < 127 ? char(c) : '?';
  return out.empty() ? "-" : out;
}

std::string fixed1(double v) {
  if (!std::isfinite(v)) return "nan";
  // Rounds to tenths before splitting, so a carry reaches the whole part: 99.96 gives 1000, then
  // "100.0".
  return std::to_string(std::lround(v * 10) / 10) + "." + std::to_string(std::labs(std::lround(v * 10) % 10));
}

// The object only while its handle (slot + 1, serial) still names it.
bool still_live(std::uint64_t handle, const UObject* object) {
  // The low half is slot + 1, so 0 means no object and 1 means index 0; the high half is the
  // serial, which tells a reused slot from the old one. The pointer is only compared, so a stale
  // one may be passed.
  const auto slot = std::uint32_t(handle);
  const FUObjectItem* item = slot != 0 ? FUObjectArray::IndexToObject(std::int32_t(slot - 1)) : nullptr;
  return item != nullptr && item->IsValid() && item->GetSerialNumber() == std::int32_t(handle >> 32) &&
         item->Object == object;
}

}  // namespace

HitContent::HitContent(CannedGame& game, AnimHost& anim) {
  RemotePresentationOptions options;
  options.keep_declared = true;
  remote_ = RemotePresentationHost::add(game, options);
  std::vector<std::u16string> montages;
  for (std::uint8_t i = 0; i < 24; ++i) montages.push_back(directional_hit_react_path(i));
  for (std::uint8_t i = 0; i < 12; ++i) montages.push_back(knockback_path(i));
  for (std::uint8_t d = 0; d < 4; ++d) montages.push_back(knockdown_entry_path(d));
  anim.add_montages(montages, kReactionSeconds);

  // The native holds its own share of the counter, so it stays valid even if the class outlives
  // this object.
  std::shared_ptr<int> hits = blood_hits_;
  blood_class_ = ClassBuilder(u"/Script/Kvo", u"DravikBloodComponent", engine_class(u"ActorComponent"))
                     .function(u"RegisterHit",
                               FunctionSpec()
                                   .struct_param(u"Location", engine_struct(u"Vector"))
                                   .param<FFloatProperty>(u"Size")
                                   .param<FFloatProperty>(u"Severity"),
                               [hits](Call&) { ++*hits; });
  // Gameplay attribute data: base value at 8, current value at 12.
  UScriptStruct* attribute = UObjectGlobals::FindObject<UScriptStruct>(
      nullptr, nullptr, u"/Script/GameplayAbilities.GameplayAttributeData");
  // An attribute struct that another host declared is reused; the fallback's 16 bytes just hold
  // the current value, a float at 12.
  if (attribute == nullptr) attribute = StandIn::DeclareStruct(u"/Script/GameplayAbilities", u"GameplayAttributeData", 16);
  health_set_ = ClassBuilder(u"/Script/Kvo", u"AttributeSet_Health", UObject::StaticClass())
                    .struct_prop(u"Health", attribute)
                    .struct_prop(u"MaxHealth", attribute);
}

void HitContent::extend(UClass* character, UClass* ability_system) {
  UClass* blood = blood_class_;
  ClassBuilder(character)
      .object(u"BloodComponent", blood)
      .function(u"GetDravikBloodComponent", FunctionSpec().ret_object(blood),
                [](Call& c) { c.ret(*c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"BloodComponent")); });
  // An array of plain object pointers, which dress looks up by this name and fills.
  ClassBuilder(ability_system)
      .array(u"SpawnedAttributes", StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", UObject::StaticClass()));
}

void HitContent::dress(AActor* pawn) {
  *pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"BloodComponent") =
      StandIn::NewObject(blood_class_, pawn, u"DravikBlood");
  // The blood component is already set here, so a pawn without an ability system still gets that
  // but no health set.
  UObject* asc = *pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"m_AbilitySystem");
  if (asc == nullptr) return;
  health_ = StandIn::NewObject(health_set_, asc, u"AttributeSet_Health");
  for (const char16_t* name : {u"Health", u"MaxHealth"}) {
    auto* at = static_cast<uint8*>(health_->GetValuePtrByPropertyNameInChain(name));
    const float full = 100;
    // Written by raw offset, so the attribute struct must keep base at 8 and current at 12.
    std::memcpy(at + 8, &full, 4);
    std::memcpy(at + 12, &full, 4);
  }
  auto* array = CastField<FArrayProperty>(asc->GetPropertyByNameInChain(u"SpawnedAttributes"));
  auto* data = static_cast<FScriptArray*>(array->ContainerPtrToValuePtr(asc));
  const int32 i = array->AddValue(data);
  // The data pointer is read after AddValue, since growing the array may move its storage.
  static_cast<UObject**>(data->GetData())[i] = health_;
}

std::vector<std::string> HitContent::take_changed_lines(const KvoNativeMod& mod) {
  std::vector<std::string> out;
  const CombatResultRecord& rec = mod.net.combat_results;
  // Stays -1 and prints as "-1.0" until dress has made a health set.
  float health = -1;
  if (health_ != nullptr)
    std::memcpy(&health, static_cast<uint8*>(health_->GetValuePtrByPropertyNameInChain(u"Health")) + 12, 4);
  const std::string local = "hits local blood=" + std::to_string(*blood_hits_) +
                            " reactions=" + std::to_string(rec.localHitVisualStarts) +
                            " healthTarget=" + fixed1(rec.authoritativeHealthTarget) + " health=" + fixed1(health) +
                            " result=" + mod.avatars.hit_visual_result;
  // The remembered line starts empty, so the first call returns both lines, the weapons one even
  // with no players.
  if (local != last_local_) out.push_back(local);
  last_local_ = local;
  std::string weapons = "weapons";
  for (const auto& [id, context] : mod.core.player_contexts) {
    const RemoteWeaponVisual& v = context->weapon_visual;
    // The socket stays "-" unless the component is live; that check comes first because the later
    // ones dereference the pointer.
    std::string socket = "-";
    if (v.component != nullptr && still_live(v.component_handle, v.component) &&
        v.component->GetPropertyByNameInChain(u"AttachSocketName") != nullptr)
      socket = narrow(RemotePresentationHost::socket_of(v.component));
    // The spawned name is the host's latest, not the player's own: with players 2 and 3, both
    // entries end in the same name.
    weapons += " " + std::to_string(id) + "=" + narrow(v.status.str()) + ":" + socket + ":" +
               (remote_->spawn_names.empty() ? std::string("-") : narrow(remote_->spawn_names.back()));
  }
  if (weapons != last_weapons_) out.push_back(weapons);
  last_weapons_ = weapons;
  return out;
}

}  // namespace Brask::Testing
