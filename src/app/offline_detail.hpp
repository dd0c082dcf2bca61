#pragma once

#include <string_view>

#include "updater/run_request.hpp"

namespace brenmoor::app {

// Why nothing was updated and what the player can do, one sentence for each way the server
// can fail an update while the installed build stays playable (without a final stop, as a
// note of when the build was last checked may follow).
inline constexpr std::string_view kOfflineOutOfReach =
    "Sin conexión: puedes jugar la versión instalada";
inline constexpr std::string_view kOfflineInsecure =
    "No se pudo establecer una conexión segura con el servidor y no se actualizó nada: puedes "
    "jugar la versión instalada o revisar la fecha y la hora del equipo";
inline constexpr std::string_view kOfflineBusy =
    "El servidor de actualizaciones no está disponible ahora y no se actualizó nada: puedes "
    "jugar la versión instalada y volver a intentarlo más tarde";
inline constexpr std::string_view kOfflineNotServed =
    "El servidor no ofrece ninguna actualización para este equipo: puedes jugar la versión "
    "instalada y avisar a soporte si sigue así";
inline constexpr std::string_view kOfflineInvalid =
    "El servidor envió una actualización dañada y no se instaló: puedes jugar la versión "
    "instalada y volver a intentarlo más tarde";
inline constexpr std::string_view kOfflineUntrusted =
    "La actualización del servidor no lleva una firma de confianza y no se instaló: puedes "
    "jugar la versión instalada";
inline constexpr std::string_view kOfflineExpired =
    "La actualización del servidor ha caducado y no se instaló: puedes jugar la versión "
    "instalada o revisar la fecha y la hora del equipo";
inline constexpr std::string_view kOfflineOlder =
    "El servidor ofrece una versión anterior a la instalada y no se instaló: puedes jugar la "
    "versión instalada";

std::string_view offline_sentence(updater::ServerTrouble trouble);

// "out_of_reach", "busy", ...: the names a script reads.
std::string_view server_trouble_name(updater::ServerTrouble trouble);

}  // namespace brenmoor::app
