/*
 * Runs fetch_with_delta() against a local HTTP server that plays several kinds of range support,
 * and checks what it fetched, how, and at what cost in bytes. The fixture builds a new file and an
 * edited old copy, publishes the new file's chunk index, and answers requests in the way the
 * current mode says. Each test adjusts the old copy, the mode or the index, then calls fetch(),
 * which lays out the client folder, runs the job and checks what holds after any success. The
 * downloads folder lives on between fetches of one test, so a test that wants a fresh start
 * removes it first.
 */
#include "updater/delta/delta_fetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "metadata/file_digest.hpp"
#include "support/http_server.hpp"
#include "support/pseudo_random.hpp"
#include "support/temp_dir.hpp"
#include "updater/delta/byte_ranges.hpp"
#include "updater/delta/chunk_index.hpp"
#include "updater/delta/chunk_scan.hpp"
#include "updater/delta/cut_rule.hpp"

namespace brenmoor::updater::delta {
namespace {

using testing::TempDir;
using testing::TestHttpServer;

// Goes into the Content-Type header as well as in front of each part: a reader finds the parts
// only if the two agree.
constexpr std::string_view kBoundary = "3d6b6a416f9b5";

// How the object's server answers a request for ranges.
enum class Answer {
    multipart,    // as nginx does: one part per range
    joined,       // one 206 part from the first range asked to the last, as a server may
    whole,        // Range ignored: 200 with the whole file
    cut_once,     // the first answer stops halfway, the next ones are whole
    too_long,     // one part, a byte longer than its Content-Range
    wrong_range,  // one part, of a range nobody asked for
};

// Turns the header's inclusive ends into the exclusive ends of ByteRange: "bytes=0-99,200-299"
// gives {0, 100} and {200, 300}. It expects the "bytes=" prefix and both numbers in every range;
// std::stoull throws on an open one such as "5-".
std::vector<ByteRange> asked_ranges(const std::string& header) {
    std::vector<ByteRange> ranges;
    std::string_view rest = std::string_view(header).substr(std::string_view("bytes=").size());
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view one = rest.substr(0, comma);
        auto dash = one.find('-');
        ranges.push_back({std::stoull(std::string(one.substr(0, dash))),
                          std::stoull(std::string(one.substr(dash + 1))) + 1});
        // The last range has no comma behind it, and an empty rest ends the loop.
        rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
    }
    return ranges;
}

// The way back from an exclusive end to an inclusive one: {0, 100} of 3145728 bytes gives "bytes
// 0-99/3145728". The range must not be empty, or the end would lie before the start.
std::string content_range(ByteRange range, std::size_t total) {
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.end - 1) + "/" +
           std::to_string(total);
}

class DeltaFetch : public ::testing::Test {
  protected:
    // A new file of 3 MiB and an old copy that differs by an insertion, a deletion and an
    // overwrite, none on any block grid.
    DeltaFetch() {
        wanted = testing::pseudo_random_bytes(3u << 20, 11);
        old_copy = wanted;
        // The edits go from the back of the file to the front, so each offset still means the same
        // place as in the new file. The old copy ends up 3145728 - 5000 + 3000 = 3143728 bytes
        // long.
        old_copy.erase(2'000'111, 5000);
        old_copy.insert(1'200'007, testing::pseudo_random_bytes(3000, 12));
        for (std::size_t i = 0; i < 700; ++i)
            old_copy[300'013 + i] ^= 0x5a;
        // Must follow the filling of wanted, whose digest goes into the entry, and precede the
        // server's start, since the handler reads both index and entry.
        set_index(index_of(wanted));
        server.get("/objects/(.*)",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       answer(request, response);
                   });
        server.start();
    }

    // Makes a true index for the content, by way of a scratch file because scan_file() works on a
    // path.
    static std::string index_of(const std::string& content) {
        TempDir scratch;
        testing::write_file(scratch / "f", content);
        auto scanned = scan_file(platform::default_file_system(), scratch / "f");
        return serialize_index({content.size(), scanned->chunks});
    }

    // Publishes any bytes as the index and rebuilds the entry to match. The digest and size in the
    // entry are those of the given bytes, so even a false index arrives as the one announced, and
    // only its content can give it away.
    void set_index(std::string bytes) {
        index = std::move(bytes);
        entry = {"Tandril_Data/big.assets", wanted.size(), metadata::sha256_hex(wanted), false,
                 std::nullopt};
        entry.chunks = metadata::ChunkIndexRef{metadata::sha256_hex(index), index.size()};
    }

