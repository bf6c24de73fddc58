#include "client/scripting/lua_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sol/sol.h"

namespace Brask::Client {

namespace {

using nlohmann::json;

constexpr double kMaxExactInteger = 9'007'199'254'740'991.0;  // 2^53 - 1
constexpr std::size_t kMaxKeyBytes = 256;
// Strings from this size on are checked at most once past the size limit.
constexpr std::size_t kLongString = 4096;

constexpr const char* kNesting = "JSON nesting limit exceeded";
constexpr const char* kNonFinite = "JSON does not support non-finite numbers";
constexpr const char* kStringTooLong = "JSON string exceeds the byte limit";
constexpr const char* kCyclic = "cyclic Lua table cannot be encoded as JSON";
constexpr const char* kTableEntries = "JSON table entry limit exceeded";
constexpr const char* kBadStringKey = "JSON object key is empty or too long";
constexpr const char* kBadNumberKey = "JSON array keys must be contiguous positive integers";
constexpr const char* kBadKeyType = "JSON table keys must be strings or positive integers";
constexpr const char* kMixed = "mixed Lua tables cannot be encoded as JSON";
constexpr const char* kSparse = "sparse Lua tables cannot be encoded as JSON arrays";
constexpr const char* kBadValueType = "JSON supports only nil, boolean, number, string and table values";
constexpr const char* kEncodedTooLong = "encoded JSON exceeds the byte limit";
constexpr const char* kInputSize = "JSON input is empty or too large";
constexpr const char* kInvalidPrefix = "invalid JSON: ";
constexpr const char* kDecodedNonFinite = "JSON contains a non-finite number";
constexpr const char* kDecodeEntries = "JSON entry limit exceeded";
constexpr const char* kDecodeObjectEntries = "JSON object entry limit exceeded";
constexpr const char* kUnsupported = "unsupported JSON value";
// Our own text for the writer's refusal; the library's text is never shown.
constexpr const char* kInvalidUtf8 = "JSON string is not valid UTF-8";

// A value as read during a table walk. Strings point into the Lua state and
// stay valid while their table holds them; tables are fetched again by key.
struct Snapshot {
    int type = LUA_TNIL;
    lua_Number number = 0;
    bool boolean = false;
    const char* text = nullptr;
    std::size_t size = 0;
    int slot = 0;  // a table kept on the Lua stack during its parent's walk, or 0
};

// Table values an object's walk keeps on the Lua stack instead of fetching
// them again by key.
constexpr int kKeptTables = 32;

// One nesting level's entries, kept across tables so a walk allocates per level, not per table.
struct TableScratch {
    std::vector<std::pair<std::string_view, Snapshot>> members;
    std::vector<std::pair<std::size_t, Snapshot>> elements;
};

// The text written so far: an append is a copy, growth is geometric. A thread
// keeps one buffer of up to kSpareTextBytes between calls, so that typical
// conversions neither grow nor fault in fresh pages.
constexpr std::size_t kSpareTextBytes = std::size_t{256} << 10;

// n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as a first and a last word that may overlap.
template <class Word>
void copy_ends(char* out, const char* in, std::size_t n) {
    Word head, tail;
    std::memcpy(&head, in, sizeof head);
    std::memcpy(&tail, in + n - sizeof tail, sizeof tail);
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + n - sizeof tail, &tail, sizeof tail);
}

// memcpy, with short copies done inline: most keys and values are short.
inline void copy_bytes(char* out, const char* in, std::size_t n) {
    if (n > 16) {
        std::memcpy(out, in, n);
    } else if (n >= 8) {
        copy_ends<std::uint64_t>(out, in, n);
    } else if (n >= 4) {
        copy_ends<std::uint32_t>(out, in, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
    }
}

class TextBuffer {
public:
    TextBuffer() {
        data_ = std::move(spare());
        capacity_ = data_ == nullptr ? 0 : kSpareTextBytes;
    }
    ~TextBuffer() {
        if (capacity_ == kSpareTextBytes) spare() = std::move(data_);
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void append(const char* bytes, std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        copy_bytes(data_.get() + size_, bytes, n);
        size_ += n;
    }
    void append(char c) {
        if (capacity_ == size_) grow(1);
        data_[size_++] = c;
    }
    void append_quoted(const char* bytes, std::size_t n) { append_quoted(bytes, n, false); }
    // "key": for a key with nothing to escape.
    void append_key(const char* bytes, std::size_t n) { append_quoted(bytes, n, true); }
    std::size_t size() const { return size_; }
    const char* data() const { return data_.get(); }
    char* data() { return data_.get(); }
    void release() {
        data_.reset();
        size_ = capacity_ = 0;
    }

private:
    void append_quoted(const char* bytes, std::size_t n, bool colon) {
        const std::size_t total = n + 2 + (colon ? 1 : 0);
        if (capacity_ - size_ < total) grow(total);
        char* out = data_.get() + size_;
        out[0] = '"';
        copy_bytes(out + 1, bytes, n);
        out[n + 1] = '"';
        if (colon) out[n + 2] = ':';
        size_ += total;
    }
    static std::unique_ptr<char[]>& spare() {
        thread_local std::unique_ptr<char[]> buffer;
        return buffer;
    }
    void grow(std::size_t n) {
        const std::size_t wanted = size_ + n;
        std::size_t capacity = wanted <= kSpareTextBytes ? kSpareTextBytes : std::max(capacity_ * 2, wanted);
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct EncodeState {
    const JsonLimits& limits;
    std::size_t entries = 0;
    TextBuffer text;                // written so far, while within the limit
    bool too_long = false;          // past the limit nothing more is written
    bool invalid_utf8 = false;      // reported after the walk, like the library's writer
    std::vector<const void*> path;  // tables on the current path (at most 65)
    std::deque<TableScratch> scratch;  // by depth; a deque keeps each level in place
    // Long strings already checked while nothing more is written. Lua interns
    // its strings and every one stays reachable from the value, so an address
    // names one text: a string repeated under many keys is scanned once, and
    // the scanning is bounded by the state's memory, not by entries x size.
    std::unordered_set<const char*> checked_past_limit;
    const char* error = nullptr;

    explicit EncodeState(const JsonLimits& l) : limits(l) {}

    bool fail(const char* message) {
        error = message;
        return false;
    }
    bool writing() const { return !too_long; }
    void check_size() {
        if (!too_long && text.size() > limits.max_bytes) {
            too_long = true;
            text.release();
        }
    }
    void put(std::string_view bytes) {
        if (too_long) return;
        text.append(bytes.data(), bytes.size());
        check_size();
    }
    void put(char c) {
        if (too_long) return;
        text.append(c);
        check_size();
    }
    void put_quoted(std::string_view bytes) {
        if (too_long) return;
        text.append_quoted(bytes.data(), bytes.size());
        check_size();
    }
    // Past the size limit a long string already checked is not checked again.
    bool skip_checked(const char* data, std::size_t size) {
        return too_long && size >= kLongString && !checked_past_limit.insert(data).second;
    }
    TableScratch& scratch_at(int depth) {
        while (scratch.size() <= static_cast<std::size_t>(depth)) scratch.emplace_back();
        return scratch[static_cast<std::size_t>(depth)];
    }
};

// Length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), 0 when ill-formed.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    auto cont = [&](std::size_t i, unsigned char lo, unsigned char hi) { return i < left && p[i] >= lo && p[i] <= hi; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) {
        return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    }
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

// A JSON string as the library writes it: UTF-8 kept, quote, backslash and
// control characters escaped (\u00xx in lower-case hex where there is no short form).
bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Non-zero when a byte of the word at `p` is not plain (now and then also when all are).
template <class Word>
Word special_bytes(const unsigned char* p) {
    constexpr Word kOnes = static_cast<Word>(~Word{0}) / 0xFF;
    constexpr Word kHighs = kOnes * 0x80;
    const auto has_zero_byte = [](Word x) { return static_cast<Word>((x - kOnes) & ~x & kHighs); };
    Word v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<Word>((v & kHighs) | has_zero_byte(v ^ (kOnes * '"')) | has_zero_byte(v ^ (kOnes * '\\')) |
                             ((v - kOnes * 0x20) & ~v & kHighs));
}

// Bytes from `i` on that need neither escaping nor UTF-8 checks, eight at a time.
std::size_t plain_run(const unsigned char* p, std::size_t i, std::size_t size) {
    for (; i + 8 <= size; i += 8) {
        if (special_bytes<std::uint64_t>(p + i) != 0) break;
    }
    while (i < size && plain_byte(p[i])) ++i;
    return i;
}

// True when no byte needs escaping or checking. Words may overlap at the end:
// plainness is a property of each byte.
bool all_plain(const unsigned char* p, std::size_t size) {
    if (size >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            if (special_bytes<std::uint64_t>(p + i) != 0) return false;
        }
        return i == size || special_bytes<std::uint64_t>(p + size - 8) == 0;
    }
    if (size >= 4) return (special_bytes<std::uint32_t>(p) | special_bytes<std::uint32_t>(p + size - 4)) == 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (!plain_byte(p[i])) return false;
    }
    return true;
}

// `Out` is a writer with put, put_quoted, skip_checked and an invalid_utf8 flag.
template <class Out>
void write_string(Out& state, const char* data, std::size_t size) {
    if (state.skip_checked(data, size)) return;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    if (all_plain(p, size)) {  // the common case: nothing to escape or check
        state.put_quoted(std::string_view(data, size));
        return;
    }
    std::size_t i = plain_run(p, 0, size);
    if (i == size) {
        state.put_quoted(std::string_view(data, size));
        return;
    }
    state.put('"');
    std::size_t run = 0;  // start of the pending plain run
    auto flush = [&](std::size_t end) {
        if (end > run) state.put(std::string_view(data + run, end - run));
    };
    while (i < size) {  // validated to the end even past the size limit
        const unsigned char c = p[i];
        if (plain_byte(c)) {
            i = plain_run(p, i + 1, size);
            continue;
        }
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence(p + i, size - i);
            if (n == 0) {
                state.invalid_utf8 = true;
                return;
            }
            i += n;
            continue;
        }
        flush(i);
        switch (c) {
        case '"': state.put("\\\""); break;
        case '\\': state.put("\\\\"); break;
        case '\b': state.put("\\b"); break;
        case '\f': state.put("\\f"); break;
        case '\n': state.put("\\n"); break;
        case '\r': state.put("\\r"); break;
        case '\t': state.put("\\t"); break;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            state.put(std::string_view(escape, 6));
        }
        }
        run = ++i;
    }
    flush(i);
    state.put('"');
}

