#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "updater/net/http_client.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kInvalidDownloadFileMessage = "Archivo de descarga inválido";
inline constexpr std::string_view kUnexpectedResponseMessage = "Respuesta de descarga inesperada";
inline constexpr std::string_view kInvalidRangeMessage =
    "El servidor devolvió un rango de descarga inválido";
inline constexpr std::string_view kInvalidSizeMessage = "Tamaño inválido";
inline constexpr std::string_view kTooLongMessage = "La descarga excede el tamaño declarado";
inline constexpr std::string_view kInterruptedMessage =
    "Descarga interrumpida; se reanudará al reintentar";

// Called with each count of bytes that becomes done; over a successful transfer the calls
// add up to the entry's size.
using ByteProgress = std::function<void(std::uint64_t)>;

// The length of a partial download file, nothing when there is none, or an error. Anything but
// a regular file at the path (a folder, a link, a device) is refused.
Result<std::optional<std::uint64_t>> check_download_file(platform::FileSystem& fs,
                                                         const platform::Path& path);

// Downloads the entry's content from url into the partial file, resuming what an earlier
// transfer left there when the server allows it, and verifies size and SHA-256. On success the
// file holds exactly the entry's bytes; nothing is flushed, since a download is always hashed
// again before it is used. It never retries; an incomplete file stays for the next attempt.
// `received`, when set, hears only the bytes that came over the wire, not those confirmed from
// the file already on disk.
Status transfer_object(platform::FileSystem& fs, HttpClient& client,
                       const metadata::FileEntry& entry, std::string_view url,
                       const platform::Path& partial, std::stop_token stop,
                       const ByteProgress& progress, const ByteProgress& received = {});

}  // namespace brenmoor::updater
