// The formats under TUF metadata: canonical JSON, signatures by each key type, path patterns
// and expiry times.
#include <gtest/gtest.h>

#include "support/tuf_repository.hpp"
#include "trust/canonical_json.hpp"
#include "trust/delegation_match.hpp"
#include "trust/json_tree.hpp"
#include "trust/key_verification.hpp"
#include "trust/utc_time.hpp"

namespace brenmoor {
namespace {

TEST(CanonicalJson, sorts_keys_drops_white_space_and_escapes_only_backslash_and_quote) {
    struct Case {
        const char* json;
        const char* canonical;
    };
    const Case cases[] = {
        {R"( { "b" : 1 , "a" : [ true , false , null ] } )", R"({"a":[true,false,null],"b":1})"},
        {R"({"é":1,"z":2,"A":3,"_":4})", R"({"A":3,"_":4,"z":2,"é":1})"},
        {R"({"s":"tab\there \"quoted\" back\\slash \u00e9 \n"})",
         "{\"s\":\"tab\there \\\"quoted\\\" back\\\\slash \xc3\xa9 \n\"}"},
        {R"([-0, 12, {"x": {}}, []])", R"([0,12,{"x":{}},[]])"},
    };
    for (const Case& c : cases) {
        auto tree = trust::parse_json(c.json);
        ASSERT_TRUE(tree) << c.json;
        auto canonical = trust::canonical_json(*tree);
        ASSERT_TRUE(canonical) << c.json;
        EXPECT_EQ(*canonical, c.canonical);
    }
}

TEST(CanonicalJson, refuses_what_it_cannot_hold_or_read_once) {
    for (const char* json : {R"({"a":1.5})", R"({"a":1e3})"}) {
        auto tree = trust::parse_json(json);
        ASSERT_TRUE(tree);
        EXPECT_FALSE(trust::canonical_json(*tree)) << json;
    }
    EXPECT_FALSE(trust::parse_json(R"({"a":1,"a":2})"));
    EXPECT_FALSE(trust::parse_json(std::string(200, '[') + std::string(200, ']')));
}

TEST(KeyVerification, every_scheme_verifies_its_own_signature_and_nothing_else) {
    using testing::TufKey;
    const std::vector<std::pair<TufKey::Type, std::string>> kinds = {
        {TufKey::Type::ed25519, ""},
        {TufKey::Type::ecdsa, ""},
        {TufKey::Type::ecdsa, "ecdsa-sha2-nistp256"},
        {TufKey::Type::rsa_pss, ""},
        {TufKey::Type::rsa_pkcs1, ""},
    };
    const TufKey stranger;
    for (const auto& [type, keytype] : kinds) {
        const TufKey key(type, keytype);
        const trust::MetadataKey pub = key.public_key();
        SCOPED_TRACE(pub.keytype + "/" + pub.scheme);
        ASSERT_TRUE(trust::is_supported(pub));
        const std::string signature = key.sign("message");
        EXPECT_TRUE(trust::verify_signature(pub, signature, "message"));
        EXPECT_FALSE(trust::verify_signature(pub, signature, "messagE"));
        EXPECT_FALSE(trust::verify_signature(pub, stranger.sign("message"), "message"));
        EXPECT_FALSE(trust::verify_signature(pub, signature.substr(1), "message"));
        trust::MetadataKey other_scheme = pub;
        other_scheme.scheme = pub.scheme == "ed25519" ? "ecdsa-sha2-nistp256" : "ed25519";
        EXPECT_FALSE(trust::verify_signature(other_scheme, signature, "message"));
    }
}

TEST(DelegationMatch, path_patterns_match_segment_by_segment) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {"*", "file.txt", true},
        {"*", "dir/file.txt", false},
        {"dir/*", "dir/file.txt", true},
        {"dir/*.txt", "dir/file.tar", false},
        {"*/*", "dir/file.txt", true},
        {"d?r/f[a-z]le.*", "dir/file.txt", true},
        {"f[!i]le", "file", false},
        {"f[!x]le", "file", true},
        {"[", "[", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trust::matches_path_pattern(c.pattern, c.path), c.matches)
            << c.pattern << " " << c.path;
}

TEST(DelegationMatch, succinct_bins_follow_the_path_hash) {
    trust::SuccinctRoles bins;
    bins.bit_length = 8;
    bins.name_prefix = "bin";
    // sha256("x") starts with 2d.
    EXPECT_EQ(trust::succinct_bin_for(bins, "x"), "bin-2d");
    EXPECT_TRUE(trust::is_succinct_bin(bins, "bin-ff"));
    EXPECT_FALSE(trust::is_succinct_bin(bins, "bin-100"));
    EXPECT_FALSE(trust::is_succinct_bin(bins, "other-2d"));
}

TEST(UtcTime, reads_the_one_form_metadata_uses) {
    EXPECT_EQ(trust::parse_utc_time("1970-01-01T00:00:00Z").value(), 0);
    EXPECT_EQ(trust::parse_utc_time("2030-01-31T12:00:01Z").value(), 1896091201);
    EXPECT_EQ(trust::format_utc_time(1896091201), "2030-01-31T12:00:01Z");
    for (const char* bad : {"2030-02-30T00:00:00Z", "2030-01-31 12:00:00Z", "2030-01-31T24:00:00Z",
                            "2030-01-31T12:00:00", "2030-01-31T12:00:00.5Z"})
        EXPECT_FALSE(trust::parse_utc_time(bad)) << bad;
}

}  // namespace
}  // namespace brenmoor
