// The magic, ranged, proxy and mesh documents composed from fuzz bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_reader.h"
#include "native/core/kvo_native_mod.h"
#include "platform/win32/clock.h"

namespace Brask::Fuzz {

// Fills the current player's records from the bytes (texts with quotes,
// control characters and lone surrogates, non-finite floats, high flag bits,
// dead components) and composes every document of the magic and ranged dumps,
// the proxy component list, the mesh description, the visibility audit and the
// anim-feed trace. Aborts when a document outgrows its fixed key list or a
// file appears outside the runtime folder's fixed names.
void compose_magic_ranged_audit(KvoNativeMod& mod, Platform::FakeClock& clock, Reader& in);

}  // namespace Brask::Fuzz
