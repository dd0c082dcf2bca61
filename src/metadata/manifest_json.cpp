// Reading and writing the JSON form of a manifest.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>

#include "metadata/compact_json.hpp"
#include "metadata/json_reading.hpp"
#include "metadata/manifest.hpp"

namespace brenmoor::metadata {
namespace {

class PackageFrame final : public json::RecordFrame {
  public:
    explicit PackageFrame(std::optional<Package>& out) : RecordFrame("struct Package"), out_(out) {
        use_fields(fields_);
    }

  private:
    void begin() override { current_ = Package{}; }
    Status complete() override {
        out_ = std::move(current_);
        return {};
    }
    void none() override { out_.reset(); }

    std::optional<Package>& out_;
    Package current_;
    json::StringTarget path_{current_.path};
    json::U64Target size_{current_.size, "u64"};
    json::StringTarget sha256_{current_.sha256};
    const std::array<json::Field, 3> fields_{{
        {"path", &path_, true},
        {"size", &size_, true},
        {"sha256", &sha256_, true},
    }};
};

class ChunkIndexFrame final : public json::RecordFrame {
  public:
    explicit ChunkIndexFrame(std::optional<ChunkIndexRef>& out)
        : RecordFrame("struct ChunkIndexRef"), out_(out) {
        use_fields(fields_);
    }

  private:
    void begin() override { current_ = ChunkIndexRef{}; }
    Status complete() override {
        out_ = std::move(current_);
        return {};
    }

    std::optional<ChunkIndexRef>& out_;
    ChunkIndexRef current_;
    json::StringTarget sha256_{current_.sha256};
    json::U64Target size_{current_.size, "u64"};
    const std::array<json::Field, 2> fields_{{
        {"sha256", &sha256_, true},
        {"size", &size_, true},
    }};
};

class FileEntryFrame final : public json::RecordFrame {
  public:
    explicit FileEntryFrame(std::vector<FileEntry>& out)
        : RecordFrame("struct FileEntry"), out_(out) {
        use_fields(fields_);
    }

  private:
    void begin() override { current_ = FileEntry{}; }
    Status complete() override {
        out_.push_back(std::move(current_));
        return {};
    }

    std::vector<FileEntry>& out_;
    FileEntry current_;
    json::StringTarget path_{current_.path};
    json::U64Target size_{current_.size, "u64"};
    json::StringTarget sha256_{current_.sha256};
    json::BoolTarget executable_{current_.executable};
    json::OptionalStringTarget link_{current_.link};
    ChunkIndexFrame chunks_frame_{current_.chunks};
    json::RecordFrame::Slot chunks_{chunks_frame_, false};
    const std::array<json::Field, 6> fields_{{
        {"path", &path_, true},
        {"size", &size_, true},
        {"sha256", &sha256_, true},
        {"executable", &executable_, false},
        {"link", &link_, false},
        {"chunks", &chunks_, false},
    }};
};

// Each string of an array, appended in order.
class StringListTarget final : public json::Target {
  public:
    explicit StringListTarget(std::vector<std::string>& out) : out_(out) {}
    Result<json::Frame*> take(const json::Value& value) override {
        if (value.kind != json::Value::Kind::string)
            return fail(json::invalid_type(value, "a string"));
        out_.emplace_back(value.text);
        return nullptr;
    }

  private:
    std::vector<std::string>& out_;
};

class ManifestFrame final : public json::RecordFrame {
  public:
    explicit ManifestFrame(Manifest& out) : RecordFrame("struct Manifest"), out_(out) {
        use_fields(fields_);
    }

    json::Target& root() { return root_; }

  private:
    void begin() override { out_ = Manifest{}; }

