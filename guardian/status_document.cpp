/*
 * Builds status documents, authenticates them with a keyed hash and puts them on disk so that a
 * reader sees either the old file or the new one. write_status_document adds the MAC, formats the
 * text and hands it to commit_status_file, which writes a temporary file and moves it over the
 * target. Exceptions in these two functions are turned into a false result with an error text.
 */
#include "guardian/status_document.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/sha256.h"
#include "guardian/path_system.h"
#include "guardian/paths.h"
#include "platform/win32/platform_types.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"

namespace Brask::Guardian {

void sleep_pause(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

std::string compact_status_text(const Json& document) { return document.dump(); }

void add_status_mac(Json& document, const StatusKey& key) {
    // The MAC cannot cover itself, so an old one is removed first. This also lets a document be
    // signed again after a change.
    document.erase("mac");
    const std::string compact = compact_status_text(document);
    document["mac"] = hmac_sha256_hex(key, std::span(reinterpret_cast<const std::uint8_t*>(compact.data()), compact.size()));
}

// The document is taken by value, so the caller's copy does not receive the MAC.
bool write_status_document(const std::u16string& status_path, Json document, const StatusKey& key,
                           std::string& error, const CommitPause& pause) {
    try {
        add_status_mac(document, key);
        // The file is indented, but the MAC covers the compact text. A reader has to parse the
        // file, drop "mac" and serialize it compactly before comparing.
        std::string bytes = document.dump(2);
        bytes += '\n';
        return commit_status_file(status_path, bytes, error, pause);
    } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "Unknown authenticated status write error";
    } catch (...) {
        error = "Unknown authenticated status write error";
    }
    return false;
}

bool commit_status_file(const std::u16string& target, const std::string& bytes, std::string& error,
                        const CommitPause& pause) {
    try {
        auto host = path_system().host_path(target);
        if (!host) {
            error = "Cannot create anti-cheat status file";
            return false;
        }
        std::error_code ec;
        if (host->has_parent_path()) {
            std::filesystem::create_directories(host->parent_path(), ec);
            if (ec) {
                error = "Cannot create anti-cheat status directory";
                return false;
            }
        }
        // The temporary file lies beside the target, so the move stays within one folder. Process
        // id and tick count keep writers from sharing a name.
        auto temp = *host;
        temp += ".tmp." + std::to_string(Platform::current_process_id()) + "." +
                std::to_string(Platform::tick_count_ms());
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            if (!out) {
                error = "Cannot create anti-cheat status file";
                return false;
            }
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.flush();
            // Tested after the flush, because a full disk may show up only when buffered bytes are
            // written out.
            if (!out) {
                out.close();
                std::filesystem::remove(temp, ec);
                error = "Cannot write anti-cheat status file";
                return false;
            }
        }
        std::uint32_t last = 0;
        // A failed move is retried after 10 ms, since another process may hold the target open for
        // a moment. There is no pause after the last attempt.
        for (int attempt = 1; attempt <= kCommitAttempts; ++attempt) {
            last = Platform::move_file(temp, *host, Platform::kMoveReplaceExisting | Platform::kMoveWriteThrough);
            if (last == Platform::kErrorSuccess) return true;
            if (attempt < kCommitAttempts) pause(std::chrono::milliseconds(10));
        }
        // Drops the temporary file after the last failure; the result of the removal is ignored so
        // that the move error is the one reported.
        std::filesystem::remove(temp, ec);
        error = win32_error_text("Cannot commit anti-cheat status", last);
    } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "Unknown anti-cheat status write error";
    } catch (...) {
        error = "Unknown anti-cheat status write error";
    }
    return false;
}

Json status_document_head(const std::string& state, const std::string& detail, const char* monitor_mode,
                          std::uint32_t pid, const std::string& session) {
    Json d;
    d["schema"] = "brask-anticheat-status";
    d["version"] = 1;
    d["state"] = state;
    d["detail"] = detail;
    d["monitorMode"] = monitor_mode;
    d["pid"] = pid;
    d["session"] = session;
    return d;
}

// Holds only the head fields and no MAC, which write_status_document adds.
Json internal_error_document(std::uint32_t pid, const std::string& session) {
    return status_document_head("degraded", "The runtime guardian encountered an internal error",
                                "high-confidence-enforcement", pid, session);
}

}  // namespace Brask::Guardian
