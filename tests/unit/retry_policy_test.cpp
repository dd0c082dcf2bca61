#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "updater/net/failure.hpp"
#include "updater/net/retry_after.hpp"
#include "updater/net/retry_policy.hpp"

namespace brenmoor::updater {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

Error status(int code, std::optional<seconds> retry_after = {}) {
    FailureDetail detail(FailureClass::server_status);
    detail.http_status = code;
    detail.retry_after = retry_after;
    return with_failure(Error{"HTTP status " + std::to_string(code)}, std::move(detail));
}

Error of_class(FailureClass failure) {
    return with_failure(Error{"text"}, failure);
}

TEST(RetryPolicy, only_connection_failures_short_bodies_and_busy_statuses_are_transient) {
    struct Case {
        const char* name;
        Error error;
        bool transient;
    };
    std::vector<Case> cases{
        {"refused", of_class(FailureClass::server_unreachable), true},
        {"handshake cut", of_class(FailureClass::secure_connection), true},
        {"timed out or stalled", of_class(FailureClass::server_timeout), true},
        {"reset or short body", of_class(FailureClass::connection_cut), true},
        {"certificate", of_class(FailureClass::secure_refused), false},
        {"digest", of_class(FailureClass::digest_mismatch), false},
        {"wrong range", of_class(FailureClass::bad_response), false},
        {"disk full", of_class(FailureClass::disk_full), false},
        {"file system", Error{"disk", std::make_error_code(std::errc::io_error)}, false},
        {"plain message", Error{"El servidor devolvió un rango de descarga inválido"}, false},
    };
    for (int code : {408, 429, 500, 502, 503, 504})
        cases.push_back({"busy status", status(code), true});
    for (int code : {400, 401, 403, 404, 410, 416, 501, 505})
        cases.push_back({"final status", status(code), false});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(http_status(c.error)));
        EXPECT_EQ(is_transient(c.error), c.transient);
    }
}

TEST(RetryPolicy, backoff_doubles_from_the_base_up_to_the_cap_with_full_jitter) {
    RetrySettings settings;  // 0.5 s doubling up to 30 s
    Error reset = of_class(FailureClass::connection_cut);
    struct Case {
        int retry;
        double unit;
        milliseconds delay;
    };
    for (auto [retry, unit, delay] :
         {Case{1, 0.0, 0ms}, Case{1, 0.5, 250ms}, Case{1, 1.0, 500ms}, Case{2, 1.0, 1000ms},
          Case{3, 0.5, 1000ms}, Case{7, 1.0, 30000ms}, Case{60, 1.0, 30000ms},
          Case{1000, 0.25, 7500ms}}) {
        SCOPED_TRACE(std::to_string(retry) + " " + std::to_string(unit));
        EXPECT_EQ(retry_delay(settings, retry, reset, unit), delay);
    }
}

TEST(RetryPolicy, a_servers_retry_after_replaces_the_backoff_up_to_five_minutes) {
    RetrySettings settings;
    struct Case {
        std::optional<seconds> asked;
        milliseconds delay;
    };
    for (auto [asked, delay] : {Case{0s, 0ms}, Case{1s, 1000ms}, Case{299s, 299000ms},
                                Case{301s, 300000ms}, Case{seconds::max(), 300000ms}}) {
        SCOPED_TRACE(asked->count());
        Error busy = status(503, asked);
        EXPECT_EQ(retry_delay(settings, 1, busy, 0.0), delay);
    }
}

TEST(RetryAfter, reads_delay_seconds_and_the_three_forms_of_http_date) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    auto now = std::chrono::system_clock::from_time_t(784111777);
    struct Case {
        const char* value;
        std::optional<seconds> wait;
    };
    for (auto [value, wait] : {
             Case{"120", 120s},
             Case{" 7 ", 7s},
             Case{"0", 0s},
             Case{"99999999999999999999999", seconds::max()},
             Case{"Sun, 06 Nov 1994 08:50:37 GMT", 60s},
             Case{"Sunday, 06-Nov-94 08:51:37 GMT", 120s},
             Case{"Sun Nov  6 08:49:47 1994", 10s},
             Case{"Sun, 06 Nov 1994 08:00:00 GMT", 0s},
             Case{"", std::nullopt},
             Case{"-5", std::nullopt},
             Case{"1.5", std::nullopt},
             Case{"soon", std::nullopt},
         }) {
        SCOPED_TRACE(value);
        EXPECT_EQ(parse_retry_after(value, now), wait);
    }
}

TEST(WithRetries, tries_again_until_success_or_a_final_failure_or_the_retries_are_spent) {
    RetrySettings settings{.retries = 3, .backoff_base = 1ms, .backoff_cap = 2ms};
    std::stop_source cancel;
    struct Case {
        const char* name;
        std::vector<Error> failures;  // then success
        int attempts;
        bool succeeds;
    };
    Error busy = status(503);
    std::vector<Case> cases{
        {"at once", {}, 1, true},
        {"after three", {busy, busy, of_class(FailureClass::connection_cut)}, 4, true},
        {"spent", {busy, busy, busy, of_class(FailureClass::server_unreachable), busy}, 4, false},
        {"final", {busy, status(404), busy}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        Status outcome = with_retries(settings, cancel.get_token(), "http://x/", [&]() -> Status {
            ++calls;
            if (static_cast<std::size_t>(calls) <= c.failures.size())
                return fail(c.failures[calls - 1]);
            return {};
        });
        EXPECT_EQ(calls, c.attempts);
        EXPECT_EQ(outcome.has_value(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(http_status(outcome.error()), http_status(c.failures[calls - 1]));
        }
    }
    int calls = 0;
    settings.retries = 0;
    EXPECT_FALSE(with_retries(settings, cancel.get_token(), "http://x/", [&]() -> Status {
        ++calls;
        return fail(busy);
    }));
    EXPECT_EQ(calls, 1);
}

TEST(WithRetries, each_retry_is_told_with_the_failure_it_follows_before_its_wait) {
    std::vector<std::string> told;
    RetrySettings settings{.retries = 2, .backoff_base = 1ms, .backoff_cap = 1ms};
    settings.wait = [&](std::chrono::milliseconds, std::stop_token) {
        told.push_back("wait");
        return true;
    };
    settings.on_retry = [&](const RetryEvent& event) {
        told.push_back(std::to_string(event.retry) + "/" + std::to_string(event.retries) + " " +
                       std::to_string(http_status(event.failure)) + " " +
                       std::to_string(event.wait.count() <= 1) + " " + std::string(event.url));
    };
    std::stop_source cancel;
    int calls = 0;
    EXPECT_FALSE(with_retries(settings, cancel.get_token(), "http://x/o",
                              [&]() -> Status { return fail(status(++calls == 1 ? 503 : 502)); }));
    EXPECT_EQ(told, (std::vector<std::string>{"1/2 503 1 http://x/o", "wait",
                                              "2/2 502 1 http://x/o", "wait"}));
}

TEST(WithRetries, cancel_ends_a_backoff_wait_at_once) {
    RetrySettings settings{.backoff_base = std::chrono::hours(1),
                           .backoff_cap = std::chrono::hours(1)};
    std::stop_source cancel;
    Error busy = status(503, std::chrono::hours(1));
    std::jthread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel.request_stop();
    });
    int calls = 0;
    auto started = std::chrono::steady_clock::now();
    Status outcome = with_retries(settings, cancel.get_token(), "http://x/", [&]() -> Status {
        ++calls;
        return fail(busy);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, kCancelledMessage);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace brenmoor::updater