// A double exactly as the library writes it (its own digit generation and
// placement: 1.5, 0.001, 1e+300, 9.007199254740992e+15).
template <class Out>
void write_double(Out& state, double value) {
    std::array<char, 64> buffer{};
    const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    state.put(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())));
}

// A finite number: whole ones up to 2^53 - 1 as integers, the rest as doubles.
template <class Out>
void write_number(Out& state, lua_Number number) {
    // Within 2^53 the conversion is exact, so it is whole when it converts back unchanged.
    const auto whole = std::fabs(number) <= kMaxExactInteger ? static_cast<std::int64_t>(number) : 0;
    if (std::fabs(number) <= kMaxExactInteger && static_cast<lua_Number>(whole) == number) {
        char buffer[32];
        const auto r = std::to_chars(buffer, buffer + sizeof(buffer), whole);
        state.put(std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));  // -0 becomes 0
    } else {
        write_double(state, static_cast<double>(number));
    }
}

Snapshot snapshot(lua_State* L, int index) {
    Snapshot v;
    v.type = lua_type(L, index);
    switch (v.type) {
    case LUA_TNUMBER:
        v.number = lua_tonumber(L, index);
        break;
    case LUA_TBOOLEAN:
        v.boolean = lua_toboolean(L, index) != 0;
        break;
    case LUA_TSTRING:
        v.text = lua_tolstring(L, index, &v.size);
        break;
    default:
        break;
    }
    return v;
}

