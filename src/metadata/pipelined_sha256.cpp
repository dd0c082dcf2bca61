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
#include <vector>

#include "metadata/file_digest.hpp"
#include "platform/file_system.hpp"

namespace brenmoor::metadata {

// A ring of buffers: the caller fills them in turn, the worker hashes them in the same turn.
struct PipelinedSha256::Shared {
    static constexpr std::size_t kSlots = 4;

    std::mutex mutex;
    std::condition_variable changed;
    std::array<std::vector<char>, kSlots> slots;
    std::array<std::size_t, kSlots> sizes{};
    std::size_t next_filled = 0;  // the slot the caller fills next
    std::size_t next_hashed = 0;  // the slot the worker hashes next
    std::size_t queued = 0;       // slots handed over and not yet hashed
    std::size_t filling = 0;      // bytes update has copied into the next slot so far
    bool stop = false;
    std::optional<Sha256> digest{std::in_place};
    std::thread worker;  // not joinable when hashing on the caller's thread

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || queued > 0; });
            if (stop) return;
            const std::size_t slot = next_hashed;
            lock.unlock();
            // The caller leaves a handed-over slot alone until it is counted free again.
            digest->update(std::span<const char>(slots[slot].data(), sizes[slot]));
            lock.lock();
            next_hashed = (next_hashed + 1) % kSlots;
            --queued;
            changed.notify_all();
        }
    }
};

PipelinedSha256::PipelinedSha256() : shared_(std::make_unique<Shared>()) {
    for (auto& slot : shared_->slots) slot.resize(platform::kChunkSize);
    try {
        shared_->worker = std::thread([shared = shared_.get()] { shared->run(); });
    } catch (const std::system_error&) {
        // Hashing on the caller's thread gives the same digests, only later.
    }
}

PipelinedSha256::~PipelinedSha256() {
    if (!shared_->worker.joinable()) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->changed.notify_all();
    shared_->worker.join();
}

std::span<char> PipelinedSha256::acquire() {
    Shared& s = *shared_;
    if (s.filling > 0) submit(std::exchange(s.filling, 0));
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.queued < Shared::kSlots; });
    return s.slots[s.next_filled];
}

void PipelinedSha256::submit(std::size_t count) {
    Shared& s = *shared_;
    if (count == 0) return;
    if (!s.worker.joinable()) {
        s.digest->update(std::span<const char>(s.slots[s.next_filled].data(), count));
        return;
    }
    {
        std::lock_guard lock(s.mutex);
        s.sizes[s.next_filled] = count;
        s.next_filled = (s.next_filled + 1) % Shared::kSlots;
        ++s.queued;
    }
    s.changed.notify_all();
}

void PipelinedSha256::update(std::span<const char> bytes) {
    Shared& s = *shared_;
    if (!s.worker.joinable()) {
        s.digest->update(bytes);
        return;
    }
    // Small chunks gather in one buffer, which is handed over when full: one hand-over per
    // buffer however the bytes arrive.
    while (!bytes.empty()) {
        if (s.filling == 0) {
            std::unique_lock lock(s.mutex);
            s.changed.wait(lock, [&] { return s.queued < Shared::kSlots; });
        }
        std::vector<char>& slot = s.slots[s.next_filled];
        const std::size_t count = std::min(slot.size() - s.filling, bytes.size());
        std::memcpy(slot.data() + s.filling, bytes.data(), count);
        s.filling += count;
        bytes = bytes.subspan(count);
        if (s.filling == slot.size()) submit(std::exchange(s.filling, 0));
    }
}

std::string PipelinedSha256::hex_digest() {
    Shared& s = *shared_;
    if (s.filling > 0) submit(std::exchange(s.filling, 0));
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.queued == 0; });
    std::string hex = s.digest->hex_digest();
    s.digest.emplace();
    return hex;
}

}  // namespace brenmoor::metadata
