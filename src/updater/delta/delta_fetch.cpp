#include "updater/delta/delta_fetch.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "metadata/file_digest.hpp"
#include "updater/delta/chunk_index.hpp"
#include "updater/delta/chunk_scan.hpp"
#include "updater/delta/cut_rule.hpp"
#include "updater/delta/range_answer.hpp"
#include "updater/delta/rebuild_plan.hpp"
#include "updater/download/chunk_sink.hpp"
#include "updater/net/base_url.hpp"
#include "updater/net/retry_policy.hpp"

namespace brenmoor::updater::delta {
namespace {

using platform::Path;

constexpr std::string_view kNoIndex = "the file has no chunk index";
constexpr std::string_view kIndexTooLarge = "the chunk index is larger than the file allows";
constexpr std::string_view kIndexUnavailable = "chunk index unavailable: ";
constexpr std::string_view kIndexRefused = "chunk index refused: ";
constexpr std::string_view kIndexOfOtherSize = "the chunk index describes a file of another size";
constexpr std::string_view kIndexSuffix = " (chunk index)";
constexpr std::string_view kLocalUnreadable = "local copy unreadable: ";
constexpr std::string_view kWholeUnderWay = "a download of the whole object is under way";
constexpr std::string_view kNotWorthIt = "a delta would not be clearly smaller than the file";
constexpr std::string_view kIgnoresRange = "the server ignores Range";
constexpr std::string_view kUnusableAnswer = "unusable range answer: ";
constexpr std::string_view kRangeRefused = "range request refused: ";
constexpr std::string_view kMissingRange = "a range asked for did not come";
constexpr std::string_view kChunkMismatch = "a fetched chunk does not match the index";
constexpr std::string_view kLocalChanged = "the local copy changed while it was used";
constexpr std::string_view kRebuiltMismatch = "the rebuilt file does not match its digest";
constexpr std::string_view kFetchedSuffix = ".delta";
constexpr std::string_view kRebuiltSuffix = ".rebuilt";

// How a delta ends when it does not end with the file rebuilt: a failure that stands, or a
// reason to fetch the whole object instead.
struct Setback {
    std::optional<Error> failure;
    std::string fallback;
};
template <typename T>
using Step = std::expected<T, Setback>;

std::unexpected<Setback> fall_back(std::string reason) {
    return std::unexpected(Setback{std::nullopt, std::move(reason)});
}
std::unexpected<Setback> failure(Error error) {
    return std::unexpected(Setback{std::move(error), {}});
}

// Reads exactly buffer.size() bytes, or fails.
Status read_exactly(platform::File& file, std::span<char> buffer) {
    while (!buffer.empty()) {
        auto n = file.read(buffer);
        if (!n)
            return fail(std::move(n.error()));
        if (*n == 0)
            return fail(std::string(kLocalChanged));
        buffer = buffer.subspan(*n);
    }
    return {};
}

class DeltaRun {
  public:
    explicit DeltaRun(const DeltaJob& job)
        : job_(job),
          fetched_path_(fetched_chunks_path(job.downloads_dir, job.entry.sha256)),
          partial_(job.downloads_dir / job.entry.sha256) {}

    void count(std::uint64_t bytes) {
        std::lock_guard guard(progress_mutex_);
        report_.received_bytes += bytes;
        if (job_.received)
            job_.received(bytes);
    }

    FetchReport& report() { return report_; }

    Step<void> rebuild() {
        auto existing = check_download_file(job_.fs, partial_);
        if (!existing)
            return failure(existing.error());
        if (existing->value_or(0) > 0)
            return fall_back(std::string(kWholeUnderWay));
        if (auto index = fetch_index(); !index)
            return index;
        if (auto matched = match_local_copy(); !matched)
            return matched;
        if (auto planned = plan_fetch(); !planned)
            return planned;
        if (auto fetched = fetch_from_sources(); !fetched)
            return fetched;
        return assemble();
    }

    // Before the whole object is fetched instead: it adds its size to what came so far.
    void expect_whole() {
        std::lock_guard guard(progress_mutex_);
        if (job_.expecting)
            job_.expecting(report_.received_bytes + job_.entry.size);
    }

    // Leaves nothing of the delta behind, for the whole object to take its place.
    Status clear() {
        if (auto removed = platform::remove_if_present(job_.fs, fetched_path_); !removed)
            return removed;
        return platform::remove_if_present(job_.fs, rebuilt_path());
    }

