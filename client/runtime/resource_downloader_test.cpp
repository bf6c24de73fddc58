/*
 * Runs synchronisation, the start-up wait, endpoint checks, Retry-After parsing and transport
 * error mapping against a local HTTP server object that serves files and injects faults per URL.
 * The DownloaderTest fixture pairs that server with a scratch cache and a sleeper that records
 * pauses, so a test sets faults, synchronises, then compares error text, pauses, request counts
 * and the files on disk. StartupWaitTest builds on it with a fake clock that moves on pauses and
 * on trickled bytes, which lets sixty-second deadlines pass without real waiting. Faults, requests
 * and recorded pauses persist until cleared, so tests that synchronise repeatedly reset those they
 * assert on.
 */
#include "client/runtime/resource_downloader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include "client/runtime/http_errors.h"
#include "client/runtime/runtime_log.h"
#include "platform/win32/platform_types.h"
#include "common/sha256.h"
#include "testing/resource_server/resource_server.h"

#include "client/runtime/test_scratch_dir.h"

namespace Brask::Client {
namespace {

namespace fs = std::filesystem;
using Testing::Fault;
using Testing::Misbehaviour;
using Testing::ServedFile;
using namespace std::chrono_literals;

// Reads in binary so bodies compare byte for byte. A file that cannot be opened yields an empty
// string instead of an error, so comparing with a non-empty body also proves that the file exists.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every regular file and link under `root`, relative, as text.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    // The iterator does not descend into directory links, and is_directory() looks through a link.
    // The extra is_symlink() test is what makes a link to a directory show up in the set instead
    // of passing as a plain directory.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_directory() || e.is_symlink()) out.insert(fs::relative(e.path(), root).string());
    }
    return out;
}

// The defaults describe a 500 answer given once, after which the URL is served normally again.
// Pass times = -1 for a fault that must outlast the retries: with one 503 the second attempt would
// already succeed.
Fault fault(Misbehaviour kind, int status = 500, std::string retry_after = "", int times = 1) {
    Fault f;
    f.kind = kind;
    f.status = status;
    f.retry_after = std::move(retry_after);
    f.times = times;
    return f;
}

// The fault never expires, so a client that wrongly asked again would meet the same body and show
// up in the request count. With `chunked` the answer carries no Content-Length, so the size limit
// has to be enforced on the bytes as they arrive.
Fault oversized(std::size_t extra, bool chunked, int status = 200) {
    Fault f;
    f.kind = Misbehaviour::OversizedBody;
    f.status = status;
    f.extra_bytes = extra;
    f.chunked = chunked;
    f.times = -1;
    return f;
}

class DownloaderTest : public ::testing::Test {
public:
    // Prepares the three-file catalog that the tests index as files_[0] to files_[2], in catalog
    // order. `outside` is where planted links point, so anything that turns up there was written
    // through a link. `cache_` is deliberately only a path here: one test asserts that a failed
    // catalog request does not even create the directory.
    void SetUp() override {
        base_ = fresh_test_dir("kvo-dl");
        fs::create_directories(base_ / "outside");
        cache_ = base_ / "cache";
        // The entries differ on purpose: a small script, a 70000-byte body for the size limit
        // tests, and a file in a subdirectory whose parent can be replaced by a link. The resource
        // name "ui/hud" itself contains a slash and becomes two directory levels.
        files_ = {
            {"core", "main.lua", "print('hi')", "client-script", "join", 1, ""},
            {"ui/hud", "hud.rml", std::string(70000, 'h'), "file", "join", 0, ""},
            {"ui/hud", "img/logo.png", "PNG\x01\x02", "file", "join", 0, ""},
        };
        server_.set_files(files_);
        revision_dir_ = cache_ / Testing::revision_from("default");
    }
    void TearDown() override { fs::remove_all(base_); }

