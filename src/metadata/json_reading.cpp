#include "metadata/json_reading.hpp"

#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <limits>

#include "metadata/unicode_text.hpp"

namespace brenmoor::metadata::json {
namespace {

// Judges the spelling, not the value: "1.0" and "1e3" count as non-integers although both are
// whole numbers.
bool is_fraction_or_exponent(std::string_view number) {
    return number.find_first_of(".eE") != std::string_view::npos;
}

// "\"a\\\"b\"": the string as it would be written in source, so quotes and control
// characters stay visible in the message.
std::string quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test;
        // the cast lets multi-byte UTF-8 through unescaped.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\u{";
            if (byte >= 0x10)
                out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0f]);
            out.push_back('}');
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
};

Position position_of(std::string_view text, std::size_t offset) {
    Position at;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++at.line;
            line_start = i + 1;
        }
    }
    at.column = offset - line_start + 1;
    return at;
}

Error positioned(Error error, std::string_view text, std::size_t offset) {
    Position at = position_of(text, offset);
    error.message += " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
    return error;
}

std::string_view syntax_problem(rapidjson::ParseErrorCode code, std::string_view text,
                                std::size_t offset) {
    using namespace rapidjson;
    // Tells a text cut short from a wrong byte, and guards the `text[offset]` reads below, which
    // need an offset inside the text.
    const bool at_end = offset >= text.size();
    switch (code) {
        case kParseErrorDocumentRootNotSingular:
            return "trailing characters";
        case kParseErrorObjectMissName:
            return at_end ? "EOF while parsing an object" : "key must be a string";
        case kParseErrorObjectMissColon:
            return at_end ? "EOF while parsing an object" : "expected `:`";
        case kParseErrorObjectMissCommaOrCurlyBracket:
            return at_end ? "EOF while parsing an object" : "expected `,` or `}`";
        case kParseErrorArrayMissCommaOrSquareBracket:
            return at_end ? "EOF while parsing a list" : "expected `,` or `]`";
        case kParseErrorStringUnicodeEscapeInvalidHex:
            return at_end ? "EOF while parsing a string" : "invalid escape";
        case kParseErrorStringUnicodeSurrogateInvalid:
            return "invalid unicode code point";
        // The reader reports a raw control character as a bad escape or a missing quote.
        case kParseErrorStringEscapeInvalid:
            if (!at_end && text[offset] == '\\')
                return "invalid escape";
            [[fallthrough]];
        case kParseErrorStringMissQuotationMark:
        case kParseErrorStringInvalidEncoding:
            if (at_end)
                return "EOF while parsing a string";
            if (static_cast<unsigned char>(text[offset]) < 0x20) {
                return "control character (\\u0000-\\u001F) found while parsing a string";
            }
            return "invalid unicode code point";
        case kParseErrorNumberTooBig:
            return "number out of range";
        case kParseErrorNumberMissFraction:
        case kParseErrorNumberMissExponent:
            return at_end ? "EOF while parsing a value" : "invalid number";
        default:
            return at_end ? "EOF while parsing a value" : "expected value";
    }
}

// Routes the reader's events to the targets and frames; unknown members are skipped with
// their whole subtree.
class Driver : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Driver> {
  public:
    Driver(const rapidjson::MemoryStream& stream, Target& root) : stream_(stream), root_(root) {}

