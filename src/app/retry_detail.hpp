#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brenmoor::app {

// What a retry follows, as the window names it.
inline constexpr std::string_view kRetryBusy = "El servidor está ocupado";
inline constexpr std::string_view kRetryServerError = "El servidor respondió con un error";
inline constexpr std::string_view kRetryNoAnswer = "El servidor no responde";
inline constexpr std::string_view kRetryUnreachable = "No se puede conectar con el servidor";
inline constexpr std::string_view kRetryInsecure = "Falló la conexión segura con el servidor";
inline constexpr std::string_view kRetryCut = "Se cortó la conexión con el servidor";
// "<reason>; reintento 2 de 5 en 12 s", then, once the wait is over, "<reason>; reintento 2 de
// 5 en curso".
inline constexpr std::string_view kRetryWord = "; reintento ";
inline constexpr std::string_view kRetryOf = " de ";
inline constexpr std::string_view kRetryIn = " en ";
inline constexpr std::string_view kRetrySeconds = " s";
inline constexpr std::string_view kRetryUnderway = " en curso";

std::string_view retry_reason(const Error& failure);

// The retry's detail with `left` still to wait, shown in whole seconds rounded up.
std::string retry_detail(std::string_view reason, int retry, int retries,
                         std::chrono::milliseconds left);

}  // namespace brenmoor::app
