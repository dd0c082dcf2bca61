#include "app/setting_table.hpp"

namespace brenmoor::app {
namespace {

// Where the help of every row starts.
constexpr std::size_t kHelpIndent = 23;
constexpr std::string_view kRangePlaceholder = "{range}";
constexpr std::string_view kDefaultPlaceholder = "{default}";

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

// Calls `each` with every piece of the text between separators.
template <typename Each>
void for_each_piece(std::string_view text, char separator, Each each) {
    for (;;) {
        const std::size_t end = text.find(separator);
        each(text.substr(0, end));
        if (end == std::string_view::npos)
            return;
        text.remove_prefix(end + 1);
    }
}

// The text's lines, each filled greedily with words up to `columns`, all but the first line
// after the indent; a word longer than the room stands alone.
void append_wrapped(std::string& out, std::string_view text, std::size_t columns) {
    const std::string next_line = '\n' + std::string(kHelpIndent, ' ');
    bool first_line = true;
    for_each_piece(text, '\n', [&](std::string_view line) {
        if (!first_line)
            out += next_line;
        first_line = false;
        std::size_t used = 0;
        for_each_piece(line, ' ', [&](std::string_view word) {
            if (used > 0 && used + 1 + word.size() > columns) {
                out += next_line;
                used = 0;
            } else if (used > 0) {
                out += ' ';
                ++used;
            }
            out += word;
            used += word.size();
        });
    });
}

}  // namespace

std::string range_text(const Setting& setting) {
    if (!setting.range)
        return {};
    return std::to_string(setting.range->low) + " to " + std::to_string(setting.range->high);
}

std::string default_text(const Setting& setting) {
    if (setting.range)
        return std::to_string(setting.range->fallback);
    return std::string(setting.fallback);
}

std::string settings_help(std::size_t width) {
    std::string out;
    for (const Setting& setting : kSettings) {
        std::string line = "  " + std::string(setting.name);
        if (line.size() + 2 > kHelpIndent) {
            out += line + '\n';
            line.clear();
        }
        line.resize(kHelpIndent, ' ');
        out += line;
        std::string help(setting.help);
        replace_all(help, kRangePlaceholder, range_text(setting));
        replace_all(help, kDefaultPlaceholder, default_text(setting));
        append_wrapped(out, help, width - kHelpIndent);
        out += '\n';
    }
    return out;
}

}  // namespace brenmoor::app
