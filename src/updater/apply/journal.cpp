#include "updater/apply/journal.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>

#include "metadata/json_reading.hpp"

namespace brenmoor::updater {
namespace {

namespace json = metadata::json;

constexpr std::string_view kOperationExpected = "struct Operation";
constexpr std::string_view kOperationTupleExpected = "an operation of 3 values";

// The operation being read and the list it joins when complete.
struct Reading {
    std::vector<Operation> operations;
    Operation current;
    json::StringTarget path{current.path};
    json::BoolTarget had_original{current.had_original};
    json::BoolTarget staged{current.staged};
};

// An operation written as an object. Every key given twice is refused, known or not.
class OperationRecord final : public json::RecordFrame {
  public:
    explicit OperationRecord(Reading& reading)
        : RecordFrame(kOperationExpected), reading_(reading) {
        use_fields(fields_);
    }

    Result<json::Target*> member(std::string_view key) override {
        auto target = RecordFrame::member(key);
        if (target && *target == nullptr) {
            if (std::ranges::find(other_keys_, key) != other_keys_.end())
                return fail("duplicate field `" + std::string(key) + "`");
            other_keys_.emplace_back(key);
        }
        return target;
    }

  private:
    void begin() override {
        reading_.current = {};
        other_keys_.clear();
    }
    Status complete() override {
        reading_.operations.push_back(std::move(reading_.current));
        return {};
    }

    Reading& reading_;
    std::vector<std::string> other_keys_;
    const std::array<json::Field, 3> fields_{{
        {"path", &reading_.path, true},
        {"had_original", &reading_.had_original, true},
        {"staged", &reading_.staged, true},
    }};
};

// An operation written as an array of its three values in the same order.
class OperationTuple final : public json::TupleFrame {
  public:
    explicit OperationTuple(Reading& reading)
        : TupleFrame(kOperationTupleExpected), reading_(reading) {
        use_elements(elements_);
    }

  private:
    void begin() override { reading_.current = {}; }
    Status complete() override {
        reading_.operations.push_back(std::move(reading_.current));
        return {};
    }

    Reading& reading_;
    const std::array<json::Target*, 3> elements_{
        {&reading_.path, &reading_.had_original, &reading_.staged}};
};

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
    Reading reading;
    OperationRecord record(reading);
    OperationTuple tuple(reading);
    json::RecordOrTupleSlot operation(record, tuple, kOperationExpected);
    json::ArrayFrame list(operation);
    json::ArrayFrame::Slot root(list);
    if (auto read = json::read(bytes, root); !read)
        return fail(std::move(read.error()));
    return std::move(reading.operations);
}

}  // namespace brenmoor::updater
