#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "metadata/file_digest.hpp"
#include "metadata/manifest.hpp"
#include "support/faulty_file_system.hpp"
#include "support/http_server.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "updater/download/chunk_sink.hpp"
#include "updater/download/transfer.hpp"
#include "updater/net/failure.hpp"

namespace brenmoor::updater {
namespace {

using testing::FsOp;
using testing::TempDir;
using testing::TestHttpServer;

std::string pattern_bytes(std::size_t size, int seed = 1) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 17) % 251);
    return bytes;
}

metadata::FileEntry entry_for(std::string path, const std::string& content) {
    metadata::FileEntry entry;
    entry.path = std::move(path);
    entry.size = content.size();
    entry.sha256 = metadata::sha256_hex(content);
    return entry;
}

class Transfer : public ::testing::Test {
  protected:
    Transfer() : body(pattern_bytes(200)), entry(entry_for("Tandril_Data/level0", body)) {}

    Status run(platform::FileSystem& fs) {
        if (!client)
            client = std::move(*build_update_client());
        return transfer_object(fs, *client, entry, server.url("/object"), partial,
                               cancel.get_token(),
                               [this](std::uint64_t n) { progress.push_back(n); });
    }
    Status run() { return run(platform::default_file_system()); }

    std::uint64_t progress_sum() const {
        return std::accumulate(progress.begin(), progress.end(), std::uint64_t{0});
    }

    // Declared before the server, which may still be sending them while it shuts down.
    std::string body;
    std::string big = pattern_bytes(4 * platform::kChunkSize);
    metadata::FileEntry entry;
    std::stop_source cancel;
    TempDir dir;
    platform::Path partial = dir / "partial";
    std::vector<std::uint64_t> progress;
    TestHttpServer server;
    std::unique_ptr<HttpClient> client;
};

TEST_F(Transfer, fresh_download_is_verified_and_counted_once) {
    server.serve("/object", body);
    server.start();
    ASSERT_TRUE(run());
    EXPECT_EQ(testing::read_file(partial), body);
    EXPECT_EQ(progress_sum(), 200u);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
    EXPECT_EQ(requests[0].header("User-Agent"), "BrenmoorGarden-Launcher/" BRENMOOR_VERSION " (" +
                                                    std::string(metadata::platform_key()) + ")");
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    EXPECT_FALSE(requests[0].has_header("Range"));
}

TEST_F(Transfer, body_in_small_pieces_is_written_and_counted_in_whole_chunks) {
    std::string content = big + body;
    entry = entry_for("big", content);
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        stream_slowly(response, server, content, 1000, std::chrono::milliseconds(0));
    });
    server.start();
    ASSERT_TRUE(run());
    EXPECT_EQ(testing::read_file(partial), content);
    std::vector<std::uint64_t> chunks(4, platform::kChunkSize);
    chunks.push_back(body.size());
    EXPECT_EQ(progress, chunks);
}

TEST_F(Transfer, one_client_keeps_its_connection_for_the_next_request) {
    server.serve("/object", body);
    server.start();
    for (int i = 0; i < 3; ++i) {
        std::filesystem::remove(partial);
        ASSERT_TRUE(run());
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
    EXPECT_EQ(requests[1].remote_port, requests[2].remote_port);
}

TEST_F(Transfer, partial_file_resumes_with_a_range_and_rehashes_its_prefix) {
    testing::write_file(partial, body.substr(0, 100));
    server.serve("/object", body);
    server.start();
    ASSERT_TRUE(run());
    EXPECT_EQ(testing::read_file(partial), body);
    EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=100-");
    EXPECT_EQ(progress.front(), 100u);
    EXPECT_EQ(progress_sum(), 200u);
}

TEST_F(Transfer, content_range_must_match_the_request_exactly) {
    struct Case {
        std::vector<std::string> content_range;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {{"bytes 100-199/200"}, true},
        {{"bytes 100-199/201"}, false},
        {{"bytes 100-198/200"}, false},
        {{"bytes 101-199/200"}, false},
        {{"bytes 100-199/*"}, false},
        {{"Bytes 100-199/200"}, false},
        {{"bytes  100-199/200"}, false},
        {{"bytes 100 - 199/200"}, false},
        {{"bytes=100-199/200"}, false},
        {{}, false},
        {{"bytes 100-199/200", "bytes 100-199/200"}, false},
    };
    std::size_t current = 0;
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 206;
        for (const auto& value : cases[current].content_range) {
            response.headers.emplace("Content-Range", value);
        }
        response.set_content(body.substr(100), "application/octet-stream");
    });
    server.start();
    for (current = 0; current < cases.size(); ++current) {
        SCOPED_TRACE(::testing::PrintToString(cases[current].content_range));
        testing::write_file(partial, body.substr(0, 100));
        auto done = run();
        if (cases[current].accepted) {
            EXPECT_TRUE(done) << done.error().message;
            EXPECT_EQ(testing::read_file(partial), body);
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().message, kInvalidRangeMessage);
            EXPECT_EQ(testing::read_file(partial), body.substr(0, 100));
        }
    }
}

