// Generic invocation wrappers: one host function of a fixed argument shape,
// named by the caller together with its parameter names. Guarded wrappers
// build a block of the function's exact size; fixed-block wrappers pass a
// small block of fixed layout; logged wrappers write the debug log. Every one
// refuses a function whose parameter block does not fit what it passes.
#pragma once

#include <cstdint>

#include "native/engine/object_validity.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

using RC::Unreal::UClass;

bool invoke_with_byte_arg(UObject* target, const char16_t* function, const char16_t* param, std::uint8_t value);
bool invoke_with_two_bytes(UObject* target, const char16_t* function, const char16_t* param1, std::uint8_t value1,
                           const char16_t* param2, std::uint8_t value2);
bool invoke_with_two_bools(UObject* target, const char16_t* function, const char16_t* param1, bool value1,
                           const char16_t* param2, bool value2);
UObject* invoke_with_int32_arg(UObject* target, const char16_t* function, const char16_t* param, std::int32_t value);
UObject* invoke_with_object_arg(UObject* target, const char16_t* function, const char16_t* param, UObject* value);
UObject* invoke_object_return(UObject* target, const char16_t* function);
bool invoke_with_class_arg(UObject* target, const char16_t* function, const char16_t* param, UObject* cls);
bool invoke_with_class_and_count_args(UObject* target, const char16_t* function, const char16_t* class_param,
                                      UObject* cls, const char16_t* count_param, std::int32_t count);
bool invoke_class_arg_int_return(UObject* target, const char16_t* function, const char16_t* param, UObject* cls,
                                 std::int32_t& out);
bool invoke_object_arg_bool_return(UObject* target, const char16_t* function, const char16_t* param, UObject* cls,
                                   bool& out);
bool invoke_bool_return(UObject* target, const char16_t* function, bool& out);
bool invoke_with_text_arg(UObject* target, const char16_t* function, const char16_t* param, StringViewType text);
bool invoke_no_param_function(UObject* target, const char16_t* function);
bool invoke_no_param_function_checked(UObject* target, const char16_t* function);

// Fixed blocks: 8 bytes with the byte at 0; 8 zero bytes with the pointer
// read from 0; 32 bytes with the vector at 0, the float at 24, the value at 28.
bool invoke_with_leading_byte(UObject* target, const char16_t* function, std::uint8_t value);
UObject* invoke_pointer_return(UObject* target, const char16_t* function);
bool invoke_with_vector_float_int(UObject* target, const char16_t* function, const RC::Unreal::FVector& vector,
                                  float value, std::int32_t number);

// Logged: the label names the call in the debug log.
bool invoke_zero_arg_logged(UObject* target, const char16_t* function, StringViewType label);
bool invoke_bool_arg_logged(UObject* target, const char16_t* function, bool value, StringViewType label);
bool invoke_byte_arg_logged(UObject* target, const char16_t* function, std::uint8_t value, StringViewType label);
bool invoke_float_arg_logged(UObject* target, const char16_t* function, float value, StringViewType label);
bool invoke_int_arg_logged(UObject* target, const char16_t* function, std::int32_t value, StringViewType label);
bool invoke_object_arg_logged(UObject* target, const char16_t* function, UObject* value, StringViewType label);
UObject* invoke_object_return_logged(UObject* target, const char16_t* function, StringViewType label);

}  // namespace Brask