    bool Null() { return value({Value::Kind::null, false, {}}); }
    bool Bool(bool b) { return value({Value::Kind::boolean, b, {}}); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        return value({Value::Kind::number, false, {text, length}});
    }
    // The text is a view into the reader's own buffer, good only during this call, so a target
    // must copy what it keeps. The check comes before any skipping, so a malformed string is
    // refused even inside an unknown member.
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (!well_formed({text, length}))
            return false;
        return value({Value::Kind::string, false, {text, length}});
    }
    bool StartObject() { return value({Value::Kind::object, false, {}}); }
    bool StartArray() { return value({Value::Kind::array, false, {}}); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (!well_formed({text, length}))
            return false;
        if (skipping_ > 0)
            return true;
        // The stack cannot be empty here: a key arrives only inside an object, which was either
        // pushed with its frame or is being skipped.
        auto target = open_.back().frame->member({text, length});
        if (!target)
            return stop(std::move(target.error()), false);
        pending_ = *target;
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return end(); }
    bool EndArray(rapidjson::SizeType) { return end(); }

    // Set when a target or frame refused; offset of the byte that made it visible.
    std::optional<Error> error;
    std::size_t error_offset = 0;

  private:
    // Frames are borrowed, not owned, and must outlive the read. `object` decides whether the next
    // value goes to the target its key chose or to the frame's element().
    struct Open {
        Frame* frame;
        bool object;
    };

    // Finds the target of a value and opens a container if one starts. For an unknown member
    // holding [[1], 2], the outer bracket sets skipping_ to 1, the inner one raises it to 2, and
    // the closing brackets bring it back to 1 and 0; neither number reaches a target.
    bool value(const Value& v) {
        const bool container = v.kind == Value::Kind::object || v.kind == Value::Kind::array;
        if (skipping_ > 0) {
            if (container)
                ++skipping_;
            return true;
        }
        // element() is asked once per array element read, on which TupleFrame's count relies.
        Target* target = open_.empty()         ? &root_
                         : open_.back().object ? pending_
                                               : open_.back().frame->element();
        if (target == nullptr) {
            if (container)
                skipping_ = 1;
            return true;
        }
        auto frame = target->take(v);
        if (!frame)
            return stop(std::move(frame.error()), container);
        if (container) {
            // A target may accept a container yet give no frame, as TupleFrame's Extra does; the
            // content is then skipped like an unknown member's.
            if (*frame == nullptr) {
                skipping_ = 1;
            } else {
                open_.push_back({*frame, v.kind == Value::Kind::object});
            }
        }
        return true;
    }

    bool end() {
        // A skipped container was never pushed, so its closing bracket must only lower the depth;
        // popping here would close the frame of an enclosing container.
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        Frame* frame = open_.back().frame;
        open_.pop_back();
        if (auto closed = frame->close(); !closed)
            return stop(std::move(closed.error()), true);
        return true;
    }

    // The reader checks the bytes of a string but lets an escaped lone surrogate through
    // ("\udc00"), which would decode to text that no UTF-8 reader accepts back.
    bool well_formed(std::string_view text) {
        if (is_valid_utf8(text))
            return true;
        return stop(Error{"invalid unicode code point"}, false);
    }

    // Scalars and keys arrive after their last byte was consumed, brackets before theirs.
    bool stop(Error e, bool bracket) {
        error = std::move(e);
        // For 12 in "[12]" the stream already stands at offset 3, so stepping back one names the
        // 2, at column 3. Returning false then makes the reader stop.
        error_offset = bracket ? stream_.Tell() : stream_.Tell() - 1;
        return false;
    }

    const rapidjson::MemoryStream& stream_;
    Target& root_;
    // The enclosing containers that are being read, innermost last; skipped ones are counted in
    // skipping_ instead.
    std::vector<Open> open_;
    // Set by Key for the value that follows it; null means that value is skipped.
    Target* pending_ = nullptr;
    std::size_t skipping_ = 0;
};

}  // namespace

std::string describe(const Value& value) {
    switch (value.kind) {
        case Value::Kind::null:
            return "null";
        case Value::Kind::boolean:
            return value.boolean ? "boolean `true`" : "boolean `false`";
        case Value::Kind::number:
            return std::string(is_fraction_or_exponent(value.text) ? "floating point `"
                                                                   : "integer `") +
                   std::string(value.text) + "`";
        case Value::Kind::string:
            return "string " + quoted(value.text);
        case Value::Kind::object:
            return "map";
        case Value::Kind::array:
            return "sequence";
    }
    return {};
}

