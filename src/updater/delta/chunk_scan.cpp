#include "updater/delta/chunk_scan.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "updater/delta/cut_rule.hpp"

namespace brenmoor::updater::delta {
namespace {

// Fresh bytes read into each block; the chunk cut short at a block's end is carried over
// to the front of the next one.
constexpr std::size_t kBlockBytes = 4u << 20;

struct Block {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(kMaxChunk + kBlockBytes);
    std::size_t size = 0;                // carried bytes plus fresh ones
    std::size_t fresh = 0;               // where the bytes read for this block begin
    std::vector<std::uint32_t> lengths;  // the chunks cut in it, from its first byte
    std::vector<ChunkDigest>* out = nullptr;
    int pending = 0;  // hashers still to see it
};

// Blocks go from the reading thread to the chunk hashers and, in order, to the hasher of the
// whole content; each comes back once both are done with it.
class Pipeline {
  public:
    Pipeline(std::size_t hash_threads, bool whole) : whole_(whole) {
        for (std::size_t i = 0; i < hash_threads + 3; ++i) {
            owned_.push_back(std::make_unique<Block>());
            free_.push_back(owned_.back().get());
        }
        for (std::size_t i = 0; i < hash_threads; ++i)
            threads_.emplace_back([this] { hash_chunks(); });
        if (whole_)
            threads_.emplace_back([this] { hash_whole(); });
    }

    ~Pipeline() {
        {
            std::lock_guard guard(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        threads_.clear();
    }

    Block* take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty(); });
        Block* block = free_.back();
        free_.pop_back();
        return block;
    }

    void submit(Block* block) {
        {
            std::lock_guard guard(mutex_);
            block->pending = whole_ ? 2 : 1;
            to_hash_.push_back(block);
            if (whole_)
                to_whole_.push_back(block);
        }
        changed_.notify_all();
    }

    // Once every block is submitted: waits for the hashers.
    std::string finish() {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return free_.size() == owned_.size(); });
        }
        return whole_ ? whole_digest_.hex_digest() : std::string();
    }

  private:
    Block* next(std::deque<Block*>& queue) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closing_ || !queue.empty(); });
        if (queue.empty())
            return nullptr;
        Block* block = queue.front();
        queue.pop_front();
        return block;
    }

    void release(Block* block) {
        {
            std::lock_guard guard(mutex_);
            if (--block->pending == 0)
                free_.push_back(block);
        }
        changed_.notify_all();
    }

    void hash_chunks() {
        while (Block* block = next(to_hash_)) {
            const char* at = reinterpret_cast<const char*>(block->bytes.data());
            for (std::uint32_t length : block->lengths) {
                block->out->push_back({length, metadata::sha256_digest({at, length})});
                at += length;
            }
            release(block);
        }
    }

    void hash_whole() {
        while (Block* block = next(to_whole_)) {
            const char* bytes = reinterpret_cast<const char*>(block->bytes.data());
            whole_digest_.update({bytes + block->fresh, block->size - block->fresh});
            release(block);
        }
    }

    bool whole_;
    metadata::Sha256 whole_digest_;
    std::vector<std::unique_ptr<Block>> owned_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Block*> free_;
    std::deque<Block*> to_hash_;
    std::deque<Block*> to_whole_;
    bool closing_ = false;
    std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

// Fills the block after its carried bytes; true when the file has ended.
Result<bool> fill(platform::File& file, Block& block, const ScanOptions& options) {
    while (block.size < block.bytes.size()) {
        if (options.stop.stop_requested())
            return cancelled();
        std::span<char> space(reinterpret_cast<char*>(block.bytes.data()) + block.size,
                              block.bytes.size() - block.size);
        auto n = file.read(space);
        if (!n)
            return fail(std::move(n.error()));
        if (*n == 0)
            return true;
        block.size += *n;
        if (options.counted)
            options.counted(*n);
    }
    return false;
}

}  // namespace

Result<ScannedFile> scan_file(platform::FileSystem& fs, const platform::Path& path,
                              const ScanOptions& options) {
    auto file = fs.open(path, platform::OpenMode::read);
    if (!file)
        return fail(file.error());
    std::deque<std::vector<ChunkDigest>> digests;  // per block; growing keeps the others' places
    ScannedFile scanned;
    Pipeline pipeline(std::max<std::size_t>(options.hash_threads, 1), options.whole_digest);
    Block* block = pipeline.take();
    block->size = 0;
    for (bool ended = false; !ended;) {
        block->fresh = block->size;
        auto filled = fill(**file, *block, options);
        if (!filled)
            return fail(std::move(filled.error()));
        ended = *filled;
        scanned.size += block->size - block->fresh;
        block->lengths.clear();
        std::size_t at = 0;
        while (block->size - at >= kMaxChunk || (ended && at < block->size)) {
            std::size_t length = cut_length({block->bytes.data() + at, block->size - at});
            block->lengths.push_back(static_cast<std::uint32_t>(length));
            at += length;
        }
        Block* following = pipeline.take();
        following->size = block->size - at;
        std::memcpy(following->bytes.data(), block->bytes.data() + at, following->size);
        block->out = &digests.emplace_back();
        block->out->reserve(block->lengths.size());
        pipeline.submit(block);
        block = following;
    }
    // The last block taken holds nothing; it goes back unhashed.
    block->lengths.clear();
    block->out = &digests.emplace_back();
    block->size = block->fresh = 0;
    pipeline.submit(block);
    scanned.sha256 = pipeline.finish();
    (void)(*file)->close();
    for (auto& part : digests)
        scanned.chunks.insert(scanned.chunks.end(), part.begin(), part.end());
    return scanned;
}

}  // namespace brenmoor::updater::delta