    // Serves two names, the digest of the index and that of the new file, and 404 for others. The
    // index digest is worked out at each request, so a later set_index() takes effect without
    // registering a new handler.
    void answer(const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches[1];
        if (name == metadata::sha256_hex(index)) {
            response.set_content(index, "application/octet-stream");
            return;
        }
        if (name != entry.sha256) {
            response.status = 404;
            return;
        }
        std::string range = request.get_header_value("Range");
        // A request without Range gets the whole file in every mode, which is what lets a fallback
        // succeed after a bad range answer.
        if (range.empty() || mode == Answer::whole) {
            response.set_content(wanted, "application/octet-stream");
            return;
        }
        auto ranges = asked_ranges(range);
        {
            // Requests can be handled on several server threads at once. The sum counts the bytes
            // asked for, not those sent: the gaps in a joined answer are left out, and an answer
            // cut halfway counts in full.
            std::lock_guard guard(mutex);
            for (auto r : ranges)
                served_range_bytes += r.size();
        }
        response.status = 206;
        // A single range is answered as a plain 206 even in this mode, with no multipart wrapping.
        if (mode == Answer::multipart && ranges.size() > 1) {
            std::string body;
            for (auto r : ranges) {
                body += "\r\n--" + std::string(kBoundary) +
                        "\r\nContent-Type: application/octet-stream\r\nContent-Range: " +
                        content_range(r, wanted.size()) + "\r\n\r\n" +
                        wanted.substr(r.first, r.size());
            }
            body += "\r\n--" + std::string(kBoundary) + "--\r\n";
            response.set_content(body, "multipart/byteranges; boundary=" + std::string(kBoundary));
            return;
        }
        // Spans from the first range to the last, which relies on ascending order: {0, 100} and
        // {200, 300} become {0, 300}. One range alone stays as it is.
        ByteRange part{ranges.front().first, ranges.back().end};
        if (mode == Answer::wrong_range)
            part = {part.first + 100'000, part.end + 100'000};
        std::string body = wanted.substr(part.first, part.size());
        // The header below is made from part and not from the body, so it announces one byte fewer
        // than is sent.
        if (mode == Answer::too_long)
            body.push_back('x');
        response.set_header("Content-Range", content_range(part, wanted.size()));
        // fetch_sub() gives the value before the subtraction: with 1 left, the first answer sees 1
        // and is cut, the next sees 0 and is whole. The mode is tested first, so other modes use
        // up no cuts.
        if (mode == Answer::cut_once && cuts_left.fetch_sub(1) > 0) {
            // The content provider runs after this handler has returned, so the body needs an
            // owner that outlives the local variable.
            auto shared = std::make_shared<std::string>(std::move(body));
            response.set_content_provider(
                shared->size(), "application/octet-stream",
                [shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The full length is announced, but the first call sends only half. The second
                    // call starts at that half and returns false, which breaks off the answer.
                    if (offset >= shared->size() / 2)
                        return false;
                    return sink.write(shared->data() + offset, shared->size() / 2);
                });
            return;
        }
        response.set_content(body, "application/octet-stream");
    }

    // Both counters start at zero, so they describe this fetch alone. What an earlier fetch left
    // in the downloads folder is kept, which the resume test depends on. The checks inside run
    // only on success; a failed fetch is returned for the test to judge.
    Result<FetchReport> fetch(DeltaSettings settings = {}, int retries = 3) {
        progress = 0;
        served_range_bytes = 0;
        testing::write_file(dir / "game/big.assets", old_copy);
        std::filesystem::create_directories(dir / "downloads");
        ClientSettings client_settings;
        client_settings.retry.retries = retries;
        // Lets each retry go ahead at once instead of sleeping.
        client_settings.retry.wait = [](std::chrono::milliseconds, std::stop_token) {
            return true;
        };
        auto client = build_update_client(client_settings);
        DownloadSources sources(server.url("/"));
        DeltaJob job{platform::default_file_system(),
                     **client,
                     sources,
                     entry,
                     dir / "game/big.assets",
                     dir / "downloads",
                     cancel.get_token(),
                     [this](std::uint64_t n) { progress += n; },
                     {},
                     settings};
        auto report = fetch_with_delta(job);
        if (report) {
            // The progress callback must have been told of every byte received, those of the index
            // included.
            EXPECT_EQ(report->received_bytes, progress);
            EXPECT_EQ(metadata::sha256_hex(testing::read_file(dir / "downloads" / entry.sha256)),
                      entry.sha256);
            // The store of fetched chunks only serves to resume, so a finished object must leave
            // none behind.
            EXPECT_FALSE(
                std::filesystem::exists(fetched_chunks_path(dir / "downloads", entry.sha256)));
        }
        return report;
    }

    // Counts requests for the object with and without Range; those for the index go to another
    // path.
    std::size_t object_requests() const { return server.count("/objects/" + entry.sha256); }

