#include "platform/win32/console_output.hpp"

#include "platform/win32/wide_text.hpp"

namespace brenmoor::platform {
namespace {

// The length of the longest prefix that ends on a whole UTF-8 character.
std::size_t complete_prefix(const std::string& text) {
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back for its lead
        const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return needed > back ? size - back : size;
    }
    return size;
}

}  // namespace

std::streamsize ConsoleOutput::xsputn(const char* data, std::streamsize count) {
    std::lock_guard hold(mutex_);
    pending_.append(data, static_cast<std::size_t>(count));
    write_complete();
    return count;
}

ConsoleOutput::int_type ConsoleOutput::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    std::lock_guard hold(mutex_);
    pending_.push_back(traits_type::to_char_type(c));
    write_complete();
    return c;
}

void ConsoleOutput::write_complete() {
    const std::size_t ready = complete_prefix(pending_);
    if (ready == 0)
        return;
    const std::wstring text = widen(std::string_view(pending_).substr(0, ready));
    pending_.erase(0, ready);
    std::wstring_view rest(text);
    while (!rest.empty()) {
        DWORD written = 0;
        if (!::WriteConsoleW(console_, rest.data(), static_cast<DWORD>(rest.size()), &written,
                             nullptr) ||
            written == 0)
            return;  // a console that went away takes no more text, as a closed pipe
        rest.remove_prefix(written);
    }
}

}  // namespace brenmoor::platform
