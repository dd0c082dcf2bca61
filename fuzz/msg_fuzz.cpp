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

#include "shell/msg.hpp"

namespace {

std::optional<brenmoor::shell::Msg> read_as_document(std::string_view text) {
    // The reader takes a NUL for the end of the input; a raw NUL is never valid JSON.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    rapidjson::Document document;
    // Straight from memory: the length-taking Parse skips any of a mark's three bytes alone.
    rapidjson::MemoryStream stream(text.data(), text.size());
    document.ParseStream<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
        stream);
    if (document.HasParseError())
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
