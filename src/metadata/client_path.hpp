#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brenmoor::metadata {

inline constexpr std::string_view kInvalidPathMessage = "Ruta de actualización inválida: ";

// Accepts a relative client path unchanged, or fails with the message and the whole path.
// A text that is not well-formed UTF-8 is refused: it names nothing Windows could store.
Result<std::string> validate_client_path(std::string_view path);

// The same rules without building a result, for callers that check many paths.
bool is_valid_client_path(std::string_view path);

// The error validate_client_path returns for a refused path.
Error invalid_path_error(std::string_view path);

}  // namespace brenmoor::metadata
