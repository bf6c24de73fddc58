// kvo_resource_server: serves a folder of client resources as a catalog on
// 127.0.0.1, for the local session and for trying resources by hand.
//
//   kvo_resource_server --resources <dir>
//
// Every subfolder of <dir> is one resource; its .lua files are client scripts
// fetched on join, every other file is a plain file. Prints the URL, the
// catalog's revision and size, then serves until SIGINT or SIGTERM.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "testing/resource_server/resource_server.h"

namespace {

namespace fs = std::filesystem;
using Brask::Testing::ServedFile;

// The client refuses larger files, so serving them would only fail later.
constexpr std::uintmax_t kLargestFile = 268'435'456;

// Names the client's path and URL rules accept as they stand.
bool is_plain_name(const std::string& name) {
    if (name.empty() || name[0] == '.' || name.size() > 128) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<ServedFile> files_of(const fs::path& root) {
    if (!fs::is_directory(root)) throw std::runtime_error("not a folder: " + root.string());
    std::vector<fs::path> resources;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_directory() && entry.path().filename().string()[0] != '.') resources.push_back(entry.path());
    }
    std::sort(resources.begin(), resources.end());
    std::vector<ServedFile> files;
    for (const fs::path& dir : resources) {
        const std::string resource = dir.filename().string();
        if (!is_plain_name(resource)) throw std::runtime_error("unsupported resource name: " + resource);
        std::vector<std::string> paths;
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (name[0] == '.') {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            if (it->is_symlink()) throw std::runtime_error("symbolic links are not served: " + it->path().string());
            if (it->is_directory()) {
                if (!is_plain_name(name)) throw std::runtime_error("unsupported folder name: " + it->path().string());
                continue;
            }
            if (!it->is_regular_file()) continue;
            if (!is_plain_name(name)) throw std::runtime_error("unsupported file name: " + it->path().string());
            if (it->file_size() > kLargestFile) throw std::runtime_error("file too large: " + it->path().string());
            paths.push_back(fs::relative(it->path(), dir).generic_string());
        }
        std::sort(paths.begin(), paths.end());
        std::uint32_t order = 0;
        for (const std::string& path : paths) {
            ServedFile file;
            file.resource = resource;
            file.path = path;
            file.body = read_file(dir / path);
            file.kind = fs::path(path).extension() == ".lua" ? "client-script" : "file";
            file.download = "join";
            file.order = order++;
            files.push_back(std::move(file));
        }
    }
    if (files.empty()) throw std::runtime_error("no resource files under " + root.string());
    return files;
}

// The revision follows the content, so an unchanged folder keeps its cache.
std::string revision_of(const std::vector<ServedFile>& files) {
    std::string seed;
    for (const ServedFile& f : files) {
        seed += f.resource + "/" + f.path + " " + Brask::sha256_hex(std::string_view(f.body)) + "\n";
    }
    return Brask::Testing::revision_from(seed);
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--resources") == 0 && i + 1 < argc) {
            root = argv[++i];
        } else {
            std::fprintf(stderr, "usage: kvo_resource_server --resources <dir>\n");
            return 2;
        }
    }
    if (root.empty()) {
        std::fprintf(stderr, "usage: kvo_resource_server --resources <dir>\n");
        return 2;
    }
    // Blocked before the server's threads start, so only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    try {
        std::vector<ServedFile> files = files_of(root);
        const std::size_t count = files.size();
        std::uint64_t bytes = 0;
        for (const ServedFile& f : files) bytes += f.body.size();
        const std::string revision = revision_of(files);
        Brask::Testing::ResourceServer server;
        server.set_files(std::move(files), revision);
        std::cout << "url=" << server.endpoint() << "\n"
                  << "revision=" << revision << "\n"
                  << "bytes=" << bytes << "\n"
                  << "files=" << count << std::endl;
        int signal = 0;
        sigwait(&stop_signals, &signal);
        const std::vector<std::string> requests = server.requests();
        std::cout << "stopping on " << (signal == SIGINT ? "SIGINT" : "SIGTERM") << " after " << requests.size()
                  << " requests\n";
        for (const std::string& r : requests) std::cout << "request " << r << "\n";
        std::cout.flush();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvo_resource_server: %s\n", e.what());
        return 1;
    }
    return 0;
}
