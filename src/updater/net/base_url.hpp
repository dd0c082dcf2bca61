#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kInvalidBaseUrlMessage = "URL de actualizaciones inválida";

// Turns the configured text into the base URL: an absolute http or https URL with a host, no
// user name, password, query or fragment, ending in exactly one "/". A text that does not
// parse fails with the URL parser's own description.
Result<std::string> normalize_base_url(std::string_view configured);

// Resolves a relative reference against the base URL by the rules for relative references.
Result<std::string> resolve_url(std::string_view base_url, std::string_view reference);

// The URL of the platform's manifest below the base URL.
Result<std::string> manifest_url(std::string_view base_url, std::string_view platform_key);

}  // namespace brenmoor::updater
