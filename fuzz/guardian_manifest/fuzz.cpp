// The client payload manifest reader over arbitrary bytes. The expected digest
// is that of the input, so the parser and the entry rules are reached.
#include <cstdint>
#include <string_view>

#include "common/sha256.h"
#include "guardian/manifests.h"
#include "guardian/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string digest = Brask::sha256_hex(bytes);
    Brask::Guardian::PayloadManifest m = Brask::Guardian::parse_payload_manifest(bytes, digest);
    if (!m.error.empty() && !m.entries.empty()) __builtin_trap();
    // The error goes into the status document, which only takes valid UTF-8.
    if (!m.error.empty() && !Brask::Guardian::utf8_to_wide(m.error)) __builtin_trap();
    return 0;
}