bool encode_table(lua_State* L, int index, EncodeState& state, int depth);

// Writes a snapshot; `push_table` pushes the value when it is a table.
template <class PushTable>
bool encode_snapshot(lua_State* L, const Snapshot& v, EncodeState& state, int depth, PushTable push_table) {
    if (depth > state.limits.max_depth) return state.fail(kNesting);
    switch (v.type) {
    case LUA_TNONE:
    case LUA_TNIL:
        state.put("null");
        return true;
    case LUA_TBOOLEAN:
        state.put(v.boolean ? "true" : "false");
        return true;
    case LUA_TSTRING:
        if (v.size > state.limits.max_bytes) return state.fail(kStringTooLong);
        write_string(state, v.text, v.size);
        return true;
    case LUA_TNUMBER:
        if (!std::isfinite(v.number)) return state.fail(kNonFinite);
        write_number(state, v.number);
        return true;
    case LUA_TTABLE: {
        push_table();
        const bool ok = encode_table(L, lua_gettop(L), state, depth);
        lua_pop(L, 1);
        return ok;
    }
    default:
        return state.fail(kBadValueType);
    }
}

bool encode_value(lua_State* L, int index, EncodeState& state, int depth) {
    return encode_snapshot(L, snapshot(L, index), state, depth, [L, index] { lua_pushvalue(L, index); });
}