    DownloaderOptions options() {
        DownloaderOptions o;
        o.connect_timeout = 2000ms;
        // Short because stalled bodies are waited out in real time: one costs 300 ms before it
        // counts as a failed attempt. Retry pauses cost nothing, as they go to the recording
        // sleeper.
        o.read_timeout = 300ms;
        o.sleeper = &sleeper_;
        return o;
    }
    ResourceDownloader downloader() { return ResourceDownloader(server_.endpoint(), cache_, options()); }
    // Folds the outcome into one string, with "" for success, so case tables can hold the expected
    // error and the expected success in the same field. Each call builds a new downloader, so only
    // the cache on disk and the server's state carry over to the next call.
    std::string sync_error() {
        try {
            downloader().synchronize({});
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    // Mirrors the cache layout, <revision>/resources/<resource>/<path>, for the default revision
    // only. Tests that switch the server to another revision must build their paths themselves.
    fs::path target(const ServedFile& f) { return revision_dir_ / "resources" / f.resource / f.path; }

    Testing::ResourceServer server_;
    std::vector<ServedFile> files_;
    fs::path base_, cache_, revision_dir_;
    // Records every pause instead of waiting.
    struct RecordingSleeper final : Platform::Sleeper {
        explicit RecordingSleeper(std::vector<long>& out) : out_(out) {}
        void sleep_ms(std::uint64_t ms) override { out_.push_back(static_cast<long>(ms)); }
        // A reference to the fixture's `sleeps_`, so clearing that vector between cases is enough
        // to start a new record while the same sleeper stays in use.
        std::vector<long>& out_;
    };
    std::vector<long> sleeps_;
    RecordingSleeper sleeper_{sleeps_};
};

TEST(ResourceDownloaderEndpoint, AcceptsOnlyPlainHttp) {
    struct Case {
        std::string endpoint;
        std::string kept;  // empty: refused
    };
    const Case cases[] = {
        {"http://127.0.0.1:7780", "http://127.0.0.1:7780"},
        {"http://127.0.0.1:7780///", "http://127.0.0.1:7780"},
        {"http://", ""},
        {"http:///", ""},
        {"https://127.0.0.1:7780", ""},
        {"HTTP://127.0.0.1:7780", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        if (c.kept.empty()) {
            try {
                ResourceDownloader d(c.endpoint, "cache");
                ADD_FAILURE() << c.endpoint;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Only http:// resource endpoints are supported");
            }
        } else {
            // The relative path must come out absolute and normalised: "a/../cache" becomes
            // <current directory>/cache although no directory "a" is needed. Only the constructor
            // runs, so no server has to listen at these addresses.
            ResourceDownloader d(c.endpoint, "a/../cache");
            EXPECT_EQ(d.base_url(), c.kept);
            EXPECT_EQ(d.cache_root(), fs::current_path() / "cache");
        }
    }
}

TEST_F(DownloaderTest, ColdDownloadFillsCacheExactlyThenWarmStartDownloadsNothing) {
    std::vector<DownloadProgress> seen;
    const DownloadedResources r = downloader().synchronize([&](const DownloadProgress& p) { seen.push_back(p); });
    const std::string rev = Testing::revision_from("default");
    EXPECT_EQ(r.root, revision_dir_);
    EXPECT_EQ(r.catalog.files.size(), 3u);
    // Compares the whole tree, not just the expected names, so a leftover ".part" temporary or a
    // stray file fails the test as well.
    EXPECT_EQ(tree(cache_), (std::set<std::string>{rev + "/catalog.json", rev + "/resources/core/main.lua",
                                                    rev + "/resources/ui/hud/hud.rml",
                                                    rev + "/resources/ui/hud/img/logo.png"}));
    for (const ServedFile& f : files_) EXPECT_EQ(read(target(f)), f.body) << f.path;
    EXPECT_EQ(read(revision_dir_ / "catalog.json"), server_.catalog_body());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].completed_files, 3u);
    EXPECT_EQ(seen[2].completed_bytes, r.catalog.total_bytes);
    EXPECT_EQ(seen[1].resource, "ui/hud");
    EXPECT_EQ(seen[1].path, "hud.rml");
    // One request for the catalog and one for each of the three files.
    EXPECT_EQ(server_.requests().size(), 4u);

    // The second run uses a new downloader object, so what it knows about the files can only come
    // from hashing the cache. It must ask for the catalog again, since that is what tells it the
    // revision, the sizes and the digests.
    server_.clear_requests();
    seen.clear();
    downloader().synchronize([&](const DownloadProgress& p) { seen.push_back(p); });
    EXPECT_EQ(server_.requests(), std::vector<std::string>{"/v1/catalog.json"});
    ASSERT_EQ(seen.size(), 3u);  // valid files still report progress
    EXPECT_EQ(seen[2].completed_bytes, r.catalog.total_bytes);
    EXPECT_TRUE(sleeps_.empty());
}

TEST_F(DownloaderTest, ResultKeepsCatalogIdentityForTheSessionCheck) {
    const DownloadedResources r = downloader().synchronize({});
    EXPECT_EQ(r.identity.revision, Testing::revision_from("default"));
    EXPECT_EQ(r.identity.total_bytes, r.catalog.total_bytes);
    // The digest is taken over the body exactly as the server sent it. Hashing a re-serialised
    // catalog would give another value as soon as spacing or key order differed.
    EXPECT_EQ(r.identity.catalog_sha256, sha256_hex(std::string_view(server_.catalog_body())));
    EXPECT_TRUE(catalog_matches_session(r.identity, r.identity.revision, r.identity.total_bytes));
    EXPECT_FALSE(catalog_matches_session(r.identity, r.identity.revision, r.identity.total_bytes + 1));
    EXPECT_FALSE(catalog_matches_session(r.identity, Testing::revision_from("other"), r.identity.total_bytes));
    // An empty identity equals an empty session field by field, "" with "" and 0 with 0, yet must
    // not match. Otherwise a session without metadata would be accepted against a catalog that was
    // never fetched.
    EXPECT_FALSE(catalog_matches_session(CatalogIdentity{}, "", 0));
}

// With no files there is nothing to report, so the callback is not called at all, but the catalog
// is still stored as the mark of a finished synchronisation.
TEST_F(DownloaderTest, EmptyCatalogStoresCatalogWithoutProgress) {
    server_.set_files({});
    int calls = 0;
    downloader().synchronize([&](const DownloadProgress&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(read(revision_dir_ / "catalog.json"), server_.catalog_body());
}

// Pins which answers to the catalog request are retried and how long each pause is. Five attempts
// have four pauses between them, doubling from 100 ms: 100, 200, 400, 800. A usable Retry-After on
// a 429 replaces the pause, so "3" gives 3000 instead of 100, while an unusable value falls back
// to the doubling schedule.
TEST_F(DownloaderTest, CatalogAnswersAndRetries) {
    const std::string cat = "/v1/catalog.json";
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        std::string error;  // empty: the sync succeeds
        std::vector<long> sleeps;
        std::size_t requests;
    };
    const Case cases[] = {
        {"404 at once", {fault(Misbehaviour::Status, 404)}, "HTTP 404 for /v1/catalog.json after 1 attempt", {}, 1},
        {"503 five times", {fault(Misbehaviour::Status, 503, "", -1)},
         "HTTP 503 for /v1/catalog.json after 5 attempts", {100, 200, 400, 800}, 5},
        {"429 Retry-After 3", {fault(Misbehaviour::Status, 429, "3")}, "", {3000}, 2},
        {"429 Retry-After 60", {fault(Misbehaviour::Status, 429, "60")}, "", {60000}, 2},
        {"429 Retry-After 0/61/2.5/date/+5",
         {fault(Misbehaviour::Status, 429, "0"), fault(Misbehaviour::Status, 429, "61"), fault(Misbehaviour::Status, 429, "2.5"),
          fault(Misbehaviour::Status, 429, "Wed, 21 Oct 2015 07:28:00 GMT"), fault(Misbehaviour::Status, 429, "+5")},
         "HTTP 429 for /v1/catalog.json after 5 attempts", {100, 200, 400, 800}, 5},
        {"503 Retry-After ignored", {fault(Misbehaviour::Status, 503, "5")}, "", {100}, 2},
        {"408 then fine", {fault(Misbehaviour::Status, 408)}, "", {100}, 2},
        {"301 not followed", {fault(Misbehaviour::Redirect)}, "HTTP 301 for /v1/catalog.json after 1 attempt", {}, 1},
        {"204 is a failure", {fault(Misbehaviour::Status, 204)}, "HTTP 204 for /v1/catalog.json after 1 attempt", {}, 1},
        {"dropped body retried", {fault(Misbehaviour::DroppedBody)}, "", {100}, 2},
        {"stalled body retried", {fault(Misbehaviour::StalledBody)}, "", {100}, 2},
    };
    // The cache is kept between cases, so later successful cases find their files already
    // verified. That does not disturb the expectations, since the faults sit on the catalog URL
    // alone and the file requests add no pauses.
    for (const Case& c : cases) {
        server_.clear_faults();
        server_.clear_requests();
        sleeps_.clear();
        // Faults on one URL are used up in the order they were added. The five different
        // Retry-After values therefore meet attempts one to five, one each, and the pauses show
        // that none of them was honoured.
        for (const Fault& f : c.faults) server_.add_fault(cat, f);
        EXPECT_EQ(sync_error(), c.error) << c.what;
        EXPECT_EQ(sleeps_, c.sleeps) << c.what;
        EXPECT_EQ(server_.request_count(cat), c.requests) << c.what;
    }
}

TEST_F(DownloaderTest, UnreachableServerIsRetriedAsTransportError) {
    // Starting a server and destroying it at the end of the block gives a port that was just free
    // and on which nobody listens any more, so connecting is refused at once instead of timing
    // out.
    int port = 0;
    {
        Testing::ResourceServer gone;
        port = gone.port();
    }
    ResourceDownloader d("http://127.0.0.1:" + std::to_string(port), cache_, options());
    try {
        d.synchronize({});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "HTTP transport error for /v1/catalog.json: Could not establish connection (code 2) after 5 attempts");
    }
    EXPECT_EQ(sleeps_, (std::vector<long>{100, 200, 400, 800}));
    // Nothing may be created on disk before a catalog has arrived, as its revision names the
    // directory.
    EXPECT_FALSE(fs::exists(cache_));
}

// Checks that a body beyond the limit ends the request for good. Repeating it would only transfer
// the same excess again, so the error comes after one request and without an attempt count.
TEST_F(DownloaderTest, BodiesOverTheLimitAreCancelledAndNotRetried) {
    for (bool chunked : {false, true}) {
        server_.clear_faults();
        server_.clear_requests();
        const std::string url = Testing::ResourceServer::url_of(files_[1]);
        server_.add_fault(url, oversized(200000, chunked));
        DownloaderOptions o = options();
        // The 200000 extra bytes alone pass this limit, while the regular 70000-byte body would
        // fit below it. The failure is therefore due to the excess and not to a limit that is too
        // small for the file.
        o.file_limit = 100000;
        ResourceDownloader d(server_.endpoint(), cache_, o);
        try {
            d.synchronize({});
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "HTTP response exceeds client limit") << chunked;
        }
        EXPECT_EQ(server_.request_count(url), 1u);
        EXPECT_FALSE(fs::exists(target(files_[1])));
        EXPECT_FALSE(fs::exists(revision_dir_ / "catalog.json"));
    }
    // The catalog has its own limit.
    DownloaderOptions o = options();
    o.catalog_limit = 16;
    EXPECT_THROW(ResourceDownloader(server_.endpoint(), cache_, o).synchronize({}), std::runtime_error);
}

