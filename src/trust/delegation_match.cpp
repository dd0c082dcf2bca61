#include "trust/delegation_match.hpp"

#include <cstdint>

#include "trust/digest.hpp"

namespace brenmoor::trust {
namespace {

// The set at pattern[at] (just past '['): whether it holds `c`, and where it ends; `end` stays
// npos for a '[' that opens no set, which then stands for itself.
bool set_holds(std::string_view pattern, std::size_t at, char c, std::size_t& end) {
    std::size_t i = at;
    bool negated = false;
    if (i < pattern.size() && pattern[i] == '!') {
        negated = true;
        ++i;
    }
    bool held = false;
    bool first = true;
    while (i < pattern.size() && (first || pattern[i] != ']')) {
        first = false;
        char low = pattern[i];
        char high = low;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            i += 2;
        }
        if (low <= c && c <= high)
            held = true;
        ++i;
    }
    if (i >= pattern.size()) {
        end = std::string_view::npos;
        return false;
    }
    end = i + 1;
    return held != negated;
}

bool segment_matches(std::string_view pattern, std::string_view text) {
    // Iterative glob with one backtrack point, the last `*` seen.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
            continue;
        }
        if (p < pattern.size()) {
            if (pattern[p] == '?') {
                ++p;
                ++t;
                continue;
            }
            if (pattern[p] == '[') {
                std::size_t end = std::string_view::npos;
                const bool held = set_holds(pattern, p + 1, text[t], end);
                if (end != std::string_view::npos) {
                    if (held) {
                        p = end;
                        ++t;
                        continue;
                    }
                } else if (text[t] == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else if (pattern[p] == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        if (star == std::string_view::npos)
            return false;
        p = star + 1;
        t = ++star_text;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        out.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos)
            return out;
        start = slash + 1;
    }
}

std::uint64_t bin_count(const SuccinctRoles& roles) {
    return std::uint64_t{1} << roles.bit_length;
}

std::size_t suffix_width(const SuccinctRoles& roles) {
    std::size_t width = 1;
    for (std::uint64_t largest = bin_count(roles) - 1; largest >= 16; largest >>= 4)
        ++width;
    return width;
}

}  // namespace

bool matches_path_pattern(std::string_view pattern, std::string_view path) {
    const auto pattern_parts = segments(pattern);
    const auto path_parts = segments(path);
    if (pattern_parts.size() != path_parts.size())
        return false;
    for (std::size_t i = 0; i < path_parts.size(); ++i) {
        if (!segment_matches(pattern_parts[i], path_parts[i]))
            return false;
    }
    return true;
}

bool is_delegated_path(const DelegatedRole& role, std::string_view path) {
    if (role.path_hash_prefixes) {
        const std::string digest = hex_digest("sha256", path).value_or("");
        for (const std::string& prefix : *role.path_hash_prefixes) {
            if (digest.starts_with(prefix))
                return true;
        }
        return false;
    }
    for (const std::string& pattern : role.paths.value_or(std::vector<std::string>{})) {
        if (matches_path_pattern(pattern, path))
            return true;
    }
    return false;
}

std::string succinct_bin_for(const SuccinctRoles& roles, std::string_view path) {
    const std::string digest = hex_digest("sha256", path).value_or("");
    // The first 32 bits of the digest, of which the highest `bit_length` name the bin.
    const std::uint64_t first_bits = std::stoull(digest.substr(0, 8), nullptr, 16);
    const std::uint64_t bin = first_bits >> (32 - roles.bit_length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string suffix(suffix_width(roles), '0');
    std::uint64_t rest = bin;
    for (std::size_t i = suffix.size(); i-- > 0; rest >>= 4)
        suffix[i] = kHex[rest & 0x0f];
    return roles.name_prefix + "-" + suffix;
}

bool is_succinct_bin(const SuccinctRoles& roles, std::string_view name) {
    const std::string prefix = roles.name_prefix + "-";
    if (!name.starts_with(prefix))
        return false;
    const std::string_view suffix = name.substr(prefix.size());
    if (suffix.size() != suffix_width(roles))
        return false;
    std::uint64_t bin = 0;
    for (char c : suffix) {
        int digit = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
        if (digit < 0)
            return false;
        bin = bin * 16 + static_cast<std::uint64_t>(digit);
    }
    return bin < bin_count(roles);
}

std::vector<RoleForTarget> roles_for_target(const Delegations& delegations, std::string_view path) {
    std::vector<RoleForTarget> out;
    if (delegations.succinct) {
        out.push_back({succinct_bin_for(*delegations.succinct, path), false});
        return out;
    }
    for (const DelegatedRole& role : delegations.roles) {
        if (is_delegated_path(role, path))
            out.push_back({role.name, role.terminating});
    }
    return out;
}

}  // namespace brenmoor::trust
