#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "tools/publish/file_changes.hpp"
#include "tools/publish/secret_key.hpp"
#include "tools/publish/tuf_repository.hpp"

namespace brenmoor::publish {

enum class Stage { hashing, storing, checking, packing };
std::string_view stage_name(Stage stage);

// Bytes done of a stage's total. Worker threads report at once, so a sink must be safe to
// call from several threads.
struct Progress {
    Stage stage = Stage::hashing;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
using ProgressSink = std::function<void(const Progress&)>;

// How a served manifest is numbered, dated and signed, by a publish and a roll-back alike.
struct Freshness {
    // Written as manifest.json.sig beside the manifest, which it signs.
    std::optional<SecretKey> signing_key;
    // Serve the manifest without a signature even where a signed one is served now; that
    // signature is removed. Without it such a publish is refused: every client that checks
    // signatures would refuse the new manifest beside the old signature.
    bool allow_unsigned = false;
    std::optional<std::uint64_t> sequence;  // default: one more than any published before
    // Days until clients refuse the manifest, at least 1. Without it a publish sets no expiry
    // and a roll-back keeps the period the served manifest was signed with.
    std::optional<std::uint64_t> expires_in_days;
    bool no_expiry = false;  // no expiry, whatever the served manifest had
    std::uint64_t now = 0;   // seconds since 1970, for `expires` and the signature's comment
    // Keys for the TUF repository's targets, snapshot and timestamp, required when the tree
    // has one (tuf/root.json): the manifest becomes its target and the three are signed anew.
    SigningKeys tuf_keys;
};

// Files at least this large get a chunk index, so clients that hold an older copy can fetch
// only the chunks that changed.
inline constexpr std::uint64_t kDefaultDeltaThreshold = 16ull << 20;

struct PublishRequest {
    std::string version;
    std::string platform;  // manifest platform key
    bool package = false;  // also write the full ZIP package for first installs
    bool dry_run = false;  // find out what would change, write nothing
    platform::Path build_dir;
    platform::Path server_dir;
    unsigned threads = 1;  // for hashing and copying
    ProgressSink progress;
    Freshness freshness;
    // Base URLs that clients fetch objects and packages from before this server, in order.
    std::vector<std::string> mirrors{};
    // 0: no chunk indexes.
    std::uint64_t delta_threshold = kDefaultDeltaThreshold;
};

struct RollbackRequest {
    std::string version;  // of the kept manifest to serve again
    std::string platform;
    bool dry_run = false;
    platform::Path server_dir;
    unsigned threads = 1;
    ProgressSink progress;
    Freshness freshness;
};

struct PublishResult {
    metadata::Manifest manifest;                  // served now (or, in a dry run, would be)
    std::optional<std::string> previous_version;  // of the manifest it replaces
    FileChanges changes;                          // against the manifest it replaces
    std::size_t objects_written = 0;              // contents the server did not hold
    std::size_t objects_replaced = 0;             // damaged objects written again
    std::size_t indexes = 0;                      // chunk index objects the manifest names
    std::size_t indexes_written = 0;              // of those, the ones the server did not hold
    std::uint64_t upload_bytes = 0;  // of the objects and indexes written and the package
    std::optional<std::string> executable_mended;  // the client executable, when it lacked its bit
    std::optional<platform::Path> kept_as;         // where the replaced manifest was kept
    std::optional<Repository> repository;          // the TUF repository, as it serves now
};

// Turns a client build folder into the static server tree a launcher reads:
// objects/<sha256> for each distinct content, packages/<sha256>.zip when asked, the manifest
// it replaces kept in v1/<platform>/history with its signature, and last
// v1/<platform>/manifest.json, which is what makes the new build visible; with a signing key
// its signature is renamed into place right after it. A build that would not install as a client of
// a known platform is refused before anything is written. An object already on the server is kept
// only when its content hashes to its name, and the platform's client executable is always
// published as executable.
Result<PublishResult> publish_build(platform::FileSystem& fs, const PublishRequest& request);

// Serves again the newest kept manifest of the version, after checking that every object and
// the package it names are still on the server unharmed. It is the kept manifest byte for byte
// but for its freshness: it takes the next sequence (so clients that installed a later build
// accept it), the request's signature and its expiry, or the period of the served manifest's
// expiry when the request names none. The manifest it
// replaces is kept in the history like any other.
Result<PublishResult> roll_back(platform::FileSystem& fs, const RollbackRequest& request);

}  // namespace brenmoor::publish
