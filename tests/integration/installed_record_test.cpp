/*
 * Covers how the client folder's record of its installed build is checked, read, staged and
 * compared with a served manifest. The reading tests put a file, a folder or a link at the
 * record's path in a temporary folder and then call the functions on it. A missing record is a
 * normal, empty result, while a damaged or foreign one is an error, so a caller can tell "nothing
 * installed" from "cannot tell". Passing the served bytes is a shortcut: when they equal the file,
 * no parsed record is returned.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "metadata/installed_record.hpp"
#include "metadata/manifest.hpp"
#include "support/client_tree.hpp"
#include "support/faulty_file_system.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace brenmoor::metadata {
namespace {

using testing::FsOp;
using testing::TempDir;

// Sixty-four hexadecimal digits, the length of a SHA-256 digest in text form.
const std::string kDigest(64, 'c');

Manifest build(std::string version = "1.0") {
    Manifest m;
    m.schema_version = 1;
    m.platform = std::string(platform_key());
    m.version = std::move(version);
    m.files = {FileEntry{testing::kClientExecutable, 4, kDigest, true, std::nullopt},
               FileEntry{"Tandril_Data/a.bin", 2, kDigest, false, std::nullopt}};
    return m;
}

struct RecordFolder {
    TempDir dir;
    platform::FileSystem& fs = platform::default_file_system();
    std::filesystem::path record() const { return dir / ".brenmoor-installed.json"; }
};

TEST(InstalledRecord, absent_record_means_no_recorded_build) {
    RecordFolder f;
    EXPECT_TRUE(check_installed_record_path(f.fs, f.dir.path()));
    // Two layers are checked: the result itself succeeds, and the optional inside it is empty.
    auto record = read_installed_record(f.fs, f.dir.path(), platform_key());
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_FALSE(*record);
}

TEST(InstalledRecord, a_written_record_reads_back_as_the_served_manifest) {
    RecordFolder f;
    Manifest served = build();
    testing::write_file(f.record(), serialize_manifest(served));
    EXPECT_TRUE(check_installed_record_path(f.fs, f.dir.path()));
    auto record = read_installed_record(f.fs, f.dir.path(), platform_key());
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(*record, served);
}

TEST(InstalledRecord, the_installed_version_is_read_from_the_record_head_or_the_whole_record) {
    RecordFolder f;
    auto absent = installed_version(f.fs, f.dir.path(), platform_key());
    ASSERT_TRUE(absent) << absent.error().message;
    EXPECT_FALSE(*absent);

    testing::write_file(f.record(), serialize_manifest(build("3.1")));
    auto compact = installed_version(f.fs, f.dir.path(), platform_key());
    ASSERT_TRUE(compact) << compact.error().message;
    EXPECT_EQ(*compact, "3.1");

    // Another writer's spacing: the whole record is read, with its checks.
    std::string spaced = serialize_manifest(build("3.2"));
    // The space goes after the opening brace, so the text is still valid JSON but no longer starts
    // the way serialize_manifest writes it.
    spaced.insert(1, " ");
    testing::write_file(f.record(), spaced);
    auto whole = installed_version(f.fs, f.dir.path(), platform_key());
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(*whole, "3.2");
    // The object is never closed. This must be an error and not an empty version, which would read
    // as a folder with no installed build.
    testing::write_file(f.record(), "{ \"schema_version\": 1");
    EXPECT_FALSE(installed_version(f.fs, f.dir.path(), platform_key()));
}

TEST(InstalledRecord, a_record_differing_from_the_served_bytes_is_read_on_its_own) {
    RecordFolder f;
    const Manifest served = build("2.0");
    const std::string served_bytes = serialize_manifest(served);
    testing::write_file(f.record(), served_bytes);
    // With equal bytes is_served carries the answer and record stays empty, so a caller has to ask
    // present(), not record, whether a build is installed.
    auto same = read_installed_record(f.fs, f.dir.path(), platform_key(), served_bytes);
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_TRUE(same->is_served);
    EXPECT_TRUE(same->present());
    EXPECT_FALSE(same->record);

    const Manifest older = build("1.0");
    testing::write_file(f.record(), serialize_manifest(older));
    auto other = read_installed_record(f.fs, f.dir.path(), platform_key(), served_bytes);
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_FALSE(other->is_served);
    EXPECT_EQ(other->record, older);

    std::filesystem::remove(f.record());
    auto none = read_installed_record(f.fs, f.dir.path(), platform_key(), served_bytes);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(none->present());

    // A record that stops short of the served bytes is read on its own, and fails.
    testing::write_file(f.record(), served_bytes.substr(0, served_bytes.size() - 1));
    EXPECT_FALSE(read_installed_record(f.fs, f.dir.path(), platform_key(), served_bytes));

    // The served bytes followed by more text are not the served record, so a matching beginning is
    // not enough. The column counts from 1: for 200 served bytes the space is column 201 and the x
    // column 202, which is size + 2.
    testing::write_file(f.record(), served_bytes + " x");
    EXPECT_EQ(
        read_installed_record(f.fs, f.dir.path(), platform_key(), served_bytes).error().message,
        "trailing characters at line 1 column " + std::to_string(served_bytes.size() + 2));
}

TEST(InstalledRecord, a_linked_record_is_refused_even_when_its_target_is_valid) {
    RecordFolder f;
    testing::write_file(f.dir / "elsewhere.json", serialize_manifest(build()));
    SYMLINK_OR_SKIP(f.dir / "elsewhere.json", f.record(), testing::LinkTo::file);
    auto check = check_installed_record_path(f.fs, f.dir.path());
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().message, "Metadatos de instalación inválidos");

    std::filesystem::remove(f.record());
    // The link now leads nowhere. A check that followed links would find no file and take the
    // record for absent, so the link itself has to be looked at.
    SYMLINK_OR_SKIP(f.dir / "nowhere", f.record(), testing::LinkTo::file);
    EXPECT_FALSE(check_installed_record_path(f.fs, f.dir.path()));
}

TEST(InstalledRecord, unreadable_malformed_or_foreign_records_stop_the_run) {
    RecordFolder f;
    // A folder at the record's path passes the path check, which refuses links; the read is what
    // reports it, with an error code that callers can compare.
    std::filesystem::create_directory(f.record());
    EXPECT_TRUE(check_installed_record_path(f.fs, f.dir.path()));
    auto folder = read_installed_record(f.fs, f.dir.path(), platform_key());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, std::errc::is_a_directory);
    std::filesystem::remove(f.record());

    // Valid JSON without the first required field. The reported column 2 is the closing brace.
    testing::write_file(f.record(), "{}");
    EXPECT_EQ(read_installed_record(f.fs, f.dir.path(), platform_key()).error().message,
              "missing field `schema_version` at line 1 column 2");

    Manifest foreign = build();
    foreign.platform = testing::kOtherPlatformKey;
    testing::write_file(f.record(), serialize_manifest(foreign));
    EXPECT_EQ(read_installed_record(f.fs, f.dir.path(), platform_key()).error().message,
              "Manifiesto incompatible o vacío");

    // Far larger than any manifest a client reads: refused before it fills the memory.
    std::filesystem::resize_file(f.record(), 65 * 1024 * 1024);
    // The file is now 68,157,440 bytes long and still begins with the foreign manifest. Getting
    // the size message, and not one about the platform or trailing characters, shows that the size
    // is checked before the content is parsed.
    auto huge = read_installed_record(f.fs, f.dir.path(), platform_key());
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message, f.record().string() + ": File too large");
}

TEST(InstalledRecord, staging_writes_the_written_form_and_reports_an_existing_record) {
    RecordFolder f;
    // The text carries two fields the manifest does not keep, "comment" and "note". Staging
    // serializes the parsed manifest again, so the staged file differs from the served text and
    // holds neither of them.
    const std::string served_text =
        R"({"comment":"dropped","schema_version":1,"platform":")" + std::string(platform_key()) +
        R"(","version":"2","files":[{"path":")" + testing::kClientExecutable +
        R"(","size":1,"sha256":")" + kDigest + R"(","note":0}]})";
    auto served = parse_manifest(served_text);
    ASSERT_TRUE(served);
    const auto staged = f.dir / "staged";

    // The value returned on success tells whether a record already exists at its usual path; it
    // says nothing about the staged file.
    auto fresh = stage_installed_record(f.fs, f.dir.path(), *served, staged);
    ASSERT_TRUE(fresh) << fresh.error().message;
    EXPECT_FALSE(*fresh);
    EXPECT_EQ(testing::read_file(staged), serialize_manifest(*served));
    EXPECT_EQ(testing::read_file(staged).find("comment"), std::string::npos);

    testing::write_file(f.dir / "target", "x");
    SYMLINK_OR_SKIP(f.dir / "target", f.record(), testing::LinkTo::file);
    // Existence is asked through the link here: with its target present the answer is true, and
    // once the target is removed the same link counts as no record. Refusing links is the task of
    // check_installed_record_path.
    EXPECT_TRUE(*stage_installed_record(f.fs, f.dir.path(), *served, staged));
    std::filesystem::remove(f.dir / "target");
    EXPECT_FALSE(*stage_installed_record(f.fs, f.dir.path(), *served, staged));
}

TEST(InstalledRecord, a_failed_write_or_flush_of_the_staged_record_is_returned) {
    // The first three operations belong to writing the staged file; the last is the look at the
    // existing record. Each fails at its first call, and the error has to come back unchanged.
    for (FsOp op : {FsOp::open, FsOp::write, FsOp::flush, FsOp::attributes_following}) {
        RecordFolder f;
        testing::FaultyFileSystem faulty(f.fs);
        faulty.fail_nth(op, 1, Error{"disk full"});
        auto staged = stage_installed_record(faulty, f.dir.path(), build(), f.dir / "staged");
        ASSERT_FALSE(staged) << static_cast<int>(op);
        EXPECT_EQ(staged.error().message, "disk full");
    }
}

TEST(InstalledRecord, same_build_compares_version_and_entries_only) {
    const Manifest recorded = build();
    struct Case {
        const char* name;
        void (*change)(Manifest&);
        bool same;
    };
    // Each row changes a fresh build() and tells whether it still counts as the recorded one. The
    // comparison is exact: a trailing space in the version, two swapped entries or a path in other
    // letter case each make another build, while package, schema and platform have no say.
    const Case cases[] = {
        {"identical", [](Manifest&) {}, true},
        {"package differs",
         [](Manifest& m) {
             m.bootstrap = Package{"p", 1, "d"};
         },
         true},
        {"schema and platform differ",
         [](Manifest& m) {
             m.schema_version = 9;
             m.platform = "other";
         },
         true},
        {"version differs", [](Manifest& m) { m.version = "1.0 "; }, false},
        {"order differs", [](Manifest& m) { std::swap(m.files[0], m.files[1]); }, false},
        {"entry missing", [](Manifest& m) { m.files.pop_back(); }, false},
        {"size differs", [](Manifest& m) { m.files[1].size = 3; }, false},
        {"digest differs", [](Manifest& m) { m.files[1].sha256[0] = 'd'; }, false},
        {"executable differs", [](Manifest& m) { m.files[1].executable = true; }, false},
        {"link added", [](Manifest& m) { m.files[1].link = "x"; }, false},
        {"path case differs", [](Manifest& m) { m.files[1].path = "tandril_data/a.bin"; }, false},
    };
    for (const auto& c : cases) {
        Manifest served = build();
        c.change(served);
        EXPECT_EQ(same_installed_build(recorded, served), c.same) << c.name;
    }
    // The table only adds a link where there was none; here both entries have one, so the targets
    // must be compared as well.
    Manifest linked = build();
    linked.files[1].link = "x";
    Manifest other_link = linked;
    other_link.files[1].link = "y";
    EXPECT_TRUE(same_installed_build(linked, linked));
    EXPECT_FALSE(same_installed_build(linked, other_link));
}

}  // namespace
}  // namespace brenmoor::metadata
