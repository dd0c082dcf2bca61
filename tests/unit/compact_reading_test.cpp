// The compact readers take only the exact form this program writes, and whatever they take
// the strict readers read to the same values; everything else is left to the strict readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "metadata/compact_json.hpp"
#include "metadata/manifest.hpp"
#include "metadata/verification_cache.hpp"

namespace brenmoor::metadata {
namespace {

struct Respelling {
    const char* name;
    std::string text;
    bool compact;  // whether the compact reader takes it
};

// Each case is taken by the compact reader exactly when expected, and whatever it takes the
// strict reader reads to the same value.
template <typename Compact, typename Strict, typename Same>
void expect_agreement(std::span<const Respelling> cases, Compact compact_read, Strict strict_read,
                      Same same) {
    for (const Respelling& c : cases) {
        SCOPED_TRACE(c.name);
        auto compact = compact_read(c.text);
        auto strict = strict_read(c.text);
        EXPECT_EQ(compact.has_value(), c.compact);
        if (compact) {
            ASSERT_TRUE(strict);
            EXPECT_TRUE(same(*compact, *strict));
        }
    }
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(CompactCursor, takes_only_plain_integers_and_strings) {
    struct Number {
        const char* text;
        bool u64;
    };
    for (const Number& c : {Number{"0", true},
                            {"7,", true},
                            {"18446744073709551615", true},
                            {"18446744073709551616", false},
                            {"00", false},
                            {"01", false},
                            {"-1", false},
                            {"1.0", false},
                            {"1e3", false},
                            {"", false}}) {
        std::uint64_t value = 0;
        EXPECT_EQ(json::CompactCursor(c.text).unsigned_number(value), c.u64) << c.text;
    }
    std::uint32_t small = 0;
    EXPECT_FALSE(json::CompactCursor("4294967296").unsigned_number(small));

    for (const Respelling& c : {Respelling{"plain", R"("a b~")", true},
                                {"empty", R"("")", true},
                                {"escape", R"("a\"b")", false},
                                {"unicode escape", R"("\u0061")", false},
                                {"non-ASCII", "\"\xc3\xb1\"", false},
                                {"control byte", "\"\x1f\"", false},
                                {"DEL", "\"\x7f\"", false},
                                {"unterminated", "\"abc", false}}) {
        std::string_view out;
        EXPECT_EQ(json::CompactCursor(c.text).plain_string(out), c.compact) << c.name;
    }
}

Manifest sample_manifest() {
    Manifest m;
    m.schema_version = 1;
    m.platform = std::string(platform_key());
    m.version = "2024.11.3-build.8812";
    m.files.push_back({"Tandril.x86_64", 51234567, std::string(64, 'a'), true, std::nullopt});
    m.files.push_back({"Tandril_Data/lib.so", 0, std::string(64, 'b'), false, "../x/lib.so"});
    m.bootstrap = Package{"packages/p.zip", 18446744073709551615u, std::string(64, 'c')};
    return m;
}

TEST(CompactManifest, reads_what_is_written_and_leaves_other_spellings_to_the_strict_reader) {
    const std::string written = serialize_manifest(sample_manifest());
    const std::string platform = R"("platform":")" + std::string(platform_key()) + R"(")";
    const std::string version = R"("version":"2024.11.3-build.8812")";
    const std::string platform_and_version = platform + "," + version;
    const std::string version_and_platform = version + "," + platform;
    Manifest no_package = sample_manifest();
    no_package.bootstrap.reset();
    no_package.files.clear();
    Manifest fresh = sample_manifest();
    fresh.sequence = 18446744073709551615u;
    fresh.expires = 1700000000;
    const std::string fresh_written = serialize_manifest(fresh);
    Manifest sequence_only = no_package;
    sequence_only.sequence = 7;
    Manifest mirrored = sample_manifest();
    mirrored.mirrors = {"https://cdn-a.example/tandril/", "http://cdn-b.example/"};
    const std::string with_mirrors = serialize_manifest(mirrored);
    const auto package_at = with_mirrors.find(",\"bootstrap\"");
    const auto mirrors_at = with_mirrors.find(",\"mirrors\"");
    const std::string mirrors_first =
        with_mirrors.substr(0, package_at) +
        with_mirrors.substr(mirrors_at, with_mirrors.size() - 1 - mirrors_at) +
        with_mirrors.substr(package_at, mirrors_at - package_at) + "}";

    Manifest indexed = sample_manifest();
    indexed.files[0].chunks = ChunkIndexRef{std::string(64, 'd'), 72};

    const Respelling cases[] = {
        {"as written", written, true},
        {"no package, no files", serialize_manifest(no_package), true},
        {"sequence and expiry", fresh_written, true},
        {"sequence alone, no package", serialize_manifest(sequence_only), true},
        {"expiry before sequence",
         replaced(fresh_written, R"(,"sequence":18446744073709551615,"expires":1700000000)",
                  R"(,"expires":1700000000,"sequence":18446744073709551615)"),
         false},
        {"sequence given as null",
         replaced(fresh_written, R"("sequence":18446744073709551615)", R"("sequence":null)"),
         false},
        {"mirrors", with_mirrors, true},
        {"chunk index", serialize_manifest(indexed), true},
        {"chunk index with its members swapped",
         replaced(serialize_manifest(indexed),
                  R"({"sha256":")" + std::string(64, 'd') + R"(","size":72})",
                  R"({"size":72,"sha256":")" + std::string(64, 'd') + R"("})"),
         false},
        {"mirrors before the package", mirrors_first, false},
        {"white space", replaced(written, R"("size":0)", R"("size": 0)"), false},
        {"escaped letter", replaced(written, "Tandril.x86_64", R"(\u0054andril.x86_64)"), false},
        {"schema version left out",
         replaced(written, R"({"schema_version":1,"platform")", R"({"platform")"), false},
        {"fields in another order", replaced(written, platform_and_version, version_and_platform),
         false},
        {"optional fields left out",
         replaced(written, R"(,"executable":false,"link":"../x/lib.so")", ""), false},
        {"package given as null",
         replaced(written, written.substr(written.find(",\"bootstrap\"")), R"(,"bootstrap":null})"),
         false},
        {"trailing newline", written + "\n", false},
        {"trailing garbage", written + "x", false},
        {"leading zero", replaced(written, R"("size":0)", R"("size":00)"), false},
        {"size too large", replaced(written, "18446744073709551615", "18446744073709551616"),
         false},
        {"non-ASCII version", replaced(written, "build", "build\xc3\xb1"), false},
        {"cut short", written.substr(0, written.size() - 1), false},
    };
    expect_agreement(cases, read_compact_manifest, parse_manifest_strictly, std::equal_to<>{});
    for (const Respelling& c : cases) {
        SCOPED_TRACE(c.name);
        auto strict = parse_manifest_strictly(c.text);
        // Both ways together are the one reading callers see.
        auto either = parse_manifest(c.text);
        ASSERT_EQ(either.has_value(), strict.has_value());
        if (strict)
            EXPECT_EQ(*either, *strict);
        else
            EXPECT_EQ(either.error().message, strict.error().message);
    }
    EXPECT_EQ(*read_compact_manifest(written), sample_manifest());
}

TEST(CompactVerificationCache,
     reads_what_is_saved_and_leaves_other_spellings_to_the_strict_reader) {
    Cache cache;
    cache.audited = 1700000000;
    cache.files["Tandril.x86_64"] = {std::string(64, 'a'), {5, 1, 0, 2}};
    const unsigned __int128 big = ~static_cast<unsigned __int128>(0);
    cache.files["Tandril_Data/x"] = {"not checked here", {0, big, 1700000000123456789u, big}};
    const std::string written = serialize_verification_cache(cache);
    const std::string one_member = R"({"audited":5,"files":{"a":{"sha256":"s","stamp":)"
                                   R"({"size":1,"modified":2,"created":3,"changed":4}}}})";

    const Respelling cases[] = {
        {"as saved", written, true},
        {"no members", R"({"audited":0,"files":{}})", true},
        {"a name given twice",
         replaced(
             one_member, "}}}}",
             R"(}},"a":{"sha256":"t","stamp":{"size":9,"modified":2,"created":3,"changed":4}}}})"),
         true},
        {"white space", replaced(one_member, R"("size":1)", R"("size" :1)"), false},
        {"escaped name", replaced(one_member, R"("a":)", R"("\u0061":)"), false},
        {"times in another order",
         replaced(one_member, R"("modified":2,"created":3)", R"("created":3,"modified":2)"), false},
        {"a field given twice", replaced(one_member, R"("size":1)", R"("size":1,"size":1)"), false},
        {"unknown field", replaced(one_member, R"("audited":5)", R"("audited":5,"x":1)"), false},
        {"time too large",
         replaced(one_member, R"("created":3)",
                  R"("created":340282366920938463463374607431768211456)"),
         false},
        {"fraction", replaced(one_member, R"("size":1)", R"("size":1.0)"), false},
        {"trailing space", one_member + " ", false},
    };
    expect_agreement(cases, read_compact_verification_cache, parse_verification_cache_strictly,
                     [](const Cache& a, const Cache& b) {
                         return a.audited == b.audited && a.files == b.files;
                     });
    auto read = read_compact_verification_cache(written);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->files, cache.files);
}

}  // namespace
}  // namespace brenmoor::metadata