TEST_F(DownloaderTest, OverlongErrorPageIsCutOffAndKeepsItsStatus) {
    // A hostile error page is not read without end; the answer still counts by its status.
    struct Case {
        int status;
        std::string error;
        std::size_t requests;
    };
    const std::string url = Testing::ResourceServer::url_of(files_[1]);
    const Case cases[] = {
        {404, "HTTP 404 for " + url + " after 1 attempt", 1},
        {503, "HTTP 503 for " + url + " after 5 attempts", 5},
    };
    for (const Case& c : cases) {
        server_.clear_faults();
        server_.clear_requests();
        // 300000 extra bytes against a limit of 100000. For an answer other than 200 the cut must
        // not surface as the limit error, or a 503 would lose its retries: 404 ends after one
        // request, 503 after five.
        server_.add_fault(url, oversized(300000, true, c.status));
        DownloaderOptions o = options();
        o.file_limit = 100000;
        try {
            ResourceDownloader(server_.endpoint(), cache_, o).synchronize({});
            ADD_FAILURE() << c.status;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        EXPECT_EQ(server_.request_count(url), c.requests);
    }
}

TEST_F(DownloaderTest, FilesAreHandledAsIfOneAfterAnother) {
    // Downloads overlap with verification, yet the cache, the progress and the
    // error must be those of handling the files strictly in catalog order.
    struct Case {
        const char* what;
        std::vector<ServedFile> files;
        std::function<void(DownloaderTest&)> before;  // after a first full sync
        std::function<bool(const DownloadProgress&)> fail_progress;
        std::string error;
        // Paths in the order the callback saw them. A file whose callback throws is still listed,
        // because the path is recorded before the exception is raised.
        std::vector<std::string> progress;
        std::vector<bool> present;  // per file: on disk with its body afterwards
    };
    // "x" is stored as a regular file first, so the directory "x" that "x/y" needs cannot be
    // created. The first file stays in place and the error belongs to the second.
    const std::vector<ServedFile> nested = {{"r", "x", "file x", "file", "join", 0, ""},
                                                  {"r", "x/y", "file y", "file", "join", 0, ""}};
    // The temporary of "x" is called "x.part", which is also the final name of the second file.
    // When a stale "x" is written again, the cached "x.part" stands at the temporary's name, so
    // having been verified earlier is not enough: both bodies must be right at the end.
    const std::vector<ServedFile> part_named = {{"r", "x", "file x", "file", "join", 0, ""},
                                                      {"r", "x.part", "file x.part", "file", "join", 0, ""}};
    const Case cases[] = {
        {"a file, then a file below it", nested, nullptr, nullptr, "Cannot create resource cache file", {"x"},
         {true, false}},
        {"a cached file named like an earlier temporary", part_named,
         [](DownloaderTest& t) {
             t.downloader().synchronize({});
             std::ofstream(t.target(t.files_[0]), std::ios::binary) << "stale";
         },
         nullptr, "", {"x", "x.part"}, {true, true}},
        {"a later directory is a link", {},
         [](DownloaderTest& t) {
             fs::create_directories(t.revision_dir_ / "resources" / "ui" / "hud");
             fs::create_directory_symlink(t.base_ / "outside", t.revision_dir_ / "resources" / "ui" / "hud" / "img");
         },
         nullptr, "Resource cache path contains a reparse point", {"main.lua", "hud.rml"}, {true, true, false}},
        {"the progress callback fails", {}, nullptr, [](const DownloadProgress& p) { return p.completed_files == 1; },
         "progress refused", {"main.lua"}, {true, false, false}},
    };
    for (const Case& c : cases) {
        fs::remove_all(cache_);
        files_ = c.files.empty() ? std::vector<ServedFile>{{"core", "main.lua", "print('hi')", "client-script", "join", 1, ""},
                                                           {"ui/hud", "hud.rml", std::string(70000, 'h'), "file", "join", 0, ""},
                                                           {"ui/hud", "img/logo.png", "PNG\x01\x02", "file", "join", 0, ""}}
                                 : c.files;
        server_.set_files(files_);
        // Runs after the server has the case's files, since one hook performs a full
        // synchronisation of its own and then makes a cached file stale.
        if (c.before) c.before(*this);
        std::vector<std::string> progress;
        std::string error;
        try {
            downloader().synchronize([&](const DownloadProgress& p) {
                progress.push_back(p.path);
                if (c.fail_progress && c.fail_progress(p)) throw std::runtime_error("progress refused");
            });
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(progress, c.progress) << c.what;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            const fs::path t = target(files_[i]);
            // symlink_status looks at the entry itself, so a link that leads to the right content
            // does not count as a stored file.
            EXPECT_EQ(fs::is_regular_file(fs::symlink_status(t)) && read(t) == files_[i].body, c.present[i])
                << c.what << ": " << files_[i].path;
        }
        // catalog.json is written last, so its presence must coincide with success. If it appeared
        // after a failure, an incomplete revision would look finished.
        EXPECT_EQ(fs::exists(revision_dir_ / "catalog.json"), c.error.empty()) << c.what;
        EXPECT_TRUE(fs::is_empty(base_ / "outside")) << c.what;
    }
}

// Waits, bounded, for another thread to make `path`.
bool appears(const fs::path& path) {
    // Polls up to 2000 times with 5 ms between looks, about 10 s in all, so a temporary that never
    // comes fails the test instead of hanging it. The status is taken without following links, so
    // a dangling link counts as present.
    for (int i = 0; i < 2000 && !fs::exists(fs::symlink_status(path)); ++i) std::this_thread::sleep_for(5ms);
    return fs::exists(fs::symlink_status(path));
}

TEST_F(DownloaderTest, LaterFilesAreFlushedWhileEarlierOnesAreReported) {
    // The flushed temporaries of later files are written beside the earlier
    // files' turns; only the moves wait, so final names still change in order.
    const fs::path hud_part = fs::path(target(files_[1]).string() + ".part");
    bool seen_part = false;
    bool hud_early = false;
    downloader().synchronize([&](const DownloadProgress& p) {
        // At this point main.lua is in place and the callback holds up the thread that does the
        // moves. If the temporary of hud.rml appears meanwhile, a worker must have written it, and
        // the final name must still be missing because its move waits for this callback to return.
        if (p.completed_files != 1) return;
        seen_part = appears(hud_part);
        hud_early = fs::exists(target(files_[1]));
    });
    EXPECT_TRUE(seen_part);
    EXPECT_FALSE(hud_early);
    EXPECT_EQ(read(target(files_[1])), files_[1].body);
    for (const auto& p : tree(cache_)) EXPECT_EQ(p.find(".part"), std::string::npos) << p;

    // After the first failure, the temporaries already written for later
    // files go again: the cache is as a one-by-one run leaves it.
    fs::remove_all(cache_);
    bool refused = false;
    try {
        downloader().synchronize([&](const DownloadProgress& p) {
            // Throws only once the later temporary really exists, so the check below proves that
            // it was removed and not merely that it had not been written yet. If it never appears
            // nothing is thrown and `refused` stays false.
            if (p.completed_files == 1 && appears(hud_part)) throw std::runtime_error("stop");
        });
    } catch (const std::runtime_error& e) {
        refused = std::string(e.what()) == "stop";
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(tree(revision_dir_ / "resources"), (std::set<std::string>{"core/main.lua"}));
}

TEST_F(DownloaderTest, LaterFilesArriveOnOtherConnectionsWithTheRetriesOfAOneByOneRun) {
    // The first file trickles until the last one has been asked for: only
    // another connection can ask for it meanwhile.
    const std::string last_url = Testing::ResourceServer::url_of(files_[2]);
    // Holds -1 while undecided, then 1 if the last file was requested during the trickle and 0 if
    // the wait ran out. It is shared because the fault's callback runs on the server's side and is
    // copied along with the fault.
    auto asked_meanwhile = std::make_shared<std::atomic<int>>(-1);
    Fault trickle = fault(Misbehaviour::TrickledBody, 200);
    trickle.before_byte = [this, asked_meanwhile, last_url] {
        // Only the call before the first byte waits. Once the result is known the remaining bytes
        // go out without delay.
        if (*asked_meanwhile >= 0) return;
        for (int i = 0; i < 2000 && server_.request_count(last_url) == 0; ++i) std::this_thread::sleep_for(5ms);
        *asked_meanwhile = server_.request_count(last_url) > 0 ? 1 : 0;
    };
    server_.add_fault(Testing::ResourceServer::url_of(files_[0]), trickle);
    // Failures of files fetched ahead are retried in their turn, as if one after another.
    server_.add_fault(Testing::ResourceServer::url_of(files_[1]), fault(Misbehaviour::Status, 503, "", 1));
    server_.add_fault(last_url, fault(Misbehaviour::Status, 503, "", 2));
    std::vector<std::string> progress;
    downloader().synchronize([&](const DownloadProgress& p) { progress.push_back(p.path); });
    EXPECT_EQ(*asked_meanwhile, 1);
    EXPECT_EQ(progress, (std::vector<std::string>{"main.lua", "hud.rml", "img/logo.png"}));
    // The backoff starts anew for each file: hud.rml fails once and pauses 100, logo.png fails
    // twice and pauses 100 and 200. The order is catalog order even though the requests
    // overlapped.
    EXPECT_EQ(sleeps_, (std::vector<long>{100, 100, 200}));
    EXPECT_EQ(server_.request_count(Testing::ResourceServer::url_of(files_[1])), 2u);
    // The request made ahead counts as the first attempt, so two failures and one success make
    // three requests. A fourth would mean that the early result had been thrown away and the file
    // asked for again.
    EXPECT_EQ(server_.request_count(last_url), 3u);
    for (const ServedFile& f : files_) EXPECT_EQ(read(target(f)), f.body) << f.path;
}

TEST_F(DownloaderTest, FailedFileKeepsVerifiedFilesAndNextAttemptSkipsThem) {
    // The fault lasts for one answer only, so a repeated request would have received the right
    // body. That the error surfaces shows that a wrong size is not retried within a
    // synchronisation.
    server_.add_fault(Testing::ResourceServer::url_of(files_[1]), fault(Misbehaviour::WrongSize));
    EXPECT_EQ(sync_error(), "Resource size mismatch: hud.rml");
    EXPECT_EQ(read(target(files_[0])), files_[0].body);
    EXPECT_FALSE(fs::exists(target(files_[1])));
    EXPECT_FALSE(fs::exists(revision_dir_ / "catalog.json"));
    for (const auto& p : tree(cache_)) EXPECT_EQ(p.find(".part"), std::string::npos) << p;

    server_.clear_requests();
    EXPECT_EQ(sync_error(), "");
    // The file stored before the failure is recognised by its hash and not fetched again, so
    // repeated attempts make progress even when each of them fails on some file.
    EXPECT_EQ(server_.request_count(Testing::ResourceServer::url_of(files_[0])), 0u);
    EXPECT_EQ(server_.request_count(Testing::ResourceServer::url_of(files_[1])), 1u);
}

TEST_F(DownloaderTest, FirstFailingFileInCatalogOrderIsReported) {
    // Files are verified while later ones download; the earlier failure still wins.
    server_.add_fault(Testing::ResourceServer::url_of(files_[0]), fault(Misbehaviour::WrongDigest));
    server_.add_fault(Testing::ResourceServer::url_of(files_[1]), fault(Misbehaviour::WrongSize));
    // All three files fail, each in its own way, and the answers may arrive in any order. The
    // digest error of the first file must win over the 404 of the last, although a 404 is known
    // without hashing anything.
    server_.add_fault(Testing::ResourceServer::url_of(files_[2]), fault(Misbehaviour::Status, 404));
    std::vector<std::string> progress;
    try {
        downloader().synchronize([&](const DownloadProgress& p) { progress.push_back(p.path); });
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Resource SHA-256 mismatch: main.lua");
    }
    EXPECT_TRUE(progress.empty());
    EXPECT_FALSE(fs::exists(target(files_[0])));
}

TEST_F(DownloaderTest, BadDigestLeavesTheCachedFileUntouched) {
    downloader().synchronize({});
    // The cached copy goes stale; the server then sends a corrupted body.
    const fs::path hud = target(files_[1]);
    std::string stale = files_[1].body;
    // Changing one byte keeps the length at 70000, so the size check passes and only the digest
    // reveals that the copy is stale.
    stale[5] = 'X';
    { std::ofstream(hud, std::ios::binary) << stale; }
    server_.add_fault(Testing::ResourceServer::url_of(files_[1]), fault(Misbehaviour::WrongDigest));
    EXPECT_EQ(sync_error(), "Resource SHA-256 mismatch: hud.rml");
    // The downloaded body is checked before anything replaces the old file, so a bad answer leaves
    // even a stale copy as it was. The next run gets the correct body, as the fault was used up.
    EXPECT_EQ(read(hud), stale);
    EXPECT_FALSE(fs::exists(fs::path(hud.string() + ".part")));
    EXPECT_EQ(sync_error(), "");
    EXPECT_EQ(read(hud), files_[1].body);
}

TEST_F(DownloaderTest, EveryMisbehaviourLeavesTheCacheConsistent) {
    downloader().synchronize({});
    const fs::path hud = target(files_[1]);
    const std::string url = Testing::ResourceServer::url_of(files_[1]);
    std::string stale = files_[1].body;
    stale[0] = 'S';
    struct Case {
        Fault fault;
        std::string error;
    };
    // Faults that are retried need times = -1, or the second attempt would succeed and hide them.
    // The redirect and the two bad bodies end the run at their first answer, so a single
    // occurrence is enough.
    const Case cases[] = {
        {fault(Misbehaviour::DroppedBody, 0, "", -1), "HTTP transport error for " + url + ": Failed to read connection (code 4) after 5 attempts"},
        {fault(Misbehaviour::Status, 503, "", -1), "HTTP 503 for " + url + " after 5 attempts"},
        {fault(Misbehaviour::Redirect), "HTTP 301 for " + url + " after 1 attempt"},
        {fault(Misbehaviour::WrongSize), "Resource size mismatch: hud.rml"},
        {fault(Misbehaviour::WrongDigest), "Resource SHA-256 mismatch: hud.rml"},
    };
    for (const Case& c : cases) {
        // A new revision is half stored: its catalog.json must not appear.
        server_.set_files(files_, Testing::revision_from("half"));
        const fs::path half = cache_ / Testing::revision_from("half");
        fs::create_directories(half / "resources" / "ui" / "hud");
        { std::ofstream(half / "resources" / "ui" / "hud" / "hud.rml", std::ios::binary) << stale; }
        server_.clear_faults();
        server_.add_fault(url, c.fault);
        EXPECT_EQ(sync_error(), c.error);
        // The stale content is expected on purpose: a failed replacement must keep the old bytes,
        // neither deleting nor truncating the file.
        EXPECT_EQ(read(half / "resources" / "ui" / "hud" / "hud.rml"), stale) << c.error;
        EXPECT_FALSE(fs::exists(half / "catalog.json")) << c.error;
        for (const auto& p : tree(cache_)) EXPECT_EQ(p.find(".part"), std::string::npos) << p;
        // The complete revision is untouched.
        EXPECT_EQ(read(hud), files_[1].body);
        EXPECT_TRUE(fs::exists(revision_dir_ / "catalog.json"));
    }
}

TEST_F(DownloaderTest, FileErrorsFollowTheRetryRules) {
    const std::string url = Testing::ResourceServer::url_of(files_[2]);
    server_.add_fault(url, fault(Misbehaviour::Status, 404));
    EXPECT_EQ(sync_error(), "HTTP 404 for " + url + " after 1 attempt");
    server_.clear_faults();
    // The two faults follow each other: a 500, then a dropped body, then the real answer. Both
    // kinds of failure share one attempt counter, so the pauses go on from 100 to 200 instead of
    // starting over. The pauses are cleared first because the earlier 404 run belongs to another
    // expectation.
    server_.add_fault(url, fault(Misbehaviour::Status, 500));
    server_.add_fault(url, fault(Misbehaviour::DroppedBody));
    sleeps_.clear();
    EXPECT_EQ(sync_error(), "");
    EXPECT_EQ(sleeps_, (std::vector<long>{100, 200}));
    EXPECT_EQ(read(target(files_[2])), files_[2].body);
}

TEST_F(DownloaderTest, LinkPlantedAtTemporaryNameDoesNotRedirectTheWrite) {
    fs::create_directories(target(files_[1]).parent_path());
    fs::create_directories(target(files_[0]).parent_path());
    const fs::path victim = base_ / "outside" / "victim";
    { std::ofstream(victim) << "keep me"; }
    fs::create_symlink(victim, fs::path(target(files_[1]).string() + ".part"));
    fs::create_symlink(victim, revision_dir_ / "catalog.json.part");
    // This link points to a file that does not exist. A check that follows links would report the
    // name as free, and a write through it would create the file outside the cache, which is what
    // the `dangling` check below looks for.
    fs::create_symlink(base_ / "outside" / "dangling", fs::path(target(files_[0]).string() + ".part"));
    EXPECT_EQ(sync_error(), "");
    EXPECT_EQ(read(victim), "keep me");
    EXPECT_FALSE(fs::exists(base_ / "outside" / "dangling"));
    EXPECT_FALSE(fs::is_symlink(target(files_[1])));
    EXPECT_EQ(read(target(files_[1])), files_[1].body);
    EXPECT_EQ(read(revision_dir_ / "catalog.json"), server_.catalog_body());
    // The status must be taken without following links: a plain exists() would also say no for a
    // link whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(target(files_[1]).string() + ".part"))));
}

TEST_F(DownloaderTest, CachedLinkIsReplacedByRegularFile) {
    fs::create_directories(target(files_[2]).parent_path());
    const fs::path copy = base_ / "outside" / "logo.png";
    { std::ofstream(copy, std::ios::binary) << files_[2].body; }
    // The link leads to exactly the right bytes, so hashing through it would succeed. It must be
    // treated as missing all the same, hence the one request, because the content of a link's
    // target can change outside the cache.
    fs::create_symlink(copy, target(files_[2]));
    EXPECT_EQ(sync_error(), "");
    EXPECT_FALSE(fs::is_symlink(target(files_[2])));
    EXPECT_EQ(read(target(files_[2])), files_[2].body);
    EXPECT_EQ(server_.request_count(Testing::ResourceServer::url_of(files_[2])), 1u);
    // Only the link is replaced. The file it pointed to lies outside the cache and is not touched.
    EXPECT_TRUE(fs::exists(copy));
}

TEST_F(DownloaderTest, LinkedRevisionDirectoryIsRefused) {
    fs::create_directories(cache_);
    fs::create_directory_symlink(base_ / "outside", revision_dir_);
    // Here the link sits at a directory, not at a file. It is refused instead of replaced, since
    // everything written below it would land outside the cache.
    EXPECT_EQ(sync_error(), "Resource cache path contains a reparse point");
    EXPECT_TRUE(fs::is_empty(base_ / "outside"));
}

TEST_F(DownloaderTest, NewRevisionDownloadsIntoNewDirectoryAndKeepsOld) {
    downloader().synchronize({});
    server_.set_files(files_, Testing::revision_from("next"));
    server_.clear_requests();
    const DownloadedResources r = downloader().synchronize({});
    EXPECT_EQ(r.root, cache_ / Testing::revision_from("next"));
    // The files are identical to those of the old revision but are still fetched again, catalog
    // included: each revision directory is filled on its own and shares no copies with another.
    EXPECT_EQ(server_.requests().size(), 4u);
    EXPECT_TRUE(fs::exists(revision_dir_ / "catalog.json"));
    EXPECT_TRUE(fs::exists(r.root / "catalog.json"));
}

TEST_F(DownloaderTest, FailedMoveIsASystemError) {
    // A non-empty folder holds the final name, so the move cannot replace it.
    fs::create_directories(target(files_[2]) / "x");
    try {
        downloader().synchronize({});
        FAIL();
    } catch (const std::system_error& e) {
        // Catches std::system_error so the numeric code can be checked along with the text.
        // rfind(..., 0) == 0 tests for the prefix and prints the whole message when it fails.
        EXPECT_EQ(std::string(e.what()).rfind("Atomic resource cache replacement failed: ", 0), 0u) << e.what();
        EXPECT_EQ(e.code().value(), static_cast<int>(Platform::kErrorAccessDenied));
        EXPECT_STREQ(e.what(), "Atomic resource cache replacement failed: Access is denied.");
    }
    EXPECT_FALSE(fs::exists(revision_dir_ / "catalog.json"));
}

TEST_F(DownloaderTest, BadCatalogPassesThroughReaderError) {
    server_.set_catalog_body("{\"schema\":\"other\"}");
    EXPECT_EQ(sync_error(), "Unsupported resource catalog schema");
}

TEST_F(DownloaderTest, StartupWaitRetriesEveryFailureAndLogsProgress) {
    // A 404 is not retried inside a synchronisation, so each failing attempt costs one request and
    // two faults give two failed attempts. The third attempt succeeds.
    server_.add_fault("/v1/catalog.json", fault(Misbehaviour::Status, 404, "", 2));
    RuntimeLog log(base_ / "client-runtime.log", [] { return std::int64_t{9}; });
    int pumps = 0;
    std::vector<long> waits;
    // Separate from the fixture's sleeper, which takes the retry pauses inside a synchronisation.
    // `waits` thus holds nothing but the 500 ms pauses between attempts.
    RecordingSleeper wait_sleeper(waits);
    const DownloadedResources r =
        synchronize_until_ready(downloader(), log, {[] { return true; }, [&] { ++pumps; }}, wait_sleeper);
    EXPECT_EQ(r.catalog.files.size(), 3u);
    EXPECT_EQ(waits, (std::vector<long>{500, 500}));
    EXPECT_EQ(pumps, 2);
    EXPECT_EQ(read(base_ / "client-runtime.log"),
              "[9] warning: Resource synchronization attempt 1 failed: HTTP 404 for /v1/catalog.json after 1 attempt\n"
              "[9] warning: Resource synchronization attempt 2 failed: HTTP 404 for /v1/catalog.json after 1 attempt\n"
              "[9] info: Resource core/main.lua 1/3\n"
              "[9] info: Resource ui/hud/hud.rml 2/3\n"
              "[9] info: Resource ui/hud/img/logo.png 3/3\n");
}

TEST_F(DownloaderTest, StartupWaitGivesUpAfter120AttemptsOrWhenTheGameExits) {
    server_.add_fault("/v1/catalog.json", fault(Misbehaviour::Status, 404, "", -1));
    RuntimeLog log(base_ / "client-runtime.log");
    std::vector<long> waits;
    RecordingSleeper wait_sleeper(waits);
    try {
        // The hooks are left empty, which means that the game is not watched and nothing is
        // pumped. The recorded pauses take no time on the real clock used here, so the limit of
        // 120 attempts ends the wait and not the deadline.
        synchronize_until_ready(downloader(), log, {}, wait_sleeper);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Resource server did not become ready within 60 seconds");
    }
    // One pause for each failure, the last included: 120 times 500 ms is the full 60 seconds.
    EXPECT_EQ(waits.size(), 120u);
    EXPECT_EQ(server_.request_count("/v1/catalog.json"), 120u);

    int checks = 0;
    try {
        // Answers true twice and false the third time. The count of 3 below shows that the first
        // false is final and the game is not asked again.
        synchronize_until_ready(downloader(), log, {[&] { return ++checks < 3; }, {}}, wait_sleeper);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Game exited while waiting for resource server");
    }
    EXPECT_EQ(checks, 3);
}

// The start-up wait on a fake clock: every pause advances it, and so may the
// server while it trickles a body.
class StartupWaitTest : public DownloaderTest {
public:
    struct ClockSleeper final : Platform::Sleeper {
        explicit ClockSleeper(Platform::FakeClock& clock) : clock_(clock) {}
        // Moving the clock by the length of the pause is what makes the deadline come nearer: a
        // wait of 60 s is only a sequence of these calls.
        void sleep_ms(std::uint64_t ms) override {
            pauses.push_back(ms);
            clock_.advance_ms(ms);
        }
        Platform::FakeClock& clock_;
        std::vector<std::uint64_t> pauses;
    };

    // The fake clock as the client reads it. A trickling server sends its next
    // byte only once the client has looked at the time since the last one, so
    // each byte arrives on its own and the clock moves with the arrivals.
    struct WatchedClock final : Platform::ClockSource {
        explicit WatchedClock(Platform::FakeClock& clock) : clock_(clock) {}
        std::uint64_t tick_count_ms() override { return clock_.tick_count_ms(); }
        double high_resolution_ms() override { return clock_.high_resolution_ms(); }
        // Counts the read before returning the time, and notifies after the lock is dropped so the
        // woken server thread can take it at once. The other clock functions pass straight
        // through, as the deadline is measured on this one.
        std::chrono::steady_clock::time_point steady_now() override {
            {
                std::lock_guard lock(mutex_);
                ++reads_;
            }
            read_.notify_all();
            return clock_.steady_now();
        }
        std::uint64_t utc_file_time() override { return clock_.utc_file_time(); }
        Platform::LocalTime local_time() override { return clock_.local_time(); }
        std::uint64_t reads() {
            std::lock_guard lock(mutex_);
            return reads_;
        }
        // Bounded, so a client that went away never holds the server.
        void wait_for_read_after(std::uint64_t seen) {
            std::unique_lock lock(mutex_);
            // Waits for a read newer than `seen`, but for at most 5 s of real time. After
            // release() it returns immediately.
            read_.wait_for(lock, 5s, [&] { return released_ || reads_ > seen; });
        }
        // Lets the trickling server run free. There is no way back within a test: `released_`
        // stays set, so later trickles are no longer paced by the client.
        void release() {
            {
                std::lock_guard lock(mutex_);
                released_ = true;
            }
            read_.notify_all();
        }
        bool released_ = false;
        Platform::FakeClock& clock_;
        std::mutex mutex_;
        std::condition_variable read_;
        std::uint64_t reads_ = 0;
    };

    void SetUp() override {
        DownloaderTest::SetUp();
        start_ = clock_.steady_now();
    }
    // The release comes first so that a server thread still waiting for a clock read is let go
    // before the cache is removed.
    void TearDown() override {
        watched_.release();
        DownloaderTest::TearDown();
    }
    // Headers at once, then one byte per `step` of the clock.
    Fault trickle(std::chrono::milliseconds step) {
        Fault f = fault(Misbehaviour::TrickledBody, 200, "", -1);
        // The server's thread may still run this after the test: it owns what it touches.
        auto last = std::make_shared<std::uint64_t>(0);
        // Each byte waits until the client has read the clock since the previous one, then moves
        // the time by `step` and notes the read count for the next round. It captures the shared
        // owners instead of `this`, because `server_` belongs to the base fixture and is destroyed
        // after the members of this class.
        f.before_byte = [clock = clock_owner_, watched = watched_owner_, step, last] {
            watched->wait_for_read_after(*last);
            clock->advance(step);
            *last = watched->reads();
        };
        return f;
    }
    ResourceDownloader fake_time_downloader(const std::string& endpoint) {
        DownloaderOptions o = options();
        o.read_timeout = 2000ms;
        // Retry pauses inside a synchronisation go to the same sleeper as the pauses between
        // attempts. Both therefore move the one clock, and `pauses_` shows them in the order they
        // happened.
        o.sleeper = &pauses_;
        return ResourceDownloader(endpoint, cache_, o);
    }
    std::chrono::milliseconds elapsed() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now() - start_);
    }
    // The wait's outcome: its error, or "" when it returned.
    std::string wait(const ResourceDownloader& d, std::function<bool()> game_running) {
        RuntimeLog log(base_ / "client-runtime.log", [] { return std::int64_t{0}; });
        try {
            // Passes the watched clock, so each look at the deadline is counted and can release
            // the next trickled byte. The log stamps every line with 0, which keeps the expected
            // text independent of the clock.
            synchronize_until_ready(d, log, {std::move(game_running), {}}, pauses_, watched_);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    // The game ends once the clock passes `at`.
    std::function<bool()> game_until(std::chrono::milliseconds at) {
        // Relative to `start_`, so a test that runs several waits must set `start_` again before
        // each one, as the clock is never turned back.
        return [this, at] { return elapsed() < at; };
    }
    std::uint64_t longest_pause() const {
        return pauses_.pauses.empty() ? 0 : *std::max_element(pauses_.pauses.begin(), pauses_.pauses.end());
    }
    std::string log_text() { return read(base_ / "client-runtime.log"); }

    // The two owners must stay above the references and `pauses_`, since members are initialised
    // in the order of declaration and these are made from them. Shared ownership keeps both clocks
    // alive for a server callback that outlasts the fixture.
    std::shared_ptr<Platform::FakeClock> clock_owner_ = std::make_shared<Platform::FakeClock>();
    std::shared_ptr<WatchedClock> watched_owner_ = std::make_shared<WatchedClock>(*clock_owner_);
    Platform::FakeClock& clock_ = *clock_owner_;
    WatchedClock& watched_ = *watched_owner_;
    ClockSleeper pauses_{clock_};
    std::chrono::steady_clock::time_point start_;
};

TEST_F(StartupWaitTest, ServerNotListeningFailsWhenTheSixtySecondsAreSpent) {
    // A port that refuses: every attempt retries its request five times.
    int port = 0;
    {
        Testing::ResourceServer closed;
        port = closed.port();
    }
    const ResourceDownloader d = fake_time_downloader("http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(wait(d, [] { return true; }), "Resource server did not become ready within 60 seconds");
    // One attempt takes 100 + 200 + 400 + 800 = 1500 ms of retry pauses plus 500 ms before the
    // next, 2 s together. Thirty attempts fill the 60 s exactly, which is why the log has attempt
    // 30 but no attempt 31.
    EXPECT_EQ(elapsed(), 60s);
    // The retry schedule of one attempt is kept: 100, 200, 400, 800 ms, then the 500 ms pause.
    // (the 800 ms in two slices, so the game is looked at in between).
    ASSERT_GE(pauses_.pauses.size(), 6u);
    EXPECT_EQ(std::vector<std::uint64_t>(pauses_.pauses.begin(), pauses_.pauses.begin() + 6),
              (std::vector<std::uint64_t>{100, 200, 400, 500, 300, 500}));
    EXPECT_NE(log_text().find("Resource synchronization attempt 30 failed: HTTP transport error for /v1/catalog.json: "
                              "Could not establish connection (code 2) after 5 attempts\n"),
              std::string::npos);
    EXPECT_EQ(log_text().find("attempt 31 failed"), std::string::npos);
}

TEST_F(StartupWaitTest, RetryAfterIsHonouredOnlyWithinTheDeadline) {
    server_.add_fault("/v1/catalog.json", fault(Misbehaviour::Status, 429, "60", -1));
    const ResourceDownloader d = fake_time_downloader(server_.endpoint());
    EXPECT_EQ(wait(d, [] { return true; }), "Resource server did not become ready within 60 seconds");
    EXPECT_EQ(elapsed(), 60s);
    EXPECT_LE(longest_pause(), 500u);  // the game is looked at in between
    // The server asks for a 60 s pause, which uses up the whole deadline. No time is left for a
    // second request, so the failure is reported after one attempt.
    EXPECT_EQ(server_.request_count("/v1/catalog.json"), 1u);
    EXPECT_EQ(log_text(), "[0] warning: Resource synchronization attempt 1 failed: HTTP 429 for /v1/catalog.json "
                          "after 1 attempt\n");
}

TEST_F(StartupWaitTest, GameEndingEndsTheWaitWithinHalfASecond) {
    struct Case {
        const char* what;
        Fault fault;
        std::chrono::milliseconds game_ends;
    };
    // The end times fall between two looks at the game. With 503 the pauses end at 100, 300 and
    // 700 ms, and the 800 ms pause is cut at 1200: a game that ends at 1010 is noticed there, 190
    // ms later. With 404 the looks come every 500 ms, so an end at 3200 is noticed at 3500.
    const Case cases[] = {
        {"inside a Retry-After pause", fault(Misbehaviour::Status, 429, "60", -1), 10'250ms},
        {"inside a retry pause", fault(Misbehaviour::Status, 503, "", -1), 1'010ms},
        {"between attempts", fault(Misbehaviour::Status, 404, "", -1), 3'200ms},
    };
    for (const Case& c : cases) {
        server_.clear_faults();
        server_.add_fault("/v1/catalog.json", c.fault);
        pauses_.pauses.clear();
        start_ = clock_.steady_now();
        const ResourceDownloader d = fake_time_downloader(server_.endpoint());
        EXPECT_EQ(wait(d, game_until(c.game_ends)), "Game exited while waiting for resource server") << c.what;
        EXPECT_GE(elapsed(), c.game_ends) << c.what;
        EXPECT_LE(elapsed(), c.game_ends + 500ms) << c.what;
    }
}

TEST_F(StartupWaitTest, TrickledBodyCannotHoldAnAttemptPastTheDeadline) {
    // With 5 s per byte the deadline is reached after about twelve bytes. Bytes keep coming, so a
    // time-out that starts anew with each one would not fire; the cut has to come from the
    // deadline.
    server_.add_fault("/v1/catalog.json", trickle(5000ms));
    const ResourceDownloader d = fake_time_downloader(server_.endpoint());
    EXPECT_EQ(wait(d, [] { return true; }), "Resource server did not become ready within 60 seconds");
    // The whole body would take an hour of the clock; a few bytes may still
    // race the client's close and move the clock on after it gave up.
    EXPECT_LE(elapsed(), 60s + 3 * 5s);
    EXPECT_EQ(log_text(), "[0] warning: Resource synchronization attempt 1 failed: HTTP transport error for "
                          "/v1/catalog.json: Read timeout (code 17) after 1 attempt\n");
    EXPECT_FALSE(fs::exists(revision_dir_ / "catalog.json"));
}

// Once the catalog is in, the server is there: a large download on a slow
// link runs on past the 60 s, bounded per file by the read time-out and the
// game, while a file's retry pauses still draw on the deadline.
TEST_F(StartupWaitTest, FileTransfersRunOnPastTheDeadlineAndTheirPausesDoNot) {
    // Each of the 11 bytes moves the clock by 7 s, so this file alone takes longer than the
    // deadline allows for the catalog. It must still complete.
    server_.add_fault(Testing::ResourceServer::url_of(files_[0]), trickle(7000ms));  // 11 bytes: 77 s
    DownloaderOptions o = options();
    o.read_timeout = 30s;  // each byte waits on a round trip of the wall clock
    o.sleeper = &pauses_;
    const ResourceDownloader d(server_.endpoint(), cache_, o);
    EXPECT_EQ(wait(d, [] { return true; }), "");
    // Ten of the eleven steps are enough to prove the point, being already past the 60 s.
    EXPECT_GE(elapsed(), 70s);
    EXPECT_EQ(read(target(files_[0])), files_[0].body);
    EXPECT_TRUE(fs::exists(revision_dir_ / "catalog.json"));
    EXPECT_EQ(log_text().find("failed"), std::string::npos) << log_text();

    // A file that keeps answering 429 after the deadline is spent gets no further pause.
    watched_.release();
    fs::remove_all(cache_);
    fs::remove(base_ / "client-runtime.log");
    // Removing the trickle leaves the pauses as the one thing that moves the clock. The second
    // wait gets a new 60 s deadline, the Retry-After of 60 uses it up, and the elapsed time is
    // therefore exact.
    server_.clear_faults();
    server_.add_fault(Testing::ResourceServer::url_of(files_[1]), fault(Misbehaviour::Status, 429, "60", -1));
    start_ = clock_.steady_now();
    EXPECT_EQ(wait(d, [] { return true; }), "Resource server did not become ready within 60 seconds");
    EXPECT_EQ(elapsed(), 60s);
    // The first file was stored before the second began to fail and is kept, although the wait as
    // a whole gave up.
    EXPECT_EQ(read(target(files_[0])), files_[0].body);
}

TEST_F(StartupWaitTest, SilentServerCannotHideTheGamesEnd) {
    // Half an answer, then nothing; the game ends once that request is out.
    // The catalog comes on the main connection, the last file on one of
    // those that fetch ahead.
    for (const std::string& path : {std::string("/v1/catalog.json"), Testing::ResourceServer::url_of(files_[2])}) {
        server_.clear_faults();
        server_.clear_requests();
        fs::remove_all(cache_);
        server_.add_fault(path, fault(Misbehaviour::StalledBody, 200, "", -1));
        DownloaderOptions o = options();
        // Much longer than the game check interval, so it is not the read time-out that ends the
        // request. Had it done so, the log would hold a "failed" line, which is ruled out below.
        o.read_timeout = 30s;
        o.sleeper = &pauses_;
        const ResourceDownloader d(server_.endpoint(), cache_, o);
        // The game counts as ended from the moment the server has seen the request, so the end
        // falls while the client is waiting for the rest of the body.
        EXPECT_EQ(wait(d, [this, path] { return server_.request_count(path) == 0; }),
                  "Game exited while waiting for resource server")
            << path;
        EXPECT_EQ(server_.request_count(path), 1u) << path;
        EXPECT_EQ(elapsed(), 0ms) << path;  // no pause: the request itself was given up
        EXPECT_EQ(log_text().find("failed"), std::string::npos) << path;
        // Removed so the next path starts with an empty log.
        fs::remove(base_ / "client-runtime.log");
    }
}

TEST_F(StartupWaitTest, GameEndingStopsTheHashingOfTheCache) {
    // A warm start hashes every cached file before anything is fetched.
    downloader().synchronize({});
    server_.clear_requests();
    const ResourceDownloader d = fake_time_downloader(server_.endpoint());
    // The game is gone as soon as the catalog has been requested, which is before the cached files
    // can be reported. Since all of them are valid, nothing would need downloading, so only a
    // check during verification or before it can notice the end.
    EXPECT_EQ(wait(d, [this] { return server_.request_count("/v1/catalog.json") == 0; }),
              "Game exited while waiting for resource server");
    EXPECT_EQ(log_text().find("Resource "), std::string::npos);  // no file was reported
}

TEST_F(StartupWaitTest, ServerTextCannotForgeALogLine) {
    // A resource name with a line feed, as a hostile server sends it.
    std::string catalog = server_.catalog_body();
    const std::string name = "\"name\":\"core\"";
    // The doubled backslash puts the two characters \n into the JSON, and the catalog reader turns
    // them into a real line feed. Should the name not be found, replace() throws, so a changed
    // catalog format cannot make this test pass unnoticed.
    catalog.replace(catalog.find(name), name.size(), "\"name\":\"core\\n[0] info: Resource core/main.lua 1/1\"");
    server_.set_catalog_body(catalog);
    const ResourceDownloader d = fake_time_downloader(server_.endpoint());
    // Attempts run at 0 and 500 ms, and the next pause ends at 1000 ms, past the 700. That gives
    // exactly two log lines, each with the line feed shown as "?" so the forged text stays inside
    // its own line.
    EXPECT_EQ(wait(d, game_until(700ms)), "Game exited while waiting for resource server");
    EXPECT_EQ(log_text(), "[0] warning: Resource synchronization attempt 1 failed: Unsafe resource name: "
                          "core?[0] info: Resource core/main.lua 1/1\n"
                          "[0] warning: Resource synchronization attempt 2 failed: Unsafe resource name: "
                          "core?[0] info: Resource core/main.lua 1/1\n");
}

TEST(RetryAfter, OnlyWholeSecondsOneToSixty) {
    struct Case {
        std::string value;
        long seconds;  // 0: ignored
    };
    // 4294967297 is 2^32 + 1 and would become a valid 1 if it were cut to 32 bits; the twenty
    // nines do not fit in 64 bits at all. Leading zeros are accepted, so "007" means 7, but signs
    // and spaces are not.
    const Case cases[] = {{"1", 1},   {"60", 60}, {"007", 7},  {"0", 0},  {"61", 0},
                          {"2.5", 0}, {" 3", 0},  {"+3", 0},   {"", 0},   {"99999999999999999999", 0},
                          {"4294967297", 0}};
    for (const Case& c : cases) {
        const auto v = parse_retry_after(c.value);
        // No accepted value is 0, so 0 can stand for "nothing" in the table without hiding a wrong
        // result.
        EXPECT_EQ(v ? v->count() : 0, c.seconds) << c.value;
    }
    EXPECT_EQ(format_attempt_count(1), "1 attempt");
    EXPECT_EQ(format_attempt_count(5), "5 attempts");
    EXPECT_EQ(format_attempt_count(0), "0 attempts");
}

// Expects fixed numbers for the library's named errors. These numbers appear in messages such as
// "(code 4)", so they must not shift when the installed library numbers its errors differently.
TEST(HttpErrors, InstalledLibraryErrorsMapOntoOurNumbers) {
    struct Case {
        httplib::Error error;
        std::uint32_t number;
        std::string text;
        bool retryable;
    };
    const Case cases[] = {
        {httplib::Error::Connection, 2, "Could not establish connection", true},
        {httplib::Error::Read, 4, "Failed to read connection", true},
        {httplib::Error::Write, 5, "Failed to write connection", true},
        {httplib::Error::ConnectionTimeout, 14, "Connection timed out", true},
        {httplib::Error::Canceled, 7, "Connection handling canceled", false},
        {httplib::Error::SSLConnection, 8, "SSL connection failed", false},
        {httplib::Error::Unknown, 1, "Unknown", false},
    };
    for (const Case& c : cases) {
        const HttpTransportError e = map_httplib_error(static_cast<int>(c.error));
        EXPECT_EQ(e.number, c.number);
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.retryable, c.retryable) << c.text;
    }
    // These numbers are looked up directly and not through a library error. 17 is the one a
    // catalog request reports when the deadline cuts it off.
    for (std::uint32_t n : {15u, 16u, 17u}) EXPECT_TRUE(http_transport_error(n).retryable) << n;
    EXPECT_EQ(http_transport_error(16).text, "Connection closed by server");
    EXPECT_EQ(http_transport_error(17).text, "Read timeout");
    // A number outside the table falls back to 1, "Unknown", instead of failing.
    EXPECT_EQ(http_transport_error(999).number, 1u);
}

}  // namespace
}  // namespace Brask::Client
