#include "updater/net/failure_kind.hpp"

#include <string>

namespace brenmoor::updater {
namespace {

class FailureCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "brenmoor-download"; }
    std::string message(int value) const override {
        switch (static_cast<FailureKind>(value)) {
            case FailureKind::connection_cut:
                return "connection cut short";
            case FailureKind::tls_refused:
                return "secure connection refused";
            case FailureKind::digest_mismatch:
                return "digest mismatch";
            case FailureKind::bad_response:
                return "unexpected answer";
        }
        return "unknown download failure";
    }
};

}  // namespace

const std::error_category& failure_category() {
    static const FailureCategory category;
    return category;
}

std::optional<FailureKind> failure_kind(const Error& error) {
    if (error.code.category() != failure_category())
        return std::nullopt;
    return static_cast<FailureKind>(error.code.value());
}

Error with_kind(Error error, FailureKind kind) {
    error.code = kind;
    return error;
}

}  // namespace brenmoor::updater
