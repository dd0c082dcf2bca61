#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brenmoor::metadata {

inline constexpr std::string_view kInvalidPackageMessage = "Paquete inicial inválido";
inline constexpr std::string_view kIncompatibleManifestMessage = "Manifiesto incompatible o vacío";
inline constexpr std::string_view kBadHashOrDuplicateMessage =
    "Hash inválido o ruta duplicada en el manifiesto";
inline constexpr std::string_view kLinkOnWindowsMessage = "Enlace no permitido en Windows";
inline constexpr std::string_view kInvalidLinkMessage = "Enlace inválido";
inline constexpr std::string_view kLinkEscapesMessage = "El enlace sale de la carpeta del cliente";
inline constexpr std::string_view kBadLinkHashMessage = "Hash de enlace inválido";
inline constexpr std::string_view kFileAndFolderMessage =
    "Una ruta es archivo y directorio a la vez";
inline constexpr std::string_view kMissingExecutableMessage =
    "El manifiesto no contiene el ejecutable de Tandril";
inline constexpr std::string_view kBadChunkIndexMessage = "Índice de bloques inválido: ";

// The object that lists a file's chunks, named by its digest like every object.
struct ChunkIndexRef {
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const ChunkIndexRef&) const = default;
};

struct FileEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    bool executable = false;
    std::optional<std::string> link;
    // Lets a client that holds an older copy fetch only the chunks that changed.
    std::optional<ChunkIndexRef> chunks = std::nullopt;
    bool operator==(const FileEntry&) const = default;
};

struct Package {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const Package&) const = default;
};

struct Manifest {
    std::uint32_t schema_version = 0;
    std::string platform;
    std::string version;
    std::vector<FileEntry> files;
    std::optional<Package> bootstrap;
    // Raised by each publish; a signed run refuses one lower than the installed record's.
    std::optional<std::uint64_t> sequence;
    // Seconds since 1970 after which a signed run refuses the manifest.
    std::optional<std::uint64_t> expires;
    // Base URLs to fetch objects and packages from before the update server, in order.
    std::vector<std::string> mirrors;
    bool operator==(const Manifest&) const = default;
};

// The platform key this launcher is built for ("linux-x86_64" here).
std::string_view platform_key();
// The path every manifest for the key must list as a regular file.
std::string_view client_executable_name(std::string_view key);
std::string bootstrap_package_path(std::string_view digest);
// True for exactly 64 characters of 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

// Strict reading; errors are positioned ("... at line L column C": 1-based line, 1-based byte
// column of the byte at which the problem showed, the end of the input counting as one byte
// past the last).
Result<Manifest> parse_manifest(std::string_view bytes);
// The two ways parse_manifest reads: the compact form as serialize_manifest writes it
// (nothing for any other spelling, which the strict reader then takes), and the strict reader.
std::optional<Manifest> read_compact_manifest(std::string_view bytes);
Result<Manifest> parse_manifest_strictly(std::string_view bytes);
// The checks in their fixed order; the first failure wins. Changes nothing.
Status validate_manifest(const Manifest& manifest, std::string_view key);
// Compact UTF-8 JSON, keys in declaration order; sequence and expires only when present.
std::string serialize_manifest(const Manifest& manifest);
// Resolves a link entry's target against the folder holding the entry; the result passed the
// client path rules.
Result<std::string> resolve_link_target(std::string_view entry_path, std::string_view link);

}  // namespace brenmoor::metadata
