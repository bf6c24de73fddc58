// Tokens and keyword classes of material slot and material names.
#include <locale.h>
#include <wctype.h>

#include <string>
#include <string_view>
#include <vector>

#include "native/engine/object_validity.h"
#include "native/identity/customization.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// A fixed C.UTF-8 locale, so the process locale never changes what a name means.
locale_t classification_locale() {
  // The locale is built once, on the first call; a function-local static is initialized safely
  // even when several threads arrive together. It is never freed, so the handle stays valid for
  // the life of the process.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // If this second attempt fails too, the handle is null, and token_unit must test for that
    // before using it.
    return l != static_cast<locale_t>(nullptr) ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

bool is_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The unit lower-cased when it belongs to a token, else 0.
char16_t token_unit(char16_t c) {
  // ASCII is decided without the locale, so the keywords, which are all ASCII, still match when no
  // locale could be created.
  if (c < 128) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return c;
    return 0;
  }
  // Each UTF-16 unit is judged alone, so both halves of a surrogate pair act as separators and a
  // letter outside the BMP splits a name.
  if (is_surrogate(c)) return 0;
  const locale_t l = classification_locale();
  if (l == static_cast<locale_t>(nullptr)) return 0;
  if (iswalnum_l(static_cast<wint_t>(c), l) == 0) return 0;
  const wint_t lower = towlower_l(static_cast<wint_t>(c), l);
  // A lower case outside the unit's plane or in the surrogates keeps the unit.
  if (lower == 0 || lower > 0xFFFF || is_surrogate(static_cast<char16_t>(lower))) return c;
  return static_cast<char16_t>(lower);
}

// With exact set, the whole token must equal the word; otherwise the token only has to begin with
// it. Words must be lower case, because tokens are lower-cased before the comparison. The
// head_or_face flag marks the words that can make a slot split valid.
struct Keyword {
  std::u16string_view word;
  bool exact;
  bool head_or_face;
};

// Words that set head_region in classify_name. Matching is by prefix, so "eyelash" is caught by
// "eye".
constexpr Keyword kListA[] = {
    {u"head", false, true},     {u"face", false, true},      {u"eye", false, false},   {u"hair", false, false},
    {u"beard", false, false},   {u"moustache", false, false}, {u"mustache", false, false}, {u"teeth", false, false},
    {u"tooth", false, false},   {u"tongue", false, false},   {u"tounge", false, false}, {u"mouth", false, false},
    {u"brow", false, false},    {u"lash", false, false},
};

// Holds all of kListA plus finer parts such as iris, scalp, ear and ponytail. Only
// classify_head_region_slots uses it, so a word added here does not change classify_name.
constexpr Keyword kListB[] = {
    {u"head", false, true},      {u"face", false, true},     {u"eye", false, false},     {u"iris", false, false},
    {u"pupil", false, false},    {u"cornea", false, false},  {u"sclera", false, false},  {u"hair", false, false},
    {u"scalp", false, false},    {u"beard", false, false},   {u"moustache", false, false}, {u"mustache", false, false},
    {u"teeth", false, false},    {u"tooth", false, false},   {u"tongue", false, false},  {u"tounge", false, false},
    {u"mouth", false, false},    {u"brow", false, false},    {u"lash", false, false},    {u"ear", false, false},
    {u"bun", false, false},      {u"ponytail", false, false}, {u"braid", false, false},  {u"dread", false, false},
    {u"mohawk", false, false},
};

// Words that set covering. Short words are exact where a prefix would catch too much: "arm" must
// not take "army", while "armor" as a prefix still takes "armored". "headgear" and "headwear" also
// begin with "head" from kListA, so they give a conflict.
constexpr Keyword kListC[] = {
    {u"body", true, false},     {u"torso", false, false},   {u"chest", false, false},    {u"armor", false, false},
    {u"armour", false, false},  {u"robe", false, false},    {u"cloth", false, false},    {u"outfit", false, false},
    {u"tabard", false, false},  {u"cape", false, false},    {u"skirt", false, false},    {u"pants", false, false},
    {u"trouser", false, false}, {u"sleeve", false, false},  {u"shoulder", false, false}, {u"pauldron", false, false},
    {u"pelvis", false, false},  {u"hip", false, false},     {u"belt", false, false},     {u"strap", false, false},
    {u"arm", true, false},      {u"hand", false, false},    {u"glove", false, false},    {u"leg", true, false},
    {u"foot", false, false},    {u"feet", false, false},    {u"boot", false, false},     {u"helmet", false, false},
    {u"helm", true, false},     {u"hood", false, false},    {u"headgear", false, false}, {u"headwear", false, false},
    {u"hat", true, false},      {u"crown", false, false},   {u"circlet", false, false},  {u"mask", true, false},
};

bool matches(const Keyword& k, std::u16string_view token) {
  // substr clamps to the token's length, so a token shorter than the word compares unequal and
  // does not throw.
  return k.exact ? token == k.word : token.substr(0, k.word.size()) == k.word && token.size() >= k.word.size();
}

// The array length is deduced from the argument. The returned pointer refers to a constant table
// and stays valid; null means no match.
template <std::size_t N>
const Keyword* first_match(const Keyword (&list)[N], std::u16string_view token) {
  for (const Keyword& k : list) {
    if (matches(k, token)) return &k;
  }
  return nullptr;
}

// Accepts one of five whole words or a run of digits. A mixed token such as "mat2" is not generic,
// because its letters fail the digit test.
bool is_generic_token(std::u16string_view token) {
  if (token == u"material" || token == u"mat" || token == u"mi" || token == u"slot" || token == u"default") return true;
  for (const char16_t c : token) {
    if (c < u'0' || c > u'9') return false;
  }
  return !token.empty();
}

}  // namespace