TEST_F(Transfer, partial_answer_to_a_request_without_range_is_refused) {
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 206;
        response.set_header("Content-Range", "bytes 0-199/200");
        response.set_content(body, "application/octet-stream");
    });
    server.start();
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, kInvalidRangeMessage);
    EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST_F(Transfer, whole_answer_to_a_ranged_request_restarts_from_zero) {
    testing::write_file(partial, std::string(150, 'x'));
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    server.start();
    ASSERT_TRUE(run());
    EXPECT_EQ(testing::read_file(partial), body);
    EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=150-");
    EXPECT_EQ(progress_sum(), 200u);
}

TEST_F(Transfer, unsatisfiable_range_is_asked_once_more_without_range) {
    testing::write_file(partial, body.substr(0, 50));
    int plain_status = 200;
    server.get("/object", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.has_header("Range")) {
            response.status = 416;
        } else if (plain_status == 200) {
            response.set_content(body, "application/octet-stream");
        } else {
            response.status = plain_status;
        }
    });
    server.start();
    ASSERT_TRUE(run());
    EXPECT_EQ(testing::read_file(partial), body);
    EXPECT_EQ(progress_sum(), 200u);

    // When the plain request fails too, its status error stands.
    testing::write_file(partial, body.substr(0, 50));
    plain_status = 404;
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_EQ(updater::http_status(done.error()), 404);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].header("Range"), "bytes=50-");
    EXPECT_FALSE(requests[3].has_header("Range"));
}

TEST_F(Transfer, status_errors_name_the_code_and_the_url) {
    for (int status : {404, 500, 416}) {
        SCOPED_TRACE(status);
        TestHttpServer failing;
        failing.get("/object", [&](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content("error page", "text/plain");
        });
        failing.start();
        auto client = build_update_client();
        auto done = transfer_object(platform::default_file_system(), **client, entry,
                                    failing.url("/object"), partial, cancel.get_token(),
                                    [](std::uint64_t) {});
        ASSERT_FALSE(done);
        EXPECT_EQ(updater::http_status(done.error()), status);
        EXPECT_NE(done.error().message.find(std::to_string(status)), std::string::npos);
        EXPECT_NE(done.error().message.find(failing.url("/object")), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(partial));
    }
}

TEST_F(Transfer, other_statuses_are_unexpected) {
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 204;
    });
    server.start();
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, kUnexpectedResponseMessage);
}

TEST_F(Transfer, redirect_is_followed) {
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/elsewhere");
        response.set_content("moved", "text/plain");
    });
    server.serve("/elsewhere", body);
    server.start();
    ASSERT_TRUE(run());
    EXPECT_EQ(testing::read_file(partial), body);
    EXPECT_EQ(server.count("/elsewhere"), 1u);
}

