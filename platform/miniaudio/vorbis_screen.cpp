/*
 * Walks the headers of an Ogg Vorbis stream without decoding audio and answers whether their sizes
 * and counts hold together. Pages are first joined into packets; the comment packet is then
 * checked by bytes and the codebooks of the setup packet bit by bit. Each reader fails as soon as
 * the data runs out, and that failure travels up as false. The same codebook reader serves both a
 * whole stream and a single codebook.
 */
#include "platform/miniaudio/vorbis_screen.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace Brask::Audio::Vorbis {

namespace {

// Reassembles the first three packets of the first logical stream from its pages.
bool first_packets(const unsigned char* data, std::size_t size, std::vector<std::vector<unsigned char>>& packets) {
    // pos never passes size, because a page's header, segment table and body are each checked
    // before pos moves over them. That keeps the unsigned subtractions below from wrapping.
    std::size_t pos = 0;
    std::uint32_t serial = 0;
    bool have_serial = false;
    std::vector<unsigned char> current;
    while (packets.size() < 3) {
        if (size - pos < 27 || std::memcmp(data + pos, "OggS", 4) != 0) return false;
        std::uint32_t page_serial = 0;
        std::memcpy(&page_serial, data + pos + 14, 4);  // compared only with itself
        const std::size_t segments = data[pos + 26];
        if (size - pos - 27 < segments) return false;
        const unsigned char* table = data + pos + 27;
        std::size_t body = pos + 27 + segments;
        std::size_t body_size = 0;
        for (std::size_t i = 0; i < segments; ++i) body_size += table[i];
        if (size - body < body_size) return false;
        // The first page fixes the serial number. Pages of other streams are stepped over, but
        // they must still be well-formed.
        const bool ours = !have_serial || page_serial == serial;
        if (!have_serial) {
            serial = page_serial;
            have_serial = true;
        }
        if (ours) {
            for (std::size_t i = 0; i < segments && packets.size() < 3; ++i) {
                current.insert(current.end(), data + body, data + body + table[i]);
                body += table[i];
                // A segment shorter than 255 bytes ends the packet. Lengths 255, 255, 10 make one
                // packet of 520 bytes, and a packet of exactly 255 bytes is stored as 255, 0.
                // Without such an end, current carries over to the next page.
                if (table[i] < 255) {
                    packets.push_back(std::move(current));
                    // A moved-from vector has no specified content, so it is emptied before the
                    // next packet.
                    current.clear();
                }
            }
        }
        pos = pos + 27 + segments + body_size;
    }
    return true;
}

// Reads a byte vector as a stream of bits. It keeps only a reference, so the vector must outlive
// the reader.
class BitReader {
public:
    explicit BitReader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    // Vorbis packs bits least significant first.
    bool read(unsigned count, std::uint64_t& value) {
        value = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (bit_ >= bytes_.size() * 8) return false;
            const unsigned bit = (bytes_[bit_ / 8] >> (bit_ % 8)) & 1u;
            value |= std::uint64_t{bit} << i;
            ++bit_;
        }
        return true;
    }
    bool skip(std::uint64_t count) {
        // bit_ never exceeds the total number of bits, so the subtraction cannot wrap. Testing the
        // remainder also avoids the overflow that adding count to bit_ could cause.
        if (count > bytes_.size() * 8 - bit_) return false;
        bit_ += count;
        return true;
    }

private:
    const std::vector<unsigned char>& bytes_;
    std::uint64_t bit_ = 0;
};

