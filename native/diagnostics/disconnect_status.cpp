/*
 * Turns a terminal disconnect code into a small JSON document and puts it on disk in one step. The
 * reason is mapped to a word first, and an unmapped code ends the call before the disk is touched.
 * The text then goes to a temporary file, which replaces the target only once it is written and
 * flushed.
 */
#include "native/diagnostics/disconnect_status.h"

#include <filesystem>
#include <system_error>

#include "native/engine/host_file_path.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"

namespace Brask {

const char* disconnect_reason_word(std::int32_t reason) {
  switch (reason) {
    case 3: return "banned";
    case 4: return "kicked";
    case 5: return "server_full";
    case 6: return "invalid_password";
    default: return nullptr;
  }
}

std::string compose_disconnect_status(const char* reason_word, std::string_view message, std::string_view server_id,
                                      std::uint32_t game_pid) {
  std::string out = "{\n";
  out += "  \"schema\": \"brask-disconnect-status\",\n";
  out += "  \"version\": 1,\n";
  out += "  \"reason\": \"" + json_escape(reason_word) + "\",\n";
  out += "  \"message\": \"" + json_escape(message) + "\",\n";
  out += "  \"serverId\": \"" + json_escape(server_id) + "\",\n";
  out += "  \"gamePid\": " + std::to_string(game_pid) + "\n";
  out += "}\n";
  return out;
}

bool write_disconnect_status_file(RC::StringViewType target, std::int32_t reason, std::string_view message,
                                  std::string_view server_id) {
  const char* word = disconnect_reason_word(reason);
  if (word == nullptr) return false;
  const std::uint32_t pid = Platform::current_process_id();
  RC::StringType temp_name(target);
  // The process id keeps two running games from sharing a temporary file: for pid 4120, "a.json"
  // is written as "a.json.tmp.4120".
  const std::string suffix = ".tmp." + std::to_string(pid);
  temp_name.append(suffix.begin(), suffix.end());
  const auto target_path = host_file_path(target);
  const auto temp_path = host_file_path(temp_name);
  if (!target_path || !temp_path) return false;
  std::error_code error;
  // A folder that already exists is not an error here.
  std::filesystem::create_directories(target_path->parent_path(), error);
  if (error) return false;

  const std::string document = compose_disconnect_status(word, message, server_id, pid);
  {
    // This scope ends before the move because the handle does not share delete access, and Windows
    // refuses to rename or delete a file held open that way.
    Platform::OpenOptions options;
    options.access = Platform::FileAccess::kWrite;
    options.share = Platform::kShareRead | Platform::kShareWrite;
    options.disposition = Platform::FileDisposition::kCreateAlways;
    auto file = Platform::open_file(*temp_path, options);
    if (!file) return false;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size());
    if (file.value.write_all(bytes) != Platform::kErrorSuccess || file.value.flush() != Platform::kErrorSuccess) {
      // Closed by hand because the removal comes before the scope's end.
      file.value.close();
      (void)Platform::remove_file(*temp_path);
      return false;
    }
  }
  // Both names share a folder, so this is a rename; if it fails, the temporary file is removed.
  if (Platform::move_file(*temp_path, *target_path, Platform::kMoveReplaceExisting | Platform::kMoveWriteThrough) !=
      Platform::kErrorSuccess) {
    (void)Platform::remove_file(*temp_path);
    return false;
  }
  return true;
}

}  // namespace Brask