Error invalid_type(const Value& value, std::string_view expected) {
    return Error{"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

// RecordFrame overrides this lookup, ArrayFrame and TupleFrame the one below. The defaults return
// null, which Driver takes as a value to skip.
Result<Target*> Frame::member(std::string_view) {
    return nullptr;
}
Target* Frame::element() {
    return nullptr;
}

template <typename T>
Result<Frame*> UnsignedTarget<T>::take(const Value& value) {
    if (value.kind != Value::Kind::number || is_fraction_or_exponent(value.text)) {
        return fail(invalid_type(value, expected_));
    }
    auto out_of_range = [&] {
        return fail("invalid value: integer `" + std::string(value.text) + "`, expected " +
                    std::string(expected_));
    };
    // Refuses "-0" too. From here on the text holds digits only, since the reader has checked the
    // number's grammar and fractions and exponents are already refused.
    if (value.text.starts_with('-'))
        return out_of_range();
    constexpr u128 kMax = std::numeric_limits<T>::max();
    // number * 10 + d > kMax, decided without a 128-bit division per digit.
    constexpr u128 kMaxTenth = kMax / 10;
    constexpr unsigned kMaxLastDigit = static_cast<unsigned>(kMax % 10);
    u128 number = 0;
    for (char digit : value.text) {
        auto d = static_cast<unsigned>(digit - '0');
        // The test must come before the multiplication, because u128 has no wider type to catch an
        // overflow. For 32 bits kMaxTenth is 429496729 and kMaxLastDigit is 5, so 4294967295
        // passes and 4294967296 is refused at its last digit.
        if (number > kMaxTenth || (number == kMaxTenth && d > kMaxLastDigit))
            return out_of_range();
        number = number * 10 + d;
    }
    out_ = static_cast<T>(number);
    return nullptr;
}

// The body of take is visible only in this source file, so a further width needs its own line here
// to link.
template class UnsignedTarget<std::uint32_t>;
template class UnsignedTarget<std::uint64_t>;
template class UnsignedTarget<u128>;

Result<Frame*> StringTarget::take(const Value& value) {
    if (value.kind != Value::Kind::string)
        return fail(invalid_type(value, "a string"));
    out_.assign(value.text);
    return nullptr;
}

Result<Frame*> OptionalStringTarget::take(const Value& value) {
    // Only a written null clears the value; when the member is absent take is not called and
    // `out_` keeps what it held.
    if (value.kind == Value::Kind::null) {
        out_.reset();
        return nullptr;
    }
    if (value.kind != Value::Kind::string)
        return fail(invalid_type(value, "a string"));
    out_.emplace(value.text);
    return nullptr;
}

Result<Frame*> OptionalU64Target::take(const Value& value) {
    std::uint64_t number = 0;
    U64Target target(number, "u64");
    auto taken = target.take(value);
    if (taken)
        out_ = number;
    return taken;
}

Result<Frame*> BoolTarget::take(const Value& value) {
    if (value.kind != Value::Kind::boolean)
        return fail(invalid_type(value, "a boolean"));
    out_ = value.boolean;
    return nullptr;
}

Result<Frame*> RecordFrame::Slot::take(const Value& value) {
    // begin() does not run for null, so none() has to clear whatever an earlier value left.
    if (value.kind == Value::Kind::null && nullable_) {
        frame_.none();
        return nullptr;
    }
    if (value.kind != Value::Kind::object)
        return fail(invalid_type(value, frame_.expected_));
    // Starting afresh lets one frame read many objects in turn, such as the elements of an array.
    // It must not be nested within itself, as the inner object would wipe the outer one's seen
    // fields.
    frame_.seen_ = 0;
    frame_.begin();
    return &frame_;
}

Result<Target*> RecordFrame::member(std::string_view key) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name != key)
            continue;
        // Field i owns bit i, so the third field is bit 4; a second occurrence finds it set. A key
        // outside the table leaves no mark, so its repeats pass unnoticed.
        const std::uint32_t bit = 1u << i;
        if (seen_ & bit)
            return fail("duplicate field `" + std::string(key) + "`");
        seen_ |= bit;
        return fields_[i].target;
    }
    return nullptr;
}