TEST_F(Transfer, body_longer_than_declared_deletes_the_file) {
    server.serve("/object", body + "!");
    server.start();
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, kTooLongMessage);
    EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST_F(Transfer, short_body_is_kept_and_resumed_by_the_next_transfer) {
    bool short_answer = true;
    server.get("/object", [&](const httplib::Request& request, httplib::Response& response) {
        if (short_answer) {
            response.set_content(body.substr(0, 120), "application/octet-stream");
            return;
        }
        response.status = 206;
        response.set_header("Content-Range", "bytes 120-199/200");
        response.set_content(body.substr(120), "application/octet-stream");
        EXPECT_EQ(request.get_header_value("Range"), "bytes=120-");
    });
    server.start();
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, kInterruptedMessage);
    EXPECT_EQ(testing::read_file(partial), body.substr(0, 120));

    short_answer = false;
    ASSERT_TRUE(run());
    EXPECT_EQ(testing::read_file(partial), body);
}

TEST_F(Transfer, connection_lost_mid_body_keeps_what_was_written) {
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            body.size(), "application/octet-stream",
            [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0)
                    return false;  // drops the connection after 80 bytes
                return sink.write(body.data(), 80);
            });
    });
    server.start();
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_FALSE(done.error().message.empty());
    EXPECT_NE(done.error().message, kInterruptedMessage);
    EXPECT_EQ(testing::read_file(partial), body.substr(0, 80));
}

TEST_F(Transfer, wrong_digest_deletes_the_file_and_names_the_entry) {
    server.serve("/object", pattern_bytes(200, 2));
    server.start();
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "Falló la verificación SHA-256: Tandril_Data/level0");
    EXPECT_FALSE(std::filesystem::exists(partial));
}

// A resumed file is the prefix on disk joined to what the server sent after it; either part
// may be wrong, and the whole is verified like a fresh download.
TEST_F(Transfer, a_resumed_download_that_does_not_add_up_to_the_digest_is_refused) {
    struct Case {
        const char* name;
        std::string prefix;     // on disk before the transfer
        std::string remainder;  // sent with "bytes 100-199/200"
    };
    const Case cases[] = {
        {"damaged prefix", pattern_bytes(100, 3), body.substr(100)},
        {"remainder from the wrong offset", body.substr(0, 100), body.substr(0, 100)},
    };
    const Case* current = nullptr;
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 206;
        response.headers.emplace("Content-Range", "bytes 100-199/200");
        response.set_content(current->remainder, "application/octet-stream");
    });
    server.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        testing::write_file(partial, c.prefix);
        auto done = run();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, "Falló la verificación SHA-256: Tandril_Data/level0");
        EXPECT_FALSE(std::filesystem::exists(partial));
    }
}

TEST_F(Transfer, complete_partial_file_is_verified_without_a_request) {
    testing::write_file(partial, body);
    server.start();
    ASSERT_TRUE(run());
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(progress, std::vector<std::uint64_t>{200});
}

// However large the completed download, its hash looks at the stop before every chunk.
TEST_F(Transfer, a_cancel_stops_the_hash_of_a_complete_partial_file) {
    entry = entry_for("Tandril_Data/level0", big);
    testing::write_file(partial, big);
    cancel.request_stop();
    server.start();
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, kCancelledMessage);
    EXPECT_EQ(testing::read_file(partial), big) << "kept for the next run";
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(Transfer, wrong_or_overlong_partial_file_is_downloaded_again_from_zero) {
    server.serve("/object", body);
    server.start();
    for (const std::string& old : {pattern_bytes(200, 3), body + "tail"}) {
        testing::write_file(partial, old);
        progress.clear();
        ASSERT_TRUE(run());
        EXPECT_EQ(testing::read_file(partial), body);
        EXPECT_FALSE(server.requests().back().has_header("Range"));
        EXPECT_EQ(progress_sum(), 200u);
    }
}

TEST_F(Transfer, empty_entry_replaces_any_partial_file_with_an_empty_download) {
    entry.size = 0;
    entry.sha256 = metadata::sha256_hex({});
    testing::write_file(partial, "stale");
    server.serve("/object", "");
    server.start();
    ASSERT_TRUE(run());
    EXPECT_EQ(testing::read_file(partial), "");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(server.requests()[0].has_header("Range"));
}

