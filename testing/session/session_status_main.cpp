// kvo_session_status: reads the guardian's status document for
// tools/local-session and checks its MAC with the session key, so the script
// needs no JSON tool of its own.
//
//   kvo_session_status <status.json> <key-fd>
//
// <key-fd> is a descriptor holding the key as 64 hex digits. Prints
// "state=", "detail=", "mac=" (verified, wrong or unreadable) and "checks=" lines;
// exits 1 when the document cannot be read as JSON.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sha256.h"

namespace {

using Json = nlohmann::ordered_json;

// Collects everything up to end of input, since a pipe may hand the key over in several short
// reads. A failed read ends the loop like end of input does, so the caller gets whatever arrived
// before it.
std::string read_fd(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Trailing newlines and spaces are dropped before the length test, so a key written with a final
// newline still counts as 64 digits and gives 32 bytes. Nullopt does not stop the program; main
// then reports the MAC as unreadable.
std::optional<std::vector<std::uint8_t>> key_from_hex(std::string hex) {
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
    if (hex.size() != 64) return std::nullopt;
    std::vector<std::uint8_t> key;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        // Both characters must be consumed: "4g" stops after one and rejects the whole key.
        if (end != pair.c_str() + 2) return std::nullopt;
        key.push_back(static_cast<std::uint8_t>(v));
    }
    return key;
}

// Strings come out without JSON quotes; other values are dumped, so a numeric state of 3 prints as
// 3 instead of throwing.
std::string text_of(const Json& j) { return j.is_string() ? j.get<std::string>() : j.dump(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvo_session_status <status.json> <key-fd>\n");
        return 2;
    }
    std::optional<std::vector<std::uint8_t>> key = key_from_hex(read_fd(std::atoi(argv[2])));
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // With exceptions turned off, bad or empty input yields a discarded value, tested below
    // together with a failed open and a top level that is not an object.
    Json doc = Json::parse(s.str(), nullptr, false);
    if (!in || doc.is_discarded() || !doc.is_object()) {
        std::cout << "state=unreadable\n";
        return 1;
    }
    std::cout << "state=" << text_of(doc.value("state", Json("none"))) << "\n"
              << "detail=" << text_of(doc.value("detail", Json(""))) << "\n";
    // Stays so when the key is unusable or "mac" is absent or not a string.
    std::string mac_state = "unreadable";
    if (key && doc.contains("mac") && doc["mac"].is_string()) {
        const std::string mac = doc["mac"];
        Json unsigned_doc = doc;
        unsigned_doc.erase("mac");
        // The MAC covers the compact dump without "mac", so whitespace in the file is irrelevant,
        // but member order matters; ordered_json keeps it as read.
        const std::string compact = unsigned_doc.dump();
        const std::string expected = Brask::hmac_sha256_hex(
            *key, std::span(reinterpret_cast<const std::uint8_t*>(compact.data()), compact.size()));
        // A wrong MAC still exits 0, so callers must look at the "mac=" line.
        mac_state = Brask::constant_time_equal(expected, mac) ? "verified" : "wrong";
    }
    std::cout << "mac=" << mac_state << "\n";
    const Json checks = doc.value("checks", Json::object());
    auto state_of = [&](const char* name, const char* field) {
        // The contains test must come first, because indexing a const object with a missing key is
        // undefined.
        return checks.contains(name) && checks[name].is_object() ? text_of(checks[name].value(field, Json("?"))) : "?";
    };
    std::string line = "manifest " + state_of("manifest", "state") + ", unexpected files " +
                       state_of("unexpectedFiles", "state") + ", game image match " + state_of("gameImage", "match") +
                       ", components";
    if (doc.contains("components") && doc["components"].is_array()) {
        bool first = true;
        for (const Json& c : doc["components"]) {
            if (!c.is_object()) continue;
            // Missing flags count as false: id "a" with only hashMatch true gives " a hash ok (not
            // loaded)".
            line += std::string(first ? " " : ", ") + text_of(c.value("id", Json("?"))) + " hash " +
                    (c.value("hashMatch", false) ? "ok" : "BAD") + (c.value("loaded", false) ? "" : " (not loaded)");
            first = false;
        }
    }
    std::cout << "checks=" << line << "\n";
    return 0;
}