Status RecordFrame::close() {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        // Presence means the key appeared; whether null will do is for the field's target to
        // decide. Optional fields may still be missing when complete() runs.
        if (fields_[i].required && !(seen_ & (1u << i))) {
            return fail("missing field `" + std::string(fields_[i].name) + "`");
        }
    }
    return complete();
}

Result<Frame*> ArrayFrame::Slot::take(const Value& value) {
    if (value.kind != Value::Kind::array)
        return fail(invalid_type(value, "a sequence"));
    // Nothing is reset, as ArrayFrame keeps no state per value; what earlier elements left must be
    // cleared by the owner, for instance in an enclosing record's begin().
    return &frame_;
}

Result<Frame*> TupleFrame::Slot::take(const Value& value) {
    if (value.kind != Value::Kind::array)
        return fail(invalid_type(value, frame_.expected_));
    frame_.count_ = 0;
    frame_.begin();
    return &frame_;
}

Target* TupleFrame::element() {
    // Counting continues past the last target so that close() can give the real length: with two
    // targets and four elements, the last two go to `extra_` and the message says "invalid length
    // 4".
    const std::size_t index = count_++;
    return index < elements_.size() ? elements_[index] : &extra_;
}

Status TupleFrame::close() {
    if (count_ != elements_.size()) {
        return fail("invalid length " + std::to_string(count_) + ", expected " +
                    std::string(expected_));
    }
    return complete();
}

Result<Frame*> RecordOrTupleSlot::take(const Value& value) {
    if (value.kind == Value::Kind::object)
        return record_.take(value);
    if (value.kind == Value::Kind::array)
        return tuple_.take(value);
    // Scalars and null are refused here rather than in a slot, so the message uses the wording
    // that covers both forms.
    return fail(invalid_type(value, expected_));
}

namespace {

template <unsigned kFlags>
Status read_with(std::string_view text, Target& root) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    Driver driver(stream, root);
    rapidjson::Reader reader;
    rapidjson::ParseResult result = reader.Parse<kFlags>(stream, driver);
    if (result.IsError()) {
        // Must be looked at first: after a refusal the reader itself reports only that it was
        // terminated, which would hide the real problem.
        if (driver.error)
            return fail(positioned(std::move(*driver.error), text, driver.error_offset));
        return fail(
            positioned(Error{std::string(syntax_problem(result.Code(), text, result.Offset()))},
                       text, result.Offset()));
    }
    // The reader takes a NUL byte for the end of the input; anything from there on is extra.
    if (stream.Tell() != text.size()) {
        return fail(positioned(Error{"trailing characters"}, text, stream.Tell()));
    }
    return {};
}

}  // namespace

Status read(std::string_view text, Target& root) {
    // The iterative parser keeps nesting on the heap, so deeply nested input does not exhaust the
    // call stack. Numbers as strings reach the targets digit for digit, which 128-bit values need.
    constexpr unsigned kFlags =
        rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    // ASCII is valid UTF-8 byte by byte, so the costly per-character check only runs for
    // texts that hold other bytes; the outcome is the same either way.
    if (is_ascii(text))
        return read_with<kFlags>(text, root);
    return read_with<kFlags | rapidjson::kParseValidateEncodingFlag>(text, root);
}

std::string to_decimal(u128 value) {
    // The largest u128 has 39 digits, so 40 places suffice.
    char digits[40];
    std::size_t n = 0;
    // The loop body runs at least once, so zero gives "0". Digits come out lowest first: 507 is
    // stored as 7, 0, 5 and then copied backwards.
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    std::string out;
    while (n > 0)
        out.push_back(digits[--n]);
    return out;
}

}  // namespace brenmoor::metadata::json
