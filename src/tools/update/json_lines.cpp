#include "tools/update/json_lines.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "app/failure_sentence.hpp"
#include "app/offline_detail.hpp"
#include "app/retry_detail.hpp"
#include "updater/text/shown_text.hpp"

namespace brenmoor::update_tool {
namespace {

// One object under construction.
class Line {
  public:
    explicit Line(std::string_view type) : writer_(buffer_) {
        writer_.StartObject();
        text("type", type);
    }
    Line& text(const char* key, std::string_view value) {
        writer_.Key(key);
        const std::string valid = text::to_valid_utf8(value);
        writer_.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
        return *this;
    }
    Line& number(const char* key, std::uint64_t value) {
        writer_.Key(key);
        writer_.Uint64(value);
        return *this;
    }
    Line& optional_number(const char* key, const std::optional<std::uint64_t>& value) {
        if (value)
            return number(key, *value);
        writer_.Key(key);
        writer_.Null();
        return *this;
    }
    Line& optional_text(const char* key, std::string_view value) {
        if (!value.empty())
            return text(key, value);
        writer_.Key(key);
        writer_.Null();
        return *this;
    }
    Line& flag(const char* key, bool value) {
        writer_.Key(key);
        writer_.Bool(value);
        return *this;
    }
    std::string done() {
        writer_.EndObject();
        return std::string(buffer_.GetString(), buffer_.GetSize()) + '\n';
    }

  private:
    rapidjson::StringBuffer buffer_;
    rapidjson::Writer<rapidjson::StringBuffer> writer_;
};

// What the window shows for the ending, as its run worker and state machine word it.
std::string shown_detail(const app::RunEnding& ending, const platform::Path& game_dir) {
    switch (ending.end) {
        case app::RunEnd::offline:
            return std::string(app::offline_sentence(ending.trouble));
        case app::RunEnd::incomplete:
            return std::string(app::kDetailIncompleteBuild);
        case app::RunEnd::failed:
        case app::RunEnd::cancelled:
            return app::failure_detail(*ending.error, game_dir);
        case app::RunEnd::client_missing:
            return ending.error->message;
        case app::RunEnd::updated:
        case app::RunEnd::local:
        case app::RunEnd::update_available:
            return ending.summary;
    }
    return {};
}

}  // namespace

std::string_view run_end_name(app::RunEnd end) {
    switch (end) {
        case app::RunEnd::updated:
            return "updated";
        case app::RunEnd::update_available:
            return "update_available";
        case app::RunEnd::local:
            return "local";
        case app::RunEnd::client_missing:
            return "client_missing";
        case app::RunEnd::offline:
            return "offline";
        case app::RunEnd::incomplete:
            return "incomplete";
        case app::RunEnd::failed:
            return "failed";
        case app::RunEnd::cancelled:
            return "cancelled";
    }
    return {};
}

void JsonLines::on_progress(const updater::ProgressUpdate& update) {
    write(Line("progress")
              .text("phase", updater::run_phase_text(update.phase))
              .text("detail", update.detail)
              .number("done", update.done)
              .number("total", update.total)
              .flag("first_install", update.first_install)
              .done());
}

void JsonLines::on_retry(const updater::RetryNotice& notice) {
    write(Line("retry")
              .number("retry", static_cast<std::uint64_t>(notice.retry))
              .number("retries", static_cast<std::uint64_t>(notice.retries))
              .number("wait_ms", static_cast<std::uint64_t>(notice.wait.count()))
              .text("url", notice.url)
              .text("error", notice.failure.message)
              .text("detail", app::retry_detail(app::retry_reason(notice.failure), notice.retry,
                                                notice.retries, notice.wait))
              .done());
}

void JsonLines::on_note(std::string_view note) {
    write(Line("note").text("text", note).done());
}

void JsonLines::on_served(const updater::ServedBuild& served) {
    write(Line("served")
              .text("version", served.version)
              .optional_number("sequence", served.sequence)
              .optional_number("expires", served.expires)
              .optional_text("key_id", served.key_id)
              .done());
}

void JsonLines::on_plan(const updater::PlannedUpdate& plan) {
    write(Line("plan")
              .optional_text("installed_version", plan.installed_version)
              .text("served_version", plan.served_version)
              .number("files", plan.files)
              .number("bytes", plan.bytes)
              .flag("package", plan.package)
              .done());
}

void JsonLines::outcome(const app::RunEnding& ending, int exit_status,
                        const platform::Path& game_dir) {
    Line line("outcome");
    line.text("end", run_end_name(ending.end))
        .number("exit", static_cast<std::uint64_t>(exit_status))
        .optional_text("version", ending.version)
        .text("detail", shown_detail(ending, game_dir))
        .optional_text("error", ending.error ? std::string_view(ending.error->message) : "")
        .optional_text("trouble", ending.end == app::RunEnd::offline
                                      ? app::server_trouble_name(ending.trouble)
                                      : std::string_view())
        .number("fetched_files", ending.fetched_files);
    write(line.done());
}

void JsonLines::write(const std::string& line) {
    std::lock_guard hold(mutex_);
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
}

}  // namespace brenmoor::update_tool
