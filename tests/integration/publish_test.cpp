#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "metadata/file_digest.hpp"
#include "metadata/manifest.hpp"
#include "metadata/signature_check.hpp"
#include "metadata/signature_file.hpp"
#include "support/faulty_file_system.hpp"
#include "support/recording_file_system.hpp"
#include "support/temp_dir.hpp"
#include "tools/publish/key_generation.hpp"
#include "tools/publish/object_store.hpp"
#include "tools/publish/parallel_jobs.hpp"
#include "tools/publish/publish.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr auto kExecutable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

// A small client build: the executable, a player library, nested data and one content that
// two files share.
void write_build(const fs::path& build) {
    write_file(build / "Tandril.x86_64", "#!/bin/sh\necho tandril\n");
    fs::permissions(build / "Tandril.x86_64", kExecutable, fs::perm_options::add);
    write_file(build / "UnityPlayer.so", std::string(300000, 'u'));
    write_file(build / "Tandril_Data/level0", "level zero");
    write_file(build / "Tandril_Data/Managed/b.dll", "shared");
    write_file(build / "Tandril_Data/Managed/a.dll", "shared");
    fs::create_directories(build / "Tandril_Data/empty");
}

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

metadata::Manifest read_manifest(const fs::path& server) {
    auto manifest = metadata::parse_manifest(read_file(server / "v1/linux-x86_64/manifest.json"));
    EXPECT_TRUE(manifest) << manifest.error().message;
    EXPECT_TRUE(metadata::validate_manifest(*manifest, "linux-x86_64"));
    return *manifest;
}

std::vector<fs::path> leftover_temporaries(const fs::path& server) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(server)) {
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            found.push_back(e.path());
    }
    return found;
}

struct ZipMember {
    std::string content;
    std::uint8_t system = 0;
    std::uint32_t attributes = 0;
    std::uint16_t method = 0;
};

std::map<std::string, ZipMember> read_zip(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    EXPECT_NE(archive, nullptr);
    std::map<std::string, ZipMember> members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_index(archive, index, 0, &st);
        ZipMember& m = members[st.name];
        m.method = st.comp_method;
        zip_file_get_external_attributes(archive, index, 0, &m.system, &m.attributes);
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        m.content.resize(st.size);
        EXPECT_EQ(zip_fread(file, m.content.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(file);
    }
    zip_discard(archive);
    return members;
}

TEST(Publish, writes_sorted_manifest_and_one_object_per_content) {
    TempDir dir;
    write_build(dir / "build");
    auto published = publish::publish_build(platform::default_file_system(), request_for(dir));
    ASSERT_TRUE(published) << published.error().message;

    auto manifest = read_manifest(dir / "server");
    EXPECT_EQ(manifest, published->manifest);
    EXPECT_EQ(manifest.version, "1.0.0");
    EXPECT_FALSE(manifest.bootstrap);
    std::vector<std::string> paths;
    for (const auto& e : manifest.files)
        paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Tandril.x86_64", "Tandril_Data/Managed/a.dll",
                                               "Tandril_Data/Managed/b.dll", "Tandril_Data/level0",
                                               "UnityPlayer.so"}));
    for (const auto& e : manifest.files) {
        std::string content = read_file(dir / "build" / e.path);
        EXPECT_EQ(e.size, content.size());
        EXPECT_EQ(e.sha256, metadata::sha256_hex(content));
        EXPECT_EQ(e.executable, e.path == "Tandril.x86_64") << e.path;
        EXPECT_FALSE(e.link);
        EXPECT_EQ(read_file(dir / "server/objects" / e.sha256), content);
    }
    EXPECT_EQ(published->objects_written, 4u);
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
    fs::path package = dir / "server" / manifest.bootstrap->path;
    std::string bytes = read_file(package);
    EXPECT_EQ(manifest.bootstrap->size, bytes.size());
    EXPECT_EQ(manifest.bootstrap->sha256, metadata::sha256_hex(bytes));

    auto members = read_zip(package);
    ASSERT_EQ(members.size(), manifest.files.size());  // file entries only, no folders
    for (const auto& e : manifest.files) {
        ASSERT_TRUE(members.contains(e.path)) << e.path;
        const ZipMember& m = members[e.path];
        EXPECT_EQ(m.content, read_file(dir / "build" / e.path));
        EXPECT_EQ(m.method, ZIP_CM_DEFLATE);
        EXPECT_EQ(m.system, ZIP_OPSYS_UNIX);
        std::uint32_t mode = m.attributes >> 16;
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

    auto again = publish::publish_build(real, request_for(dir));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->objects_written, 0u);
    metadata::Manifest second = read_manifest(dir / "server");
    EXPECT_EQ(second.sequence, 2u);
    second.sequence = first.sequence;
    EXPECT_EQ(second, first);

    // An object cut short by an earlier failed copy is written again.
    std::string level0 = metadata::sha256_hex(std::string_view("level zero"));
    write_file(dir / "server/objects" / level0, "level");
    write_file(dir / "build/Tandril_Data/level1", "level one");
    again = publish::publish_build(real, request_for(dir));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->objects_written, 2u);
    EXPECT_EQ(read_file(dir / "server/objects" / level0), "level zero");
}

