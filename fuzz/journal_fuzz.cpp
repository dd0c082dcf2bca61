// Any bytes either fail to read as a journal, or are a valid JSON document that reads into
// operations which survive writing and reading back unchanged.
#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/apply/journal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenmoor::updater;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto operations = parse_journal(text);
    if (!operations)
        return 0;
    rapidjson::Document document;
    // Straight from memory: the length-taking Parse skips any of a mark's three bytes alone.
    rapidjson::MemoryStream stream(text.data(), text.size());
    document.ParseStream<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
        stream);
    if (document.HasParseError() || !document.IsArray() || document.Size() != operations->size() ||
        text.find('\0') != std::string_view::npos)
        __builtin_trap();
    const std::string written = serialize_journal(*operations);
    auto again = parse_journal(written);
    if (!again || *again != *operations)
        __builtin_trap();
    return 0;
}
