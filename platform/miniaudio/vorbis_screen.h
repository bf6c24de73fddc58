// Screens an Ogg Vorbis stream's headers before stb_vorbis parses them:
// stb_vorbis sizes its comment and codebook tables with int arithmetic that
// overflows on hostile counts, and then writes out of bounds.
#pragma once

#include <cstddef>

namespace Brask::Audio::Vorbis {

// Largest entries x dimensions of a codebook with a value lookup; real
// encoders stay far below it.
inline constexpr unsigned long long kMaxCodebookValues = 1ull << 22;

// True when the first logical stream's comment header's lengths fit it, and
// its setup header is complete with every codebook well-formed and within the
// bounds above.
bool setup_header_is_sane(const unsigned char* data, std::size_t size);

// One packed codebook, as it appears in the setup header.
bool codebook_is_sane(const unsigned char* data, std::size_t size);

}  // namespace Brask::Audio::Vorbis