    std::string wanted;
    std::string old_copy;
    std::string index;
    metadata::FileEntry entry;
    Answer mode = Answer::multipart;
    std::atomic<int> cuts_left{1};
    std::mutex mutex;
    std::uint64_t served_range_bytes = 0;
    std::uint64_t progress = 0;
    std::stop_source cancel;
    TempDir dir;
    // Declared last and so destroyed first, while the members that its handler reads still exist.
    TestHttpServer server;
};

TEST_F(DeltaFetch, fetches_only_the_changed_chunks_as_multipart_or_joined_ranges) {
    for (Answer answer : {Answer::multipart, Answer::joined}) {
        mode = answer;
        // Without this the second round would find the object that the first one completed.
        std::filesystem::remove_all(dir / "downloads");
        // One request for all three regions.
        DeltaSettings settings;
        settings.requests_in_flight = 1;
        auto report = fetch(settings);
        ASSERT_TRUE(report) << report.error().message;
        EXPECT_EQ(report->method, FetchMethod::delta) << report->fallback;
        EXPECT_EQ(report->range_requests, 1u);
        // Three edited regions, each costing at most a few chunks around it, plus the index; a
        // joined answer brings whatever lies between them too.
        if (answer == Answer::multipart) {
            EXPECT_LE(served_range_bytes, 3 * 3 * kMaxChunk);
            EXPECT_LT(report->received_bytes, wanted.size() / 3);
        }
    }
}

TEST_F(DeltaFetch, an_unchanged_copy_costs_no_range_request_and_many_ranges_spread_over_requests) {
    old_copy = wanted;
    auto report = fetch();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->method, FetchMethod::delta);
    EXPECT_EQ(report->range_requests, 0u);
    EXPECT_EQ(report->received_bytes, index.size());

    // Every fourth chunk changed: with one range per request and a single part each.
    std::filesystem::remove_all(dir / "downloads");
    old_copy = wanted;
    std::uint64_t at = 0;
    auto parsed = parse_index(index);
    // The increment adds the length of chunk i before moving i on, so at is the start of chunk i
    // in each round.
    for (std::size_t i = 0; i < parsed->chunks.size(); at += parsed->chunks[i++].length) {
        if (i % 4 == 0)
            old_copy[at + 5] ^= 1;
    }
    DeltaSettings settings;
    settings.max_ranges_per_request = 1;
    settings.merge_gap = 0;
    report = fetch(settings);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->method, FetchMethod::delta) << report->fallback;
    // Chunks 0, 4, 8 and so on were changed, hence the rounding up: 9 chunks would give (9 + 3) /
    // 4 = 3 requests. Unchanged chunks lie between them, and with no gap merged each needs a
    // range, and so a request, of its own.
    EXPECT_EQ(report->range_requests, (parsed->chunks.size() + 3) / 4);
}

TEST_F(DeltaFetch, a_repair_of_one_damaged_chunk_fetches_about_one_chunk) {
    old_copy = wanted;
    old_copy[1'500'000] ^= 0x01;
    auto report = fetch();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->method, FetchMethod::delta);
    EXPECT_LE(served_range_bytes, kMaxChunk);
    EXPECT_LE(report->received_bytes, kMaxChunk + index.size());
}

// Content moved within the file is found where it now lies: only the chunks across the seams
// are fetched.
TEST_F(DeltaFetch, a_copy_whose_parts_moved_fetches_only_the_chunks_at_the_seams) {
    const std::size_t cut = 1'234'567;
    // The chunk of the new file that spans offset 1234567 now has its head at the end of the old
    // copy and its tail at the start, so it is nowhere to be found in one piece.
    old_copy = wanted.substr(cut) + wanted.substr(0, cut);
    auto report = fetch();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->method, FetchMethod::delta) << report->fallback;
    EXPECT_LE(served_range_bytes, 3 * kMaxChunk);
}

TEST_F(DeltaFetch, answers_that_cannot_serve_a_delta_fall_back_to_the_whole_object) {
    struct Case {
        Answer answer;
        std::string reason;
    };
    for (const Case& c :
         {Case{Answer::whole, "the server ignores Range"},
          {Answer::too_long,
           "unusable range answer: a part longer than its "
           "Content-Range"},
          // The shifted part still overlaps the range asked for, whose start never comes.
          {Answer::wrong_range, "a range asked for did not come"}}) {
        mode = c.answer;
        // Each case has to fetch again, since the fallback before it left a complete object.
        std::filesystem::remove_all(dir / "downloads");
        // One request at a time, so that the first answer's fault is the one reported.
        DeltaSettings one_at_a_time;
        one_at_a_time.requests_in_flight = 1;
        auto report = fetch(one_at_a_time);
        ASSERT_TRUE(report) << report.error().message;
        EXPECT_EQ(report->method, FetchMethod::whole);
        EXPECT_EQ(report->fallback, c.reason);
    }
}

