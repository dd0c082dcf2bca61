#pragma once

#include <string_view>

namespace brenmoor::updater {

// Neither the download workers nor the package install can create a symbolic link.
inline constexpr std::string_view kLinkNotSupportedMessage = "Enlace no soportado";

}  // namespace brenmoor::updater
