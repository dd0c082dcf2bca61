#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace brenmoor::app {

inline constexpr std::string_view kUnreachableSentence =
    "No se puede conectar con el servidor de actualizaciones. Comprueba tu conexión a Internet "
    "y vuelve a intentarlo.";
inline constexpr std::string_view kSecureConnectionSentence =
    "No se pudo establecer una conexión segura con el servidor de actualizaciones. Comprueba la "
    "fecha y la hora del equipo y vuelve a intentarlo.";
inline constexpr std::string_view kTimeoutSentence =
    "El servidor de actualizaciones no responde. Vuelve a intentarlo dentro de unos minutos.";
// Around the status code.
inline constexpr std::string_view kStatusSentenceHead =
    "El servidor de actualizaciones respondió con el error ";
inline constexpr std::string_view kStatusSentenceTail = ". Vuelve a intentarlo más tarde.";
// Around the client folder.
inline constexpr std::string_view kNotWritableSentenceHead =
    "No se puede escribir en la carpeta del cliente «";
inline constexpr std::string_view kNotWritableSentenceTail =
    "». Comprueba sus permisos y vuelve a intentarlo.";
inline constexpr std::string_view kDiskFullSentence =
    "No queda espacio en el disco. Libera espacio y vuelve a intentarlo.";
// Around the space needed, then the space free.
inline constexpr std::string_view kShortfallSentenceHead =
    "No hay espacio en el disco: hacen falta ";
inline constexpr std::string_view kShortfallSentenceMiddle = " y quedan ";
inline constexpr std::string_view kShortfallSentenceTail =
    " libres. Libera espacio y vuelve a intentarlo.";
inline constexpr std::string_view kLockHeldSentence =
    "Cierra Tandril o espera a que termine la otra actualización, y vuelve a intentarlo.";

// The one sentence a player reads for a failure of a class they can act on: what happened and
// what to do. Nothing for other failures, whose own text says it. The client folder is named
// when it cannot be written.
std::optional<std::string> failure_sentence(const Error& error, const platform::Path& client_dir);

// What the window shows for a failure: the sentence followed by the whole technical text in
// parentheses, for support; or the text alone when there is no sentence.
std::string failure_detail(const Error& error, const platform::Path& client_dir);

// Writes the sentence as a line of its own, when there is one.
void write_failure_sentence(std::ostream& out, const Error& error,
                            const platform::Path& client_dir);

}  // namespace brenmoor::app
