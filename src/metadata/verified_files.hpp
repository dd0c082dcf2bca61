#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenmoor::metadata {

// Size and times of a file when its digest was confirmed; times in nanoseconds since 1970.
// The change time moves with every write and cannot be set back, so a file rewritten in
// place with its size and modification time restored no longer matches.
struct Stamp {
    std::uint64_t size = 0;
    unsigned __int128 modified = 0;
    unsigned __int128 created = 0;
    unsigned __int128 changed = 0;
    bool operator==(const Stamp&) const = default;
};

struct Verified {
    std::string sha256;
    Stamp stamp;
    bool operator==(const Verified&) const = default;
};

// The verified files of a cache by path (case-sensitive). Members stay in the order they were
// added, so a loaded cache keeps its file's order, which is the manifest's, and a scan that
// looks them up in that order walks memory front to back; a flat index finds them.
class VerifiedFiles {
  public:
    using value_type = std::pair<std::string, Verified>;

    // Looks at the member after the last one found first: a scan in file order finds each
    // member there without hashing. Not for use from several threads at once.
    const Verified* find(std::string_view path) const;
    bool contains(std::string_view path) const { return find(path) != nullptr; }
    // Throws std::out_of_range for a path that is not a member.
    const Verified& at(std::string_view path) const;
    // The member of that path, added empty when missing.
    Verified& operator[](std::string_view path);
    void insert_or_assign(std::string path, Verified verified);
    // Removes the members for which `remove` holds; the others keep their order.
    template <typename Predicate>
    void erase_if(Predicate remove);
    void reserve(std::size_t count);

    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    std::vector<value_type>::const_iterator begin() const { return members_.begin(); }
    std::vector<value_type>::const_iterator end() const { return members_.end(); }

    // The same members, in any order.
    bool operator==(const VerifiedFiles& other) const;

  private:
    // The slot that holds `path`, or the empty slot where it would go.
    std::size_t slot_of(std::string_view path) const;
    void rebuild_index(std::size_t count);

    std::vector<value_type> members_;
    std::vector<std::uint32_t> slots_;  // 1 + index into members_; 0 is empty
    mutable std::size_t next_ = 0;      // index after the member found last
};

template <typename Predicate>
void VerifiedFiles::erase_if(Predicate remove) {
    std::erase_if(members_, [&](const value_type& member) { return remove(member); });
    rebuild_index(members_.size());
}

}  // namespace brenmoor::metadata
