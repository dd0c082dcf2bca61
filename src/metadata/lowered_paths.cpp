#include "metadata/lowered_paths.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "metadata/unicode_text.hpp"

namespace brenmoor::metadata {
namespace {

// The hash of a key: its ASCII-folded text mixed in eight bytes at a time, then finished with
// its partial last word and its length. A prefix shares the whole words before its end, so
// one pass over a folder gives the hash of every folder above it as well, at each "/".
constexpr std::uint64_t kEveryByte = 0x0101010101010101;

// Up to 8 bytes as one word, the first byte lowest, ASCII letters turned to lower case.
std::uint64_t folded_word(const char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    if (count != 0)
        std::memcpy(&word, bytes, count);
    if constexpr (std::endian::native == std::endian::big)
        word = std::byteswap(word);
    // Per byte without carries between bytes: the high bit of `upper` marks "A" to "Z".
    const std::uint64_t low = word & (0x7F * kEveryByte);
    const std::uint64_t upper = (low + (0x80 - 'A') * kEveryByte) &
                                ~(low + (0x80 - 'Z' - 1) * kEveryByte) & ~word &
                                (0x80 * kEveryByte);
    return word | (upper >> 2);
}

// The high bit of each byte of the word that is "/".
std::uint64_t separators_in(std::uint64_t word) {
    const std::uint64_t other = word ^ ('/' * kEveryByte);
    const std::uint64_t low = 0x7F * kEveryByte;
    return ~(((other & low) + low) | other | low);
}

std::uint64_t mixed(std::uint64_t state, std::uint64_t word) {
    state = (state ^ word) * 0x9E3779B97F4A7C15;
    return state ^ (state >> 32);
}

// The slot comes from the low bits and the fragment from the top ones, so every bit must
// depend on every byte: the finalizer of MurmurHash3.
std::size_t finished(std::uint64_t state, std::uint64_t tail, std::size_t length) {
    std::uint64_t hash = mixed(state, tail) ^ length;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCD;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53;
    hash ^= hash >> 33;
    return static_cast<std::size_t>(hash);
}

// The hash of `text`; `at_separator(end, hash)` receives the hash of text[0, end) for the
// "/" at each `end`, in order.
template <typename AtSeparator>
std::size_t key_hash(std::string_view text, AtSeparator&& at_separator) {
    std::uint64_t state = 0;
    std::size_t start = 0;
    for (;; start += 8) {
        const std::size_t count = std::min<std::size_t>(8, text.size() - start);
        const std::uint64_t word = folded_word(text.data() + start, count);
        for (std::uint64_t marks = separators_in(word); marks != 0; marks &= marks - 1) {
            const int bytes = std::countr_zero(marks) / 8;
            const std::uint64_t kept =
                bytes == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - 8 * bytes));
            at_separator(start + bytes, finished(state, kept, start + bytes));
        }
        if (count < 8)
            return finished(state, word, text.size());
        state = mixed(state, word);
    }
}

std::uint32_t fragment(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
}

}  // namespace

bool same_key(const LoweredKey& a, const LoweredKey& b) {
    if (a.hash != b.hash || a.text.size() != b.text.size())
        return false;
    for (std::size_t i = 0; i < a.text.size(); ++i) {
        if (ascii_lower(a.text[i]) != ascii_lower(b.text[i]))
            return false;
    }
    return true;
}

LoweredSet::LoweredSet(std::size_t expected) {
    keys_.reserve(expected);
    rebuild(expected);
}

bool LoweredSet::insert(const LoweredKey& key) {
    if (2 * (keys_.size() + 1) > slots_.size())
        rebuild(keys_.size() + 1);
    Slot& slot = slots_[slot_of(key)];
    if (slot.key != 0)
        return false;
    keys_.push_back(key);
    slot = {static_cast<std::uint32_t>(keys_.size()), fragment(key.hash)};
    return true;
}

std::size_t LoweredSet::slot_of(const LoweredKey& key) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t part = fragment(key.hash);
    std::size_t i = key.hash & mask;
    while (slots_[i].key != 0 &&
           !(slots_[i].hash == part && same_key(keys_[slots_[i].key - 1], key))) {
        i = (i + 1) & mask;
    }
    return i;
}

void LoweredSet::rebuild(std::size_t count) {
    slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * count)), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = 0; k < keys_.size(); ++k) {
        std::size_t i = keys_[k].hash & mask;
        while (slots_[i].key != 0)
            i = (i + 1) & mask;
        slots_[i] = {static_cast<std::uint32_t>(k + 1), fragment(keys_[k].hash)};
    }
}

LoweredKey LoweredPaths::of(std::string_view text, bool ascii) {
    text = lowered(text, ascii);
    return {text, key_hash(text, [](std::size_t, std::size_t) {})};
}

void LoweredPaths::folders_of(std::string_view folder, bool ascii, std::vector<LoweredKey>& keys) {
    folder = lowered(folder, ascii);
    keys.clear();
    const std::size_t hash = key_hash(folder, [&](std::size_t end, std::size_t above) {
        keys.push_back({folder.substr(0, end), above});
    });
    keys.push_back({folder, hash});
}

std::string_view LoweredPaths::lowered(std::string_view text, bool ascii) {
    if (ascii)
        return text;
    return mapped_.emplace_back(to_unicode_lower(text));
}

}  // namespace brenmoor::metadata
