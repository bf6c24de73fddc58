#include "client/audio/verified_file_cache.h"

#include <algorithm>

namespace Brask::Audio {

bool VerifiedFileCache::find(std::string_view owner, const FileIdentity& identity, const Sha256Digest& digest) {
    for (auto& entry : entries_) {
        if (entry.handle.valid() && entry.owner == owner && entry.identity == identity && entry.digest == digest) {
            entry.use_stamp = ++use_stamp_counter_;
            return true;
        }
    }
    return false;
}

void VerifiedFileCache::remember(std::string_view owner, const FileIdentity& identity, const Sha256Digest& digest, const FileHandle& handle) {
    FileHandle duplicate = duplicate_handle(handle);
    if (!duplicate.valid()) return;
    if (entries_.size() >= kCapacity) {
        const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                             [](const auto& a, const auto& b) { return a.use_stamp < b.use_stamp; });
        entries_.erase(oldest);
    }
    entries_.push_back(VerifiedAudioFile{std::string(owner), identity, digest, std::move(duplicate), ++use_stamp_counter_});
}

void VerifiedFileCache::forget(std::string_view owner) {
    std::erase_if(entries_, [&](const auto& entry) { return entry.owner == owner; });
}

}  // namespace Brask::Audio
