// Feeds arbitrary bytes to the catalog reader: it must throw or return a
// catalog whose every entry obeys the path, URL and size rules.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>

#include "client/runtime/resource_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Brask::Client;
    try {
        const ResourceCatalog catalog = read_resource_catalog(std::span<const std::uint8_t>(data, size));
        std::uint64_t sum = 0;
        for (const CatalogFile& f : catalog.files) {
            if (!is_safe_relative_path(f.resource) || !is_safe_relative_path(f.path) ||
                !is_safe_resource_url(f.url) || f.size > kFileSizeLimit || f.sha256.size() != 64 ||
                names_windows_device(f.resource) || names_windows_device(f.path)) {
                std::abort();
            }
            sum += f.size;
        }
        if (sum != catalog.total_bytes || catalog.revision.size() != 64) std::abort();
    } catch (const std::exception&) {
    }
    return 0;
}
