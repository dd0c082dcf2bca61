#include "app/failure_sentence.hpp"

#include <cmath>

namespace brenmoor::app {

std::string spanish_size(std::uint64_t bytes, SizeRounding rounding) {
    const bool giga = bytes >= 1'000'000'000;
    const double units = static_cast<double>(bytes) / (giga ? 1e9 : 1e6);
    // One decimal where it tells something, none in the hundreds.
    const double step = units < 100 ? 10 : 1;
    const double scaled = units * step;
    const double rounded =
        rounding == SizeRounding::up ? std::ceil(scaled - 1e-9) : std::floor(scaled + 1e-9);
    const auto whole = static_cast<std::uint64_t>(rounded);
    std::string number = std::to_string(step == 10 ? whole / 10 : whole);
    if (step == 10 && whole % 10 != 0)
        number += ',' + std::to_string(whole % 10);
    return number + (giga ? " GB" : " MB");
}

std::optional<std::string> failure_sentence(const Error& error, const platform::Path& client_dir) {
    switch (error.classify()) {
        case FailureClass::server_unreachable:
            return std::string(kUnreachableSentence);
        case FailureClass::secure_connection:
            return std::string(kSecureConnectionSentence);
        case FailureClass::server_timeout:
            return std::string(kTimeoutSentence);
        case FailureClass::server_status:
            return std::string(kStatusSentenceHead) + std::to_string(error.http_status) +
                   std::string(kStatusSentenceTail);
        case FailureClass::folder_not_writable:
            return std::string(kNotWritableSentenceHead) + client_dir.string() +
                   std::string(kNotWritableSentenceTail);
        case FailureClass::disk_full:
            if (!error.shortfall)
                return std::string(kDiskFullSentence);
            return std::string(kShortfallSentenceHead) +
                   spanish_size(error.shortfall->needed, SizeRounding::up) +
                   std::string(kShortfallSentenceMiddle) +
                   spanish_size(error.shortfall->available, SizeRounding::down) +
                   std::string(kShortfallSentenceTail);
        case FailureClass::lock_held:
            return std::string(kLockHeldSentence);
        case FailureClass::unclassified:
            break;
    }
    return std::nullopt;
}

std::string failure_detail(const Error& error, const platform::Path& client_dir) {
    auto sentence = failure_sentence(error, client_dir);
    if (!sentence)
        return error.message;
    return *sentence + " (" + error.message + ")";
}

void write_failure_sentence(std::ostream& out, const Error& error,
                            const platform::Path& client_dir) {
    if (auto sentence = failure_sentence(error, client_dir))
        out << *sentence << '\n';
}

}  // namespace brenmoor::app
