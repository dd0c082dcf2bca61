/*
 * Checks how a manifest travels from JSON text to a struct and back, and how a parsed struct is
 * then judged for use on one platform. Parsing and validation are kept apart: text with an unknown
 * platform or no files can parse well and is refused later. Most tests start from a small manifest
 * that validates, change one or two things and compare the exact message, so both the wording and
 * the order of the checks are pinned. Link resolution is also tested alone, since validation
 * reports its messages unchanged. The tests share constants and builders but no mutable state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "metadata/file_digest.hpp"
#include "metadata/manifest.hpp"

namespace brenmoor::metadata {
namespace {

// 64 lower-case hex digits satisfy the digest format without being the hash of any content here.
// That is enough for regular files, because validation sees no file bytes to hash; links are
// different, as their target text is in the manifest.
const std::string kDigest(64, 'a');
const std::string kOtherDigest(64, 'b');

// The fields left out of the braces keep their defaults, so an entry made here has no chunk index
// until a test assigns one.
FileEntry file(std::string path, std::string sha256 = kDigest) {
    return FileEntry{std::move(path), 1, std::move(sha256), false, std::nullopt};
}

// A link's size and digest describe the target text itself: "b" gives size 1 and the hash of that
// one byte. Validation recomputes both, so a test that wants a link to pass must build it this
// way.
FileEntry link(std::string path, std::string target) {
    FileEntry entry{std::move(path), target.size(), sha256_hex(target), false, target};
    return entry;
}

// One key sets both the platform and the executable's name, so the result validates against that
// same key. Tests rely on the order: files[0] is the executable and files[1] is data/a.bin. The
// executable flag stays false on both, and validation still accepts the manifest.
Manifest valid_manifest(std::string key = "linux-x86_64") {
    Manifest m;
    m.schema_version = 1;
    m.platform = key;
    m.version = "1.0.0";
    m.files = {file(std::string(client_executable_name(key))), file("data/a.bin")};
    return m;
}

// Turns success into "ok" so that one string comparison covers both outcomes, and a failed
// expectation prints the message that was really returned.
std::string error_of(const Status& status) {
    return status ? "ok" : status.error().message;
}

TEST(ManifestNames, platform_names_follow_the_key) {
#if defined(_WIN32)
    EXPECT_EQ(platform_key(), "windows-x86_64");
#else
    EXPECT_EQ(platform_key(), "linux-x86_64");
#endif
    EXPECT_EQ(client_executable_name("windows-x86_64"), "Tandril.exe");
    EXPECT_EQ(client_executable_name("macos-arm64"), "Tandril.app/Contents/MacOS/Tandril");
    EXPECT_EQ(client_executable_name("linux-x86_64"), "Tandril.x86_64");
    EXPECT_EQ(bootstrap_package_path("ab"), "packages/ab.zip");
    EXPECT_TRUE(is_sha256_hex(kDigest));
    // Each refused string breaks one rule: upper-case digits, one digit too few, one too many, and
    // the right length with a letter outside a-f.
    EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
}

// The first size is the largest 64-bit value, which would lose digits if numbers passed through a
// double and would not fit a signed integer. An absent link and an explicit null both read as no
// link, and an absent executable flag reads as false.
TEST(ManifestReading, reads_every_field_and_defaults_the_optional_ones) {
    const std::string text = R"( {"schema_version":1,"platform":"linux-x86_64","version":"2.1",
        "files":[
          {"path":"Tandril.x86_64","size":18446744073709551615,"sha256":"s1","executable":true},
          {"path":"lib/l","size":3,"sha256":"s2","link":"a/b"},
          {"path":"c","size":0,"sha256":"s3","link":null,"executable":false}],
        "bootstrap":{"path":"packages/p.zip","size":7,"sha256":"p"}} )";
    auto m = parse_manifest(text);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->schema_version, 1u);
    EXPECT_EQ(m->version, "2.1");
    ASSERT_EQ(m->files.size(), 3u);
    EXPECT_EQ(m->files[0], (FileEntry{"Tandril.x86_64", UINT64_MAX, "s1", true, std::nullopt}));
    EXPECT_EQ(m->files[1], (FileEntry{"lib/l", 3, "s2", false, "a/b"}));
    EXPECT_EQ(m->files[2], (FileEntry{"c", 0, "s3", false, std::nullopt}));
    // Comparing the optional with a plain Package also fails when the optional is empty, so no
    // separate presence check is needed.
    EXPECT_EQ(m->bootstrap, (Package{"packages/p.zip", 7, "p"}));

    // A null bootstrap reads as absent. The empty file list is accepted too, because refusing it
    // is the job of validate_manifest.
    auto without = parse_manifest(
        R"({"schema_version":1,"platform":"p","version":"v","files":[],"bootstrap":null})");
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->bootstrap);
}

// The skipped values hold traps: a nested "files", a repeated "a" and a second "path" inside
// "extra". None of them may reach the outer fields or count as duplicates, so the entry keeps path
// "a".
TEST(ManifestReading, unknown_keys_are_skipped_with_their_whole_value) {
    auto m = parse_manifest(R"({"comment":{"files":[1,{"a":1,"a":2}],"x":[[[]]]},
        "schema_version":1,"platform":"p","version":"v",
        "files":[{"path":"a","size":1,"sha256":"d","extra":{"path":"b"}}],
        "bootstrap":{"path":"q","size":1,"sha256":"e","note":[null]},"tail":"t"})");
    ASSERT_TRUE(m) << m.error().message;
    ASSERT_EQ(m->files.size(), 1u);
    EXPECT_EQ(m->files[0].path, "a");
    EXPECT_EQ(m->bootstrap->path, "q");
}

TEST(ManifestReading, errors_name_the_problem_and_its_position) {
    // 49 characters that hold all the required fields except "files", so cases built on it fail at
    // what follows. In the size "12" case the string's closing quote is character 81, which is the
    // column expected.
    const std::string head = R"({"schema_version":1,"platform":"p","version":"v",)";
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns start at 1 and restart on each line. A wrong scalar is reported at its last
    // character: 1.0 fills columns 19 to 21 and gives 21. A wrong array or object is reported at
    // its opening bracket, a missing field at the closing brace of its object, and an early end
    // one past the last character. Numbers are quoted as written, so 1e0 is not reformatted. The
    // last case shows that a value under an unknown key must still be valid JSON.
    const Case cases[] = {
        {R"({"schema_version":1,"platform":"linux-x86_64","files":[]})",
         "missing field `version` at line 1 column 57"},
        {"{}", "missing field `schema_version` at line 1 column 2"},
        {"{\n  \"files\": [\n    {\"path\": \"a\",\n     \"path\": \"b\"}]}",
         "duplicate field `path` at line 4 column 11"},
        {head + R"("files":[{"path":"a","size":"12","sha256":"d"}]})",
         "invalid type: string \"12\", expected u64 at line 1 column 81"},
        {R"({"schema_version":1.0})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 21"},
        {R"({"schema_version":1e0})",
         "invalid type: floating point `1e0`, expected u32 at line 1 column 21"},
        {R"({"schema_version":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 20"},
        {R"({"schema_version":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        {head + R"("files":[{"path":"a","size":18446744073709551616,"sha256":"d"}]})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 97"},
        {R"({"files":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
        {R"({"files":["x"]})",
         "invalid type: string \"x\", expected struct FileEntry at line 1 column 13"},
        {R"({"bootstrap":[]})",
         "invalid type: sequence, expected struct Package at line 1 column 14"},
        {R"({"files":[{"executable":null}]})",
         "invalid type: null, expected a boolean at line 1 column 28"},
        {R"({"files":[{"executable":"true"}]})",
         "invalid type: string \"true\", expected a boolean at line 1 column 30"},
        {R"({"platform":null})", "invalid type: null, expected a string at line 1 column 16"},
        {R"({"files":[{"link":7}]})",
         "invalid type: integer `7`, expected a string at line 1 column 19"},
        {R"({"bootstrap":{"size":1,"sha256":"d"}})", "missing field `path` at line 1 column 36"},
        {"[1]", "invalid type: sequence, expected struct Manifest at line 1 column 1"},
        {"\"x\"", "invalid type: string \"x\", expected struct Manifest at line 1 column 3"},
        {head + R"("files":[]} x)", "trailing characters at line 1 column 62"},
        {head + "\"files\":[]}\n\n  {}", "trailing characters at line 3 column 3"},
        {std::string(head + "\"files\":[]}") + '\0', "trailing characters at line 1 column 61"},
        {"\xef\xbb\xbf" + head + R"("files":[]})", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 1"},
        {R"({"schema_version":)", "EOF while parsing a value at line 1 column 19"},
        {R"({"platform":"a)", "EOF while parsing a string at line 1 column 15"},
        {"{\"platform\":\"a\xff\"}", "invalid unicode code point at line 1 column 15"},
        {"{\"platform\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
        {R"({"platform":"\q"})", "invalid escape at line 1 column 14"},
        {R"({"schema_version":1,})", "key must be a string at line 1 column 21"},
        {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
    };
    for (const auto& c : cases) {
        auto m = parse_manifest(c.text);
        // Stops the test at an unexpected success, since the next line reads the error and there
        // would be none.
        ASSERT_FALSE(m) << c.text;
        EXPECT_EQ(m.error().message, c.message) << c.text;
    }
}

TEST(ManifestReading, escaped_lone_surrogates_are_refused_so_every_record_reads_back) {
    // Found by fuzzing: the reader turned "\udddd" into bytes that are not UTF-8, so a record
    // written from such a manifest could never be read again.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"schema_version":1,"platform":"","version":"","files":[{"path":"\udddd","size":4,"sha256":""}]})",
         "invalid unicode code point at line 1 column 72"},
        {R"({"version":"v\udc00"})", "invalid unicode code point at line 1 column 20"},
        {R"({"\udc00":1})", "invalid unicode code point at line 1 column 9"},
        {R"({"x":["\udfff"]})", "invalid unicode code point at line 1 column 14"},
        {R"({"version":"\ud800"})", "invalid unicode code point at line 1 column 13"},
    };
    for (const auto& [text, message] : cases) {
        auto m = parse_manifest(text);
        ASSERT_FALSE(m) << text;
        EXPECT_EQ(m.error().message, message) << text;
    }
    // A proper pair must still work: d83d and de00 combine to U+1F600, which is the four UTF-8
    // bytes f0 9f 98 80.
    auto pair = parse_manifest(
        R"({"schema_version":1,"platform":"p","version":"\ud83d\ude00","files":[]})");
    ASSERT_TRUE(pair) << pair.error().message;
    EXPECT_EQ(pair->version, "\xf0\x9f\x98\x80");
}

TEST(ManifestWriting, output_is_compact_with_every_entry_key_and_reads_back_equal) {
    Manifest m = valid_manifest();
    // Covers the characters that need care in JSON output: the quote, backslash and newline are
    // escaped, while the two bytes of the accented letter are written as they are.
    m.version = "v \"1\" \\ \xc3\xa9\n";
    m.files.push_back(link("lib/l", "b"));
    m.files[0].executable = true;
    const std::string text = serialize_manifest(m);
    // Pins the bytes, including key order. An entry without a link still writes "link":null, but a
    // manifest without a package has no "bootstrap" key at all.
    EXPECT_EQ(text,
              R"({"schema_version":1,"platform":"linux-x86_64","version":"v \"1\" \\ )"
              "\xc3\xa9"
              R"(\n","files":[{"path":"Tandril.x86_64","size":1,"sha256":")" +
                  kDigest +
                  R"(","executable":true,"link":null},{"path":"data/a.bin","size":1,"sha256":")" +
                  kDigest +
                  R"(","executable":false,"link":null},{"path":"lib/l","size":1,"sha256":")" +
                  sha256_hex(std::string("b")) + R"(","executable":false,"link":"b"}]})");
    // The parse result equals the manifest only if parsing succeeded, so this checks both success
    // and content.
    EXPECT_EQ(parse_manifest(text), m);

    m.bootstrap = Package{bootstrap_package_path(kDigest), 9, kDigest};
    const std::string with_package = serialize_manifest(m);
    // Only the tail is compared, as the part before it is pinned above. The package comes after
    // the file list and closes the object.
    EXPECT_TRUE(with_package.ends_with(R"(],"bootstrap":{"path":"packages/)" + kDigest +
                                       R"(.zip","size":9,"sha256":")" + kDigest + "\"}}"));
    EXPECT_EQ(parse_manifest(with_package), m);
}

TEST(ManifestReading, a_chunk_index_is_read_strictly_and_written_only_where_there_is_one) {
    Manifest m = valid_manifest();
    m.files[1].chunks = ChunkIndexRef{kOtherDigest, 18446744073709551615u};
    const std::string text = serialize_manifest(m);
    // The chunk index follows "link" as the last key of its entry, with the digest before the
    // size. The largest 64-bit size must come out undamaged.
    EXPECT_NE(text.find(R"("link":null,"chunks":{"sha256":")" + kOtherDigest +
                        R"(","size":18446744073709551615}})"),
              std::string::npos);
    // The first and last occurrence are the same, so "chunks" is written once: for files[1], and
    // not as null for files[0].
    EXPECT_EQ(text.find("chunks"), text.rfind("chunks"));
    EXPECT_EQ(parse_manifest(text), m);
    EXPECT_EQ(parse_manifest_strictly(text), m);
    EXPECT_EQ(error_of(validate_manifest(m, "linux-x86_64")), "ok");

    // Swaps the chunk object in the serialized text for another and parses the result. The
    // searched text must match the serializer's output byte for byte; if it did not, find would
    // return npos and replace would throw.
    auto with = [&](std::string chunks) {
        std::string edited = text;
        const std::string written =
            R"({"sha256":")" + kOtherDigest + R"(","size":18446744073709551615})";
        edited.replace(edited.find(written), written.size(), chunks);
        return parse_manifest(edited);
    };
    // What a later publisher might add inside is skipped, as everywhere.
    auto extended =
        with(R"({"size":18446744073709551615,"hash":"x","sha256":")" + kOtherDigest + R"("})");
    ASSERT_TRUE(extended) << extended.error().message;
    // Reversed key order and the unknown "hash" key make no difference to what is read.
    EXPECT_EQ(*extended, m);
    // Refused in turn: no size, no digest, null, a string, a repeated key and a negative size.
    // Null is an error here, although it means absent for "link" and "bootstrap".
    for (const char* refused :
         {R"({"sha256":"a"})", R"({"size":1})", R"(null)", R"("x")",
          R"({"sha256":"a","size":1,"size":2})", R"({"sha256":"a","size":-1})"}) {
        EXPECT_FALSE(with(refused)) << refused;
    }
}

TEST(ManifestValidation, accepts_a_well_formed_manifest_with_links_and_a_package) {
    Manifest m = valid_manifest();
    // From folder lib this resolves to lib/c, which is not in the list. Validation asks that the
    // target stay inside the client folder, not that it exist.
    m.files.push_back(link("lib/a", "b/../c"));
    m.files.push_back(file("a/b"));
    m.files.push_back(file("a/c"));
    m.bootstrap = Package{bootstrap_package_path(kDigest), 1, kDigest};
    EXPECT_EQ(error_of(validate_manifest(m, "linux-x86_64")), "ok");
}

// Several cases break two rules at once to fix which one is reported. The package is checked
// first, then the schema, platform, version and empty list, then the entries, then file and folder
// clashes. In the "a//b" case both path and digest are bad, and the path wins.
TEST(ManifestValidation, first_failing_check_decides_the_message) {
    using Change = std::function<void(Manifest&)>;
    struct Case {
        const char* name;
        Change change;
        std::string message;
        // Used both as the manifest's platform and as the key validated against, so a case that
        // leaves it out runs as Linux.
        std::string key = "linux-x86_64";
    };
    const Package good_package{bootstrap_package_path(kDigest), 1, kDigest};
    // The blank version also contains a no-break space and an em space, so blank means Unicode
    // white space and not just ASCII.
    const Case cases[] = {
        {"empty package",
         [&](Manifest& m) {
             m.bootstrap = Package{good_package.path, 0, kDigest};
         },
         "Paquete inicial inválido"},
        {"package checked before the schema",
         [&](Manifest& m) {
             m.bootstrap = Package{good_package.path, 0, kDigest};
             m.schema_version = 2;
         },
         "Paquete inicial inválido"},
        {"package digest upper case",
         [&](Manifest& m) {
             std::string upper(64, 'A');
             // The path is built from the same upper-case digest, so path and digest agree and the
             // digest's format alone causes the refusal.
             m.bootstrap = Package{bootstrap_package_path(upper), 1, upper};
         },
         "Paquete inicial inválido"},
        {"package path in capitals",
         [&](Manifest& m) {
             // The path must equal the one derived from the digest exactly; unlike duplicate
             // detection, this comparison does not ignore case.
             m.bootstrap = Package{"packages/" + kDigest + ".ZIP", 1, kDigest};
         },
         "Paquete inicial inválido"},
        {"package digest short",
         [&](Manifest& m) {
             m.bootstrap = Package{"packages/ab.zip", 1, "ab"};
         },
         "Paquete inicial inválido"},
        {"schema 2", [](Manifest& m) { m.schema_version = 2; }, "Manifiesto incompatible o vacío"},
        {"platform case", [](Manifest& m) { m.platform = "Linux-x86_64"; },
         "Manifiesto incompatible o vacío"},
        {"blank version", [](Manifest& m) { m.version = " \t\xc2\xa0\xe2\x80\x83"; },
         "Manifiesto incompatible o vacío"},
        {"no files", [](Manifest& m) { m.files.clear(); }, "Manifiesto incompatible o vacío"},
        {"bad path before bad hash", [](Manifest& m) { m.files.push_back(file("a//b", "x")); },
         "Ruta de actualización inválida: a//b"},
        {"upper-case digest",
         [](Manifest& m) { m.files.push_back(file("x", std::string(64, 'F'))); },
         "Hash inválido o ruta duplicada en el manifiesto"},
        {"duplicate ignoring case",
         [](Manifest& m) {
             m.files.push_back(file("Data/a.bin"));
             m.files.push_back(file("data/A.BIN"));
         },
         "Hash inválido o ruta duplicada en el manifiesto"},
        {"duplicate by unicode case",
         [](Manifest& m) {
             m.files.push_back(file("\xc3\x89t\xc3\xa9"));
             m.files.push_back(file("\xc3\xa9T\xc3\x89"));
         },
         "Hash inválido o ruta duplicada en el manifiesto"},
        {"kelvin sign folds to an ASCII letter",
         [](Manifest& m) {
             // These bytes are U+212A, the Kelvin sign, whose lower case is the ASCII letter k.
             // Both paths therefore fold to data/k, which lower-casing ASCII alone would miss.
             m.files.push_back(file("Data/\xe2\x84\xaa"));
             m.files.push_back(file("data/K"));
         },
         "Hash inválido o ruta duplicada en el manifiesto"},
        {"link on windows", [](Manifest& m) { m.files.push_back(link("l", "")); },
         "Enlace no permitido en Windows", "windows-x86_64"},
        {"empty link", [](Manifest& m) { m.files.push_back(link("l", "")); }, "Enlace inválido"},
        {"absolute link", [](Manifest& m) { m.files.push_back(link("l", "/etc")); },
         "Enlace inválido"},
        {"link with backslash", [](Manifest& m) { m.files.push_back(link("l", "a\\b")); },
         "Enlace inválido"},
        {"link with colon", [](Manifest& m) { m.files.push_back(link("l", "c:x")); },
         "Enlace inválido"},
        {"link escapes", [](Manifest& m) { m.files.push_back(link("lib/a", "../../x")); },
         "El enlace sale de la carpeta del cliente"},
        {"link to the folder itself", [](Manifest& m) { m.files.push_back(link("a/l", "..")); },
         "Ruta de actualización inválida: "},
        {"link to reserved name",
         [](Manifest& m) { m.files.push_back(link("l", ".brenmoor.lock")); },
         "Ruta de actualización inválida: .brenmoor.lock"},
        {"link size wrong",
         [](Manifest& m) {
             m.files.push_back(link("l", "target"));
             // "target" is 6 bytes long and its digest is still right, so the size alone is wrong.
             // The next case keeps the size and spoils the digest.
             m.files.back().size = 5;
         },
         "Hash de enlace inválido"},
        {"link digest wrong",
         [](Manifest& m) {
             m.files.push_back(link("l", "target"));
             m.files.back().sha256 = kDigest;
         },
         "Hash de enlace inválido"},
        {"duplicate wins over later folder clash",
         [](Manifest& m) {
             m.files.push_back(file("a"));
             m.files.push_back(file("A/b"));
             // The clash between "a" and "A/b" comes earlier in the list, yet this bad digest is
             // reported. Clashes must therefore be reported only after every entry has passed its
             // own checks.
             m.files.push_back(file("x", "bad"));
         },
         "Hash inválido o ruta duplicada en el manifiesto"},
        {"file is also a folder",
         [](Manifest& m) {
             m.files.push_back(file("a"));
             m.files.push_back(file("A/b"));
         },
         "Una ruta es archivo y directorio a la vez"},
        {"folder listed after its file",
         [](Manifest& m) {
             m.files.push_back(file("x/y/z"));
             // The folder x/y is known before this file arrives, the reverse of the case above, so
             // a clash must be found in either order.
             m.files.push_back(file("X/Y"));
         },
         "Una ruta es archivo y directorio a la vez"},
        {"folder clash below a folder shared with the previous entry",
         [](Manifest& m) {
             m.files.push_back(file("d/e/f"));
             // Shares d/e with the entry before it but adds the folder d/e/g. Code that skips
             // folders already seen must still record the new one, or the next file would pass.
             m.files.push_back(file("d/e/g/h"));
             m.files.push_back(file("D/E/G"));
         },
         "Una ruta es archivo y directorio a la vez"},
        {"unicode folder clash",
         [](Manifest& m) {
             m.files.push_back(file("\xc3\x89/b"));
             m.files.push_back(file("\xc3\xa9"));
         },
         "Una ruta es archivo y directorio a la vez"},
        {"folder that folds to an ASCII file",
         [](Manifest& m) {
             m.files.push_back(file("K"));
             m.files.push_back(file("\xe2\x84\xaa/x"));
         },
         "Una ruta es archivo y directorio a la vez"},
        {"chunk index digest in capitals",
         [](Manifest& m) {
             m.files[1].chunks = ChunkIndexRef{std::string(64, 'A'), 60};
         },
         "Índice de bloques inválido: data/a.bin"},
        {"empty chunk index",
         [](Manifest& m) {
             m.files[1].chunks = ChunkIndexRef{kDigest, 0};
         },
         "Índice de bloques inválido: data/a.bin"},
        {"chunk index of a link",
         [](Manifest& m) {
             m.files.push_back(link("lib/l", "b"));
             // Digest and size are well formed here, so the refusal comes from the entry being a
             // link.
             m.files.back().chunks = ChunkIndexRef{kDigest, 60};
         },
         "Índice de bloques inválido: lib/l"},
        {"executable only as a link",
         [](Manifest& m) { m.files[0] = link("Tandril.x86_64", "data/a.bin"); },
         "El manifiesto no contiene el ejecutable de Tandril"},
        {"executable in other case", [](Manifest& m) { m.files[0].path = "tandril.x86_64"; },
         "El manifiesto no contiene el ejecutable de Tandril"},
        {"windows executable in other case",
         [](Manifest& m) {
             m.platform = "windows-x86_64";
             // The executable's name is compared exactly even for Windows, although paths that
             // differ only in case count as duplicates.
             m.files[0].path = "tandril.exe";
         },
         "El manifiesto no contiene el ejecutable de Tandril", "windows-x86_64"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh manifest, always built with the Linux executable name. The
        // Windows link case thus lacks its executable too, but the link is reported because
        // entries are checked before the executable is looked for.
        Manifest m = valid_manifest();
        m.platform = c.key;
        c.change(m);
        EXPECT_EQ(error_of(validate_manifest(m, c.key)), c.message) << c.name;
    }
}

TEST(ManifestValidation, duplicates_and_folder_clashes_are_found_in_long_lists) {
    Manifest many = valid_manifest();
    // Adds 1,000 entries that do not clash: nested files whose folders are d0, d0/x and so on, and
    // top-level files f0 to f499.
    for (int i = 0; i < 500; ++i) {
        many.files.push_back(file("d" + std::to_string(i) + "/x/f"));
        many.files.push_back(file("f" + std::to_string(i)));
    }
    EXPECT_EQ(error_of(validate_manifest(many, "linux-x86_64")), "ok");

    Manifest duplicate = many;
    // Folds to f321, a file added in the loop.
    duplicate.files.push_back(file("F321"));
    EXPECT_EQ(error_of(validate_manifest(duplicate, "linux-x86_64")),
              "Hash inválido o ruta duplicada en el manifiesto");

    Manifest clash = many;
    // Folds to d417/x, which is a folder because d417/x/f is in the list.
    clash.files.push_back(file("D417/X"));
    EXPECT_EQ(error_of(validate_manifest(clash, "linux-x86_64")),
              "Una ruta es archivo y directorio a la vez");
}

TEST(ManifestValidation, very_deep_paths_are_checked_once_per_level) {
    // 100,000 levels: keying each folder above an entry from scratch cost time and memory that
    // grew with the square of the depth (most of a minute, or tens of gigabytes where ICU maps
    // the folders). Each "ΑΣ" ends in a sigma that lower-cases to its final form because "/"
    // follows it, just as at the end of a folder on its own.
    struct Level {
        std::string upper;
        std::string lower;
    };
    // The second pair is alpha and sigma. Each lower-case level ends in the final form of sigma,
    // so folding letter by letter without regard to position would give different keys.
    for (const Level& level : {Level{"A", "a"}, Level{"\xce\x91\xce\xa3", "\xce\xb1\xcf\x82"}}) {
        std::string folder;
        std::string half_lower;
        for (int i = 0; i < 100'000; ++i) {
            folder += level.upper + "/";
            // Joins 50,000 lower-case levels without a slash at either end, which makes the path
            // of a file rather than a folder prefix.
            if (i < 50'000)
                half_lower += (i == 0 ? "" : "/") + level.lower;
        }
        Manifest deep = valid_manifest();
        deep.files.push_back(file(folder + "f.bin"));
        // Shares all 100,000 folders with the entry before it, so this pair also shows that common
        // folders cause neither a false clash nor repeated work.
        deep.files.push_back(file(folder + "g.bin"));
        EXPECT_EQ(error_of(validate_manifest(deep, "linux-x86_64")), "ok") << level.lower;

        // Names the folder halfway down the two deep paths. The clash is found only if the key
        // built for that folder on the way down equals the key of the same path standing alone.
        deep.files.push_back(file(half_lower));
        EXPECT_EQ(error_of(validate_manifest(deep, "linux-x86_64")),
                  "Una ruta es archivo y directorio a la vez")
            << level.lower;
    }
}

TEST(ManifestValidation, windows_manifest_with_its_executable_passes) {
    EXPECT_EQ(error_of(validate_manifest(valid_manifest("windows-x86_64"), "windows-x86_64")),
              "ok");
}

TEST(LinkResolution, targets_resolve_against_the_entry_folder) {
    struct Case {
        const char* entry;
        const char* link;
        // Holds the resolved path on success and the whole error message otherwise.
        std::string result;
    };
    // Resolution starts in the entry's folder and works part by part: for lib/a, "../x" drops lib
    // and gives x, while "../../x" has nothing left to drop and leaves the client folder. Empty
    // parts and "." vanish. From a/l, ".." stays inside but gives an empty path, which is refused
    // as invalid, hence the message with nothing after the colon. Names are checked after
    // resolving, so the message shows lib/con.txt.
    const Case cases[] = {
        {"lib/a", "b", "lib/b"},
        {"lib/a", "./b//c", "lib/b/c"},
        {"lib/a", "../x", "x"},
        {"lib/a", "b/../c", "lib/c"},
        {"a", "x/y/", "x/y"},
        {"lib/a", "../../x", "El enlace sale de la carpeta del cliente"},
        {"a", "..", "El enlace sale de la carpeta del cliente"},
        {"a/l", "..", "Ruta de actualización inválida: "},
        {"lib/a", "con.txt", "Ruta de actualización inválida: lib/con.txt"},
        {"lib/a", "../.Brenmoor-update/x", "Ruta de actualización inválida: .Brenmoor-update/x"},
    };
    for (const auto& c : cases) {
        // No platform key is passed, so con.txt, a reserved device name on Windows, is refused on
        // every platform.
        auto resolved = resolve_link_target(c.entry, c.link);
        EXPECT_EQ(resolved ? *resolved : resolved.error().message, c.result)
            << c.entry << " -> " << c.link;
    }
}

}  // namespace
}  // namespace brenmoor::metadata
