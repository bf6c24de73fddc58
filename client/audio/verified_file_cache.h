// Files a resource has already verified, so replaying an unchanged file skips
// the hash. Each entry keeps a duplicate handle open; least recently used goes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/audio/audio_file_system.h"
#include "common/sha256.h"

namespace Brask::Audio {

struct VerifiedAudioFile {
    std::string owner;
    FileIdentity identity;
    Sha256Digest digest{};
    FileHandle handle;
    std::uint64_t use_stamp = 0;
};

class VerifiedFileCache {
public:
    static constexpr std::size_t kCapacity = 512;

    // A hit renews the entry's use stamp.
    bool find(std::string_view owner, const FileIdentity& identity, const Sha256Digest& digest);
    // Duplicates the handle; nothing is cached when that fails.
    void remember(std::string_view owner, const FileIdentity& identity, const Sha256Digest& digest, const FileHandle& handle);
    void forget(std::string_view owner);
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<VerifiedAudioFile> entries_;
    std::uint64_t use_stamp_counter_ = 0;
};

}  // namespace Brask::Audio