    Manifest& out_;
    json::RecordFrame::Slot root_{*this, false};
    json::U32Target schema_version_{out_.schema_version, "u32"};
    json::StringTarget platform_{out_.platform};
    json::StringTarget version_{out_.version};
    FileEntryFrame entry_frame_{out_.files};
    json::RecordFrame::Slot entry_{entry_frame_, false};
    json::ArrayFrame files_frame_{entry_};
    json::ArrayFrame::Slot files_{files_frame_};
    PackageFrame package_frame_{out_.bootstrap};
    json::RecordFrame::Slot bootstrap_{package_frame_, true};
    json::OptionalU64Target sequence_{out_.sequence};
    json::OptionalU64Target expires_{out_.expires};
    StringListTarget mirror_{out_.mirrors};
    json::ArrayFrame mirrors_frame_{mirror_};
    json::ArrayFrame::Slot mirrors_{mirrors_frame_};
    const std::array<json::Field, 8> fields_{{
        {"schema_version", &schema_version_, true},
        {"platform", &platform_, true},
        {"version", &version_, true},
        {"files", &files_, true},
        {"bootstrap", &bootstrap_, false},
        {"sequence", &sequence_, false},
        {"expires", &expires_, false},
        {"mirrors", &mirrors_, false},
    }};
};

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void write_string(JsonWriter& writer, std::string_view text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void write_key(JsonWriter& writer, std::string_view key) {
    writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
}

}  // namespace

std::optional<Manifest> read_compact_manifest(std::string_view bytes) {
    json::CompactCursor in(bytes);
    Manifest manifest;
    std::string_view platform;
    std::string_view version;
    if (!in.literal(R"({"schema_version":)") || !in.unsigned_number(manifest.schema_version) ||
        !in.literal(R"(,"platform":)") || !in.plain_string(platform) ||
        !in.literal(R"(,"version":)") || !in.plain_string(version) ||
        !in.literal(R"(,"files":[)")) {
        return std::nullopt;
    }
    manifest.platform = platform;
    manifest.version = version;
    // An entry takes well over 100 bytes, so this holds a served manifest without growing.
    manifest.files.reserve(bytes.size() / 128);
    for (bool first = true; !in.literal("]"); first = false) {
        FileEntry& entry = manifest.files.emplace_back();
        std::string_view path;
        std::string_view sha256;
        if ((!first && !in.literal(",")) || !in.literal(R"({"path":)") || !in.plain_string(path) ||
            !in.literal(R"(,"size":)") || !in.unsigned_number(entry.size) ||
            !in.literal(R"(,"sha256":)") || !in.plain_string(sha256) ||
            !in.literal(R"(,"executable":)") || !in.boolean(entry.executable) ||
            !in.literal(R"(,"link":)")) {
            return std::nullopt;
        }
        entry.path = path;
        entry.sha256 = sha256;
        if (!in.literal("null")) {
            std::string_view link;
            if (!in.plain_string(link))
                return std::nullopt;
            entry.link.emplace(link);
        }
        if (in.literal(R"(,"chunks":{"sha256":)")) {
            ChunkIndexRef& chunks = entry.chunks.emplace();
            std::string_view digest;
            if (!in.plain_string(digest) || !in.literal(R"(,"size":)") ||
                !in.unsigned_number(chunks.size) || !in.literal("}")) {
                return std::nullopt;
            }
            chunks.sha256 = digest;
        }
        if (!in.literal("}"))
            return std::nullopt;
    }
    if (in.literal(R"(,"bootstrap":{"path":)")) {
        Package& package = manifest.bootstrap.emplace();
        std::string_view path;
        std::string_view sha256;
        if (!in.plain_string(path) || !in.literal(R"(,"size":)") ||
            !in.unsigned_number(package.size) || !in.literal(R"(,"sha256":)") ||
            !in.plain_string(sha256) || !in.literal("}")) {
            return std::nullopt;
        }
        package.path = path;
        package.sha256 = sha256;
    }
    if (in.literal(R"(,"sequence":)") && !in.unsigned_number(manifest.sequence.emplace()))
        return std::nullopt;
    if (in.literal(R"(,"expires":)") && !in.unsigned_number(manifest.expires.emplace()))
        return std::nullopt;
    if (in.literal(R"(,"mirrors":[)")) {
        for (bool first = true; !in.literal("]"); first = false) {
            std::string_view mirror;
            if ((!first && !in.literal(",")) || !in.plain_string(mirror))
                return std::nullopt;
            manifest.mirrors.emplace_back(mirror);
        }
    }
    if (!in.literal("}") || !in.at_end())
        return std::nullopt;
    return manifest;
}

Result<Manifest> parse_manifest(std::string_view bytes) {
    if (auto compact = read_compact_manifest(bytes))
        return std::move(*compact);
    return parse_manifest_strictly(bytes);
}

Result<Manifest> parse_manifest_strictly(std::string_view bytes) {
    Manifest manifest;
    ManifestFrame reader(manifest);
    if (auto read = json::read(bytes, reader.root()); !read)
        return fail(std::move(read.error()));
    return manifest;
}

std::string serialize_manifest(const Manifest& manifest) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    write_key(writer, "schema_version");
    writer.Uint(manifest.schema_version);
    write_key(writer, "platform");
    write_string(writer, manifest.platform);
    write_key(writer, "version");
    write_string(writer, manifest.version);
    write_key(writer, "files");
    writer.StartArray();
    for (const FileEntry& entry : manifest.files) {
        writer.StartObject();
        write_key(writer, "path");
        write_string(writer, entry.path);
        write_key(writer, "size");
        writer.Uint64(entry.size);
        write_key(writer, "sha256");
        write_string(writer, entry.sha256);
        write_key(writer, "executable");
        writer.Bool(entry.executable);
        write_key(writer, "link");
        if (entry.link) {
            write_string(writer, *entry.link);
        } else {
            writer.Null();
        }
        // Only when there is an index, so that other entries keep their bytes.
        if (entry.chunks) {
            write_key(writer, "chunks");
            writer.StartObject();
            write_key(writer, "sha256");
            write_string(writer, entry.chunks->sha256);
            write_key(writer, "size");
            writer.Uint64(entry.chunks->size);
            writer.EndObject();
        }
        writer.EndObject();
    }
    writer.EndArray();
    if (manifest.bootstrap) {
        write_key(writer, "bootstrap");
        writer.StartObject();
        write_key(writer, "path");
        write_string(writer, manifest.bootstrap->path);
        write_key(writer, "size");
        writer.Uint64(manifest.bootstrap->size);
        write_key(writer, "sha256");
        write_string(writer, manifest.bootstrap->sha256);
        writer.EndObject();
    }
    if (manifest.sequence) {
        write_key(writer, "sequence");
        writer.Uint64(*manifest.sequence);
    }
    if (manifest.expires) {
        write_key(writer, "expires");
        writer.Uint64(*manifest.expires);
    }
    // Written only when present, so that a build without mirrors keeps its bytes.
    if (!manifest.mirrors.empty()) {
        write_key(writer, "mirrors");
        writer.StartArray();
        for (const std::string& mirror : manifest.mirrors)
            write_string(writer, mirror);
        writer.EndArray();
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace brenmoor::metadata
