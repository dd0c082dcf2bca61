#pragma once

// The metadata this client trusts, and every check a new version must pass before it joins:
// signatures by the threshold of the delegating role, rollback (versions never go down),
// freeze (expiry against the reference time), and lengths, hashes and versions as the
// referring role lists them. It holds no files and fetches nothing.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "trust/role_metadata.hpp"
#include "trust/utc_time.hpp"

namespace brenmoor::trust {

class TrustedMetadata {
  public:
    // The trusted root, signed by its own threshold; its expiry is judged only once the
    // chain of newer roots has been followed.
    static Result<TrustedMetadata> from_root(std::string_view bytes, UnixTime now);

    const Root& root() const { return root_; }
    const Timestamp* timestamp() const { return timestamp_ ? &*timestamp_ : nullptr; }
    const Snapshot* snapshot() const { return snapshot_ ? &*snapshot_ : nullptr; }
    const Targets* targets(std::string_view role) const;
    UnixTime now() const { return now_; }

    // The next root: exactly one version up, signed by the threshold of the trusted root and
    // by its own. An expired one is fine while a newer one may follow.
    Status update_root(std::string_view bytes);
    Status check_root_current() const;

    enum class Outcome { accepted, same_version };
    // A timestamp of the same version as the trusted one changes nothing. One that expired is
    // kept as the reference for rollback and still fails.
    Result<Outcome> update_timestamp(std::string_view bytes);
    // `stored`: the bytes come from the trusted folder, so the timestamp's hashes (which may
    // describe a newer snapshot) are not applied; the version and expiry are. A snapshot that
    // fails only those is kept as the reference for rollback.
    Status update_snapshot(std::string_view bytes, bool stored);
    // A targets role as its delegator (root for "targets") and the snapshot describe it.
    Status update_targets(std::string_view bytes, std::string_view role,
                          std::string_view delegator);

  private:
    TrustedMetadata(Root root, UnixTime now) : root_(std::move(root)), now_(now) {}
    Status check_timestamp_current() const;
    Status check_snapshot_current() const;

    Root root_;
    UnixTime now_;
    std::optional<Timestamp> timestamp_;
    std::optional<Snapshot> snapshot_;
    std::map<std::string, Targets, std::less<>> targets_;
};

}  // namespace brenmoor::trust
