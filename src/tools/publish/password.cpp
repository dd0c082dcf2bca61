#include "tools/publish/password.hpp"

#include <sodium.h>

#include "platform/environment.hpp"
#include "platform/terminal.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kPrompt = "Password: ";
constexpr std::string_view kConfirmPrompt = "Password (again): ";
constexpr std::string_view kMismatch = "the two passwords differ";
constexpr std::string_view kNoPassword =
    "no password: set BRENMOOR_SIGN_PASSWORD or run on a terminal (";

}  // namespace

Result<std::string> signing_password(bool confirm) {
    if (auto value = platform::environment_variable(std::string(kPasswordVariable)))
        return std::move(*value);
    auto first = platform::read_password(kPrompt);
    if (!first)
        return fail(std::string(kNoPassword) + first.error().message + ")");
    if (confirm) {
        auto second = platform::read_password(kConfirmPrompt);
        if (!second)
            return fail(std::string(kNoPassword) + second.error().message + ")");
        bool same = *first == *second;
        sodium_memzero(second->data(), second->size());
        if (!same)
            return fail(std::string(kMismatch));
    }
    return first;
}

}  // namespace brenmoor::publish
