#pragma once

// A reader for JSON in exactly the compact form that this program writes (RapidJSON's
// Writer: no white space, members in a fixed order), for the large files it reads back. It
// only says yes or no: any other spelling (white space, an escape, a byte outside printable
// ASCII, another member order, a number the strict reader would refuse) makes a step fail,
// and the caller then leaves the text to the strict reader, which accepts or explains.
// Whatever this reader accepts, the strict reader reads to the same values.

#include <cstdint>
#include <string_view>

namespace brenmoor::metadata::json {

class CompactCursor {
  public:
    explicit CompactCursor(std::string_view text) : text_(text) {}

    // Consumes exactly these bytes.
    bool literal(std::string_view expected);
    // A string of printable ASCII without escapes; `out` views the text between the quotes.
    bool plain_string(std::string_view& out);
    // A non-negative integer without sign, fraction or exponent that fits T.
    template <typename T>
    bool unsigned_number(T& out);
    bool boolean(bool& out);
    // Whether the next byte is `c` (nothing is consumed).
    bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }
    bool at_end() const { return at_ == text_.size(); }
    // The bytes consumed so far.
    std::size_t position() const { return at_; }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

extern template bool CompactCursor::unsigned_number(std::uint32_t&);
extern template bool CompactCursor::unsigned_number(std::uint64_t&);
extern template bool CompactCursor::unsigned_number(unsigned __int128&);

}  // namespace brenmoor::metadata::json