bool walk_and_write_table(lua_State* L, int index, EncodeState& state, int depth);

// Leaves the stack as it found it, also after a failure.
bool encode_table(lua_State* L, int index, EncodeState& state, int depth) {
    const int base = lua_gettop(L);
    const bool ok = walk_and_write_table(L, index, state, depth);
    lua_settop(L, base);
    return ok;
}

bool walk_and_write_table(lua_State* L, int index, EncodeState& state, int depth) {
    const void* identity = lua_topointer(L, index);
    if (std::find(state.path.begin(), state.path.end(), identity) != state.path.end()) return state.fail(kCyclic);
    state.path.push_back(identity);

    TableScratch& level = state.scratch_at(depth);
    auto& members = level.members;
    auto& elements = level.elements;
    members.clear();
    elements.clear();
    lua_Number largest = 0;
    sol::check_stack(L, 4, "not enough space to encode a table");
    int kept = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        if (++state.entries > state.limits.max_entries) {
            lua_pop(L, 2);
            return state.fail(kTableEntries);
        }
        const int key_type = lua_type(L, -2);
        if (key_type == LUA_TSTRING) {
            std::size_t size = 0;
            const char* text = lua_tolstring(L, -2, &size);
            if (size == 0 || size > kMaxKeyBytes) {
                lua_pop(L, 2);
                return state.fail(kBadStringKey);
            }
            members.emplace_back(std::string_view(text, size), snapshot(L, -1));
            if (members.back().second.type == LUA_TTABLE && kept < kKeptTables && lua_checkstack(L, 3)) {
                lua_insert(L, -2);  // the value stays below the key
                members.back().second.slot = lua_gettop(L) - 1;
                ++kept;
                continue;
            }
        } else if (key_type == LUA_TNUMBER) {
            const lua_Number key = lua_tonumber(L, -2);
            if (!std::isfinite(key) || key < 1 || std::floor(key) != key ||
                key > static_cast<lua_Number>(state.limits.max_entries)) {
                lua_pop(L, 2);
                return state.fail(kBadNumberKey);
            }
            elements.emplace_back(static_cast<std::size_t>(key), snapshot(L, -1));
            largest = std::max(largest, key);
        } else {
            lua_pop(L, 2);
            return state.fail(kBadKeyType);
        }
        lua_pop(L, 1);
    }

    if (elements.empty()) {
        // Members in ascending byte order of their keys.
        // Keys are never empty and mostly differ in their first byte.
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
            const auto x = static_cast<unsigned char>(a.first[0]);
            const auto y = static_cast<unsigned char>(b.first[0]);
            return x != y ? x < y : a.first < b.first;
        });
        state.put('{');
        bool first = true;
        for (const auto& [key, value] : members) {
            if (!first) state.put(',');
            first = false;
            write_string(state, key.data(), key.size());
            state.put(':');
            const std::string_view name = key;
            const int slot = value.slot;
            const bool ok = encode_snapshot(L, value, state, depth + 1, [L, index, name, slot] {
                if (slot != 0) {
                    lua_pushvalue(L, slot);
                    return;
                }
                lua_pushlstring(L, name.data(), name.size());
                lua_rawget(L, index);
            });
            if (!ok) return false;
        }
        state.put('}');
    } else {
        if (!members.empty()) return state.fail(kMixed);
        // Distinct whole keys from 1 up: they are 1..n exactly when the largest is n.
        if (largest != static_cast<lua_Number>(elements.size())) return state.fail(kSparse);
        // The walk usually meets an array's part in order already.
        const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (!std::is_sorted(elements.begin(), elements.end(), by_key)) std::sort(elements.begin(), elements.end(), by_key);
        state.put('[');
        bool first = true;
        for (const auto& [key, value] : elements) {
            if (!first) state.put(',');
            first = false;
            const int position = static_cast<int>(key);
            const bool ok = encode_snapshot(L, value, state, depth + 1,
                                            [L, index, position] { lua_rawgeti(L, index, position); });
            if (!ok) return false;
        }
        state.put(']');
    }
    state.path.pop_back();
    return true;
}

