#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/network_settings.hpp"
#include "app/settings.hpp"
#include "updater/net/http_client.hpp"
#include "updater/net/retry_policy.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::app {

// A whole number a setting takes, and the one it has when unset or not a plain number.
struct NumberRange {
    int low = 0;
    int high = 0;
    int fallback = 0;
};

// One variable of the environment that a run reads. Runs resolve it by its row, --help is
// written from the rows, and a test holds the manual page and the README to them.
struct Setting {
    std::string_view name;
    // For a bounded whole number; a number outside counts as the nearest end.
    std::optional<NumberRange> range;
    // The value when unset, where it is the same for every build and machine ("no limit");
    // a default that depends on them is told in the help instead.
    std::string_view fallback;
    // For --help: "{range}" and "{default}" stand for "0 to 10" and the default, a line feed
    // for a line of its own.
    std::string_view help;
};

inline constexpr Setting kUpdateUrlSetting{
    kUpdateUrlVariable, std::nullopt, "",
    "the update server's base URL, by default\n" BRENMOOR_DEFAULT_UPDATE_URL
    "\nA blank value is local mode: no server, only a check that a client is present."};
inline constexpr Setting kGameDirSetting{
    kGameDirVariable, std::nullopt, "",
    "the client folder; default the folder of this program when it holds a client, else "
    "$XDG_DATA_HOME/BrenmoorGarden/client (~/.local/share/BrenmoorGarden/client)"};
inline constexpr Setting kTrustedKeysSetting{
    kTrustedKeysVariable, std::nullopt, "",
    "minisign public keys (the second line of a .pub file), separated by spaces or commas, one "
    "of whose signatures the manifest must carry; they add to the keys built in. With no key at "
    "all, manifests are not checked."};
inline constexpr Setting kTufRootSetting{
    kTufRootVariable, std::nullopt, "",
    "a TUF root.json that replaces the root built in: the manifest is then taken only as a "
    "target of the repository in tuf/ and targets/ on the server; the keys play no part."};
inline constexpr Setting kRetriesSetting{
    kRetriesVariable, NumberRange{0, updater::kMaxRetries, updater::kDefaultRetries}, "",
    "further attempts ({range}, default {default}) after a transient network failure, with "
    "growing waits (0.5 s to 30 s)"};
inline constexpr Setting kStallSecondsSetting{
    kStallSecondsVariable,
    NumberRange{5, 1800, static_cast<int>(updater::kDefaultStallLimit.count())}, "",
    "drop a download that delivers no byte for this long\n({range}, default {default}) and try "
    "again"};
inline constexpr Setting kMaxRateSetting{
    kMaxRateVariable, std::nullopt, "no limit",
    "cap all downloads together at this many bytes per second, with K, M or G (powers of 1024), "
    "e.g. 20M, 1.5MB or 512k; default {default}"};
inline constexpr Setting kMinRateSetting{
    kMinRateVariable, std::nullopt, "1K",
    "drop a download that averages less than this many bytes per second over the window below "
    "and try again (or the next mirror), written as for BRENMOOR_MAX_RATE; 0 for no minimum; "
    "default {default}"};
inline constexpr Setting kMinRateSecondsSetting{
    kMinRateSecondsVariable,
    NumberRange{10, 600, static_cast<int>(updater::kDefaultMinRateWindow.count())}, "",
    "the window of BRENMOOR_MIN_RATE\n({range}, default {default})"};

inline constexpr Setting kCheckFirstByteSetting{
    kCheckFirstByteVariable,
    NumberRange{1, 300,
                static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                     updater::CheckBudget{}.first_byte)
                                     .count())},
    "",
    "seconds ({range}, default {default}) that the launcher window's first check and its check "
    "before Play wait for the manifest's first byte"};
inline constexpr Setting kCheckAttemptsSetting{
    kCheckAttemptsVariable,
    NumberRange{1, updater::kMaxRetries + 1, updater::CheckBudget{}.attempts}, "",
    "attempts ({range}, default {default}) at the manifest in those checks of the window, "
    "after which it offers the installed build"};

inline constexpr std::array kSettings{
    kUpdateUrlSetting,      kGameDirSetting,        kTrustedKeysSetting,  kTufRootSetting,
    kRetriesSetting,        kStallSecondsSetting,   kMaxRateSetting,      kMinRateSetting,
    kMinRateSecondsSetting, kCheckFirstByteSetting, kCheckAttemptsSetting};

// "0 to 10"; empty without a range.
std::string range_text(const Setting& setting);

// "5", "no limit"; empty when the default depends on the build or the machine.
std::string default_text(const Setting& setting);

// The rows for --help: each name, then its help filled in and wrapped to `width` columns at a
// fixed indent (a name too long for the indent has a line of its own).
std::string settings_help(std::size_t width);

}  // namespace brenmoor::app
