// Classes whose own class is not the plain class class: a generated class (an
// anim blueprint's, for one) is an instance of a class that adds members of its
// own after the engine's class fields, readable by reflection on the class object.
#pragma once

#include "platform/ue4ss/unreal.h"

namespace RC::Unreal::StandIn {

// Bytes a class object holds for its meta class's own members.
inline constexpr int32 kClassMemberBytes = 512;

// A class of classes ("/Script/Engine.AnimBlueprintGeneratedClass"): its
// properties are laid out after the engine's class fields.
UClass* DeclareMetaClass(StringViewType package, StringViewType name);
// A class that is an instance of `meta`, its members initialised; a meta class
// with more members than a class object holds is refused (std::logic_error).
UClass* DeclareClassOf(UClass* meta, StringViewType package, StringViewType name, UClass* super);

}  // namespace RC::Unreal::StandIn
