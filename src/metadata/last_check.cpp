#include "metadata/last_check.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>

#include "metadata/json_reading.hpp"

namespace brenmoor::metadata {
namespace {

// Two numbers; anything longer was not written by this program.
constexpr std::uint64_t kLastCheckSizeLimit = 4096;

class LastCheckFrame final : public json::RecordFrame {
  public:
    explicit LastCheckFrame(LastCheck& out) : RecordFrame("struct LastCheck"), out_(out) {
        use_fields(fields_);
    }
    json::Target& root() { return root_; }

  private:
    void begin() override { out_ = LastCheck{}; }

    LastCheck& out_;
    json::RecordFrame::Slot root_{*this, false};
    json::U64Target checked_{out_.checked, "u64"};
    json::OptionalU64Target sequence_{out_.sequence};
    const std::array<json::Field, 2> fields_{{
        {"checked", &checked_, true},
        {"sequence", &sequence_, false},
    }};
};

}  // namespace

std::string serialize_last_check(const LastCheck& check) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("checked");
    writer.Uint64(check.checked);
    if (check.sequence) {
        writer.Key("sequence");
        writer.Uint64(*check.sequence);
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

Result<LastCheck> parse_last_check(std::string_view bytes) {
    LastCheck check;
    LastCheckFrame frame(check);
    if (auto read = json::read(bytes, frame.root()); !read)
        return fail(std::move(read.error()));
    return check;
}

std::optional<LastCheck> read_last_check(platform::FileSystem& fs,
                                         const platform::Path& client_dir) {
    const platform::Path path = client_dir / kLastCheckName;
    auto attributes = fs.attributes(path);
    if (!attributes || !attributes->is_regular() || attributes->size > kLastCheckSizeLimit)
        return std::nullopt;
    auto bytes = platform::read_whole_file(fs, path, attributes->size, kLastCheckSizeLimit,
                                           platform::file_too_large(path));
    if (!bytes)
        return std::nullopt;
    auto check = parse_last_check(*bytes);
    if (!check)
        return std::nullopt;
    return *check;
}

Status save_last_check(platform::FileSystem& fs, const platform::Path& client_dir,
                       const LastCheck& check) {
    const platform::Path temporary = client_dir / kLastCheckTempName;
    if (auto written = platform::write_file_durably(fs, temporary, serialize_last_check(check));
        !written)
        return written;
    if (auto renamed = fs.rename(temporary, client_dir / kLastCheckName); !renamed)
        return renamed;
    return fs.sync_directory(client_dir);
}

}  // namespace brenmoor::metadata
