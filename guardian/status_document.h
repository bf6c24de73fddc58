// The authenticated status document: MAC over the compact form, pretty form on
// disk, committed by temp-then-move.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "guardian/options.h"

namespace Brask::Guardian {

using Json = nlohmann::ordered_json;

// Attempts to move the temporary file over the target before giving up.
inline constexpr int kCommitAttempts = 3;

using CommitPause = std::function<void(std::chrono::milliseconds)>;
void sleep_pause(std::chrono::milliseconds pause);

std::string compact_status_text(const Json& document);
void add_status_mac(Json& document, const StatusKey& key);
bool write_status_document(const std::u16string& status_path, Json document, const StatusKey& key,
                           std::string& error, const CommitPause& pause = sleep_pause);
bool commit_status_file(const std::u16string& target, const std::string& bytes, std::string& error,
                        const CommitPause& pause = sleep_pause);

// The members every status document opens with, in their order.
Json status_document_head(const std::string& state, const std::string& detail, const char* monitor_mode,
                          std::uint32_t pid, const std::string& session);

// The minimal document of a run that failed inside.
Json internal_error_document(std::uint32_t pid, const std::string& session);

}  // namespace Brask::Guardian
