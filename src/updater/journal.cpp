#include "updater/journal.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <optional>

namespace brenmoor::updater {
namespace {

constexpr std::array<std::string_view, 3> kFieldNames{"path", "had_original", "staged"};

enum class Kind { null, boolean, number, string, object, array };

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return "a boolean";
        case Kind::number:
            return "a number";
        case Kind::string:
            return "a string";
        case Kind::object:
            return "an object";
        case Kind::array:
            return "an array";
    }
    return "";
}

// Builds the operations from the reader's events, one element of the top array at a time.
// An element is either an object with the three fields or an array of the three values.
class JournalHandler {
  public:
    explicit JournalHandler(const rapidjson::MemoryStream& stream) : stream_(stream) {}

    bool Null() { return scalar(Kind::null); }
    bool Bool(bool b) { return scalar(Kind::boolean, b); }
    bool Int(int) { return scalar(Kind::number); }
    bool Uint(unsigned) { return scalar(Kind::number); }
    bool Int64(std::int64_t) { return scalar(Kind::number); }
    bool Uint64(std::uint64_t) { return scalar(Kind::number); }
    bool Double(double) { return scalar(Kind::number); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return scalar(Kind::number); }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        return scalar(Kind::string, false, std::string_view(s, n));
    }
    bool StartObject() { return open(Kind::object); }
    bool StartArray() { return open(Kind::array); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    bool Key(const char* s, rapidjson::SizeType n, bool) {
        at_bracket_ = false;
        if (skip_depth_ > 0)
            return true;
        std::string_view key(s, n);
        if (std::ranges::find(keys_, key) != keys_.end())
            return error("duplicate field `" + std::string(key) + "`");
        keys_.emplace_back(key);
        auto known = std::ranges::find(kFieldNames, key);
        field_ = known == kFieldNames.end() ? -1 : static_cast<int>(known - kFieldNames.begin());
        return true;
    }

    std::vector<Operation> take() { return std::move(operations_); }
    const std::optional<std::string>& message() const { return message_; }
    std::size_t error_offset() const { return error_offset_; }

  private:
    enum class Level { root, list, element };

    // Scalars and keys arrive after their last byte was read, brackets before theirs; a
    // position always points just past the byte that made the error visible.
    bool error(std::string message) {
        message_ = std::move(message);
        error_offset_ = stream_.Tell() + (at_bracket_ ? 1 : 0);
        return false;
    }

    bool unexpected(Kind got, std::string_view expected) {
        return error("invalid type: " + std::string(kind_name(got)) + ", expected " +
                     std::string(expected));
    }

    // Stores a value for field index f of the current element.
    bool store(int f, Kind kind, bool flag, std::string_view text) {
        if (f == 0) {
            if (kind != Kind::string)
                return unexpected(kind, "a string for `path`");
            current_.path = text;
        } else {
            if (kind != Kind::boolean)
                return unexpected(kind, "a boolean for `" + std::string(kFieldNames[f]) + "`");
            (f == 1 ? current_.had_original : current_.staged) = flag;
        }
        present_[static_cast<std::size_t>(f)] = true;
        return true;
    }

    bool scalar(Kind kind, bool flag = false, std::string_view text = {}) {
        at_bracket_ = false;
        if (skip_depth_ > 0)
            return true;
        if (level_ == Level::root)
            return unexpected(kind, "an array of operations");
        if (level_ == Level::list)
            return unexpected(kind, "an operation");
        if (element_is_array_) {
            if (index_ >= 3)
                return error("invalid length: an operation holds 3 values");
            return store(index_++, kind, flag, text);
        }
        int f = field_;
        field_ = -1;
        return f < 0 || store(f, kind, flag, text);
    }

    bool open(Kind kind) {
        at_bracket_ = true;
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        switch (level_) {
            case Level::root:
                if (kind != Kind::array)
                    return unexpected(kind, "an array of operations");
                level_ = Level::list;
                return true;
            case Level::list:
                level_ = Level::element;
                element_is_array_ = kind == Kind::array;
                current_ = {};
                present_ = {};
                keys_.clear();
                index_ = 0;
                field_ = -1;
                return true;
            case Level::element:
                if (element_is_array_)
                    return unexpected(kind, "a string or a boolean");
                if (field_ >= 0)
                    return store(field_, kind, false, {});  // always a type error here
                // The value of a key we do not know: read over it.
                skip_depth_ = 1;
                return true;
        }
        return false;
    }

    bool close() {
        at_bracket_ = true;
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        if (level_ == Level::list) {
            level_ = Level::root;
            return true;
        }
        if (element_is_array_ && index_ != 3)
            return error("invalid length " + std::to_string(index_) +
                         ", expected an operation of 3 values");
        for (std::size_t f = 0; f < kFieldNames.size(); ++f)
            if (!present_[f])
                return error("missing field `" + std::string(kFieldNames[f]) + "`");
        operations_.push_back(std::move(current_));
        level_ = Level::list;
        return true;
    }

    const rapidjson::MemoryStream& stream_;
    Level level_ = Level::root;
    bool element_is_array_ = false;
    int index_ = 0;
    int field_ = -1;
    int skip_depth_ = 0;
    bool at_bracket_ = false;
    Operation current_;
    std::array<bool, 3> present_{};
    std::vector<std::string> keys_;
    std::vector<Operation> operations_;
    std::optional<std::string> message_;
    std::size_t error_offset_ = 0;
};

std::string position(std::string_view bytes, std::size_t offset) {
    offset = std::min(offset, bytes.size());
    std::string_view before = bytes.substr(0, offset);
    std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
    std::size_t line_start = before.rfind('\n');
    std::size_t column = line_start == before.npos ? offset + 1 : offset - line_start;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

std::string serialize_journal(const std::vector<Operation>& operations) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const auto& op : operations) {
        writer.StartObject();
        writer.Key("path");
        writer.String(op.path.data(), static_cast<rapidjson::SizeType>(op.path.size()));
        writer.Key("had_original");
        writer.Bool(op.had_original);
        writer.Key("staged");
        writer.Bool(op.staged);
        writer.EndObject();
    }
    writer.EndArray();
    return std::string(buffer.GetString(), buffer.GetSize());
}

Result<std::vector<Operation>> parse_journal(std::string_view bytes) {
    rapidjson::MemoryStream stream(bytes.data(), bytes.size());
    JournalHandler handler(stream);
    rapidjson::Reader reader;
    // Iterative: an unknown member nested without end must not exhaust the stack.
    auto result =
        reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
            stream, handler);
    if (result.IsError()) {
        if (handler.message())
            return fail(*handler.message() + position(bytes, handler.error_offset()));
        return fail(std::string(rapidjson::GetParseError_En(result.Code())) +
                    position(bytes, result.Offset()));
    }
    // The reader takes a NUL byte for the end of the text; nothing may follow the array.
    if (stream.Tell() != bytes.size())
        return fail("The document root must not be followed by other values." +
                    position(bytes, stream.Tell()));
    return handler.take();
}

}  // namespace brenmoor::updater