TEST(Publish, refused_builds_leave_the_server_untouched) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& build)> change;
        std::string version;
        std::string platform;
        std::string message;  // what the error must contain
    };
    const std::vector<Case> cases = {
        {"symbolic link",
         [](const fs::path& b) { fs::create_symlink("level0", b / "Tandril_Data/alias"); }, "1",
         "linux-x86_64", "Tandril_Data/alias: symbolic links cannot be published"},
        {"launcher's own name",
         [](const fs::path& b) { write_file(b / "Tandril_Data/.brenmoor-installed.json", "{}"); },
         "1", "linux-x86_64",
         "Ruta de actualización inválida: Tandril_Data/.brenmoor-installed.json"},
        {"device name", [](const fs::path& b) { write_file(b / "aux.txt", "x"); }, "1",
         "linux-x86_64", "Ruta de actualización inválida: aux.txt"},
        {"names equal but for case",
         [](const fs::path& b) { write_file(b / "unityplayer.so", "x"); }, "1", "linux-x86_64",
         "Hash inválido o ruta duplicada en el manifiesto"},
        {"no executable", [](const fs::path& b) { fs::remove(b / "Tandril.x86_64"); }, "1",
         "linux-x86_64", "El manifiesto no contiene el ejecutable de Tandril"},
        {"windows build without Tandril.exe", [](const fs::path&) {}, "1", "windows-x86_64",
         "El manifiesto no contiene el ejecutable de Tandril"},
        {"blank version", [](const fs::path&) {}, " \t", "linux-x86_64",
         "Manifiesto incompatible o vacío"},
        {"empty build",
         [](const fs::path& b) {
             fs::remove_all(b);
             fs::create_directory(b);
         },
         "1", "linux-x86_64", "Manifiesto incompatible o vacío"},
        {"version not UTF-8", [](const fs::path&) {}, "1.\xff", "linux-x86_64",
         "the version text is not valid UTF-8"},
        {"key leaving the tree", [](const fs::path&) {}, "1", "../x", "invalid platform key: ../x"},
        {"missing build folder", [](const fs::path& b) { fs::remove_all(b); }, "1", "linux-x86_64",
         "build"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_build(dir / "build");
        c.change(dir / "build");
        auto request = request_for(dir);
        request.version = c.version;
        request.platform = c.platform;
        auto published = publish::publish_build(platform::default_file_system(), request);
        ASSERT_FALSE(published);
        EXPECT_NE(published.error().message.find(c.message), std::string::npos)
            << published.error().message;
        EXPECT_FALSE(fs::exists(dir / "server"));
    }
}

TEST(Publish, mirrors_are_listed_in_their_order_once_each_is_a_usable_base_url) {
    TempDir dir;
    write_build(dir / "build");
    auto request = request_for(dir);
    request.mirrors = {"https://cdn-b.example/tandril", "http://cdn-a.example/"};
    auto published = publish::publish_build(platform::default_file_system(), request);
    ASSERT_TRUE(published) << published.error().message;
    EXPECT_EQ(read_manifest(dir / "server").mirrors, request.mirrors);

    TempDir other;
    write_build(other / "build");
    request = request_for(other);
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
    fs::path deep = dir / "build/Tandril_Data";
    for (int level = 0; level < 15; ++level)
        deep /= std::string(250, static_cast<char>('a' + level));
    fs::create_directories(deep);
    for (int i = 0; i < 8700; ++i)
        std::ofstream(deep / ("f" + std::to_string(i)));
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
        EXPECT_FALSE(fs::exists(dir / "server"));

        // Single objects carry any name.
        EXPECT_TRUE(publish::publish_build(platform::default_file_system(), request_for(dir)));
    }
}