// The single pass of a conversion without faults: arrays are written as the
// walk meets their elements, objects as soon as their walk has sorted the
// members. It gives up at the first thing that could be a fault (or that it
// does not handle, such as an array walked out of order); the two-pass
// encoding then runs from the start and decides which fault is reported, so
// a fault is reported exactly as if this pass did not exist.
class SinglePass {
public:
    explicit SinglePass(const JsonLimits& limits) : limits_(limits) {}

    // True with the whole text written; false when the two-pass encoding must decide.
    bool run(lua_State* L, int index) {
        if (limits_.max_depth < 0 || limits_.max_depth > kMaxSinglePassDepth) return false;
        const int base = lua_gettop(L);
        // A key and a value on the stack for each level.
        const bool ok = lua_checkstack(L, 2 * limits_.max_depth + 8) && value(L, index, 0);
        lua_settop(L, base);
        return ok;
    }
    const char* data() const { return text_.data(); }
    std::size_t size() const { return text_.size(); }

    // The writer interface of write_string and write_number.
    bool invalid_utf8 = false;
    void put(std::string_view bytes) { text_.append(bytes.data(), bytes.size()); }
    void put(char c) { text_.append(c); }
    void put_quoted(std::string_view bytes) { text_.append_quoted(bytes.data(), bytes.size()); }
    static bool skip_checked(const char*, std::size_t) { return false; }

private:
    static constexpr int kMaxSinglePassDepth = 1000;

    // An object member read by the walk; a table value stays on the Lua stack.
    struct Member {
        std::uint64_t prefix;  // the key's first eight bytes, big-endian, zero-padded
        const char* key;
        std::size_t key_size;
        int type;
        int slot;  // the table's stack slot
        lua_Number number;
        const char* text;  // a string value, or "true" / "false"
        std::size_t size;
    };
    struct KeyBefore {
        bool operator()(const Member& a, const Member& b) const {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            return std::string_view(a.key, a.key_size) < std::string_view(b.key, b.key_size);
        }
    };
    static std::uint64_t key_prefix(const char* key, std::size_t size) {
        std::uint64_t prefix = 0;
        const std::size_t n = std::min<std::size_t>(size, 8);
        for (std::size_t i = 0; i < n; ++i) prefix |= std::uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
        return prefix;
    }

