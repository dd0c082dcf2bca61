#include "updater/download/chunk_sink.hpp"

#include <system_error>
#include <utility>

namespace brenmoor::updater {

ChunkSink::ChunkSink(platform::File& file, metadata::Sha256& digest, std::uint64_t body_size,
                     std::span<char> buffer)
    : file_(file), digest_(digest) {
    if (body_size >= kPipelinedBodyBytes) {
        owned_.reserve(kSlots);
        for (std::size_t k = 0; k < kSlots; ++k) {
            owned_.emplace_back(kPipelinedChunkBytes);
            slots_.push_back(Slot{owned_.back()});
        }
        try {
            writer_ = std::thread([this] { follow(written_, true); });
            hasher_ = std::thread([this] { follow(hashed_, false); });
            return;
        } catch (const std::system_error&) {
            // No thread to spare: the body is written on the caller's thread after all.
            (void)finish();
            closing_ = false;
            slots_.clear();
        }
    }
    slots_.push_back(Slot{buffer});
}

ChunkSink::~ChunkSink() {
    (void)finish();
}

std::span<char> ChunkSink::space() {
    return slots_[handed_ % slots_.size()].bytes;
}

Status ChunkSink::write_now(std::span<const char> chunk) {
    if (failure_)
        return fail(*failure_);
    if (auto written = file_.write(chunk); !written) {
        failure_ = written.error();
        return written;
    }
    digest_.update(chunk);
    return {};
}

Status ChunkSink::put(std::size_t size) {
    Slot& slot = slots_[handed_ % slots_.size()];
    slot.size = size;
    if (!hasher_.joinable()) {
        ++handed_;
        return write_now(std::span(slot.bytes.data(), size));
    }
    std::unique_lock lock(mutex_);
    ++handed_;
    changed_.notify_all();
    // The next slot to gather into must have been both written and hashed.
    changed_.wait(
        lock, [&] { return failure_ || std::min(written_, hashed_) + slots_.size() > handed_; });
    if (failure_)
        return fail(*failure_);
    return {};
}

bool ChunkSink::wait_for_slot(std::uint64_t n, std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return handed_ > n || closing_; });
    return handed_ > n;
}

void ChunkSink::follow(std::uint64_t& done, bool writes) {
    std::unique_lock lock(mutex_);
    while (wait_for_slot(done, lock)) {
        const Slot& slot = slots_[done % slots_.size()];
        const std::span<const char> chunk(slot.bytes.data(), slot.size);
        // After a failed write nothing more is written; the slots still go by, so the
        // receiving thread never waits for them.
        const bool write = writes && !failure_.has_value();
        lock.unlock();
        Status done_well;
        if (write) {
            done_well = file_.write(chunk);
            if ((done + 1) % kWritebackStrideChunks == 0)
                file_.start_writeback();
        } else if (!writes) {
            digest_.update(chunk);
        }
        lock.lock();
        if (!done_well)
            failure_ = std::move(done_well.error());
        ++done;
        changed_.notify_all();
    }
}

Status ChunkSink::finish() {
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        writer_.join();
        if (hasher_.joinable())
            hasher_.join();
    }
    if (failure_)
        return fail(*failure_);
    return {};
}

}  // namespace brenmoor::updater
