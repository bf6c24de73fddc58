// An HTTP resource server double: serves a catalog and its files on
// 127.0.0.1 and misbehaves on request, so the client's failure paths can be
// driven from a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Brask::Testing {

struct ServedFile {
    std::string resource;
    std::string path;
    std::string body;
    std::string kind = "file";
    std::string download = "join";
    std::uint32_t order = 0;
    std::string url;  // empty: "/files/<resource>/<path>"
};

enum class Misbehaviour {
    WrongSize,       // one byte more than the catalog says
    WrongDigest,     // right length, one byte changed
    Status,          // answer with the given status (and Retry-After when set)
    Redirect,        // 301 to the same path
    StalledBody,     // half the body, then nothing until the client gives up
    DroppedBody,     // half the body, then the connection is closed
    OversizedBody,   // the body followed by `extra_bytes` more, with the given status
    TrickledBody,    // the head, then the body one byte per write, `before_byte` run ahead of each
};

struct Fault {
    Misbehaviour kind = Misbehaviour::Status;
    int status = 500;
    std::string retry_after;
    std::size_t extra_bytes = 0;
    bool chunked = false;  // OversizedBody: no Content-Length, the client must count
    int times = 1;  // how many requests of that path misbehave; -1: all of them
    std::function<void()> before_byte;  // TrickledBody: runs on the server's thread
};

// A revision-shaped hex text derived from `seed`.
std::string revision_from(std::string_view seed);

// The catalog document for these files.
std::string build_catalog(const std::vector<ServedFile>& files, const std::string& revision);

class ResourceServer {
public:
    ResourceServer();  // listens at once; stops in the destructor
    ~ResourceServer();
    ResourceServer(const ResourceServer&) = delete;
    ResourceServer& operator=(const ResourceServer&) = delete;

    std::string endpoint() const;  // "http://127.0.0.1:<port>"
    int port() const;

    // Serves these files and a catalog built from them.
    void set_files(std::vector<ServedFile> files, std::string revision = revision_from("default"));
    // Serves this catalog text as it stands (files stay as set).
    void set_catalog_body(std::string body);
    std::string catalog_body() const;

    void add_fault(const std::string& path, Fault fault);
    void clear_faults();

    // Paths of the GET requests in arrival order.
    std::vector<std::string> requests() const;
    std::size_t request_count(const std::string& path) const;
    void clear_requests();

    static std::string url_of(const ServedFile& file);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Brask::Testing