    // Its depth is within the limit: table() checks that for its members.
    bool value(lua_State* L, int index, int depth) {
        switch (lua_type(L, index)) {
        case LUA_TNONE:
        case LUA_TNIL: put("null"); break;
        case LUA_TBOOLEAN: put(lua_toboolean(L, index) != 0 ? "true" : "false"); break;
        case LUA_TNUMBER:
            if (!number(lua_tonumber(L, index))) return false;
            break;
        case LUA_TSTRING: {
            std::size_t size = 0;
            const char* text = lua_tolstring(L, index, &size);
            if (!string(text, size)) return false;
            break;
        }
        case LUA_TTABLE:
            if (!table(L, index, depth)) return false;
            break;
        default: return false;
        }
        return text_.size() <= limits_.max_bytes;
    }
    bool number(lua_Number n) {
        if (!std::isfinite(n)) return false;
        write_number(*this, n);
        return true;
    }
    bool string(const char* text, std::size_t size) {
        if (size > limits_.max_bytes) return false;
        write_string(*this, text, size);
        return !invalid_utf8;
    }

    // A key and its colon; most keys need no escaping.
    bool key(const char* text, std::size_t size) {
        if (all_plain(reinterpret_cast<const unsigned char*>(text), size)) {
            text_.append_key(text, size);
            return true;
        }
        if (!string(text, size)) return false;
        put(':');
        return true;
    }

    bool count_entry() { return ++entries_ <= limits_.max_entries; }

    bool table(lua_State* L, int index, int depth) {
        const int base = lua_gettop(L);
        lua_pushnil(L);
        if (lua_next(L, index) == 0) {
            put("{}");
            return true;
        }
        if (depth + 1 > limits_.max_depth) return false;  // a member is too deep
        const bool ok = lua_type(L, -2) == LUA_TNUMBER ? array(L, index, depth) : object(L, index, depth);
        lua_settop(L, base);
        return ok;
    }

    // Only 1, 2, 3 ... in walk order; anything else goes to the two passes.
    bool array(lua_State* L, int index, int depth) {
        const int value_index = lua_gettop(L);
        put('[');
        lua_Number expected = 1;
        do {
            if (!count_entry() || lua_type(L, -2) != LUA_TNUMBER || lua_tonumber(L, -2) != expected) return false;
            if (expected != 1) put(',');
            if (!value(L, value_index, depth + 1)) return false;
            lua_pop(L, 1);
            expected += 1;
        } while (lua_next(L, index) != 0);
        put(']');
        return true;
    }

    bool object(lua_State* L, int index, int depth) {
        while (levels_.size() <= static_cast<std::size_t>(depth)) levels_.emplace_back();
        std::vector<Member>& members = levels_[static_cast<std::size_t>(depth)];
        members.clear();
        int kept = lua_gettop(L) - 2;  // the last slot below the walk's key and value
        do {
            if (!count_entry() || lua_type(L, -2) != LUA_TSTRING) return false;
            Member& m = members.emplace_back();
            m.key = lua_tolstring(L, -2, &m.key_size);
            if (m.key_size == 0 || m.key_size > kMaxKeyBytes) return false;
            m.prefix = key_prefix(m.key, m.key_size);
            m.type = lua_type(L, -1);
            switch (m.type) {
            case LUA_TNUMBER: m.number = lua_tonumber(L, -1); break;
            case LUA_TSTRING: m.text = lua_tolstring(L, -1, &m.size); break;
            case LUA_TBOOLEAN: m.text = lua_toboolean(L, -1) != 0 ? "true" : "false"; break;
            case LUA_TTABLE:
                if (!lua_checkstack(L, 3)) return false;
                lua_insert(L, -2);  // the value stays below the key
                m.slot = ++kept;
                continue;
            default: return false;
            }
            lua_pop(L, 1);
        } while (lua_next(L, index) != 0);
        if (!std::is_sorted(members.begin(), members.end(), KeyBefore{})) {
            std::sort(members.begin(), members.end(), KeyBefore{});
        }
        char open = '{';
        for (const Member& m : members) {
            put(open);
            open = ',';
            if (!key(m.key, m.key_size)) return false;
            bool ok = true;
            switch (m.type) {
            case LUA_TNUMBER: ok = number(m.number); break;
            case LUA_TSTRING: ok = string(m.text, m.size); break;
            case LUA_TBOOLEAN: put(m.text); break;
            default: ok = table(L, m.slot, depth + 1); break;
            }
            if (!ok || text_.size() > limits_.max_bytes) return false;
        }
        put('}');
        return true;
    }