std::vector<std::u16string> tokenize_name(std::u16string_view text) {
  std::vector<std::u16string> tokens;
  std::u16string current;
  for (const char16_t c : text) {
    const char16_t unit = token_unit(c);
    if (unit != 0) {
      current.push_back(unit);
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next token is
      // collected.
      current.clear();
    }
  }
  // The last token has no separator after it and would be lost without this push.
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

NameClass classify_name(std::u16string_view text) {
  NameClass result;
  for (const std::u16string& token : tokenize_name(text)) {
    if (const Keyword* a = first_match(kListA, token)) {
      result.head_region = 1;
      if (a->head_or_face) result.head_or_face = 1;
    }
    // Tested for every token, whether or not kListA matched, so one token or two different ones
    // can set both flags: "Head_Armor" gives head_region, covering and so conflict.
    if (first_match(kListC, token) != nullptr) result.covering = 1;
  }
  result.conflict = (result.head_region != 0 && result.covering != 0) ? 1 : 0;
  return result;
}

// A name without tokens, empty or made of separators only, counts as generic. classify_head_slots
// relies on this to reach the material name.
bool is_generic_slot_name(std::u16string_view text) {
  for (const std::u16string& token : tokenize_name(text)) {
    if (!is_generic_token(token)) return false;
  }
  return true;
}

// Keeps what follows the last separator, so a folder or class name cannot supply keywords:
// "/Game/Head/M_Cloth.M_Cloth" becomes "M_Cloth".
std::u16string material_short_name(std::u16string_view full_name) {
  const std::size_t cut = full_name.find_last_of(u"/\\ .:");
  return std::u16string(cut == std::u16string_view::npos ? full_name : full_name.substr(cut + 1));
}

HeadSlotClassification classify_head_slots(RC::Unreal::UObject* component) {
  HeadSlotClassification result;
  if (!is_live_object(component)) return result;
  const std::optional<std::int32_t> count = get_component_material_count(component);
  // The upper limit bounds both the loop and the index later passed to head_slots.set.
  if (!count || *count < 1 || *count > kMaxMaterialSlots) return result;
  const std::optional<std::vector<std::u16string>> names = get_component_material_slot_names(component);
  for (std::int32_t i = 0; i < *count; ++i) {
    // A missing or short name list yields an empty name here, not a failure, so the slot is judged
    // by its material instead.
    const std::u16string name =
        names && static_cast<std::size_t>(i) < names->size() ? (*names)[static_cast<std::size_t>(i)] : u"";
    NameClass cls = classify_name(name);
    // The material is consulted only when the slot name says nothing. "Skin_0" has no keyword but
    // is not generic, so that slot stays unclassified.
    if (cls.head_region == 0 && cls.covering == 0 && is_generic_slot_name(name)) {
      UObject* material = get_component_material_object(component, i);
      if (is_live_object(material)) {
        cls = classify_name(material_short_name(material->GetFullName()));
        // Counted before the conflict test, so a material named "HeadGear" adds to both
        // material_name_matches and conflicts.
        if (cls.head_region != 0) ++result.material_name_matches;
      }
    }
    if (cls.conflict != 0) {
      // A conflicting slot is left out of head_slots and cannot set head_or_face_seen.
      ++result.conflicts;
    } else if (cls.head_region != 0) {
      result.head_slots.set(static_cast<std::size_t>(i));
      ++result.head_slot_count;
      if (cls.head_or_face != 0) result.head_or_face_seen = 1;
    }
  }
  result.slot_count = *count;
  // A split needs a head or face slot and at least one slot outside the head set. Slots "Head",
  // "Hair", "Body" give 2 of 3 and are valid; "Hair", "Body" fail for want of a head or face, and
  // "Head" alone leaves nothing over.
  result.valid_split =
      (result.head_or_face_seen != 0 && result.head_slot_count >= 1 && result.head_slot_count < result.slot_count)
          ? 1
          : 0;
  return result;
}

// Works from slot names alone and never looks at materials, unlike classify_head_slots, and uses
// the wider kListB.
HeadRegionSlots classify_head_region_slots(RC::Unreal::UObject* component) {
  HeadRegionSlots result;
  if (!is_live_object(component)) return result;
  const std::optional<std::int32_t> count = get_component_material_count(component);
  if (!count || *count < 1 || *count > kMaxMaterialSlots) return result;
  const std::optional<std::vector<std::u16string>> names = get_component_material_slot_names(component);
  // Every slot must have a name; with a shorter list the function returns before slot_count is
  // set.
  if (!names || names->size() < static_cast<std::size_t>(*count)) return result;
  result.slot_count = static_cast<std::uint32_t>(*count);
  for (std::int32_t i = 0; i < *count; ++i) {
    const std::u16string& name = (*names)[static_cast<std::size_t>(i)];
    const NameClass cls = classify_name(name);
    // Covering words win over head words, so "Hair_Hood" is skipped.
    if (cls.covering != 0 || cls.conflict != 0) continue;
    bool head = false;
    bool face = false;
    // All tokens are read even after a match, since a later one may still set face, as in
    // "Hair_Face".
    for (const std::u16string& token : tokenize_name(name)) {
      if (const Keyword* b = first_match(kListB, token)) {
        head = true;
        if (b->head_or_face) face = true;
      }
    }
    if (!head) continue;
    result.head_slots.set(static_cast<std::size_t>(i));
    ++result.head_slot_count;
    if (face) result.head_or_face_seen = 1;
  }
  result.valid_split = (result.head_or_face_seen != 0 && result.head_slot_count >= 1 &&
                        result.head_slot_count < result.slot_count)
                           ? 1
                           : 0;
  return result;
}

}  // namespace Brask
