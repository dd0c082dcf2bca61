#pragma once

// Strict reading of JSON records over the RapidJSON SAX reader. A record is described by
// targets (what may stand where a value is expected) and frames (what reads the content of
// an object or an array). Errors name the byte at which the problem became visible, as
// "<problem> at line L column C": 1-based line, 1-based byte column; the end of the input
// counts as one byte past the last.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brenmoor::metadata::json {

using u128 = unsigned __int128;

// One scalar, or the opening bracket of an object or an array.
struct Value {
    enum class Kind { null, boolean, number, string, object, array };
    Kind kind = Kind::null;
    bool boolean = false;
    std::string_view text;  // a string's content, or a number exactly as written
};

// "string \"12\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map",
// "sequence": the found-part of an invalid-type problem.
std::string describe(const Value& value);
Error invalid_type(const Value& value, std::string_view expected);

class Frame;

// What may stand where one value is expected.
class Target {
  public:
    virtual ~Target() = default;
    // A scalar, or the opening of an object or an array; for a container, returns the frame
    // that reads its content.
    virtual Result<Frame*> take(const Value& value) = 0;
};

// Reads the content of one open object or array.
class Frame {
  public:
    virtual ~Frame() = default;
    // Object member: the target of its value, or nullptr to skip the value whole.
    virtual Result<Target*> member(std::string_view key);
    // Array element: the target of the next element.
    virtual Target* element();
    // The closing bracket.
    virtual Status close() { return {}; }
};

template <typename T>
class UnsignedTarget final : public Target {
  public:
    UnsignedTarget(T& out, std::string_view expected) : out_(out), expected_(expected) {}
    Result<Frame*> take(const Value& value) override;

  private:
    T& out_;
    std::string_view expected_;
};

using U32Target = UnsignedTarget<std::uint32_t>;
using U64Target = UnsignedTarget<std::uint64_t>;
using U128Target = UnsignedTarget<u128>;

class StringTarget final : public Target {
  public:
    explicit StringTarget(std::string& out) : out_(out) {}
    Result<Frame*> take(const Value& value) override;

  private:
    std::string& out_;
};

// A string, or null for none.
class OptionalStringTarget final : public Target {
  public:
    explicit OptionalStringTarget(std::optional<std::string>& out) : out_(out) {}
    Result<Frame*> take(const Value& value) override;

  private:
    std::optional<std::string>& out_;
};

// An unsigned 64-bit number whose key may be left out.
class OptionalU64Target final : public Target {
  public:
    explicit OptionalU64Target(std::optional<std::uint64_t>& out) : out_(out) {}
    Result<Frame*> take(const Value& value) override;

  private:
    std::optional<std::uint64_t>& out_;
};

class BoolTarget final : public Target {
  public:
    explicit BoolTarget(bool& out) : out_(out) {}
    Result<Frame*> take(const Value& value) override;

  private:
    bool& out_;
};

struct Field {
    std::string_view name;
    Target* target;
    bool required;
};

// An object with a fixed set of fields: unknown keys skipped, a field given twice refused,
// the first missing required field (in table order) reported at the closing brace.
class RecordFrame : public Frame {
  public:
    // A record is also the target of its own value; `nullable` lets null mean "none".
    class Slot final : public Target {
      public:
        Slot(RecordFrame& frame, bool nullable) : frame_(frame), nullable_(nullable) {}
        Result<Frame*> take(const Value& value) override;

      private:
        RecordFrame& frame_;
        bool nullable_;
    };

    Result<Target*> member(std::string_view key) override;
    Status close() override;

  protected:
    explicit RecordFrame(std::string_view expected) : expected_(expected) {}
    // Called once from the derived constructor, whose members the fields point to; at most 32.
    void use_fields(std::span<const Field> fields) { fields_ = fields; }
    // Starts a new value: clears what the previous one left.
    virtual void begin() = 0;
    // Called with every required field present.
    virtual Status complete() { return {}; }
    // Called for null when the slot is nullable.
    virtual void none() {}

  private:
    std::string_view expected_;
    std::span<const Field> fields_;
    std::uint32_t seen_ = 0;
};

// An array whose every element goes to one target.
class ArrayFrame final : public Frame {
  public:
    class Slot final : public Target {
      public:
        explicit Slot(ArrayFrame& frame) : frame_(frame) {}
        Result<Frame*> take(const Value& value) override;

      private:
        ArrayFrame& frame_;
    };

    explicit ArrayFrame(Target& element) : element_(element) {}
    Target* element() override { return &element_; }

  private:
    Target& element_;
};

// An array of a fixed number of values, each to its own target in order, as a record may
// also be written. Elements past the last target are counted and skipped, and a different
// number of elements is refused at the closing bracket.
class TupleFrame : public Frame {
  public:
    class Slot final : public Target {
      public:
        explicit Slot(TupleFrame& frame) : frame_(frame) {}
        Result<Frame*> take(const Value& value) override;

      private:
        TupleFrame& frame_;
    };

    Target* element() override;
    Status close() override;

  protected:
    // `expected` completes "invalid length N, expected ...".
    explicit TupleFrame(std::string_view expected) : expected_(expected) {}
    // Called once from the derived constructor, whose members the targets are.
    void use_elements(std::span<Target* const> elements) { elements_ = elements; }
    // Starts a new value: clears what the previous one left.
    virtual void begin() = 0;
    // Called when the array held exactly one value per target.
    virtual Status complete() { return {}; }

  private:
    // What takes an element past the last target: nothing, so containers are skipped.
    class Extra final : public Target {
      public:
        Result<Frame*> take(const Value&) override { return nullptr; }
    };

    std::string_view expected_;
    std::span<Target* const> elements_;
    std::size_t count_ = 0;
    Extra extra_;
};

// A value that may be written as an object (a record) or as an array (a tuple); anything
// else is refused as not being `expected`.
class RecordOrTupleSlot final : public Target {
  public:
    RecordOrTupleSlot(RecordFrame& record, TupleFrame& tuple, std::string_view expected)
        : record_(record, false), tuple_(tuple), expected_(expected) {}
    Result<Frame*> take(const Value& value) override;

  private:
    RecordFrame::Slot record_;
    TupleFrame::Slot tuple_;
    std::string_view expected_;
};

// Reads the whole text as one value for the root target.
Status read(std::string_view text, Target& root);

// A decimal u128 as written.
std::string to_decimal(u128 value);

}  // namespace brenmoor::metadata::json
