// The page's message reader, which follows the parse event by event, agrees with reading the
// same text as a whole document: an object with exactly one "cmd" member holding a string,
// or an array of exactly one string, is that command; anything else is no message.
#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/unicode_text.hpp"
#include "shell/msg.hpp"

namespace {

// Every string and key decodes to well-formed UTF-8: the document reader lets an escaped lone
// surrogate through, which the message reader refuses like any text no UTF-8 reader takes.
bool well_formed(const rapidjson::Value& value) {
    auto text = [](const rapidjson::Value& v) {
        return std::string_view(v.GetString(), v.GetStringLength());
    };
    if (value.IsString())
        return brenmoor::metadata::is_valid_utf8(text(value));
    if (value.IsArray()) {
        for (const auto& element : value.GetArray())
            if (!well_formed(element))
                return false;
    }
    if (value.IsObject()) {
        for (const auto& member : value.GetObject())
            if (!brenmoor::metadata::is_valid_utf8(text(member.name)) || !well_formed(member.value))
                return false;
    }
    return true;
}

std::optional<brenmoor::shell::Msg> read_as_document(std::string_view text) {
    // The reader takes a NUL for the end of the input; a raw NUL is never valid JSON.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    rapidjson::Document document;
    // Straight from memory: the length-taking Parse skips any of a mark's three bytes alone.
    rapidjson::MemoryStream stream(text.data(), text.size());
    document.ParseStream<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
        stream);
    if (document.HasParseError() || !well_formed(document))
        return std::nullopt;
    const rapidjson::Value* cmd = nullptr;
    if (document.IsArray()) {
        if (document.Size() != 1)
            return std::nullopt;
        cmd = &document[0];
    } else if (document.IsObject()) {
        for (const auto& member : document.GetObject()) {
            if (std::string_view(member.name.GetString(), member.name.GetStringLength()) != "cmd")
                continue;
            if (cmd)
                return std::nullopt;
            cmd = &member.value;
        }
    }
    if (!cmd || !cmd->IsString())
        return std::nullopt;
    return brenmoor::shell::Msg{std::string(cmd->GetString(), cmd->GetStringLength())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (brenmoor::shell::parse_msg(text) != read_as_document(text))
        __builtin_trap();
    return 0;
}