// Number of bits needed to write v: 0 for 0, 3 for 7, 4 for 8.
unsigned ilog(std::uint64_t v) {
    unsigned n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Vorbis lookup1_values: the largest r with r^dimensions <= entries.
std::uint64_t lookup1_values(std::uint64_t entries, std::uint64_t dimensions) {
    // Tries r + 1 until its power exceeds entries. For 81 entries and 4 dimensions, 3^4 = 81 still
    // fits and 4^4 = 256 does not, so the result is 3. Stopping at the first excess keeps power
    // small. Zero dimensions would never exceed, and the caller rules them out when a lookup is
    // present.
    std::uint64_t r = 0;
    for (;;) {
        std::uint64_t power = 1;
        const std::uint64_t next = r + 1;
        bool over = false;
        for (std::uint64_t d = 0; d < dimensions && !over; ++d) {
            power *= next;
            over = power > entries;
        }
        if (over) return r;
        r = next;
        if (r > entries) return r;
    }
}

// Moves the reader exactly past one codebook, so the next one can be read from there. The values
// themselves are skipped, since only their extent matters.
bool read_codebook(BitReader& bits) {
    std::uint64_t sync = 0, dimensions = 0, entries = 0, ordered = 0;
    if (!bits.read(24, sync) || sync != 0x564342 || !bits.read(16, dimensions) || !bits.read(24, entries) || !bits.read(1, ordered)) return false;
    if (ordered == 0) {
        std::uint64_t sparse = 0;
        if (!bits.read(1, sparse)) return false;
        for (std::uint64_t i = 0; i < entries; ++i) {
            // In a sparse book a flag tells whether an entry has a 5-bit length; otherwise every
            // entry has one.
            std::uint64_t used = 1;
            if (sparse != 0 && !bits.read(1, used)) return false;
            if (used != 0 && !bits.skip(5)) return false;
        }
    } else {
        std::uint64_t length = 0;
        if (!bits.read(5, length)) return false;
        std::uint64_t current = 0;
        while (current < entries) {
            std::uint64_t number = 0;
            // Ordered books store how many entries share each code length, in just enough bits for
            // the entries left. With 8 left the count takes 4 bits.
            if (!bits.read(ilog(entries - current), number)) return false;
            current += number;
            // The stored length is one less than the real one, so it may reach 32 after a run but
            // not pass it. This also ends a chain of zero runs.
            if (current > entries || ++length > 32) return false;
        }
    }
    std::uint64_t lookup = 0;
    if (!bits.read(4, lookup)) return false;
    if (lookup == 0) return true;
    // The product is at most 40 bits wide, so it cannot overflow 64 bits before it is compared.
    if (lookup > 2 || dimensions == 0 || entries * dimensions > kMaxCodebookValues) return false;
    std::uint64_t ignored = 0, value_bits = 0;
    if (!bits.read(32, ignored) || !bits.read(32, ignored) || !bits.read(4, value_bits) || !bits.read(1, ignored)) return false;
    const std::uint64_t values = lookup == 1 ? lookup1_values(entries, dimensions) : entries * dimensions;
    // The stored width is one less than the real one: 3 values with value_bits 7 take 24 bits.
    return bits.skip(values * (value_bits + 1));
}

// Builds the number byte by byte, so the host's byte order does not matter: 01 02 00 00 gives 513.
// The top byte is widened to unsigned first because its shift can reach the sign bit of an int.
std::uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }

// The comment header's lengths and count must fit the packet: stb_vorbis
// allocates by them before it looks at the bytes.
bool comment_header_is_sane(const std::vector<unsigned char>& packet) {
    if (packet.size() < 7 || packet[0] != 3 || std::memcmp(packet.data() + 1, "vorbis", 6) != 0) return false;
    std::size_t pos = 7;
    auto take_length = [&](std::uint32_t& value) {
        if (packet.size() - pos < 4) return false;
        value = le32(packet.data() + pos);
        pos += 4;
        return true;
    };
    std::uint32_t vendor = 0;
    if (!take_length(vendor) || vendor > packet.size() - pos) return false;
    pos += vendor;
    std::uint32_t count = 0;
    // Each comment needs at least its 4-byte length, so a count above a quarter of the remaining
    // bytes cannot be true.
    if (!take_length(count) || count > (packet.size() - pos) / 4) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        if (!take_length(length) || length > packet.size() - pos) return false;
        pos += length;
    }
    return true;
}

}  // namespace

bool codebook_is_sane(const unsigned char* data, std::size_t size) {
    if (data == nullptr) return false;
    const std::vector<unsigned char> bytes(data, data + size);
    BitReader bits(bytes);
    return read_codebook(bits);
}

bool setup_header_is_sane(const unsigned char* data, std::size_t size) {
    if (data == nullptr) return false;
    std::vector<std::vector<unsigned char>> packets;
    if (!first_packets(data, size, packets)) return false;
    if (!comment_header_is_sane(packets[1])) return false;
    const auto& setup = packets[2];
    // Seven bytes of type and signature, plus at least the byte holding the codebook count.
    if (setup.size() < 8 || setup[0] != 5 || std::memcmp(setup.data() + 1, "vorbis", 6) != 0) return false;
    const std::vector<unsigned char> rest(setup.begin() + 7, setup.end());
    BitReader bits(rest);
    std::uint64_t count = 0;
    if (!bits.read(8, count)) return false;
    // The count is stored less one, hence <=: a stored 0 means one codebook and 255 means 256.
    for (std::uint64_t i = 0; i <= count; ++i)
        if (!read_codebook(bits)) return false;
    return true;
}

}  // namespace Brask::Audio::Vorbis