TEST_F(DeltaFetch, an_index_that_lies_is_refused_and_the_whole_object_fetched) {
    auto parsed = *parse_index(index);
    struct Case {
        const char* name;
        // Called only when its case runs, so that each lie starts from a fresh copy of the true
        // index.
        std::function<std::string()> lie;
        std::string reason;
    };
    const Case cases[] = {
        {"wrong chunk digest",
         [&] {
             // The first chunk, which the old copy holds under its true digest.
             ChunkIndex lying = parsed;
             // With one bit of its digest changed, the chunk is not recognised in the old copy and
             // has to be fetched. The true bytes that arrive then contradict the index.
             lying.chunks[0].sha256[0] ^= 1;
             return serialize_index(lying);
         },
         "a fetched chunk does not match the index"},
        {"wrong length",
         [&] {
             ChunkIndex lying = parsed;
             // The lengths now add up to 3145729 while the index still gives 3145728 as the file
             // size.
             lying.chunks[1].length += 1;
             return serialize_index(lying);
         },
         "chunk index refused: chunk lengths do not add up to the file size"},
        {"a chunk beyond the file",
         [&] {
             ChunkIndex lying = parsed;
             lying.chunks.push_back({1000, {}});
             // Raising the size along with the lengths keeps the index consistent in itself, at
             // 3146728 bytes. Only the comparison with the entry's 3145728 can expose it.
             lying.file_size += 1000;
             return serialize_index(lying);
         },
         "the chunk index describes a file of another size"},
        {"not an index", [] { return std::string("junk"); },
         "chunk index refused: not a chunk index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_index(c.lie());
        std::filesystem::remove_all(dir / "downloads");
        auto report = fetch();
        ASSERT_TRUE(report) << report.error().message;
        EXPECT_EQ(report->method, FetchMethod::whole);
        EXPECT_EQ(report->fallback, c.reason);
    }
    // Comes after the loop because set_index() would rebuild the entry and undo it. The 64
    // characters have the length of a SHA-256 in hex.
    entry.chunks->sha256 = std::string(64, 'e');  // an index the server does not have
    std::filesystem::remove_all(dir / "downloads");
    auto missing = fetch();
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->method, FetchMethod::whole);
    EXPECT_TRUE(missing->fallback.starts_with("chunk index unavailable: HTTP status 404"))
        << missing->fallback;
}

TEST_F(DeltaFetch, a_cut_answer_is_resumed_for_the_chunks_still_missing) {
    // Within one fetch: the retry asks only for what the cut answer did not bring.
    mode = Answer::cut_once;
    DeltaSettings settings;
    settings.requests_in_flight = 1;
    auto report = fetch(settings);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->method, FetchMethod::delta) << report->fallback;
    EXPECT_EQ(report->range_requests, 2u);
    // The sum of two requests: all the chunks needed, then those the cut answer did not deliver.
    const std::uint64_t once = served_range_bytes;

    // Across runs: the first fails with its retries spent and keeps what it fetched.
    std::filesystem::remove_all(dir / "downloads");
    // The fetch above used up the cut and took the counter below zero, so it has to be set again.
    cuts_left = 1;
    // With no retry allowed, the cut ends the fetch as a failure instead of falling back to the
    // whole object.
    auto cut = fetch(settings, 0);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(std::filesystem::exists(fetched_chunks_path(dir / "downloads", entry.sha256)));
    const std::uint64_t first_run = served_range_bytes;
    // The downloads folder is deliberately not removed here, as it holds the chunks to resume
    // from.
    auto resumed = fetch(settings);
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ(resumed->method, FetchMethod::delta) << resumed->fallback;
    EXPECT_LT(served_range_bytes, first_run);
    // Stopping and starting again must ask for no more than a retry within one run. If 400 KB were
    // needed and 250 KB still missing after the cut, both ways would ask for 650 KB.
    EXPECT_EQ(first_run + served_range_bytes, once);
}

TEST_F(DeltaFetch, a_copy_too_different_is_fetched_whole_without_any_range) {
    // Unrelated bytes of the same size share no chunks with the new file, so the index alone shows
    // that a delta would not pay.
    old_copy = testing::pseudo_random_bytes(wanted.size(), 99);
    auto report = fetch();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->method, FetchMethod::whole);
    EXPECT_EQ(report->fallback, "a delta would not be clearly smaller than the file");
    EXPECT_EQ(report->range_requests, 0u);
    // The one request is the whole object: no range was tried before giving up the delta.
    EXPECT_EQ(object_requests(), 1u);
}

}  // namespace
}  // namespace brenmoor::updater::delta
