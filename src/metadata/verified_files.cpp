/*
 * Keeps path and digest records in a list in insertion order, with a hash index of positions
 * beside it. A look-up first tries the member after the last hit and only then probes the index.
 * An insert grows the index before probing it, and the index is built anew from the list whenever
 * it has to grow.
 */
#include "metadata/verified_files.hpp"

#include <bit>
#include <functional>
#include <stdexcept>

namespace brenmoor::metadata {

// Linear probing. It needs a non-empty slots_ whose size is a power of two, as the mask relies on
// that, and at least one free slot, or a missing path would loop forever.
std::size_t VerifiedFiles::slot_of(std::string_view path) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(path)&mask;
    while (slots_[slot] != 0 && members_[slots_[slot] - 1].first != path)
        slot = (slot + 1) & mask;
    return slot;
}

const Verified* VerifiedFiles::find(std::string_view path) const {
    if (next_ < members_.size() && members_[next_].first == path)
        return &members_[next_++].second;
    if (slots_.empty())
        return nullptr;
    const std::uint32_t held = slots_[slot_of(path)];
    if (held == 0)
        return nullptr;
    // The slot value is the index plus one, so it already names the following member: 3 means
    // members_[2], and next_ becomes 3.
    next_ = held;
    return &members_[held - 1].second;
}

const Verified& VerifiedFiles::at(std::string_view path) const {
    const Verified* verified = find(path);
    if (verified == nullptr)
        throw std::out_of_range("no verified file " + std::string(path));
    return *verified;
}

Verified& VerifiedFiles::operator[](std::string_view path) {
    if (const Verified* verified = find(path))
        return const_cast<Verified&>(*verified);
    insert_or_assign(std::string(path), Verified{});
    return members_.back().second;
}

void VerifiedFiles::insert_or_assign(std::string path, Verified verified) {
    // At most half of the slots are taken, so probes stay short.
    if (2 * (members_.size() + 1) > slots_.size())
        rebuild_index(members_.size() + 1);
    const std::size_t slot = slot_of(path);
    if (slots_[slot] != 0) {
        members_[slots_[slot] - 1].second = std::move(verified);
        return;
    }
    members_.emplace_back(std::move(path), std::move(verified));
    slots_[slot] = static_cast<std::uint32_t>(members_.size());
}

void VerifiedFiles::reserve(std::size_t count) {
    members_.reserve(count);
    if (2 * count > slots_.size())
        rebuild_index(count);
}

void VerifiedFiles::rebuild_index(std::size_t count) {
    // Eight members or fewer get 16 slots; nine ask for 18 and get 32.
    slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * count)), 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        std::size_t slot = std::hash<std::string_view>{}(members_[i].first) & mask;
        while (slots_[slot] != 0)
            slot = (slot + 1) & mask;
        slots_[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

bool VerifiedFiles::operator==(const VerifiedFiles& other) const {
    if (size() != other.size())
        return false;
    // Paths are unique within each side, so with equal sizes a one-way check is enough.
    for (const auto& [path, verified] : members_) {
        const Verified* theirs = other.find(path);
        if (theirs == nullptr || *theirs != verified)
            return false;
    }
    return true;
}

}  // namespace brenmoor::metadata