TEST(Publish, a_failed_write_publishes_no_manifest_and_leaves_no_partial_object) {
    TempDir dir;
    write_build(dir / "build");
    testing::FaultyFileSystem faulty(platform::default_file_system());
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
    std::string digest = metadata::sha256_hex(std::string_view("original content"));
    std::vector<char> buffer(platform::kChunkSize);
    auto stored = publish::store_object(platform::default_file_system(), dir / "objects",
                                        dir / "source", {16, digest}, buffer);
    ASSERT_FALSE(stored);
    EXPECT_NE(stored.error().message.find("changed while it was being published"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir / "objects"));
}

TEST(ParallelJobs, runs_every_job_once_and_reports_the_lowest_failing_index) {
    std::vector<std::atomic<int>> runs(500);
    auto all = publish::run_parallel(runs.size(), 8, [&](std::size_t i, std::span<char> buffer) {
        EXPECT_EQ(buffer.size(), platform::kChunkSize);
        runs[i].fetch_add(1);
        return Status{};
    });
    ASSERT_TRUE(all);
    for (const auto& r : runs)
        EXPECT_EQ(r.load(), 1);

    auto failed = publish::run_parallel(500, 8, [&](std::size_t i, std::span<char>) -> Status {
        if (i == 40 || i == 41 || i == 300)
            return fail("job " + std::to_string(i));
        return {};
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "job 40");
}

TEST(Publish, a_signed_publish_renames_a_verifying_signature_into_place_before_the_manifest) {
    TempDir dir;
    write_build(dir / "build");
    auto key = publish::generate_secret_key();
    ASSERT_TRUE(key);
    auto request = request_for(dir);
    request.signing_key = *key;
    request.now = 1000;
    request.expires_in_days = 2;
    testing::RecordingFileSystem recording(platform::default_file_system(), dir / "server");
    auto published = publish::publish_build(recording, request);
    ASSERT_TRUE(published) << published.error().message;

    const fs::path folder = dir / "server/v1/linux-x86_64";
    auto signature = metadata::parse_signature_file(read_file(folder / "manifest.json.sig"));
    ASSERT_TRUE(signature) << signature.error().message;
    const metadata::PublicKey public_key = key->public_key();
    EXPECT_TRUE(metadata::verify_signature(read_file(folder / "manifest.json"), *signature,
                                           {&public_key, 1}));
    EXPECT_EQ(signature->trusted_comment, "timestamp:1000\tfile:manifest.json\thashed");
    metadata::Manifest manifest = read_manifest(dir / "server");
    EXPECT_EQ(manifest.sequence, 1u);
    EXPECT_EQ(manifest.expires, 1000u + 2 * 86400);

    std::vector<std::string> renames;
    for (const auto& call : recording.calls()) {
        if (call.starts_with("rename ") && call.find("v1/") != std::string::npos)
            renames.push_back(call.substr(call.rfind(' ') + 1));
    }
    EXPECT_EQ(renames, (std::vector<std::string>{"v1/linux-x86_64/manifest.json.sig",
                                                 "v1/linux-x86_64/manifest.json"}));
    EXPECT_TRUE(leftover_temporaries(dir / "server").empty());
}

TEST(Publish, the_sequence_counts_on_from_the_published_manifest_unless_given) {
    TempDir dir;
    write_build(dir / "build");
    auto& real = platform::default_file_system();
    auto request = request_for(dir);
    request.sequence = 41;
    ASSERT_TRUE(publish::publish_build(real, request));
    EXPECT_EQ(read_manifest(dir / "server").sequence, 41u);
    request.sequence.reset();
    ASSERT_TRUE(publish::publish_build(real, request));
    EXPECT_EQ(read_manifest(dir / "server").sequence, 42u);

    // A published manifest that cannot be read could hide a higher number: nothing is written.
    const fs::path manifest = dir / "server/v1/linux-x86_64/manifest.json";
    write_file(manifest, "{damaged");
    auto refused = publish::publish_build(real, request);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("cannot number the new manifest"), std::string::npos);
    EXPECT_EQ(read_file(manifest), "{damaged");
}

}  // namespace
}  // namespace brenmoor