    const JsonLimits& limits_;
    std::size_t entries_ = 0;
    TextBuffer text_;
    std::deque<std::vector<Member>> levels_;  // by depth; a deque keeps each level in place
};

int push_failure(lua_State* L, const char* message) {
    lua_pushboolean(L, 0);
    lua_pushstring(L, message);
    return 2;
}

int push_failure(lua_State* L, const std::string& message) {
    lua_pushboolean(L, 0);
    lua_pushlstring(L, message.data(), message.size());
    return 2;
}

struct DecodeState {
    const JsonLimits& limits;
    std::size_t entries = 0;
    const char* error = nullptr;

    bool fail(const char* message) {
        error = message;
        return false;
    }
};

// Pushes the Lua value of `value`, or nothing on failure.
bool decode_value(lua_State* L, const json& value, DecodeState& state, int depth) {
    if (depth > state.limits.max_depth) return state.fail(kNesting);
    lua_checkstack(L, 4);
    switch (value.type()) {
    case json::value_t::null:
        lua_pushnil(L);
        return true;
    case json::value_t::boolean:
        lua_pushboolean(L, value.get<bool>() ? 1 : 0);
        return true;
    case json::value_t::number_integer:
        lua_pushnumber(L, static_cast<lua_Number>(value.get<std::int64_t>()));
        return true;
    case json::value_t::number_unsigned:
        lua_pushnumber(L, static_cast<lua_Number>(value.get<std::uint64_t>()));
        return true;
    case json::value_t::number_float: {
        const double number = value.get<double>();
        if (!std::isfinite(number)) return state.fail(kDecodedNonFinite);
        lua_pushnumber(L, number);
        return true;
    }
    case json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() > state.limits.max_bytes) return state.fail(kStringTooLong);
        lua_pushlstring(L, text.data(), text.size());
        return true;
    }
    case json::value_t::array: {
        const auto& array = value.get_ref<const json::array_t&>();
        const std::size_t room = state.limits.max_entries - std::min(state.entries, state.limits.max_entries);
        lua_createtable(L, static_cast<int>(std::min(array.size(), room)), 0);
        const int table = lua_gettop(L);
        for (std::size_t k = 0; k < array.size(); ++k) {
            if (++state.entries > state.limits.max_entries || !decode_value(L, array[k], state, depth + 1)) {
                if (state.error == nullptr) state.fail(kDecodeEntries);
                lua_settop(L, table - 1);
                return false;
            }
            lua_rawseti(L, table, static_cast<int>(k + 1));  // nil leaves a hole
        }
        return true;
    }
    case json::value_t::object: {
        lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(value.size(), 1024)));
        const int table = lua_gettop(L);
        for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {  // ascending byte order
            if (++state.entries > state.limits.max_entries || key.size() > kMaxKeyBytes) {
                lua_settop(L, table - 1);
                return state.fail(kDecodeObjectEntries);
            }
            if (!decode_value(L, member, state, depth + 1)) {
                lua_settop(L, table - 1);
                return false;
            }
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                continue;
            }
            const std::size_t used = std::min(key.find('\0'), key.size());
            lua_pushlstring(L, key.data(), used);
            lua_insert(L, -2);
            lua_rawset(L, table);
        }
        return true;
    }
    default:
        return state.fail(kUnsupported);
    }
}

