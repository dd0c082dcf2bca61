#pragma once

// The case-folded path table of the manifest check: each path or folder keyed by its
// lower-case form, in one flat table, so that a list of 150,000 files is checked for names
// that differ in case alone in one pass.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace brenmoor::metadata {

// A path or folder in its lower-case form, with the hash of that form. For ASCII text the
// form is its Unicode lower-case mapping, so such text is kept as it stands and folded while
// hashing and comparing; other text is mapped by ICU first, where ASCII folding changes
// nothing more.
struct LoweredKey {
    std::string_view text;
    std::size_t hash;
};

bool same_key(const LoweredKey& a, const LoweredKey& b);

// A set of keys in one flat table (linear probing, at most half full). A node-based set
// allocates and scatters one node per key; for a list of 150,000 files that alone made
// validation a fifth slower and grow faster than the list. Slots are 8 bytes (where the key
// is, and part of its hash), so the table a long list probes at random stays small; the
// keys themselves are appended in order. The texts the keys view must outlive the set.
class LoweredSet {
  public:
    explicit LoweredSet(std::size_t expected = 0);

    // False when an equal key is present already.
    bool insert(const LoweredKey& key);
    bool contains(const LoweredKey& key) const { return slots_[slot_of(key)].key != 0; }

  private:
    struct Slot {
        std::uint32_t key = 0;  // 1 + index into keys_; 0 marks an empty slot
        std::uint32_t hash = 0;
    };

    // The slot holding an equal key, or the empty slot where it belongs.
    std::size_t slot_of(const LoweredKey& key) const;
    // Room for at least twice `count` keys, keeping those held.
    void rebuild(std::size_t count);

    std::vector<Slot> slots_;
    std::vector<LoweredKey> keys_;
};

// Makes keys; ICU mappings live in `mapped_`, whose elements never move, so a key stays
// valid as long as this object and the text it was made from.
class LoweredPaths {
  public:
    // `ascii` tells that the text is ASCII, which the caller has usually found out already.
    LoweredKey of(std::string_view text, bool ascii);

    // The keys of `folder` and of every folder above it, outermost first. The lower-case
    // mapping neither makes nor reaches across a "/" (final sigma, its only context, stops at
    // one), so each folder above is a prefix of the one mapping of the whole.
    void folders_of(std::string_view folder, bool ascii, std::vector<LoweredKey>& keys);

  private:
    std::string_view lowered(std::string_view text, bool ascii);

    std::deque<std::string> mapped_;
};

}  // namespace brenmoor::metadata