  private:
    Path rebuilt_path() const {
        Path path = partial_;
        path += kRebuiltSuffix;
        return path;
    }

    Step<void> fetch_index() {
        const auto& chunks = job_.entry.chunks;
        if (!chunks)
            return fall_back(std::string(kNoIndex));
        if (chunks->size > max_index_bytes(job_.entry.size))
            return fall_back(std::string(kIndexTooLarge));
        metadata::FileEntry entry{job_.entry.path + std::string(kIndexSuffix), chunks->size,
                                  chunks->sha256, false, std::nullopt};
        const Path path = job_.downloads_dir / chunks->sha256;
        auto kept = kept_index(path);
        if (!kept)
            return failure(kept.error());
        if (!*kept) {
            ByteProgress counted = [&](std::uint64_t n) { count(n); };
            if (auto fetched =
                    transfer_from_sources(job_.fs, job_.client, job_.sources, entry,
                                          "objects/" + chunks->sha256, path, job_.stop, counted);
                !fetched) {
                if (job_.stop.stop_requested())
                    return failure(fetched.error());
                return fall_back(std::string(kIndexUnavailable) + fetched.error().message);
            }
            auto bytes = read_index(path);
            if (!bytes)
                return failure(bytes.error());
            kept = std::move(*bytes);
        }
        auto index = parse_index(**kept);
        if (!index)
            return fall_back(std::string(kIndexRefused) + index.error().message);
        if (index->file_size != job_.entry.size)
            return fall_back(std::string(kIndexOfOtherSize));
        index_ = std::move(*index);
        return {};
    }

    Result<std::string> read_index(const Path& path) {
        const std::uint64_t size = job_.entry.chunks->size;
        return platform::read_whole_file(job_.fs, path, size, size, platform::file_too_large(path));
    }

    // An index that an earlier run fetched whole is used again; anything else of its name
    // goes, so that every byte counted for the index comes over the wire.
    Result<std::optional<std::string>> kept_index(const Path& path) {
        auto existing = check_download_file(job_.fs, path);
        if (!existing)
            return fail(existing.error());
        if (!*existing)
            return std::nullopt;
        if (**existing == job_.entry.chunks->size) {
            auto bytes = read_index(path);
            if (!bytes)
                return fail(bytes.error());
            if (metadata::sha256_hex(*bytes) == job_.entry.chunks->sha256)
                return std::optional<std::string>(std::move(*bytes));
        }
        if (auto removed = platform::remove_if_present(job_.fs, path); !removed)
            return fail(removed.error());
        return std::nullopt;
    }

    Step<void> match_local_copy() {
        ScanOptions options;
        options.threads = job_.settings.scan_threads;
        options.stop = job_.stop;
        auto held = scan_file(job_.fs, job_.local_copy, options);
        if (!held) {
            if (job_.stop.stop_requested())
                return failure(held.error());
            return fall_back(std::string(kLocalUnreadable) + held.error().message);
        }
        plan_ = plan_rebuild(index_, held->chunks);
        verified_.assign(index_.chunks.size(), 0);
        return {};
    }

    // The chunks neither the local copy nor an earlier delta has.
    std::vector<std::size_t> still_missing(std::span<const std::size_t> among) const {
        std::vector<std::size_t> missing;
        for (std::size_t i : among) {
            if (!plan_.local[i] && !verified_[i])
                missing.push_back(i);
        }
        return missing;
    }

    // Whether the fetched-chunks file holds chunk i as the index has it.
    Result<bool> check_chunk(platform::File& file, std::size_t i, std::vector<char>& buffer) {
        buffer.resize(index_.chunks[i].length);
        if (auto moved = file.seek(plan_.offsets[i]); !moved)
            return fail(moved.error());
        if (auto read = read_exactly(file, buffer); !read)
            return fail(read.error());
        return metadata::sha256_digest(buffer) == index_.chunks[i].sha256;
    }

