// Internal switches of the SHA-256 module, for its tests and benchmark only.
#pragma once

namespace Brask::sha256_internal {

// True when this CPU has the SHA extensions and the fast compression is built in.
bool fast_path_available();

// While set, every hasher uses the portable compression even when the fast path is available.
void force_portable(bool on);

// True when the next compression will use the fast path.
bool using_fast_path();

}  // namespace Brask::sha256_internal
