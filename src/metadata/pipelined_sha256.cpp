#include "metadata/pipelined_sha256.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "metadata/file_digest.hpp"
#include "platform/file_system.hpp"

namespace brenmoor::metadata {

// A ring of buffers: the caller fills them in turn, the worker hashes them in the same turn.
// Buffers are made and the worker started when first needed, so a digest of less than one
// buffer costs no thread.
struct PipelinedSha256::Shared {
    static constexpr std::size_t kSlots = 4;
    enum class Mode { unstarted, threaded, inline_only };

    std::mutex mutex;
    std::condition_variable changed;
    std::array<std::unique_ptr<char[]>, kSlots> slots;
    std::array<std::size_t, kSlots> sizes{};
    std::size_t next_filled = 0;  // the slot the caller fills next
    std::size_t next_hashed = 0;  // the slot the worker hashes next
    std::size_t queued = 0;       // slots handed over and not yet hashed
    std::size_t filling = 0;      // bytes update has copied into the next slot so far
    bool stop = false;
    Mode mode = Mode::unstarted;
    std::optional<Sha256> digest{std::in_place};
    std::thread worker;

    // The next slot once it is free; only the caller's thread changes next_filled.
    char* free_slot() {
        if (mode == Mode::threaded) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return queued < kSlots; });
        }
        auto& slot = slots[next_filled];
        if (!slot)
            slot.reset(new char[platform::kChunkSize]);
        return slot.get();
    }

    void start() {
        try {
            worker = std::thread([this] { run(); });
            mode = Mode::threaded;
        } catch (const std::system_error&) {
            // Hashing on the caller's thread gives the same digests, only later.
            mode = Mode::inline_only;
        }
    }

    void hand_over(std::size_t count) {
        if (count == 0)
            return;
        if (mode == Mode::unstarted)
            start();
        if (mode == Mode::inline_only) {
            digest->update(std::span<const char>(slots[next_filled].get(), count));
            return;
        }
        {
            std::lock_guard lock(mutex);
            sizes[next_filled] = count;
            next_filled = (next_filled + 1) % kSlots;
            ++queued;
        }
        changed.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || queued > 0; });
            if (stop)
                return;
            const std::size_t slot = next_hashed;
            lock.unlock();
            // The caller leaves a handed-over slot alone until it is counted free again.
            digest->update(std::span<const char>(slots[slot].get(), sizes[slot]));
            lock.lock();
            next_hashed = (next_hashed + 1) % kSlots;
            --queued;
            changed.notify_all();
        }
    }
};

PipelinedSha256::PipelinedSha256() : shared_(std::make_unique<Shared>()) {}

PipelinedSha256::~PipelinedSha256() {
    if (shared_->mode != Shared::Mode::threaded)
        return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->changed.notify_all();
    shared_->worker.join();
}

std::span<char> PipelinedSha256::acquire() {
    Shared& s = *shared_;
    if (s.filling > 0)
        s.hand_over(std::exchange(s.filling, 0));
    return {s.free_slot(), platform::kChunkSize};
}

void PipelinedSha256::submit(std::size_t count) {
    shared_->hand_over(count);
}

void PipelinedSha256::update(std::span<const char> bytes) {
    Shared& s = *shared_;
    if (s.mode == Shared::Mode::inline_only) {
        s.digest->update(bytes);
        return;
    }
    // Small chunks gather in one buffer, which is handed over when full: one hand-over per
    // buffer however the bytes arrive.
    while (!bytes.empty()) {
        char* slot = s.filling == 0 ? s.free_slot() : s.slots[s.next_filled].get();
        const std::size_t count = std::min(platform::kChunkSize - s.filling, bytes.size());
        std::memcpy(slot + s.filling, bytes.data(), count);
        s.filling += count;
        bytes = bytes.subspan(count);
        if (s.filling == platform::kChunkSize)
            s.hand_over(std::exchange(s.filling, 0));
    }
}

std::string PipelinedSha256::hex_digest() {
    Shared& s = *shared_;
    if (s.mode == Shared::Mode::threaded) {
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&] { return s.queued == 0; });
    }
    // A last partial buffer is hashed here: handing it over would only make the caller wait.
    if (s.filling > 0) {
        const std::size_t count = std::exchange(s.filling, 0);
        s.digest->update(std::span<const char>(s.slots[s.next_filled].get(), count));
    }
    std::string hex = s.digest->hex_digest();
    s.digest.emplace();
    return hex;
}

}  // namespace brenmoor::metadata
