#include "app/failure_sentence.hpp"

#include "platform/path_text.hpp"
#include "updater/net/failure.hpp"
#include "updater/text/byte_units.hpp"

namespace brenmoor::app {
namespace {

// With the space needed and free when the shortfall was measured before writing.
std::string disk_full_sentence(const Error& error) {
    const updater::FailureDetail* detail = updater::failure_of(error);
    if (!detail || !detail->shortfall)
        return std::string(kDiskFullSentence);
    return std::string(kShortfallSentenceHead) +
           text::spanish_size(detail->shortfall->needed, text::SizeRounding::up) +
           std::string(kShortfallSentenceMiddle) +
           text::spanish_size(detail->shortfall->available, text::SizeRounding::down) +
           std::string(kShortfallSentenceTail);
}

}  // namespace

std::optional<std::string> failure_sentence(const Error& error, const platform::Path& client_dir) {
    switch (updater::classify(error)) {
        case updater::FailureClass::server_unreachable:
            return std::string(kUnreachableSentence);
        case updater::FailureClass::secure_connection:
        case updater::FailureClass::secure_refused:
            return std::string(kSecureConnectionSentence);
        case updater::FailureClass::server_timeout:
            return std::string(kTimeoutSentence);
        case updater::FailureClass::server_status:
            return std::string(kStatusSentenceHead) + std::to_string(updater::http_status(error)) +
                   std::string(kStatusSentenceTail);
        case updater::FailureClass::folder_not_writable:
            return std::string(kNotWritableSentenceHead) + platform::utf8_text(client_dir) +
                   std::string(kNotWritableSentenceTail);
        case updater::FailureClass::disk_full:
            return disk_full_sentence(error);
        case updater::FailureClass::lock_held:
            return std::string(kLockHeldSentence);
        case updater::FailureClass::connection_cut:
        case updater::FailureClass::bad_response:
        case updater::FailureClass::digest_mismatch:
        case updater::FailureClass::unclassified:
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