TEST_F(Transfer, set_stop_flag_ends_before_the_request) {
    cancel.request_stop();
    server.start();
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, kCancelledMessage);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(Transfer, cancel_while_the_prefix_is_rehashed_leaves_the_file_unchanged) {
    testing::write_file(partial, body.substr(0, 100));
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        cancel.request_stop();
        response.status = 206;
        response.set_header("Content-Range", "bytes 100-199/200");
        response.set_content(body.substr(100), "application/octet-stream");
    });
    server.start();
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, kCancelledMessage);
    EXPECT_EQ(testing::read_file(partial), body.substr(0, 100));
}

TEST_F(Transfer, cancel_between_chunks_keeps_what_was_written) {
    entry = entry_for("big", big);
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        stream_slowly(response, server, big, platform::kChunkSize, std::chrono::milliseconds(20));
    });
    server.start();
    client = std::move(*build_update_client());
    auto done =
        transfer_object(platform::default_file_system(), *client, entry, server.url("/object"),
                        partial, cancel.get_token(), [&](std::uint64_t) { cancel.request_stop(); });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, kCancelledMessage);
    auto kept = testing::read_file(partial);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), big.size());
    EXPECT_EQ(kept, big.substr(0, kept.size()));
}

// The pieces that arrived before the cancel fill less than a chunk; they are kept all the same.
TEST_F(Transfer, cancel_keeps_every_byte_received_before_it) {
    entry = entry_for("big", big);
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            big.size(), "application/octet-stream",
            [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset < 5000)
                    return sink.write(big.data() + offset, 1000);
                // Time for the client to take in the five pieces, then the cancel.
                if (!server.pause(std::chrono::milliseconds(200)))
                    return false;
                cancel.request_stop();
                server.pause(std::chrono::hours(1));
                return false;
            });
    });
    server.start();
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, kCancelledMessage);
    auto kept = testing::read_file(partial);
    EXPECT_EQ(kept.size(), 5000u);
    EXPECT_TRUE(kept == big.substr(0, kept.size()));
}

TEST_F(Transfer, cancel_ends_a_body_that_has_stalled) {
    entry = entry_for("big", big);
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        stream_slowly(response, server, big, 1000, std::chrono::hours(1));
    });
    server.start();
    std::jthread canceller([&] {
        while (server.count("/object") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel.request_stop();
    });
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, kCancelledMessage);
}

// Under a rate limit the body completes as usual, and a cancel ends a wait for the budget.
TEST_F(Transfer, rate_limited_body_completes_and_a_cancel_ends_its_wait) {
    entry = entry_for("big", big);
    server.serve("/object", big);
    server.start();
    client = std::move(*build_update_client(ClientSettings{.max_rate = 64 << 20}));
    ASSERT_TRUE(run());
    EXPECT_EQ(testing::read_file(partial), big);
    EXPECT_EQ(progress_sum(), big.size());

    std::filesystem::remove(partial);
    client = std::move(*build_update_client(ClientSettings{.max_rate = 1024}));
    std::jthread canceller([&] {
        while (server.count("/object") < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    auto done = run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, kCancelledMessage);
    auto kept = testing::read_file(partial);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), big.size());
    EXPECT_TRUE(kept == big.substr(0, kept.size()));
}

TEST_F(Transfer, anything_but_a_regular_file_at_the_partial_path_is_refused) {
    server.start();
    auto& fs = platform::default_file_system();
    std::filesystem::create_directory(dir / "folder");
    testing::write_file(dir / "target", body);
    std::string no_links;  // why the link case did not run
    std::vector<const char*> names{"folder", "shared"};
    if (testing::make_symlink(dir / "target", dir / "link", testing::LinkTo::file, no_links))
        names.insert(names.begin() + 1, "link");
    testing::write_file(dir / "elsewhere", body.substr(0, 100));
    std::filesystem::create_hard_link(dir / "elsewhere", dir / "shared");
    for (const char* name : names) {
        SCOPED_TRACE(name);
        partial = dir / name;
        auto checked = check_download_file(fs, partial);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, kInvalidDownloadFileMessage);
        auto done = run();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, kInvalidDownloadFileMessage);
    }
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(testing::read_file(dir / "elsewhere"), body.substr(0, 100));
    EXPECT_EQ(check_download_file(fs, dir / "missing").value(), std::nullopt);
    EXPECT_EQ(check_download_file(fs, dir / "target").value(), 200u);
    if (!no_links.empty())
        GTEST_SKIP() << no_links;
}

