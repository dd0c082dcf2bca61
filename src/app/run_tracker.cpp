#include "app/run_tracker.hpp"

#include <array>
#include <cstdio>

#include "updater/package/package_download.hpp"
#include "updater/run_request.hpp"
#include "updater/text/byte_units.hpp"
#include "updater/text/shown_text.hpp"

namespace brenmoor::app {
namespace {

std::string files(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

}  // namespace

std::optional<PhaseSpan> RunTracker::observe(const updater::ProgressUpdate& update,
                                             platform::Clock::time_point now) {
    if (update.phase == updater::RunPhase::checking)
        files_checked_ = update.total;
    if (update.phase == updater::RunPhase::downloading &&
        update.detail == updater::kPackageProgressDetail)
        package_bytes_ = update.total;
    if (update.detail == updater::kApplyProgressDetail)
        apply_ = update;

    std::optional<PhaseSpan> ended;
    if (open_ && open_->phase != update.phase) {
        ended = finish(now);
        // A phase that gives way to a later one has done all it had to, whatever its last
        // report (throttled, or before a prefix already on disk) said.
        if (update.phase > ended->phase)
            ended->done = ended->total;
    }
    if (!open_) {
        open_ = PhaseSpan{update.phase, {}, 0, 0, false};
        open_since_ = now;
    }
    open_->done = update.done;
    open_->total = update.total;
    open_->bytes = counts_bytes(update);
    return ended;
}

std::optional<PhaseSpan> RunTracker::finish(platform::Clock::time_point now) {
    if (!open_)
        return std::nullopt;
    PhaseSpan span = std::move(*open_);
    span.took = now - open_since_;
    open_.reset();
    return span;
}

std::string RunTracker::summary(std::string_view version, bool repair, std::size_t fetched_files,
                                platform::Clock::time_point now,
                                std::optional<std::uint64_t> delta_bytes,
                                std::uint64_t resumed_bytes) const {
    const std::string shown = text::escape_control_characters(version);
    const std::string took = run_duration(now - start_);
    if (!apply_) {
        if (repair)
            return "Repair found all " + files(files_checked_) + " of version " + shown +
                   " intact in " + took;
        return "Up to date at version " + shown + " (" + files(files_checked_) + " checked in " +
               took + ")";
    }
    std::string fetched = files(fetched_files) + ", ";
    if (delta_bytes)
        fetched +=
            text::byte_size(*delta_bytes) + " of " + text::byte_size(apply_->total) + " (delta)";
    else
        fetched += text::byte_size(apply_->total);
    if (resumed_bytes > 0)
        fetched += " (" + text::byte_size(resumed_bytes) + " resumed)";
    if (repair)
        return "Repair of version " + shown + " restored " + fetched + " in " + took;
    std::string line = "Updated to version " + shown + ": fetched " + fetched;
    if (package_bytes_ > 0)
        line += " from the full package (" + text::byte_size(package_bytes_) + ")";
    return line + " in " + took;
}

std::string describe_phase(const PhaseSpan& span) {
    std::string counts = std::to_string(span.done) + '/' + std::to_string(span.total);
    if (span.bytes)
        counts += " bytes";
    return std::string(updater::run_phase_text(span.phase)) + " took " + run_duration(span.took) +
           " (" + counts + ")";
}

bool counts_bytes(const updater::ProgressUpdate& update) {
    return update.phase == updater::RunPhase::downloading ||
           update.detail == updater::kApplyProgressDetail;
}

std::string run_duration(platform::Clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    std::array<char, 32> text{};
    if (seconds < 59.95) {
        std::snprintf(text.data(), text.size(), "%.1f s", seconds);
    } else {
        auto whole = static_cast<unsigned long long>(seconds + 0.5);
        std::snprintf(text.data(), text.size(), "%llu:%02llu", whole / 60, whole % 60);
    }
    return text.data();
}

}  // namespace brenmoor::app
