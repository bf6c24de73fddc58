// The trusted game-module catalog reader over arbitrary bytes, against a game
// root on a drive that names nothing here, so no path resolves to a real file.
#include <cstdint>
#include <string_view>

#include "common/sha256.h"
#include "guardian/manifests.h"
#include "guardian/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string digest = Brask::sha256_hex(bytes);
    Brask::Guardian::GameModuleCatalog c =
        Brask::Guardian::parse_game_module_catalog(bytes, digest, u"Q:\\Games\\Dravik");
    if (!c.error.empty() && !c.entries.empty()) __builtin_trap();
    // The error goes into the status document, which only takes valid UTF-8.
    if (!c.error.empty() && !Brask::Guardian::utf8_to_wide(c.error)) __builtin_trap();
    return 0;
}