    // Keeps what an interrupted delta fetched, chunk by chunk as it checks out; starts an
    // empty file of the new size otherwise.
    Step<void> open_fetched(std::span<const std::size_t> needed) {
        auto existing = check_download_file(job_.fs, fetched_path_);
        if (!existing)
            return failure(existing.error());
        if (*existing && **existing == job_.entry.size) {
            auto file = job_.fs.open(fetched_path_, platform::OpenMode::read);
            if (!file)
                return failure(file.error());
            std::vector<char> buffer;
            for (std::size_t i : needed) {
                if (job_.stop.stop_requested())
                    return failure(cancelled().error());
                auto good = check_chunk(**file, i, buffer);
                if (!good)
                    return failure(good.error());
                verified_[i] = *good;
            }
            return {};
        }
        auto file = job_.fs.open(fetched_path_, platform::OpenMode::create_truncate);
        if (!file)
            return failure(file.error());
        if (auto sized = (*file)->set_length(job_.entry.size); !sized)
            return failure(sized.error());
        if (auto closed = (*file)->close(); !closed)
            return failure(closed.error());
        return {};
    }

    // Settles which chunks to fetch, taking up what an interrupted delta left, and says how
    // many bytes that will take.
    Step<void> plan_fetch() {
        std::vector<std::size_t> all(index_.chunks.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        const std::vector<std::size_t> needed = still_missing(all);
        if (!needed.empty()) {
            std::uint64_t needed_bytes = 0;
            for (auto range : coalesce(index_, plan_, needed, job_.settings.merge_gap))
                needed_bytes += range.size();
            if (static_cast<double>(needed_bytes) >
                job_.settings.max_share * static_cast<double>(job_.entry.size))
                return fall_back(std::string(kNotWorthIt));
            if (auto opened = open_fetched(needed); !opened)
                return opened;
            missing_ = still_missing(needed);
        }
        std::uint64_t expected = 0;
        for (auto range : coalesce(index_, plan_, missing_, job_.settings.merge_gap))
            expected += range.size();
        std::lock_guard guard(progress_mutex_);
        if (job_.expecting)
            job_.expecting(report_.received_bytes + expected);
        return {};
    }

    // The missing chunks from each usable source in turn, as for a whole object: a source
    // whose requests failed passes what is still missing to the next.
    Step<void> fetch_from_sources() {
        if (missing_.empty())
            return {};
        Step<void> outcome;
        for (std::size_t source = 0; source < job_.sources.size(); ++source) {
            if (!job_.sources.usable(source))
                continue;
            auto url = resolve_url(job_.sources.base(source), "objects/" + job_.entry.sha256);
            if (!url)
                return failure(url.error());
            outcome = fetch_missing(*url, source);
            if (outcome || !outcome.error().failure || job_.stop.stop_requested() ||
                !source_failed(*outcome.error().failure))
                return outcome;
            job_.sources.failed_object(source, *url, *outcome.error().failure);
        }
        return outcome;
    }

    Step<void> fetch_missing(const std::string& url, std::size_t source) {
        // Requests go out by groups of chunks, several at once.
        const auto missing = still_missing(missing_);
        auto ranges = coalesce(index_, plan_, missing, job_.settings.merge_gap);
        auto requests = spread_requests(ranges, job_.settings.max_ranges_per_request,
                                        job_.settings.requests_in_flight);
        std::vector<std::vector<std::size_t>> groups(requests.size());
        for (std::size_t i : missing) {
            auto found = std::find_if(requests.begin(), requests.end(), [&](const auto& r) {
                return plan_.offsets[i] < r.back().end;
            });
            groups[static_cast<std::size_t>(found - requests.begin())].push_back(i);
        }
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::optional<Setback> setback;
        // The first group to fail stops the others, as a stop of the whole fetch does.
        std::stop_source abandon;
        std::stop_callback forward(job_.stop, [&] { abandon.request_stop(); });
        auto work = [&] {
            for (std::size_t k; (k = next.fetch_add(1)) < groups.size();) {
                if (abandon.stop_requested())
                    return;
                auto done = fetch_group(groups[k], abandon.get_token(), url, source);
                if (!done) {
                    std::lock_guard guard(mutex);
                    if (!setback)
                        setback = std::move(done.error());
                    abandon.request_stop();
                }
            }
        };
        {
            std::vector<std::jthread> workers;
            const std::size_t count =
                std::min(groups.size(), std::max<std::size_t>(job_.settings.requests_in_flight, 1));
            for (std::size_t i = 1; i < count; ++i)
                workers.emplace_back(work);
            work();
        }
        if (setback)
            return std::unexpected(std::move(*setback));
        return {};
    }

    // One group's chunks, asked for again after a transient failure for what is still missing.
    Step<void> fetch_group(std::span<const std::size_t> group, std::stop_token stop,
                           const std::string& url, std::size_t source) {
        auto file = job_.fs.open(fetched_path_, platform::OpenMode::read_write);
        if (!file)
            return failure(file.error());
        std::optional<std::string> fallback;
        std::vector<char> buffer;
        auto stopped = [&] { return stop.stop_requested(); };
        auto attempt = [&]() -> Status {
            auto missing = still_missing(group);
            if (missing.empty())
                return {};
            auto ranges = coalesce(index_, plan_, missing, job_.settings.merge_gap);
            HttpRequest request{url, {"Accept-Encoding: identity"}};
            request.headers.push_back(range_header(ranges));
            request.rate_limited = true;
            request.stop = stop;
            RangeAnswer answer(**file, ranges, job_.entry.size, stopped, [&](std::uint64_t n) {
                count(n);
                job_.sources.count_served(source, n);
            });
            {
                std::lock_guard guard(progress_mutex_);
                ++report_.range_requests;
            }
            Status got = answer.finish(job_.client.get(request, answer));
            if (answer.ignored_range())
                fallback = std::string(kIgnoresRange);
            else if (answer.unusable())
                fallback = std::string(kUnusableAnswer) + *answer.unusable();
            if (fallback)
                return fail(Error{*fallback});
            // What arrived whole is checked now, so that a retry asks only for the rest.
            for (std::size_t i : missing) {
                const ByteRange span{plan_.offsets[i], plan_.offsets[i] + index_.chunks[i].length};
                const bool arrived = std::any_of(
                    answer.received().begin(), answer.received().end(),
                    [&](const ByteRange& r) { return r.first <= span.first && span.end <= r.end; });
                if (!arrived)
                    continue;
                auto good = check_chunk(**file, i, buffer);
                if (!good)
                    return fail(good.error());
                if (!*good) {
                    fallback = std::string(kChunkMismatch);
                    return fail(Error{*fallback});
                }
                verified_[i] = 1;
            }
            if (!got) {
                if (!stop.stop_requested() && !is_transient(got.error()))
                    fallback = std::string(kRangeRefused) + got.error().message;
                return got;
            }
            if (!still_missing(group).empty()) {
                fallback = std::string(kMissingRange);
                return fail(Error{*fallback});
            }
            return {};
        };
        auto retryable = [&](const Error& error) {
            return !fallback && !stop.stop_requested() && is_transient(error);
        };
        Status done = with_retries(job_.client.settings().retry, stop, url, attempt, retryable);
        if (fallback)
            return fall_back(std::move(*fallback));
        if (!done)
            return failure(done.error());
        return {};
    }

    // A stretch of the new file that comes from one place: consecutive chunks that lie side by
    // side in the local copy, or fetched ones (which lie at their own offsets).
    struct CopyRun {
        bool local = false;
        std::uint64_t from = 0;
        std::uint64_t length = 0;
    };

    std::vector<CopyRun> copy_runs() const {
        std::vector<CopyRun> runs;
        for (std::size_t i = 0; i < index_.chunks.size(); ++i) {
            const bool local = plan_.local[i].has_value();
            const std::uint64_t from = local ? *plan_.local[i] : plan_.offsets[i];
            if (!runs.empty() && runs.back().local == local &&
                runs.back().from + runs.back().length == from)
                runs.back().length += index_.chunks[i].length;
            else
                runs.push_back({local, from, index_.chunks[i].length});
        }
        return runs;
    }

    // Writes the new file from the local copy's chunks and the fetched ones, in order, and
    // checks its digest while it is written. Each stretch of either is read in reads as large
    // as the sink's chunks.
    Step<void> assemble() {
        auto local = job_.fs.open(job_.local_copy, platform::OpenMode::read);
        if (!local)
            return failure(local.error());
        std::unique_ptr<platform::File> fetched;
        if (std::any_of(plan_.local.begin(), plan_.local.end(), [](auto& l) { return !l; })) {
            auto opened = job_.fs.open(fetched_path_, platform::OpenMode::read);
            if (!opened)
                return failure(opened.error());
            fetched = std::move(*opened);
        }
        const Path rebuilt = rebuilt_path();
        auto out = job_.fs.open(rebuilt, platform::OpenMode::create_truncate);
        if (!out)
            return failure(out.error());
        metadata::Sha256 digest;
        std::vector<char> small(platform::kChunkSize);
        Status written = [&]() -> Status {
            ChunkSink sink(**out, digest, job_.entry.size, small);
            std::span<char> space = sink.space();
            std::size_t filled = 0;
            std::uint64_t local_at = 0;
            for (const CopyRun& run : copy_runs()) {
                platform::File& source = run.local ? **local : *fetched;
                // The local copy is mostly read in order; a seek only where its chunks jump.
                if (!run.local || run.from != local_at) {
                    if (auto moved = source.seek(run.from); !moved)
                        return moved;
                }
                if (run.local)
                    local_at = run.from + run.length;
                std::uint64_t left = run.length;
                while (left > 0) {
                    if (job_.stop.stop_requested()) {
                        (void)sink.finish();
                        return cancelled();
                    }
                    const std::size_t n = static_cast<std::size_t>(
                        std::min<std::uint64_t>(left, space.size() - filled));
                    if (auto read = read_exactly(source, space.subspan(filled, n)); !read) {
                        (void)sink.finish();
                        return read;
                    }
                    filled += n;
                    left -= n;
                    if (filled == space.size()) {
                        if (auto put = sink.put(filled); !put)
                            return put;
                        space = sink.space();
                        filled = 0;
                    }
                }
            }
            if (filled > 0) {
                if (auto put = sink.put(filled); !put)
                    return put;
            }
            return sink.finish();
        }();
        if (!written) {
            out->reset();
            (void)platform::remove_if_present(job_.fs, rebuilt);
            if (written.error().message == kLocalChanged)
                return fall_back(std::string(kLocalChanged));
            return failure(written.error());
        }
        if (auto closed = (*out)->close(); !closed)
            return failure(closed.error());
        if (digest.hex_digest() != job_.entry.sha256)
            return fall_back(std::string(kRebuiltMismatch));
        if (auto moved = job_.fs.rename(rebuilt, partial_); !moved)
            return failure(moved.error());
        if (auto removed = platform::remove_if_present(job_.fs, fetched_path_); !removed)
            return failure(removed.error());
        return {};
    }

    const DeltaJob& job_;
    const Path fetched_path_;
    const Path partial_;
    ChunkIndex index_;
    RebuildPlan plan_;
    std::vector<std::size_t> missing_;  // the chunks to fetch, by number
    // Per chunk: fetched and checked. Each group's worker writes only its own chunks.
    std::vector<char> verified_;
    std::mutex progress_mutex_;
    FetchReport report_;
};

}  // namespace

Path fetched_chunks_path(const Path& downloads_dir, std::string_view sha256) {
    Path path = downloads_dir / sha256;
    path += kFetchedSuffix;
    return path;
}

Result<FetchReport> fetch_with_delta(const DeltaJob& job) {
    DeltaRun run(job);
    auto rebuilt = run.rebuild();
    if (rebuilt) {
        run.report().method = FetchMethod::delta;
        return run.report();
    }
    if (rebuilt.error().failure)
        return fail(std::move(*rebuilt.error().failure));
    run.report().fallback = std::move(rebuilt.error().fallback);
    if (auto cleared = run.clear(); !cleared)
        return fail(cleared.error());
    run.expect_whole();
    ByteProgress counted = [&](std::uint64_t n) { run.count(n); };
    if (auto whole = transfer_from_sources(job.fs, job.client, job.sources, job.entry,
                                           "objects/" + job.entry.sha256,
                                           job.downloads_dir / job.entry.sha256, job.stop, counted);
        !whole)
        return fail(whole.error());
    return run.report();
}

std::size_t default_scan_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), kMinScanThreads,
                                   kMaxScanThreads);
}

std::uint64_t delta_scratch_bytes(const metadata::FileEntry& entry, const DeltaSettings& settings) {
    if (!entry.chunks)
        return 0;
    const auto fetched =
        static_cast<std::uint64_t>(settings.max_share * static_cast<double>(entry.size));
    return std::min(entry.chunks->size, max_index_bytes(entry.size)) + fetched;
}

}  // namespace brenmoor::updater::delta
