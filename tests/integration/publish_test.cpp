/*
 * Publishes small client builds into temporary folders through the library calls and reads the
 * resulting server tree back: manifest, objects, package, history and signatures. Most tests start
 * from the same build and request helpers and change just the part they are about. Tests of
 * refusals check that the server folder is absent, or compare a snapshot of it from before the run
 * with one from after. Wrapped file systems make a chosen call fail or record the order of calls,
 * which shows what a client would find after an interrupted publish. The parallel job runner is
 * also tested alone.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "metadata/file_digest.hpp"
#include "metadata/manifest.hpp"
#include "platform/path_text.hpp"
#include "support/faulty_file_system.hpp"
#include "support/links.hpp"
#include "support/recording_file_system.hpp"
#include "support/temp_dir.hpp"
#include "tools/publish/key_generation.hpp"
#include "tools/publish/manifest_history.hpp"
#include "tools/publish/object_store.hpp"
#include "tools/publish/parallel_jobs.hpp"
#include "tools/publish/publish.hpp"
#include "tools/publish/publish_report.hpp"
#include "trust/signature_check.hpp"
#include "trust/signature_file.hpp"
#include "updater/delta/chunk_index.hpp"
#include "updater/delta/chunk_scan.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One mask for both directions: the build helper adds these bits, and the case about a lost
// execute bit removes them, so no execute bit of any class is left over.
constexpr auto kExecutable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

// A small client build: the executable, a player library, nested data and one content that
// two files share.
void write_build(const fs::path& build) {
    // Five files with four different contents, which is why a first publish is expected to write 4
    // objects.
    write_file(build / "Tandril.x86_64", "#!/bin/sh\necho tandril\n");
    fs::permissions(build / "Tandril.x86_64", kExecutable, fs::perm_options::add);
    // 300000 bytes is exactly the threshold that the chunk index test sets, so this file also
    // covers the boundary. A change of size here changes the index counts there.
    write_file(build / "UnityPlayer.so", std::string(300000, 'u'));
    write_file(build / "Tandril_Data/level0", "level zero");
    write_file(build / "Tandril_Data/Managed/b.dll", "shared");
    write_file(build / "Tandril_Data/Managed/a.dll", "shared");
    // Manifest and package list files only. The tests compare the full list of paths and the
    // number of package members, so an entry for this empty folder would make them fail.
    fs::create_directories(build / "Tandril_Data/empty");
}

// The platform is fixed rather than taken from the host, so the expected paths and messages are
// the same wherever the tests run. The request carries no signing key and no expiry; tests that
// need them set them afterwards.
publish::PublishRequest request_for(const TempDir& dir, bool package = false) {
    publish::PublishRequest request;
    request.version = "1.0.0";
    request.platform = "linux-x86_64";
    request.package = package;
    request.build_dir = dir / "build";
    request.server_dir = dir / "server";
    request.threads = 4;
    return request;
}

// Names no build folder: a roll-back works from a manifest kept in the history and from the
// objects and packages already on the server.
publish::RollbackRequest rollback_for(const TempDir& dir, std::string version) {
    publish::RollbackRequest request;
    request.version = std::move(version);
    request.platform = "linux-x86_64";
    request.server_dir = dir / "server";
    request.threads = 4;
    return request;
}

// Uses EXPECT because the fatal ASSERT macros return without a value and so can't stand in a
// function that returns one. The validation uses the platform key that the request helpers publish
// for.
metadata::Manifest read_manifest(const fs::path& server) {
    auto manifest = metadata::parse_manifest(read_file(server / "v1/linux-x86_64/manifest.json"));
    EXPECT_TRUE(manifest) << manifest.error().message;
    EXPECT_TRUE(metadata::validate_manifest(*manifest, "linux-x86_64"));
    return *manifest;
}

// Searches for the mark that temporary names carry, as in "manifest.json.sig.tmp-" and what
// follows it. The folder must exist, since the iterator throws on a missing one; a caller that
// can't be sure tests for it first.
std::vector<fs::path> leftover_temporaries(const fs::path& server) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(server)) {
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            found.push_back(e.path());
    }
    return found;
}

// What the package test needs of one entry. The attributes have a meaning only together with the
// system: for Unix the upper 16 bits hold the file mode.
struct ZipMember {
    std::string content;
    std::uint8_t system = 0;
    std::uint32_t attributes = 0;
    std::uint16_t method = 0;
};

std::map<std::string, ZipMember> read_zip(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(platform::utf8_text(path).c_str(), ZIP_RDONLY, &code);
    EXPECT_NE(archive, nullptr);
    std::map<std::string, ZipMember> members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        // libzip returns the number of entries as a signed value, which is -1 for a null archive,
        // but takes an index as unsigned; hence the signed loop variable and this conversion.
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_index(archive, index, 0, &st);
        ZipMember& m = members[st.name];
        m.method = st.comp_method;
        zip_file_get_external_attributes(archive, index, 0, &m.system, &m.attributes);
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        // The size in the entry's status is the uncompressed one, so the buffer has its full
        // length before the read, and the read has to deliver exactly that many bytes.
        m.content.resize(st.size);
        EXPECT_EQ(zip_fread(file, m.content.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(file);
    }
    // Closes the archive without writing anything back, which fits a file opened for reading.
    zip_discard(archive);
    return members;
}

TEST(Publish, writes_sorted_manifest_and_one_object_per_content) {
    TempDir dir;
    write_build(dir / "build");
    auto published = publish::publish_build(platform::default_file_system(), request_for(dir));
    ASSERT_TRUE(published) << published.error().message;

    auto manifest = read_manifest(dir / "server");
    // The manifest in the result has to be the one that clients download, not just a similar one
    // built in memory.
    EXPECT_EQ(manifest, published->manifest);
    EXPECT_EQ(manifest.version, "1.0.0");
    EXPECT_FALSE(manifest.bootstrap);
    std::vector<std::string> paths;
    for (const auto& e : manifest.files)
        paths.push_back(e.path);
    // Paths are in byte order: "Tandril.x86_64" comes before "Tandril_Data" because a dot (0x2e)
    // is lower than an underscore (0x5f), and "Managed" comes before "level0" because capitals are
    // lower than small letters.
    EXPECT_EQ(paths, (std::vector<std::string>{"Tandril.x86_64", "Tandril_Data/Managed/a.dll",
                                               "Tandril_Data/Managed/b.dll", "Tandril_Data/level0",
                                               "UnityPlayer.so"}));
    for (const auto& e : manifest.files) {
        std::string content = read_file(dir / "build" / e.path);
        EXPECT_EQ(e.size, content.size());
        EXPECT_EQ(e.sha256, metadata::sha256_hex(content));
#if defined(_WIN32)
        // Windows files carry no execute bit: every file reads, and is published, as executable.
        EXPECT_TRUE(e.executable) << e.path;
#else
        // Published from a file system with execute bits, one file alone is marked executable: the
        // client, which is the only file the build helper gave the bits.
        EXPECT_EQ(e.executable, e.path == "Tandril.x86_64") << e.path;
#endif
        EXPECT_FALSE(e.link);
        // An object is stored under the digest of its content and holds the plain bytes of the
        // file, so a client can check it by its name alone.
        EXPECT_EQ(read_file(dir / "server/objects" / e.sha256), content);
    }
    // a.dll and b.dll hold the same text, so five manifest entries lead to four objects.
    EXPECT_EQ(published->objects_written, 4u);
    // Counts the entries on disk as well, which would show a stray file in the folder that the
    // figure in the result does not mention.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "server/objects"), {}), 4);
    EXPECT_TRUE(leftover_temporaries(dir / "server").empty());
}

TEST(Publish, package_holds_every_file_at_its_root_with_its_unix_mode) {
    TempDir dir;
    write_build(dir / "build");
    auto published =
        publish::publish_build(platform::default_file_system(), request_for(dir, true));
    ASSERT_TRUE(published) << published.error().message;

    auto manifest = read_manifest(dir / "server");
    ASSERT_TRUE(manifest.bootstrap);
    // The package path in the manifest is relative to the root of the server tree, not to the
    // platform's folder.
    fs::path package = dir / "server" / manifest.bootstrap->path;
    std::string bytes = read_file(package);
    EXPECT_EQ(manifest.bootstrap->size, bytes.size());
    EXPECT_EQ(manifest.bootstrap->sha256, metadata::sha256_hex(bytes));

    auto members = read_zip(package);
    ASSERT_EQ(members.size(), manifest.files.size());  // file entries only, no folders
    for (const auto& e : manifest.files) {
        // This has to stop the test before the lookup below, because operator[] on a map adds an
        // empty member for a name it does not have.
        ASSERT_TRUE(members.contains(e.path)) << e.path;
        const ZipMember& m = members[e.path];
        EXPECT_EQ(m.content, read_file(dir / "build" / e.path));
        EXPECT_EQ(m.method, ZIP_CM_DEFLATE);
        EXPECT_EQ(m.system, ZIP_OPSYS_UNIX);
        // For an entry made on Unix the upper half of the external attributes is the file mode,
        // with the type and the permission bits together.
        std::uint32_t mode = m.attributes >> 16;
        // 0170000 masks the file type and 0100000 means a regular file. An entry with permission
        // bits but no type would fail here.
        EXPECT_EQ(mode & 0170000, 0100000u) << e.path;
        EXPECT_EQ((mode & 0111) != 0, e.executable) << e.path;
    }
    EXPECT_TRUE(leftover_temporaries(dir / "server").empty());
}

TEST(Publish, republishing_writes_only_new_content_and_the_same_build_one_sequence_up) {
    TempDir dir;
    write_build(dir / "build");
    auto& real = platform::default_file_system();
    ASSERT_TRUE(publish::publish_build(real, request_for(dir)));
    metadata::Manifest first = read_manifest(dir / "server");
    EXPECT_EQ(first.sequence, 1u);

    // Nothing in the build has changed, so no object is written, yet the manifest still takes the
    // next number.
    auto again = publish::publish_build(real, request_for(dir));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->objects_written, 0u);
    metadata::Manifest second = read_manifest(dir / "server");
    EXPECT_EQ(second.sequence, 2u);
    // With the sequence made equal, the comparison shows that no other field differs between the
    // two publishes.
    second.sequence = first.sequence;
    EXPECT_EQ(second, first);

    // An object cut short by an earlier failed copy is written again.
    std::string level0 = metadata::sha256_hex(std::string_view("level zero"));
    // Leaves 5 of the object's 10 bytes under its full name, so a check that the name exists is
    // not enough to find the damage.
    write_file(dir / "server/objects" / level0, "level");
    write_file(dir / "build/Tandril_Data/level1", "level one");
    again = publish::publish_build(real, request_for(dir));
    ASSERT_TRUE(again);
    // Written counts objects that were absent, here "level one"; the cut object counts as
    // replaced. Both have to be uploaded: 9 bytes and 10 bytes make the 19 below.
    EXPECT_EQ(again->objects_written, 1u);
    EXPECT_EQ(again->objects_replaced, 1u);
    EXPECT_EQ(again->upload_bytes, 19u);
    EXPECT_EQ(read_file(dir / "server/objects" / level0), "level zero");
}

TEST(Publish, files_from_the_threshold_up_get_a_chunk_index_object_checked_like_any_other) {
    TempDir dir;
    write_build(dir / "build");
    // 700000 bytes and a tail of 4 give the 700004 that the index has to state. The twin below has
    // the same content and therefore the same index.
    write_file(dir / "build/Tandril_Data/big.assets", std::string(700000, 'a') + "tail");
    write_file(dir / "build/Tandril_Data/twin.assets", std::string(700000, 'a') + "tail");
    auto& real = platform::default_file_system();
    auto request = request_for(dir);
    // The threshold is inclusive: a file of exactly 300000 bytes gets an index. Three files reach
    // it, and two of them are equal, which leaves 2 indexes.
    request.delta_threshold = 300000;
    auto published = publish::publish_build(real, request);
    ASSERT_TRUE(published) << published.error().message;
    // The player library is exactly at the threshold; the two equal files share one index.
    EXPECT_EQ(published->indexes, 2u);
    EXPECT_EQ(published->indexes_written, 2u);
    EXPECT_NE(publish::describe_result(*published, {}).find("2 new chunk indexes (of 2)"),
              std::string::npos);

    metadata::Manifest manifest = read_manifest(dir / "server");
    // Stays empty if the file is missing from the manifest or has no index, so the single ASSERT
    // after the loop covers both.
    std::optional<metadata::ChunkIndexRef> big;
    for (const auto& entry : manifest.files) {
        EXPECT_EQ(entry.chunks.has_value(), entry.size >= 300000) << entry.path;
        if (entry.path == "Tandril_Data/big.assets")
            big = entry.chunks;
    }
    ASSERT_TRUE(big);
    // The index lies among the objects under its own digest, so its size and digest are checked in
    // the same way as those of a file's content.
    const std::string index_bytes = read_file(dir / "server/objects" / big->sha256);
    EXPECT_EQ(index_bytes.size(), big->size);
    EXPECT_EQ(metadata::sha256_hex(index_bytes), big->sha256);
    auto index = updater::delta::parse_index(index_bytes);
    ASSERT_TRUE(index) << index.error().message;
    // Scans the file from the build anew, so the published chunks are compared with a result that
    // did not pass through the server.
    auto scanned = updater::delta::scan_file(real, dir / "build/Tandril_Data/big.assets");
    ASSERT_TRUE(scanned);
    EXPECT_EQ(index->file_size, 700004u);
    EXPECT_EQ(index->chunks, scanned->chunks);

    // Kept when whole, written again when damaged, and never without a threshold.
    write_file(dir / "server/objects" / big->sha256, index_bytes.substr(1));
    // The damaged index has lost its first byte. It alone is written again, since the one for the
    // player library is still whole.
    auto again = publish::publish_build(real, request);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->indexes_written, 1u);
    EXPECT_EQ(read_file(dir / "server/objects" / big->sha256), index_bytes);
    again = publish::publish_build(real, request);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->indexes_written, 0u);
    EXPECT_EQ(again->upload_bytes, 0u);
    // A threshold of 0 turns the indexes off. It does not mean that every file reaches the
    // threshold, and the new manifest no longer refers to the indexes still lying among the
    // objects.
    request.delta_threshold = 0;
    ASSERT_TRUE(publish::publish_build(real, request));
    for (const auto& entry : read_manifest(dir / "server").files)
        EXPECT_FALSE(entry.chunks) << entry.path;
}

TEST(Publish, refused_builds_leave_the_server_untouched) {
    // Each case gets a fresh build, damages it through the change function or through the version
    // and platform fields, and is then refused with a message that contains the given text.
    struct Case {
        const char* name;
        std::function<void(const fs::path& build)> change;
        std::string version;
        std::string platform;
        std::string message;  // what the error must contain
    };
    // The case that needs a link comes last: where none can be made, the test ends skipped.
    const std::vector<Case> cases = {
        {"launcher's own name",
         [](const fs::path& b) { write_file(b / "Tandril_Data/.brenmoor-installed.json", "{}"); },
         "1", "linux-x86_64",
         "Ruta de actualización inválida: Tandril_Data/.brenmoor-installed.json"},
#if !defined(_WIN32)
        // Windows opens its device for that name, and keeps one file for names equal but for
        // case: a build there cannot hold either.
        {"device name", [](const fs::path& b) { write_file(b / "aux.txt", "x"); }, "1",
         "linux-x86_64", "Ruta de actualización inválida: aux.txt"},
        {"names equal but for case",
         [](const fs::path& b) { write_file(b / "unityplayer.so", "x"); }, "1", "linux-x86_64",
         "Hash inválido o ruta duplicada en el manifiesto"},
#endif
        {"no executable", [](const fs::path& b) { fs::remove(b / "Tandril.x86_64"); }, "1",
         "linux-x86_64",
         "the build is not a complete client for linux-x86_64: it lacks Tandril.x86_64"},
        {"linux build published as windows", [](const fs::path&) {}, "1", "windows-x86_64",
         "for windows-x86_64: it lacks Tandril.exe, UnityPlayer.dll"},
        {"blank version", [](const fs::path&) {}, " \t", "linux-x86_64",
         "Manifiesto incompatible o vacío"},
        {"empty build",
         [](const fs::path& b) {
             // The folder is made again so that it exists and is empty. Without that this would be
             // the case of a missing build folder, which is refused with another message.
             fs::remove_all(b);
             fs::create_directory(b);
         },
         "1", "linux-x86_64", "it lacks Tandril.x86_64, Tandril_Data/, UnityPlayer.so"},
        {"version not UTF-8", [](const fs::path&) {}, "1.\xff", "linux-x86_64",
         "the version text is not valid UTF-8"},
        {"key leaving the tree", [](const fs::path&) {}, "1", "../x",
         "unknown platform key: ../x (known: linux-x86_64, windows-x86_64)"},
        {"missing build folder", [](const fs::path& b) { fs::remove_all(b); }, "1", "linux-x86_64",
         "build"},
        {"symbolic link",
         [](const fs::path& b) {
             // The target is relative to the link, so it points to the level0 file beside it. The
             // link is therefore whole, and it is refused for being a link and not for being
             // broken.
             SYMLINK_OR_SKIP("level0", b / "Tandril_Data/alias", testing::LinkTo::file);
         },
         "1", "linux-x86_64", "Tandril_Data/alias: symbolic links cannot be published"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_build(dir / "build");
        c.change(dir / "build");
        // A skip inside the case's lambda returns from the lambda alone, so the test has to ask
        // for it and end here. Otherwise it would go on with a build that has no link.
        if (IsSkipped())
            return;
        auto request = request_for(dir);
        request.version = c.version;
        request.platform = c.platform;
        auto published = publish::publish_build(platform::default_file_system(), request);
        ASSERT_FALSE(published);
        EXPECT_NE(published.error().message.find(c.message), std::string::npos)
            << published.error().message;
        // The server folder itself must be absent, so a build has to be refused before the first
        // folder is created.
        EXPECT_FALSE(fs::exists(dir / "server"));
    }
}

TEST(Publish, mirrors_are_listed_in_their_order_once_each_is_a_usable_base_url) {
    TempDir dir;
    write_build(dir / "build");
    auto request = request_for(dir);
    // The names are given in reverse alphabetical order, one with a final slash and one without,
    // so a publish that sorted or rewrote them would fail the comparison below.
    request.mirrors = {"https://cdn-b.example/tandril", "http://cdn-a.example/"};
    auto published = publish::publish_build(platform::default_file_system(), request);
    ASSERT_TRUE(published) << published.error().message;
    EXPECT_EQ(read_manifest(dir / "server").mirrors, request.mirrors);

    TempDir other;
    write_build(other / "build");
    request = request_for(other);
    // The first mirror is usable and the second has a query. One bad mirror refuses the whole
    // publish instead of being dropped from the list.
    request.mirrors = {"https://cdn.example/", "https://cdn.example/?v=1"};
    auto refused = publish::publish_build(platform::default_file_system(), request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "https://cdn.example/?v=1: URL de actualizaciones inválida");
    EXPECT_FALSE(fs::exists(other / "server"));
}

// Long paths make a manifest past what a client reads out of a few thousand empty files.
TEST(Publish, a_manifest_larger_than_a_client_reads_is_refused_before_anything_is_written) {
    TempDir dir;
    write_build(dir / "build");
    // Fifteen folder names of 250 characters, each of a single letter from a to o, keep every name
    // below the usual limit of 255 and still make a path of about 3780 characters.
    fs::path deep = dir / "build/Tandril_Data";
    for (int level = 0; level < 15; ++level)
        deep /= std::string(250, static_cast<char>('a' + level));
    fs::create_directories(deep);
    // 8700 paths of that length take about 32.9 million bytes, and their digests, at 64 characters
    // each, another 0.56 million. The rest of each entry carries the manifest past the limit of
    // 33554432. With clearly fewer files it would fit and the test would fail.
    for (int i = 0; i < 8700; ++i)
        std::ofstream(deep / ("f" + std::to_string(i)));
    // Run with and without a package, since the package must not be written either before the size
    // of the manifest is known to be too large.
    for (bool package : {false, true}) {
        SCOPED_TRACE(package);
        auto request = request_for(dir);
        request.package = package;
        auto published = publish::publish_build(platform::default_file_system(), request);
        ASSERT_FALSE(published);
        EXPECT_TRUE(published.error().message.starts_with(
            "the manifest would take more bytes than a client reads (33554432): "))
            << published.error().message;
        EXPECT_FALSE(fs::exists(dir / "server"));
    }
}

TEST(Publish, a_package_refuses_names_its_installer_would_not_take_as_manifest_files) {
    // The installer passes over the launcher's own files and strips one "BrenmoorGarden/"
    // folder, so a manifest file under such a name could never come out of the package.
    for (const char* name : {"LEEME.txt", "tandril-launcher.exe", "Brenmoor Garden.app/Info",
                             "BrenmoorGarden/level9"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        write_build(dir / "build");
        write_file(dir / "build" / name, "x");
        auto published =
            publish::publish_build(platform::default_file_system(), request_for(dir, true));
        ASSERT_FALSE(published);
        EXPECT_NE(published.error().message.find(name), std::string::npos)
            << published.error().message;
        // The refusal leaves no server folder, so the publish without a package that follows
        // starts from nothing with the same build.
        EXPECT_FALSE(fs::exists(dir / "server"));

        // Single objects carry any name.
        EXPECT_TRUE(publish::publish_build(platform::default_file_system(), request_for(dir)));
    }
}

TEST(Publish, a_failed_write_publishes_no_manifest_and_leaves_no_partial_object) {
    TempDir dir;
    write_build(dir / "build");
    testing::FaultyFileSystem faulty(platform::default_file_system());
    // The second rename fails while several threads store objects, so which object it hits may
    // vary. The checks below hold for any of them: no manifest folder and no temporary file,
    // though an object renamed before the failure may stay.
    faulty.fail_nth(testing::FsOp::rename, 2);
    auto published = publish::publish_build(faulty, request_for(dir));
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().message, "injected failure");
    EXPECT_FALSE(fs::exists(dir / "server/v1"));
    EXPECT_TRUE(leftover_temporaries(dir / "server").empty());
}

TEST(Publish, an_object_is_refused_when_its_source_no_longer_matches_the_digest) {
    TempDir dir;
    write_file(dir / "source", "changed content");
    fs::create_directories(dir / "objects");
    // The digest belongs to another text than the file holds, as if the file had changed between
    // hashing and copying. The sizes differ as well: 16 bytes are announced and the source has 15.
    std::string digest = metadata::sha256_hex(std::string_view("original content"));
    std::vector<char> buffer(platform::kChunkSize);
    auto stored = publish::store_object(platform::default_file_system(), dir / "objects",
                                        dir / "source", {16, digest}, buffer);
    ASSERT_FALSE(stored);
    EXPECT_NE(stored.error().message.find("changed while it was being published"),
              std::string::npos);
    // Neither the object nor a temporary file stays behind, so a later publish can't find wrong
    // content under this digest.
    EXPECT_TRUE(fs::is_empty(dir / "objects"));
}

// Every path below the folder with its kind, permission bits and content, to tell that a run
// wrote nothing.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    // A missing folder gives an empty map, so a comparison also works for a server that did not
    // exist before the run and must not exist after it.
    if (!fs::exists(folder))
        return tree;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        // Looks at the entry itself and does not follow a link, so replacing a file with a link to
        // equal content would show as a change.
        auto status = fs::symlink_status(e.path());
        std::string& seen = tree[fs::relative(e.path(), folder).string()];
        seen = std::to_string(static_cast<int>(status.type())) + " " +
               std::to_string(static_cast<int>(status.permissions())) + " ";
        if (status.type() == fs::file_type::regular)
            seen += read_file(e.path());
    }
    return tree;
}

// Relative to the temporary folder of a test and not to the server folder, like the paths that
// object_of returns.
constexpr std::string_view kServed = "server/v1/linux-x86_64/manifest.json";

// The manifest's bytes with another sequence: a roll-back serves the kept bytes but for that.
std::string with_sequence(std::string_view bytes, std::uint64_t sequence) {
    // Parses the manifest and writes it out again instead of editing the text. The comparisons
    // made with the result therefore also need the serialiser to reproduce the published bytes
    // exactly.
    auto manifest = metadata::parse_manifest(bytes);
    EXPECT_TRUE(manifest) << manifest.error().message;
    manifest->sequence = sequence;
    return metadata::serialize_manifest(*manifest);
}

std::string object_of(std::string_view content) {
    return "server/objects/" + metadata::sha256_hex(content);
}

TEST(Publish, refuses_broken_builds_and_mends_what_it_can) {
    // The prepare function brings the folder into the state under test. After it, one publish or
    // roll-back runs, and either the refusal text or the check function judges the outcome.
    struct Case {
        const char* name;
        // Changes the build (and the server) before the publish or roll-back under test.
        std::function<void(const TempDir& dir, publish::PublishRequest& request)> prepare;
        bool roll_back = false;
        std::string refusal;  // empty when the run succeeds
        // Left empty in the cases that expect a refusal. Calling an empty std::function throws, so
        // the loop calls it only after a run that had to succeed.
        std::function<void(const TempDir& dir, const publish::PublishResult& result)> check;
    };
    auto& real = platform::default_file_system();
    // The ASSERT inside leaves just this lambda when it fails; the case that called it goes on.
    auto publish_first = [&](const TempDir& dir, bool package = false) {
        ASSERT_TRUE(publish::publish_build(real, request_for(dir, package)));
    };
    const std::vector<Case> cases = {
        {"a damaged object of the same size is written again, and packed undamaged",
         [&](const TempDir& dir, publish::PublishRequest& request) {
             publish_first(dir);
             // The damaged text has the same 10 bytes in length, so comparing sizes is not enough
             // and the content has to be hashed. Asking for a package as well shows that the
             // damaged bytes don't get into it.
             write_file(dir / object_of("level zero"), "level Zero");
             request.package = true;
         },
         false, "",
         [](const TempDir& dir, const publish::PublishResult& result) {
             // The object existed under its name, so it counts as replaced and not as written.
             EXPECT_EQ(result.objects_replaced, 1u);
             EXPECT_EQ(result.objects_written, 0u);
             EXPECT_EQ(read_file(dir / object_of("level zero")), "level zero");
             auto members = read_zip(dir / "server" / result.manifest.bootstrap->path);
             EXPECT_EQ(members["Tandril_Data/level0"].content, "level zero");
         }},
// Windows files carry no execute bit to lose.
#if !defined(_WIN32)
        {"an executable without its execute bit is published as executable",
         [](const TempDir& dir, publish::PublishRequest& request) {
             fs::permissions(dir / "build/Tandril.x86_64", kExecutable, fs::perm_options::remove);
             request.package = true;
         },
         false, "",
         [](const TempDir& dir, const publish::PublishResult& result) {
             EXPECT_EQ(result.executable_mended, "Tandril.x86_64");
             auto manifest = read_manifest(dir / "server");
             // The client executable is the first entry because the manifest is sorted by path.
             EXPECT_TRUE(manifest.files.front().executable);
             auto members = read_zip(dir / "server" / manifest.bootstrap->path);
             // All three execute bits are expected in the package, although the file in the build
             // had none of them.
             EXPECT_EQ((members["Tandril.x86_64"].attributes >> 16) & 0111, 0111u);
         }},
#endif
        {"a build without its player library",
         [](const TempDir& dir, publish::PublishRequest&) {
             fs::remove(dir / "build/UnityPlayer.so");
         },
         false,
         "the build is not a complete client for linux-x86_64: it lacks UnityPlayer.so",
         {}},
        {"a build whose data folder holds no file",
         [](const TempDir& dir, publish::PublishRequest&) {
             // Only an empty folder is left inside the data folder. The build must still count as
             // incomplete, because a folder without files would not appear in the manifest.
             fs::remove_all(dir / "build/Tandril_Data");
             fs::create_directories(dir / "build/Tandril_Data/empty");
         },
         false,
         "it lacks Tandril_Data/",
         {}},
        {"a platform key no launcher is built for",
         [](const TempDir&, publish::PublishRequest& request) {
             request.platform = "linux-x86-64";
         },
         false,
         "unknown platform key: linux-x86-64 (known: linux-x86_64, windows-x86_64)",
         {}},
        {"a dry run writes nothing and says what would change",
         [&](const TempDir& dir, publish::PublishRequest& request) {
             publish_first(dir);
             // Damages an object that the changed build no longer needs, since level0 gets another
             // text in the next line. It must therefore not show up in the counts.
             write_file(dir / object_of("level zero"), "level Zero");
             write_file(dir / "build/Tandril_Data/level0", "level zero, again");
             write_file(dir / "build/Tandril_Data/level1", "level one");
             fs::remove(dir / "build/Tandril_Data/Managed/a.dll");
             request.version = "1.1";
             request.package = true;
             request.dry_run = true;
         },
         false, "",
         [](const TempDir&, const publish::PublishResult& result) {
             EXPECT_EQ(result.previous_version, "1.0.0");
             EXPECT_EQ(result.changes.added, (std::vector<std::string>{"Tandril_Data/level1"}));
             EXPECT_EQ(result.changes.replaced, (std::vector<std::string>{"Tandril_Data/level0"}));
             EXPECT_EQ(result.changes.removed,
                       (std::vector<std::string>{"Tandril_Data/Managed/a.dll"}));
             // The two new contents are "level zero, again" with 17 bytes and "level one" with 9,
             // together the 26 bytes below. Removing a.dll and asking for a package add nothing to
             // either figure.
             EXPECT_EQ(result.objects_written, 2u);
             EXPECT_EQ(result.upload_bytes, 26u);
             // Nothing was replaced, so there is no path of a kept manifest to report.
             EXPECT_FALSE(result.kept_as);
         }},
        {"a roll-back serves the replaced manifest again, byte for byte but a new sequence",
         [&](const TempDir& dir, publish::PublishRequest&) {
             publish_first(dir, true);
             // The copy lies beside the server folder and the build, so it becomes part of neither
             // the snapshot nor the next publish.
             write_file(dir / "rolled-back", read_file(dir / kServed));
             write_file(dir / "build/Tandril_Data/level0", "level two");
             auto second = request_for(dir);
             second.version = "2.0";
             ASSERT_TRUE(publish::publish_build(platform::default_file_system(), second));
         },
         true, "",
         [](const TempDir& dir, const publish::PublishResult& result) {
             // The two publishes took sequences 1 and 2, so the old manifest comes back as number
             // 3 and does not return to its own number 1. The rest of its bytes, the reference to
             // its package included, stays as it was.
             EXPECT_EQ(read_file(dir / kServed), with_sequence(read_file(dir / "rolled-back"), 3));
             EXPECT_EQ(result.previous_version, "2.0");
             EXPECT_EQ(result.changes.replaced, (std::vector<std::string>{"Tandril_Data/level0"}));
             ASSERT_TRUE(result.kept_as);
             EXPECT_EQ(read_manifest(dir / "server").version, "1.0.0");
             // The roll-back itself replaces a manifest too, so version 2.0 goes into the history
             // and could be brought back in the same way.
             auto kept = metadata::parse_manifest(read_file(*result.kept_as));
             ASSERT_TRUE(kept);
             EXPECT_EQ(kept->version, "2.0");
         }},
        {"a roll-back to a build whose object was damaged since",
         [&](const TempDir& dir, publish::PublishRequest&) {
             publish_first(dir);
             // The order matters: the build changes after the damage is done, so the second
             // publish does not need this object and does not mend it. The roll-back then meets
             // the damage.
             write_file(dir / object_of("level zero"), "level Zero");
             write_file(dir / "build/Tandril_Data/level0", "level two");
             auto second = request_for(dir);
             second.version = "2.0";
             ASSERT_TRUE(publish::publish_build(platform::default_file_system(), second));
         },
         true,
         "is missing or damaged on the server (Tandril_Data/level0)",
         {}},
        {"a roll-back to a build whose object is gone from the server",
         [&](const TempDir& dir, publish::PublishRequest&) {
             publish_first(dir);
             fs::remove(dir / object_of("level zero"));
             write_file(dir / "build/Tandril_Data/level0", "level two");
             auto second = request_for(dir);
             second.version = "2.0";
             ASSERT_TRUE(publish::publish_build(platform::default_file_system(), second));
         },
         true,
         "is missing or damaged on the server (Tandril_Data/level0)",
         {}},
        {"a roll-back to a build whose package is gone from the server",
         [&](const TempDir& dir, publish::PublishRequest&) {
             publish_first(dir, true);
             // The objects stay whole and the second publish makes no package, so the missing
             // package is the one reason left to refuse the roll-back.
             fs::remove_all(dir / "server/packages");
             auto second = request_for(dir);
             second.version = "2.0";
             ASSERT_TRUE(publish::publish_build(platform::default_file_system(), second));
         },
         true,
         "is missing or damaged on the server (the package)",
         {}},
        {"a roll-back to a build whose package was damaged since",
         [&](const TempDir& dir, publish::PublishRequest&) {
             publish_first(dir, true);
             // The name of the package is not known here, so whatever lies in the folder is
             // overwritten. The name stays and the content no longer fits it.
             for (const auto& e : fs::directory_iterator(dir / "server/packages"))
                 write_file(e.path(), "PK not a package any more");
             auto second = request_for(dir);
             second.version = "2.0";
             ASSERT_TRUE(publish::publish_build(platform::default_file_system(), second));
         },
         true,
         "is missing or damaged on the server (the package)",
         {}},
        {"a roll-back to a version that is not kept",
         [&](const TempDir& dir, publish::PublishRequest& request) {
             publish_first(dir);
             auto second = request_for(dir);
             second.version = "2.0";
             ASSERT_TRUE(publish::publish_build(platform::default_file_system(), second));
             // The third publish serves 1.0.0 again, which puts the manifests of 1.0.0 and 2.0
             // into the history. The message lists these two with the newest first.
             ASSERT_TRUE(publish::publish_build(platform::default_file_system(), request_for(dir)));
             request.version = "0.9";
         },
         true,
         "no kept manifest has the version 0.9; kept versions: 2.0, 1.0.0",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_build(dir / "build");
        auto request = request_for(dir);
        c.prepare(dir, request);
        // Taken after the preparation, so the snapshot holds the state right before the run under
        // test, with any damage already in it.
        auto before = snapshot(dir / "server");
        // A roll-back uses just the version from the request that the case prepared; its other
        // fields count for a publish only.
        auto result = c.roll_back ? publish::roll_back(real, rollback_for(dir, request.version))
                                  : publish::publish_build(real, request);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().message.find(c.refusal), std::string::npos)
                << result.error().message;
        } else {
            ASSERT_TRUE(result) << result.error().message;
            c.check(dir, *result);
        }
        // A refused run and a dry run are held to the same rule: same paths, permissions and
        // contents as before.
        if (!c.refusal.empty() || request.dry_run) {
            EXPECT_EQ(snapshot(dir / "server"), before);
        }
        EXPECT_TRUE(!fs::exists(dir / "server") || leftover_temporaries(dir / "server").empty());
    }
}

TEST(Publish, history_keeps_every_replaced_manifest_under_names_no_version_text_reaches) {
    TempDir dir;
    write_build(dir / "build");
    auto& real = platform::default_file_system();
    std::vector<std::string> served;
    // Two builds share a version text; another's text would climb out of the folder.
    for (std::string version : {"1.0", "1.0", "../../../x\n"}) {
        // The number makes the content differ each time, so the two builds that share version 1.0
        // still have different manifests.
        write_file(dir / "build/Tandril_Data/level0", "level " + std::to_string(served.size()));
        auto request = request_for(dir);
        request.version = version;
        ASSERT_TRUE(publish::publish_build(real, request));
        served.push_back(read_file(dir / kServed));
    }
    // A manifest is kept when the next one replaces it, so this fourth publish is needed to bring
    // the third into the history.
    ASSERT_TRUE(publish::publish_build(real, request_for(dir)));

    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(dir / "server/v1/linux-x86_64/history"))
        kept.push_back(e.path().filename().string());
    // The iterator gives no fixed order. Sorting the names sorts by sequence, because the number
    // comes first and is padded with zeros to six digits.
    std::ranges::sort(kept);
    ASSERT_EQ(kept.size(), 3u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // The name is made from the sequence and the digest of the kept bytes, such as "000001-"
        // and 64 hex digits. The version text has no part in it, so a version with path steps
        // can't lead out of the folder.
        EXPECT_EQ(kept[i], "00000" + std::to_string(i + 1) + "-" + metadata::sha256_hex(served[i]) +
                               ".json");
        EXPECT_EQ(read_file(dir / "server/v1/linux-x86_64/history" / kept[i]), served[i]);
    }
    std::vector<std::string> elsewhere;
    for (const auto& [path, seen] : snapshot(dir / "server/v1"))
        elsewhere.push_back(path);
    EXPECT_EQ(elsewhere.size(), 6u) << "the platform's folder, its manifest, the history folder "
                                       "and the three kept manifests, nothing else";

    // Of the two kept "1.0" builds, the newer one comes back.
    auto rolled = publish::roll_back(real, rollback_for(dir, "1.0"));
    ASSERT_TRUE(rolled) << rolled.error().message;
    // The expected bytes are those of the second build, first served with sequence 2. Four
    // publishes came before the roll-back, so it is served as number 5.
    EXPECT_EQ(read_file(dir / kServed), with_sequence(served[1], 5));
}

TEST(Publish, a_signed_roll_back_is_signed_afresh_and_the_history_keeps_each_signature) {
    TempDir dir;
    write_build(dir / "build");
    auto key = publish::generate_secret_key();
    ASSERT_TRUE(key);
    auto& real = platform::default_file_system();
    const fs::path folder = dir / "server/v1/linux-x86_64";
    std::vector<std::pair<std::string, std::string>> served;  // manifest and signature
    for (std::string version : {"1.0", "2.0"}) {
        write_file(dir / "build/Tandril_Data/level0", "level " + version);
        auto request = request_for(dir);
        request.version = version;
        request.freshness.signing_key = *key;
        ASSERT_TRUE(publish::publish_build(real, request));
        served.emplace_back(read_file(folder / "manifest.json"),
                            read_file(folder / "manifest.json.sig"));
    }
    auto request = rollback_for(dir, "1.0");
    request.freshness.signing_key = *key;
    // The kept manifest had no expiry. Giving one here makes the roll-back change a second field,
    // so the old signature can't fit the bytes now served.
    request.freshness.expires_in_days = 1;
    auto rolled = publish::roll_back(real, request);
    ASSERT_TRUE(rolled) << rolled.error().message;

    std::string now_served = read_file(folder / "manifest.json");
    auto manifest = read_manifest(dir / "server");
    EXPECT_EQ(manifest.sequence, 3u);
    EXPECT_TRUE(manifest.expires);
    // Undoes the two changes that a roll-back may make. What remains has to equal the first
    // manifest byte for byte.
    manifest.sequence = 1;
    manifest.expires.reset();
    EXPECT_EQ(metadata::serialize_manifest(manifest), served[0].first);
    auto signature = trust::parse_signature_file(read_file(folder / "manifest.json.sig"));
    ASSERT_TRUE(signature);
    const trust::PublicKey public_key = key->public_key();
    // Checks the new signature against the exact bytes on the server; the braces make a list of
    // one trusted key.
    EXPECT_TRUE(trust::verify_signature(now_served, *signature, {&public_key, 1}));

    for (std::size_t i = 0; i < served.size(); ++i) {
        // After the roll-back both earlier manifests are in the history, numbered 1 and 2. Each
        // must have its own signature beside it, since a signature fits the bytes of one manifest
        // only.
        fs::path kept = folder / "history" / publish::history_name(i + 1, served[i].first);
        EXPECT_EQ(read_file(kept), served[i].first);
        EXPECT_EQ(read_file(kept.string() + ".sig"), served[i].second);
    }
}

// Whatever call fails, clients see the build served before or the new one with every object it
// names in place, and the manifest served before stays kept.
TEST(Publish, a_failure_at_any_call_leaves_a_whole_build_served_and_the_history_whole) {
    using testing::FsOp;
    for (FsOp op :
         {FsOp::attributes, FsOp::create_directories, FsOp::open, FsOp::read, FsOp::write,
          FsOp::flush, FsOp::close, FsOp::rename, FsOp::sync_directory, FsOp::sync_file_system}) {
        // Has no upper bound: for each kind of call, n grows until the publish succeeds, as it
        // does once n is larger than the number of such calls. The loop thus adapts when the
        // publish makes more or fewer of them.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call " << n);
            TempDir dir;
            write_build(dir / "build");
            auto first = request_for(dir);
            // With one thread the calls come in the same order each time, so raising n moves the
            // failure step by step through the whole publish.
            first.threads = 1;
            ASSERT_TRUE(publish::publish_build(platform::default_file_system(), first));
            std::string before = read_file(dir / kServed);
            write_file(dir / "build/Tandril_Data/level0", "level two");

            testing::FaultyFileSystem faulty(platform::default_file_system());
            faulty.fail_nth(op, n);
            auto second = request_for(dir);
            second.version = "2.0";
            second.threads = 1;
            auto published = publish::publish_build(faulty, second);

            EXPECT_TRUE(leftover_temporaries(dir / "server").empty());
            auto served = read_manifest(dir / "server");
            // Whichever manifest is served, its objects are hashed from disk. This would catch a
            // new manifest put in place before the objects it names.
            for (const auto& e : served.files)
                EXPECT_EQ(metadata::sha256_hex(read_file(dir / "server/objects" / e.sha256)),
                          e.sha256);
            std::vector<std::string> kept;
            fs::path history = dir / "server/v1/linux-x86_64/history";
            // The history folder may not exist yet, when the failure came before the old manifest
            // was kept.
            if (fs::exists(history)) {
                for (const auto& e : fs::directory_iterator(history))
                    kept.push_back(read_file(e.path()));
            }
            EXPECT_LE(kept.size(), 1u);
            // If the new build is served, the old manifest must already be in the history, so
            // keeping it has to come before the rename. If the old one is served, its bytes must
            // be untouched, and a kept copy may or may not exist.
            if (served.version == "2.0")
                EXPECT_EQ(kept, std::vector<std::string>{before});
            else
                EXPECT_EQ(read_file(dir / kServed), before);
            if (published)
                break;
            // A failure after the rename (making it durable) still says so.
            EXPECT_TRUE(served.version == "1.0.0" || op == FsOp::sync_directory)
                << published.error().message;
        }
    }
}

TEST(ParallelJobs, runs_every_job_once_and_reports_the_lowest_failing_index) {
    // Several threads count at once, hence the atomics. One counter per job shows a job that ran
    // twice as well as one that did not run.
    std::vector<std::atomic<int>> runs(500);
    auto all = publish::run_parallel(runs.size(), 8, [&](std::size_t i, std::span<char> buffer) {
        EXPECT_EQ(buffer.size(), platform::kChunkSize);
        runs[i].fetch_add(1);
        return Status{};
    });
    ASSERT_TRUE(all);
    for (const auto& r : runs)
        EXPECT_EQ(r.load(), 1);

    // Jobs 40 and 41 may run at the same time and 41 may fail first. The reported error must still
    // be that of job 40, so the message does not depend on how the threads are scheduled.
    auto failed = publish::run_parallel(500, 8, [&](std::size_t i, std::span<char>) -> Status {
        if (i == 40 || i == 41 || i == 300)
            return fail("job " + std::to_string(i));
        return {};
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "job 40");
}

TEST(Publish, a_signed_publish_writes_both_files_first_and_renames_the_signature_right_after) {
    TempDir dir;
    write_build(dir / "build");
    auto key = publish::generate_secret_key();
    ASSERT_TRUE(key);
    auto request = request_for(dir);
    request.freshness.signing_key = *key;
    // A fixed clock makes the time in the signature comment and the expiry predictable.
    request.freshness.now = 1000;
    request.freshness.expires_in_days = 2;
    testing::RecordingFileSystem recording(platform::default_file_system(), dir / "server");
    auto published = publish::publish_build(recording, request);
    ASSERT_TRUE(published) << published.error().message;

    const fs::path folder = dir / "server/v1/linux-x86_64";
    auto signature = trust::parse_signature_file(read_file(folder / "manifest.json.sig"));
    ASSERT_TRUE(signature) << signature.error().message;
    const trust::PublicKey public_key = key->public_key();
    EXPECT_TRUE(
        trust::verify_signature(read_file(folder / "manifest.json"), *signature, {&public_key, 1}));
    EXPECT_EQ(signature->trusted_comment, "timestamp:1000\tfile:manifest.json\thashed");
    metadata::Manifest manifest = read_manifest(dir / "server");
    EXPECT_EQ(manifest.sequence, 1u);
    // Two days after the given time: 1000 + 172800 = 173800 seconds.
    EXPECT_EQ(manifest.expires, 1000u + 2 * 86400);

    // From the first rename in the platform's folder on: the two renames, back to back, and
    // the folder's sync; both files were flushed before.
    std::vector<std::string> calls = recording.calls();
    // The leading space in the suffix makes it match the target of the rename as a full path, and
    // the ending keeps the signature's rename from matching.
    auto first = std::ranges::find_if(calls, [](const std::string& call) {
        return call.starts_with("rename ") && call.ends_with(" v1/linux-x86_64/manifest.json");
    });
    ASSERT_NE(first, calls.end());
    std::vector<std::string> last(first, calls.end());
    // Exactly three calls are left from here on. Any work between the two renames would lengthen
    // the time in which clients see the new manifest beside the old signature.
    ASSERT_EQ(last.size(), 3u);
    EXPECT_TRUE(last[1].starts_with("rename v1/linux-x86_64/manifest.json.sig.tmp-")) << last[1];
    EXPECT_TRUE(last[1].ends_with(" v1/linux-x86_64/manifest.json.sig")) << last[1];
    EXPECT_EQ(last[2], "sync_directory v1/linux-x86_64");
    std::size_t flushes = 0;
    // The prefix fits the temporary names of the manifest and of its signature, so two flushes
    // mean that both contents were written out before either got its final name.
    for (auto it = calls.begin(); it != first; ++it)
        flushes += it->starts_with("flush v1/linux-x86_64/manifest.json") ? 1 : 0;
    EXPECT_EQ(flushes, 2u);
    EXPECT_TRUE(leftover_temporaries(dir / "server").empty());
}

TEST(Publish, an_unsigned_publish_over_a_signed_tree_is_refused_unless_asked_for) {
    auto key = publish::generate_secret_key();
    ASSERT_TRUE(key);
    auto& real = platform::default_file_system();
    for (bool roll_back : {false, true}) {
        SCOPED_TRACE(roll_back);
        TempDir dir;
        write_build(dir / "build");
        auto signed_request = request_for(dir);
        signed_request.freshness.signing_key = *key;
        ASSERT_TRUE(publish::publish_build(real, signed_request));
        // The second signed publish puts 1.0.0 into the history, so the roll-back has a version to
        // return to and can be refused for the missing signature alone.
        signed_request.version = "2.0";
        ASSERT_TRUE(publish::publish_build(real, signed_request));
        const fs::path signature = dir / "server/v1/linux-x86_64/manifest.json.sig";

        // Runs a publish or a roll-back without a signing key. Only the permission to go unsigned
        // differs between the two calls below.
        auto attempt = [&](bool allow_unsigned) {
            publish::Freshness freshness;
            freshness.allow_unsigned = allow_unsigned;
            if (roll_back) {
                auto request = rollback_for(dir, "1.0.0");
                request.freshness = freshness;
                return publish::roll_back(real, request);
            }
            auto request = request_for(dir);
            request.version = "3.0";
            request.freshness = freshness;
            return publish::publish_build(real, request);
        };
        auto before = snapshot(dir / "server");
        auto refused = attempt(false);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message.find("give --unsigned"), std::string::npos)
            << refused.error().message;
        EXPECT_EQ(snapshot(dir / "server"), before);

        auto served = attempt(true);
        ASSERT_TRUE(served) << served.error().message;
        // The old signature has to go, because it does not fit the new manifest and a client
        // checking the pair would refuse it.
        EXPECT_FALSE(fs::exists(signature));
        EXPECT_EQ(read_manifest(dir / "server").version, roll_back ? "1.0.0" : "3.0");
        // The signature that was served is not lost: it lies in the history beside the manifest it
        // belongs to.
        EXPECT_TRUE(fs::exists(served->kept_as->string() + ".sig"));
    }
}

TEST(Publish, a_roll_back_keeps_the_served_expiry_period_unless_told_otherwise) {
    auto key = publish::generate_secret_key();
    ASSERT_TRUE(key);
    auto& real = platform::default_file_system();
    constexpr std::uint64_t kDay = 86400;
    // The expiry is given as a distance from the time of the roll-back, and an empty one means
    // that the manifest must have none.
    struct Case {
        const char* name;
        bool signed_served;
        std::optional<std::uint64_t> expires_in_days;
        bool no_expiry;
        std::optional<std::uint64_t> expires;  // of the rolled-back manifest, from now
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"the served period", true, std::nullopt, false, 7 * kDay, ""},
        {"a period given", true, 2, false, 2 * kDay, ""},
        {"no expiry asked for", true, std::nullopt, true, std::nullopt, ""},
        {"a served expiry without a signature to date it", false, std::nullopt, false, std::nullopt,
         "give --expires-in DAYS or --no-expiry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_build(dir / "build");
        for (std::string version : {"1.0", "2.0"}) {
            write_file(dir / "build/Tandril_Data/level0", "level " + version);
            auto request = request_for(dir);
            request.version = version;
            if (c.signed_served)
                request.freshness.signing_key = *key;
            request.freshness.now = 5000;
            request.freshness.expires_in_days = 7;
            ASSERT_TRUE(publish::publish_build(real, request));
        }
        auto request = rollback_for(dir, "1.0");
        if (c.signed_served)
            request.freshness.signing_key = *key;
        // The roll-back happens 4000 seconds after the publishes. The served manifest expires at
        // 5000 + 604800 = 609800, and its signature dates it to 5000, which gives a period of 7
        // days. Counted from 9000 the new expiry is 613800, so a copied date would fail. Without a
        // signature the period can't be worked out.
        request.freshness.now = 9000;
        request.freshness.expires_in_days = c.expires_in_days;
        request.freshness.no_expiry = c.no_expiry;
        auto rolled = publish::roll_back(real, request);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(rolled);
            EXPECT_NE(rolled.error().message.find(c.refusal), std::string::npos)
                << rolled.error().message;
            continue;
        }
        ASSERT_TRUE(rolled) << rolled.error().message;
        auto expires = read_manifest(dir / "server").expires;
        if (c.expires)
            EXPECT_EQ(expires, 9000 + *c.expires);
        else
            EXPECT_FALSE(expires);
    }
}

TEST(Publish, the_sequence_counts_on_from_the_published_manifest_unless_given) {
    TempDir dir;
    write_build(dir / "build");
    auto& real = platform::default_file_system();
    auto request = request_for(dir);
    // A given number is taken as it is, even for a first publish, and the next one without a
    // number counts on from it.
    request.freshness.sequence = 41;
    ASSERT_TRUE(publish::publish_build(real, request));
    EXPECT_EQ(read_manifest(dir / "server").sequence, 41u);
    request.freshness.sequence.reset();
    ASSERT_TRUE(publish::publish_build(real, request));
    EXPECT_EQ(read_manifest(dir / "server").sequence, 42u);

    // The history counts too: a lost manifest.json does not start the numbers again.
    request.freshness.sequence = 7;
    ASSERT_TRUE(publish::publish_build(real, request));
    const fs::path manifest = dir / "server/v1/linux-x86_64/manifest.json";
    // The manifest that is removed had the lower number 7, while the history holds 41 and 42. The
    // next number must therefore come from the highest one kept, which gives 43.
    fs::remove(manifest);
    request.freshness.sequence.reset();
    ASSERT_TRUE(publish::publish_build(real, request));
    EXPECT_EQ(read_manifest(dir / "server").sequence, 43u);

    // A published manifest that cannot be read could hide a higher number: nothing is written.
    write_file(manifest, "{damaged");
    // The history could still supply a number here, but it might be lower than the unreadable one.
    // The publish is refused, and the damaged file stays as it was.
    auto refused = publish::publish_build(real, request);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("cannot number the new manifest"), std::string::npos);
    EXPECT_EQ(read_file(manifest), "{damaged");
}

}  // namespace
}  // namespace brenmoor
