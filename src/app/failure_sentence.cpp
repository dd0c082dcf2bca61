#include "app/failure_sentence.hpp"

#include "updater/text/byte_units.hpp"

namespace brenmoor::app {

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
                   text::spanish_size(error.shortfall->needed, text::SizeRounding::up) +
                   std::string(kShortfallSentenceMiddle) +
                   text::spanish_size(error.shortfall->available, text::SizeRounding::down) +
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