// The deepest container level in the text (the top value is level 0), ignoring
// brackets inside strings; -1 when there is no container.
int container_depth(std::string_view text) {
    int level = -1;
    int deepest = -1;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++level);
        } else if (c == ']' || c == '}') {
            --level;
        }
    }
    return deepest;
}

}  // namespace

int encode_lua_json(lua_State* L, int index, const JsonLimits& limits) {
    index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
    {
        SinglePass pass(limits);
        if (pass.run(L, index)) {
            lua_pushlstring(L, pass.data(), pass.size());
            lua_pushnil(L);
            return 2;
        }
    }
    return encode_lua_json_checked(L, index, limits);
}

int encode_lua_json_checked(lua_State* L, int index, const JsonLimits& limits) {
    index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
    EncodeState state(limits);
    if (!encode_value(L, index, state, 0)) return push_failure(L, state.error);
    // The writer checks UTF-8; this ends the script call as a script error.
    if (state.invalid_utf8) {
        state.text.release();
        lua_pushstring(L, kInvalidUtf8);
        return lua_error(L);
    }
    if (state.too_long) return push_failure(L, kEncodedTooLong);
    lua_pushlstring(L, state.text.data(), state.text.size());
    lua_pushnil(L);
    return 2;
}

int decode_lua_json(lua_State* L, std::string_view text, const JsonLimits& limits) {
    if (text.empty() || text.size() > limits.max_bytes) return push_failure(L, kInputSize);
    json document;
    try {
        if (container_depth(text) <= limits.max_depth + 1) {
            document = json::parse(text, nullptr, true, false);
        } else {
            // Too deep to convert anyway: keep containers only down to the first
            // level beyond the limit, so a text of a million brackets stays small
            // in memory and still fails at the right place.
            const int keep_levels = limits.max_depth + 1;
            json::parser_callback_t keep = [keep_levels](int depth, json::parse_event_t event, json&) {
                if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
                    return depth <= keep_levels;
                }
                return true;
            };
            document = json::parse(text, keep, true, false);
        }
    } catch (const json::parse_error& e) {
        return push_failure(L, std::string(kInvalidPrefix) + e.what());
    } catch (const json::out_of_range&) {
        // A number beyond the double range (1e400).
        return push_failure(L, kDecodedNonFinite);
    } catch (const json::exception&) {
        return push_failure(L, kUnsupported);
    }
    DecodeState state{limits, 0, nullptr};
    const int base = lua_gettop(L);
    if (!decode_value(L, document, state, 0)) {
        lua_settop(L, base);
        return push_failure(L, state.error);
    }
    lua_pushnil(L);
    return 2;
}

namespace {

// Runs one conversion; a C++ failure (out of memory) becomes a Lua error raised
// after the conversion's frames have been left.
template <class F>
int guarded(lua_State* L, F work) {
    const char* failure = nullptr;
    try {
        return work();
    } catch (const std::bad_alloc&) {
        failure = "not enough memory";
    } catch (const std::exception&) {
        failure = "JSON conversion failed";
    }
    lua_settop(L, 0);
    lua_pushstring(L, failure);
    return lua_error(L);
}

}  // namespace

int lua_to_json(lua_State* L) {
    lua_settop(L, 1);  // only the first argument; a missing one is nil
    return guarded(L, [L] { return encode_lua_json(L, 1); });
}

int lua_from_json(lua_State* L) {
    std::string_view text;
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
        std::size_t size = 0;
        const char* data = lua_tolstring(L, 1, &size);
        text = std::string_view(data, size);
    }
    return guarded(L, [L, text] { return decode_lua_json(L, text); });
}

void install_json_api(lua_State* L) {
    lua_pushliteral(L, "toJSON");
    lua_pushcfunction(L, &lua_to_json);
    lua_rawset(L, LUA_GLOBALSINDEX);
    lua_pushliteral(L, "fromJSON");
    lua_pushcfunction(L, &lua_from_json);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

}  // namespace Brask::Client
