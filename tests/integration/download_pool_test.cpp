/*
 * Runs the download phase against a local HTTP server and checks what is staged, what is
 * requested, how many workers start, and how failures and cancellation end it. A test fills the
 * job list and registers the objects; run() then starts the server, notes its address and starts
 * the phase, gathering progress messages. Tests that need their own sink, server or thread starter
 * take these steps themselves. Objects are stored in the downloads folder under their digest, and
 * staged files are numbered by their job's place in the list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "metadata/file_digest.hpp"
#include "support/http_server.hpp"
#include "support/recorded_waits.hpp"
#include "support/temp_dir.hpp"
#include "updater/download/download_pool.hpp"
#include "updater/download/transfer.hpp"
#include "updater/net/failure.hpp"
#include "updater/staging.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {
namespace {

using testing::TempDir;
using testing::TestHttpServer;

// Size and digest both come from the content, so the entry is true. Tests that need a false one
// change a field afterwards.
metadata::FileEntry entry_for(std::string path, const std::string& content) {
    metadata::FileEntry entry;
    entry.path = std::move(path);
    entry.size = content.size();
    entry.sha256 = metadata::sha256_hex(content);
    return entry;
}

// A body that the server sends so slowly that it never ends within a test.
const std::string& endless_body() {
    // Built once and shared by all the slow answers. Sent 1024 bytes at a time every 10 ms, it
    // would take about 164 seconds, so a test that ends quickly shows that the transfer was
    // stopped.
    static const std::string body(16 * 1024 * 1024, 'x');
    return body;
}

// A job for an endless body; its digest only needs to be its own.
metadata::FileEntry endless_entry(int number) {
    // The number serves as content so that each job gets a different digest, and with it a
    // different object path. The size is then set to that of the body actually sent, which keeps
    // the totals right.
    metadata::FileEntry entry = entry_for("slow" + std::to_string(number), std::to_string(number));
    entry.size = endless_body().size();
    return entry;
}

class DownloadPhaseTest : public ::testing::Test {
  protected:
    DownloadPhaseTest() {
        std::filesystem::create_directories(downloads);
        make_staging();
        client = std::move(*build_update_client(ClientSettings{.retry = waits.settings()}));
    }

    // A job whose object the server serves.
    void add_job(std::string path, const std::string& content) {
        jobs.push_back(entry_for(std::move(path), content));
        // Jobs with equal content share one object, so its path is registered only for the first
        // of them.
        if (served.insert(jobs.back().sha256).second) {
            server.serve("/objects/" + jobs.back().sha256, content);
        }
    }

    // Needs base_url, and so a started server, before the call. The total counts each job in full
    // even where two share an object: contents of 12, 13 and 12 bytes give 37.
    DownloadPhase phase(ThreadStarter starter = start_thread) {
        std::uint64_t total = 0;
        for (const auto& job : jobs)
            total += job.size;
        sources.emplace(base_url);
        return DownloadPhase{platform::default_file_system(),
                             *client,
                             *sources,
                             jobs,
                             total,
                             downloads,
                             staging,
                             cancel.get_token(),
                             starter};
    }

    DownloadPhaseOutcome run() {
        server.start();
        base_url = server.url("/");
        return run_download_phase(phase(),
                                  [this](const ProgressUpdate& u) { messages.push_back(u); });
    }

    // The phase expects these folders to exist. A test that points staging elsewhere has to call
    // this again.
    void make_staging() {
        std::filesystem::create_directories(staging / "files");
        (void)create_staged_folders(platform::default_file_system(), staging, kStagedSubfolders);
    }

    // The number is the job's index in jobs, not anything taken from its path.
    std::string staged(std::size_t number) {
        return testing::read_file(staged_file(staging, number));
    }

    TempDir dir;
    platform::Path downloads = dir / ".brenmoor-downloads";
    platform::Path staging = dir / ".brenmoor-update";
    testing::RecordedWaits waits;
    TestHttpServer server;
    std::unique_ptr<HttpClient> client;
    std::string base_url;
    // Filled by phase(), because the server's address is not known when the fixture is
    // constructed.
    std::optional<DownloadSources> sources;
    std::vector<metadata::FileEntry> jobs;
    std::set<std::string> served;
    std::stop_source cancel;
    std::vector<ProgressUpdate> messages;
};

TEST_F(DownloadPhaseTest, shared_digest_is_downloaded_once_and_staged_for_each_job) {
    add_job("a.bin", "same content");
    add_job("b.bin", "other content");
    add_job("copy/a.bin", "same content");
    auto outcome = run();
    ASSERT_FALSE(outcome.first_error) << outcome.first_error->message;
    EXPECT_EQ(server.count("/objects/" + jobs[0].sha256), 1u);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(staged(0), "same content");
    EXPECT_EQ(staged(1), "other content");
    EXPECT_EQ(staged(2), "same content");
    // The shared object counts for both jobs that use it, though it came over the wire once;
    // otherwise done would never reach the total.
    EXPECT_EQ(outcome.done_bytes, 12u + 13u + 12u);
    // Staging leaves the verified object in the downloads folder.
    EXPECT_EQ(testing::read_file(downloads / jobs[0].sha256), "same content");
    // However quick, the phase reports its start and its end.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), (ProgressUpdate{"a.bin", RunPhase::downloading, 0, 37}));
    EXPECT_EQ(messages.back(), (ProgressUpdate{"copy/a.bin", RunPhase::downloading, 37, 37}));
}

// Whichever of the two comes first, the other cannot be given the object verified for it.
TEST_F(DownloadPhaseTest, one_digest_listed_with_two_sizes_fails_and_stages_neither_size_wrongly) {
    add_job("a.bin", "same content");
    add_job("b.bin", "same content");
    // The digest is still that of the 12 bytes, so this entry can never be satisfied. The order in
    // which the two jobs are taken is not fixed, hence the two messages accepted below.
    jobs[1].size = 5000;
    auto outcome = run();
    ASSERT_TRUE(outcome.first_error);
    EXPECT_TRUE(outcome.first_error->message == "Falló la verificación SHA-256: b.bin" ||
                outcome.first_error->message == "Descarga interrumpida; se reanudará al reintentar")
        << outcome.first_error->message;
    EXPECT_FALSE(std::filesystem::exists(staged_file(staging, 1)));
}

// Each object takes well under the throttle's interval; a worker's messages still go out
// while it works through them.
TEST_F(DownloadPhaseTest, many_small_objects_still_report_progress_during_the_phase) {
    for (int i = 0; i < 64; ++i) {
        std::string content = "small " + std::to_string(i);
        jobs.push_back(entry_for("f" + std::to_string(i), content));
        server.get("/objects/" + jobs.back().sha256,
                   [this, content](const httplib::Request&, httplib::Response& response) {
                       // The pauses add up to 64 * 25 = 1600 ms, which eight workers need at least
                       // 200 ms to get through.
                       server.pause(std::chrono::milliseconds(25));
                       response.set_content(content, "application/octet-stream");
                   });
    }
    auto outcome = run();
    ASSERT_FALSE(outcome.first_error) << outcome.first_error->message;
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].phase, RunPhase::downloading);
    EXPECT_LT(messages[0].done, outcome.done_bytes);
}

TEST_F(DownloadPhaseTest, workers_are_as_many_as_jobs_up_to_eight) {
    // The pairs are jobs and workers: none for an empty list, one each for 3 jobs, and the limit
    // of 8 for 20.
    for (auto [count, workers] : {std::pair{0, 0}, {3, 3}, {20, 8}}) {
        SCOPED_TRACE(count);
        TempDir other;
        // Fresh folders for each round, since the contents repeat from round to round and an
        // object already downloaded would not be requested again.
        downloads = other / "downloads";
        staging = other / "staging";
        std::filesystem::create_directories(downloads);
        make_staging();
        jobs.clear();
        // A server for this round alone, so that its request count starts at zero.
        TestHttpServer objects;
        for (int i = 0; i < count; ++i) {
            std::string content = "content " + std::to_string(i);
            jobs.push_back(entry_for("f" + std::to_string(i), content));
            objects.serve("/objects/" + jobs.back().sha256, content);
        }
        objects.start();
        base_url = objects.url("/");
        auto outcome = run_download_phase(phase(), [](const ProgressUpdate&) {});
        ASSERT_FALSE(outcome.first_error) << outcome.first_error->message;
        EXPECT_EQ(outcome.workers_started, static_cast<std::size_t>(workers));
        EXPECT_EQ(objects.requests().size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(staged(i), "content " + std::to_string(i));
    }
}

// A connection opened for one object serves the next ones: over the internet each new one
// would cost a handshake.
TEST_F(DownloadPhaseTest, each_worker_keeps_its_connection_from_object_to_object) {
    // Far more jobs than the eight workers there can be, so each connection has to be used many
    // times for the bound below to hold.
    for (int i = 0; i < 200; ++i)
        add_job("f" + std::to_string(i), "content " + std::to_string(i));
    auto outcome = run();
    ASSERT_FALSE(outcome.first_error) << outcome.first_error->message;
    std::set<int> connections;
    // The client's port tells its connections apart, as all of them come from the same machine.
    for (const auto& request : server.requests())
        connections.insert(request.remote_port);
    EXPECT_EQ(server.requests().size(), 200u);
    EXPECT_LE(connections.size(), outcome.workers_started);
}

TEST_F(DownloadPhaseTest, staged_file_replaces_one_of_the_same_number) {
    for (int i = 0; i < 13; ++i)
        add_job("f" + std::to_string(i), "content " + std::to_string(i));
    // The old content is longer than the new "content 12", so writing over it without truncating
    // would leave a tail that the comparison below catches.
    testing::write_file(staged_file(staging, 12), "left over from before, and longer");
    auto outcome = run();
    ASSERT_FALSE(outcome.first_error);
    EXPECT_EQ(staged(12), "content 12");
}

TEST_F(DownloadPhaseTest, object_left_complete_by_an_earlier_run_needs_no_request) {
    add_job("a.bin", "already here");
    // Named by its digest, as a finished download is. The server offers the object too, so the
    // absence of requests is not for want of a source.
    testing::write_file(downloads / jobs[0].sha256, "already here");
    auto outcome = run();
    ASSERT_FALSE(outcome.first_error);
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(staged(0), "already here");
    // All 12 bytes count as done although none were transferred, which keeps done in step with the
    // total.
    EXPECT_EQ(outcome.done_bytes, 12u);
}

TEST_F(DownloadPhaseTest, link_job_fails_the_phase) {
    add_job("a.bin", "content");
    add_job("lib.so", "target");
    // Turns an otherwise valid job, whose object is served, into a link; that alone has to fail
    // the phase.
    jobs[1].link = "lib.so.1";
    auto outcome = run();
    ASSERT_TRUE(outcome.first_error);
    EXPECT_EQ(outcome.first_error->message, kLinkNotSupportedMessage);
}

TEST_F(DownloadPhaseTest, the_earliest_failure_wins_and_stops_the_later_jobs) {
    // First in the list, so its failure is the earliest in job order. The endless jobs behind it
    // can only end by being stopped, and their errors must not replace the 500.
    jobs.push_back(entry_for("broken", "broken"));
    server.get("/objects/" + jobs.back().sha256,
               [](const httplib::Request&, httplib::Response& r) { r.status = 500; });
    for (int i = 0; i < 4; ++i) {
        jobs.push_back(endless_entry(i));
        server.get("/objects/" + jobs.back().sha256,
                   [&](const httplib::Request&, httplib::Response& response) {
                       testing::stream_slowly(response, server, endless_body(), 1024,
                                              std::chrono::milliseconds(10));
                   });
    }
    auto outcome = run();
    ASSERT_TRUE(outcome.first_error);
    EXPECT_EQ(updater::http_status(*outcome.first_error), 500);
    // Covers the broken job and the four that were stopped: a partial download must not reach
    // staging.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(std::filesystem::exists(staged_file(staging, i)));
    }
}

TEST_F(DownloadPhaseTest, cancel_stops_every_worker_and_progress_reaches_the_sink) {
    // Eight jobs keep all eight workers busy, and none can finish, so each one has to notice the
    // cancellation in the middle of a transfer.
    for (int i = 0; i < 8; ++i) {
        jobs.push_back(endless_entry(i));
        server.get("/objects/" + jobs.back().sha256,
                   [&](const httplib::Request&, httplib::Response& response) {
                       testing::stream_slowly(response, server, endless_body(), 1024,
                                              std::chrono::milliseconds(5));
                   });
    }
    server.start();
    base_url = server.url("/");
    auto outcome = run_download_phase(phase(), [&](const ProgressUpdate& update) {
        messages.push_back(update);
        // The opening message has done at 0 and is let through. Waiting for the first bytes makes
        // sure that the cancellation meets running transfers.
        if (update.done > 0)
            cancel.request_stop();
    });
    ASSERT_TRUE(outcome.first_error);
    EXPECT_EQ(outcome.first_error->message, kCancelledMessage);
    EXPECT_EQ(outcome.workers_started, 8u);
    // The phase's start, then the workers' reports; a cancelled phase reports no end.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), (ProgressUpdate{jobs.front().path, RunPhase::downloading, 0,
                                                8 * endless_body().size()}));
    EXPECT_EQ(messages.back().phase, RunPhase::downloading);
    // Any of the workers may have sent the last message, so only the part common to all the job
    // names is compared.
    EXPECT_EQ(messages.back().detail.substr(0, 4), "slow");
    EXPECT_EQ(messages.back().total, 8 * endless_body().size());
    EXPECT_GT(messages.back().done, 0u);
    // More bytes may arrive between the last message and the moment the workers stop.
    EXPECT_LE(messages.back().done, outcome.done_bytes);
}

TEST_F(DownloadPhaseTest, cancel_before_the_phase_claims_nothing_and_records_nothing) {
    add_job("a.bin", "content");
    add_job("b.bin", "more content");
    cancel.request_stop();
    auto outcome = run();
    // No job was begun, so there is no error to record, unlike a cancellation that interrupts a
    // transfer.
    EXPECT_FALSE(outcome.first_error);
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(staged_file(staging, 0)));
    EXPECT_EQ(messages.size(), 1u) << "a start, and no end for a phase that never ran";
}

// Each test that uses it must set it before the phase starts, as the tests share it and every
// attempt lowers it, refused ones too.
std::atomic<int> starts_allowed{0};

// Stands in for start_thread and fails in the way std::jthread's constructor does when the system
// has no thread to give. With 2 allowed, the calls see 2 and 1 and start a thread; the third sees
// 0 and throws.
std::jthread start_until_refused(std::function<void()> body) {
    if (starts_allowed.fetch_sub(1) <= 0) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::jthread(std::move(body));
}

TEST_F(DownloadPhaseTest, a_thread_that_cannot_start_leaves_the_work_to_the_others) {
    for (int i = 0; i < 6; ++i)
        add_job("f" + std::to_string(i), "content " + std::to_string(i));
    server.start();
    base_url = server.url("/");
    // Six jobs would get six workers. The two that do start have to take over all the jobs, and
    // the refusal is not an error of the phase.
    starts_allowed = 2;
    auto outcome = run_download_phase(phase(&start_until_refused), [](const ProgressUpdate&) {});
    EXPECT_FALSE(outcome.first_error);
    EXPECT_EQ(outcome.workers_started, 2u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(staged(i), "content " + std::to_string(i));
}

TEST_F(DownloadPhaseTest, no_thread_at_all_fails_the_phase_without_crashing) {
    add_job("a.bin", "content");
    server.start();
    base_url = server.url("/");
    starts_allowed = 0;
    auto outcome = run_download_phase(phase(&start_until_refused), [](const ProgressUpdate&) {});
    ASSERT_TRUE(outcome.first_error);
    // Compares the start of the message only, since more text may follow it; rfind() with position
    // 0 can match nowhere else.
    EXPECT_EQ(outcome.first_error->message.rfind(kThreadStartFailedMessage, 0), 0u);
    EXPECT_EQ(outcome.workers_started, 0u);
}

}  // namespace
}  // namespace brenmoor::updater
