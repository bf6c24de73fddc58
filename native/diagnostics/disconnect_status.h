// The file the launcher reads after a terminal disconnect, written to a
// temporary name and moved over the target so a reader sees all or nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ue4ss/core_types.h"

namespace Brask {

// The word for a terminal reason code (3 to 6), or nullptr.
const char* disconnect_reason_word(std::int32_t reason);
std::string compose_disconnect_status(const char* reason_word, std::string_view message, std::string_view server_id,
                                      std::uint32_t game_pid);
// True when the target holds the new document. Message and server id are UTF-8.
bool write_disconnect_status_file(RC::StringViewType target, std::int32_t reason, std::string_view message,
                                  std::string_view server_id);

}  // namespace Brask
