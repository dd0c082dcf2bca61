#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brenmoor::metadata {

inline constexpr std::string_view kInvalidPathMessage = "Ruta de actualización inválida: ";

// Accepts a relative client path unchanged, or fails with the message and the whole path.
Result<std::string> validate_client_path(std::string_view path);

}  // namespace brenmoor::metadata