TEST_F(Transfer, file_system_errors_pass_through) {
    // A whole answer to the ranged request: the partial file is cut back before the body.
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    server.start();
    for (FsOp op : {FsOp::attributes, FsOp::open, FsOp::set_length, FsOp::write, FsOp::close}) {
        SCOPED_TRACE(static_cast<int>(op));
        testing::write_file(partial, std::string(150, 'x'));
        testing::FaultyFileSystem fs(platform::default_file_system());
        fs.fail_nth(op, 1, Error{"disk says no"});
        auto done = run(fs);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, "disk says no");
    }
}

// A large body is written and hashed on threads of its own while the next chunks arrive: the
// file, the digest, the kept prefix of a cut body and a failing write are as for a small one.
TEST_F(Transfer, large_body_written_beside_its_reception_behaves_as_a_small_one) {
    const std::string large = pattern_bytes(kPipelinedBodyBytes + 3 * platform::kChunkSize + 7);
    const std::size_t cut_at = 40 * platform::kChunkSize + 5;
    bool cut = false;
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            large.size(), "application/octet-stream",
            [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (cut && offset >= cut_at)
                    return false;
                const std::size_t end = cut && offset < cut_at ? cut_at : large.size();
                return sink.write(large.data() + offset,
                                  std::min<std::size_t>(end - offset, 65536));
            });
    });
    server.start();

    entry = entry_for("large", large);
    ASSERT_TRUE(run());
    EXPECT_TRUE(testing::read_file(partial) == large);
    EXPECT_EQ(progress_sum(), large.size());

    // Whatever arrived before the cut is on disk, ready to be resumed.
    std::filesystem::remove(partial);
    cut = true;
    ASSERT_FALSE(run());
    auto kept = testing::read_file(partial);
    EXPECT_EQ(kept.size(), cut_at);
    EXPECT_TRUE(kept == large.substr(0, cut_at));
    cut = false;
    ASSERT_TRUE(run());
    EXPECT_TRUE(testing::read_file(partial) == large);

    // The wrong digest is still seen, and the file deleted.
    std::filesystem::remove(partial);
    entry.sha256 = metadata::sha256_hex("other");
    auto wrong = run();
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, std::string(metadata::kDigestMismatchMessage) + "large");
    EXPECT_FALSE(std::filesystem::exists(partial));

    // A failing write ends the transfer with its error; nothing after it reaches the file.
    entry = entry_for("large", large);
    testing::FaultyFileSystem fs(platform::default_file_system());
    fs.fail_nth(FsOp::write, 30, Error{"disk says no"});
    auto failed = run(fs);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "disk says no");
    EXPECT_EQ(std::filesystem::file_size(partial), 29 * kPipelinedChunkBytes);
}

// Reading the body has no overall limit, only one per read: a slow body that keeps coming
// completes, one that stalls fails with the client's time-out.
TEST_F(Transfer, slow_body_completes_while_a_stalled_one_times_out) {
    ClientSettings settings{.stall_limit = std::chrono::seconds(1),
                            .manifest_timeout = std::chrono::milliseconds(200)};
    client = std::move(*build_update_client(settings));
    std::chrono::milliseconds pause(100);
    server.get("/object", [&](const httplib::Request&, httplib::Response& response) {
        stream_slowly(response, server, body, 20, pause);
    });
    server.start();
    ASSERT_TRUE(run());
    EXPECT_EQ(testing::read_file(partial), body);

    std::filesystem::remove(partial);
    pause = std::chrono::milliseconds(2500);
    auto done = run();
    ASSERT_FALSE(done);
    EXPECT_EQ(updater::http_status(done.error()), 0);
    EXPECT_FALSE(done.error().message.empty());
}

}  // namespace
}  // namespace brenmoor::updater
