#pragma once

#include <string_view>

namespace brenmoor::app {

inline constexpr std::string_view kLocalVersion = "Local";
inline constexpr std::string_view kClientNotFoundMessage =
    "No se encontró el cliente Tandril en la carpeta de instalación";
inline constexpr std::string_view kDetailIncompleteBuild = "El build publicado está incompleto";

}  // namespace brenmoor::app
