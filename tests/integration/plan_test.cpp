#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/client_tree.hpp"
#include "support/faulty_file_system.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "updater/scan/plan.hpp"

namespace brenmoor::updater {
namespace {

namespace fs = std::filesystem;
using metadata::FileEntry;
using testing::FsOp;
using testing::TempDir;
using testing::Tree;

platform::FileSystem& real_fs() {
    return platform::default_file_system();
}

const Tree kBuild{{"Tandril.x86_64", "client"}, {"data/a.bin", "alpha"}, {"data/b.bin", "beta"}};

std::vector<std::string> paths_of(const std::vector<FileEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& e : entries)
        paths.push_back(e.path);
    return paths;
}

// One scan with its own stop source and recorded progress.
struct Scan {
    Scan(platform::FileSystem& fs, const platform::Path& dir, metadata::Cache cache = {})
        : fs(fs), dir(dir), cache(std::move(cache)) {}

    platform::FileSystem& fs;
    const platform::Path& dir;
    metadata::Cache cache;
    CheckedFolders checked;
    std::stop_source cancel;
    std::vector<ProgressUpdate> progress;

    Result<std::vector<FileEntry>> run(const metadata::Manifest& manifest) {
        return plan_update(fs, dir, manifest, std::nullopt, cache, checked, cancel.get_token(),
                           [this](const ProgressUpdate& u) { progress.push_back(u); });
    }
};

TEST(PlanUpdate, verified_files_are_not_read_and_an_empty_cache_hashes_every_file) {
    TempDir dir;
    testing::write_tree(dir.path(), kBuild);
    auto manifest = testing::manifest_of(kBuild, "1");

    testing::FaultyFileSystem first_fs(real_fs());
    Scan first{first_fs, dir.path()};
    auto hashed = first.run(manifest);
    ASSERT_TRUE(hashed) << hashed.error().message;
    EXPECT_TRUE(hashed->empty());
    EXPECT_EQ(first_fs.calls(FsOp::open), 3);
    EXPECT_EQ(first.cache.files.size(), 3u);
    EXPECT_TRUE(first.cache.dirty);
    // Folders are read once for the whole scan.
    EXPECT_EQ(first.checked, (CheckedFolders{dir / "data"}));

    testing::FaultyFileSystem second_fs(real_fs());
    Scan second{second_fs, dir.path(), first.cache};
    second.cache.dirty = false;
    auto trusted = second.run(manifest);
    ASSERT_TRUE(trusted);
    EXPECT_TRUE(trusted->empty());
    EXPECT_EQ(second_fs.calls(FsOp::open), 0);
    EXPECT_FALSE(second.cache.dirty);
}

TEST(PlanUpdate, lists_missing_resized_and_altered_files_and_reads_only_the_altered_one) {
    TempDir dir;
    testing::write_tree(dir.path(), {{"Tandril.x86_64", "client"},
                                     {"data/a.bin", "alphX"},           // same size, other bytes
                                     {"data/b.bin", "beta, longer"}});  // other size
    testing::write_file(dir / "extra.txt", "not in the manifest");
    Tree build = kBuild;
    build["new.bin"] = "missing";
    auto manifest = testing::manifest_of(build, "1");

    testing::FaultyFileSystem faulty(real_fs());
    Scan scan{faulty, dir.path()};
    auto fetch = scan.run(manifest);
    ASSERT_TRUE(fetch) << fetch.error().message;
    EXPECT_EQ(paths_of(*fetch), (std::vector<std::string>{"data/a.bin", "data/b.bin", "new.bin"}));
    EXPECT_EQ((*fetch)[0], manifest.files[1]);
    EXPECT_EQ(faulty.calls(FsOp::open), 2);  // the client and the altered file
    EXPECT_EQ(scan.cache.files.size(), 1u);
}

// Reports one path as a device or a pipe.
class DeviceFileSystem final : public testing::ForwardingFileSystem {
  public:
    DeviceFileSystem(platform::FileSystem& inner, platform::Path device)
        : ForwardingFileSystem(inner), device_(std::move(device)) {}
    Result<platform::FileAttributes> attributes(const platform::Path& p) override {
        auto a = inner_.attributes(p);
        if (a && p == device_)
            a->kind = platform::FileKind::other;
        return a;
    }

  private:
    platform::Path device_;
};

TEST(PlanUpdate, anything_but_a_regular_file_where_one_belongs_fails_the_scan) {
    std::string no_links;  // why the link case did not run
    for (std::string_view kind : {"folder", "link", "device"}) {
        TempDir dir;
        testing::write_tree(dir.path(), {{"Tandril.x86_64", "client"}, {"data/b.bin", "beta"}});
        if (kind == "link") {
            testing::write_file(dir / "elsewhere", "alpha");
            if (!testing::make_symlink(dir / "elsewhere", dir / "data/a.bin", testing::LinkTo::file,
                                       no_links))
                continue;
        } else if (kind == "folder") {
            fs::create_directories(dir / "data/a.bin");
        } else {
            testing::write_file(dir / "data/a.bin", "alpha");
        }
        DeviceFileSystem device(real_fs(), kind == "device" ? dir / "data/a.bin" : fs::path());
        Scan scan{device, dir.path()};
        auto fetch = scan.run(testing::manifest_of(kBuild, "1"));
        ASSERT_FALSE(fetch);
        EXPECT_EQ(fetch.error().message, "Se esperaba un archivo normal: data/a.bin");
    }
    if (!no_links.empty())
        GTEST_SKIP() << no_links;
}

TEST(PlanUpdate, guard_errors_end_the_scan) {
    TempDir dir;
    testing::write_tree(dir.path(), {{"Tandril.x86_64", "client"}, {"data", "a file"}});
    Scan scan{real_fs(), dir.path()};
    auto fetch = scan.run(testing::manifest_of(kBuild, "1"));
    ASSERT_FALSE(fetch);
    EXPECT_EQ(fetch.error().message, "Una carpeta del cliente es un enlace o no es un directorio");
}

// Rewrites each file with the same bytes right after it is opened for hashing.
class RewritingFileSystem final : public testing::ForwardingFileSystem {
  public:
    using ForwardingFileSystem::ForwardingFileSystem;
    Result<std::unique_ptr<platform::File>> open(const platform::Path& p,
                                                 platform::OpenMode mode) override {
        auto file = inner_.open(p, mode);
        if (file && mode == platform::OpenMode::read)
            fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
        return file;
    }
};

TEST(PlanUpdate, a_file_changed_while_hashed_counts_as_in_place_but_is_not_remembered) {
    TempDir dir;
    testing::write_tree(dir.path(), kBuild);
    RewritingFileSystem rewriting(real_fs());
    Scan scan{rewriting, dir.path()};
    auto fetch = scan.run(testing::manifest_of(kBuild, "1"));
    ASSERT_TRUE(fetch) << fetch.error().message;
    EXPECT_TRUE(fetch->empty());
    EXPECT_TRUE(scan.cache.files.empty());
}

// The target is compared as the system keeps it: on Windows "./real.so" reads back as
// ".\real.so", another text still.
TEST(PlanUpdate, links_are_in_place_only_with_the_same_target) {
    TempDir dir;
    Tree build{{"Tandril.x86_64", "client"},
               {"lib/same", "-> real.so"},
               {"lib/other", "-> real.so"},
               {"lib/file", "-> real.so"},
               {"lib/real.so", "library"}};
    testing::write_tree(dir.path(), {{"Tandril.x86_64", "client"},
                                     {"lib/same", "-> real.so"},
                                     {"lib/other", "-> ./real.so"},
                                     {"lib/file", "a plain file"},
                                     {"lib/real.so", "library"}});
    if (IsSkipped())
        return;
    Scan scan{real_fs(), dir.path()};
    auto fetch = scan.run(testing::manifest_of(build, "1"));
    ASSERT_TRUE(fetch) << fetch.error().message;
    EXPECT_EQ(paths_of(*fetch), (std::vector<std::string>{"lib/file", "lib/other"}));
}

TEST(PlanUpdate, an_executable_without_its_execute_bit_is_fetched_again) {
    TempDir dir;
    testing::write_tree(dir.path(), kBuild);
    auto manifest = testing::manifest_of(kBuild, "1", {"Tandril.x86_64", "data/a.bin"});
    fs::permissions(dir / "Tandril.x86_64", static_cast<fs::perms>(0644));
    fs::permissions(dir / "data/a.bin", static_cast<fs::perms>(0755));
    Scan scan{real_fs(), dir.path()};
    auto fetch = scan.run(manifest);
    ASSERT_TRUE(fetch);
#if defined(_WIN32)
    // Windows keeps no execute bit, so none is missing: an executable in place stays.
    EXPECT_EQ(paths_of(*fetch), (std::vector<std::string>{}));
#else
    EXPECT_EQ(paths_of(*fetch), (std::vector<std::string>{"Tandril.x86_64"}));
#endif
}

TEST(PlanUpdate, reports_before_every_hundredth_entry_and_stops_when_cancelled) {
    TempDir dir;
    Tree build;
    for (int i = 0; i < 250; ++i)
        build["f" + std::to_string(1000 + i)] = "x";
    testing::write_tree(dir.path(), build);
    auto manifest = testing::manifest_of(build, "1");

    Scan scan{real_fs(), dir.path()};
    ASSERT_TRUE(scan.run(manifest));
    EXPECT_EQ(scan.progress,
              (std::vector<ProgressUpdate>{
                  {"Verificando archivos · 1 / 250", RunPhase::checking, 0, 250},
                  {"Verificando archivos · 101 / 250", RunPhase::checking, 100, 250},
                  {"Verificando archivos · 201 / 250", RunPhase::checking, 200, 250}}));

    testing::FaultyFileSystem counting(real_fs());
    Scan counted{counting, dir.path()};
    auto sink_cancels = [&](Scan& s) {
        return plan_update(s.fs, s.dir, manifest, std::nullopt, s.cache, s.checked,
                           s.cancel.get_token(), [&s](const ProgressUpdate& u) {
                               s.progress.push_back(u);
                               if (u.done == 100)
                                   s.cancel.request_stop();
                           });
    };
    auto result = sink_cancels(counted);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Actualización cancelada");
    // Files are hashed in parallel, so how many were read before the flag was seen varies;
    // no report follows the one that set it.
    EXPECT_EQ(counted.progress.size(), 2u);
}

// Requests the stop at the first read of one file and counts that file's reads.
class CancellingFileSystem final : public testing::ForwardingFileSystem {
  public:
    CancellingFileSystem(platform::FileSystem& inner, platform::Path watched,
                         std::stop_source& cancel)
        : ForwardingFileSystem(inner), watched_(std::move(watched)), cancel_(cancel) {}

    Result<std::unique_ptr<platform::File>> open(const platform::Path& p,
                                                 platform::OpenMode mode) override {
        auto file = inner_.open(p, mode);
        if (!file || p != watched_)
            return file;
        return std::make_unique<Reads>(std::move(*file), *this);
    }
    std::atomic<int> reads{0};

  private:
    struct Reads final : platform::File {
        Reads(std::unique_ptr<platform::File> f, CancellingFileSystem& o)
            : file(std::move(f)), owner(o) {}
        Result<std::size_t> read(std::span<char> buffer) override {
            ++owner.reads;
            owner.cancel_.request_stop();
            return file->read(buffer);
        }
        Status write(std::span<const char> data) override { return file->write(data); }
        Status seek(std::uint64_t offset) override { return file->seek(offset); }
        Status set_length(std::uint64_t length) override { return file->set_length(length); }
        Status flush() override { return file->flush(); }
        Status close() override { return file->close(); }
        std::unique_ptr<platform::File> file;
        CancellingFileSystem& owner;
    };
    platform::Path watched_;
    std::stop_source& cancel_;
};

TEST(PlanUpdate, a_cancel_while_a_large_file_is_hashed_stops_at_the_next_chunk) {
    TempDir dir;
    Tree build{{"Tandril.x86_64", "client"}, {"data/big.bin", std::string(64 << 20, 'b')}};
    testing::write_tree(dir.path(), build);
    auto manifest = testing::manifest_of(build, "1");
    std::stop_source cancel;
    CancellingFileSystem watching(real_fs(), dir / "data/big.bin", cancel);
    metadata::Cache cache;
    CheckedFolders checked;
    auto result = plan_update(watching, dir.path(), manifest, std::nullopt, cache, checked,
                              cancel.get_token(), [](const ProgressUpdate&) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Actualización cancelada");
    // 512 chunks long; the flag set during the first read is seen before the second.
    EXPECT_EQ(watching.reads.load(), 1);
    EXPECT_TRUE(cache.files.empty());
}

TEST(PlanUpdate, hashing_in_parallel_keeps_manifest_order_and_the_first_failure) {
    TempDir dir;
    Tree build;
    for (int i = 0; i < 40; ++i)
        build["d/f" + std::to_string(100 + i)] =
            std::string(static_cast<std::size_t>(i) * 5000, 'a');
    testing::write_tree(dir.path(), build);
    auto manifest = testing::manifest_of(build, "1");
    // Altered content of the same size, and two unreadable files: the earlier one is reported.
    testing::write_file(dir / "d/f130", std::string(30 * 5000, 'z'));
    testing::write_file(dir / "d/f107", std::string(7 * 5000, 'z'));
    Scan scan{real_fs(), dir.path()};
    auto fetch = scan.run(manifest);
    ASSERT_TRUE(fetch);
    EXPECT_EQ(paths_of(*fetch), (std::vector<std::string>{"d/f107", "d/f130"}));
    EXPECT_EQ(scan.cache.files.size(), 38u);

    // Two files that cannot be read: the one earlier in the manifest is the error, whichever
    // thread reached its file first.
    struct FailingOpens final : testing::ForwardingFileSystem {
        using ForwardingFileSystem::ForwardingFileSystem;
        Result<std::unique_ptr<platform::File>> open(const platform::Path& p,
                                                     platform::OpenMode mode) override {
            if (p.filename() == "f120" || p.filename() == "f135")
                return fail("unreadable " + p.filename().string());
            return inner_.open(p, mode);
        }
    };
    for (int round = 0; round < 5; ++round) {
        FailingOpens failing(real_fs());
        Scan again{failing, dir.path()};
        auto failed = again.run(manifest);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "unreadable f120");
        EXPECT_EQ(again.progress.size(), 1u);
    }
}

// A manifest of several blocks, its attributes read on several threads: the first failure in
// manifest order counts, whether the guard or an attribute read gives it, and the reports stop
// where a scan in order would have stopped.
TEST(PlanUpdate, attributes_read_in_parallel_keep_manifest_order_and_the_first_failure) {
    TempDir dir;
    testing::write_file(dir / "blocker", "a file where a folder belongs");
    constexpr std::size_t kEntries = 9000;
    auto name = [](std::size_t i) {
        std::string digits = std::to_string(i);
        return "data/g" + std::to_string(i / 1000) + "/f" + std::string(5 - digits.size(), '0') +
               digits;
    };
    struct Case {
        std::vector<std::size_t> unreadable;
        std::optional<std::size_t> guard_failure;
        std::optional<std::size_t> first_failure;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, std::nullopt},
        {{6000, 4500, 8500}, std::nullopt, 4500},
        {{8500}, 5000, 5000},
        {{4500}, 5000, 4500},
        {{100}, 8999, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_failure.value_or(0));
        metadata::Manifest manifest;
        manifest.version = "1";
        for (std::size_t i = 0; i < kEntries; ++i) {
            FileEntry entry;
            entry.path = c.guard_failure == i ? "blocker/f" : name(i);
            entry.size = 1;
            entry.sha256 = std::string(64, 'a');
            manifest.files.push_back(entry);
        }
        struct FailingAttributes final : testing::ForwardingFileSystem {
            using ForwardingFileSystem::ForwardingFileSystem;
            std::set<platform::Path> unreadable;
            Result<platform::FileAttributes> attributes(const platform::Path& p) override {
                if (unreadable.contains(p))
                    return fail("unreadable " + p.parent_path().parent_path().filename().string() +
                                "/" + p.parent_path().filename().string() + "/" +
                                p.filename().string());
                return inner_.attributes(p);
            }
        };
        FailingAttributes failing(real_fs());
        for (std::size_t i : c.unreadable)
            failing.unreadable.insert(dir / name(i));
        Scan scan{failing, dir.path()};
        auto fetch = scan.run(manifest);
        if (!c.first_failure) {
            ASSERT_TRUE(fetch) << fetch.error().message;
            ASSERT_EQ(fetch->size(), kEntries);
            EXPECT_EQ(fetch->back().path, name(kEntries - 1));
            EXPECT_EQ(scan.progress.size(), kEntries / 100);
            continue;
        }
        ASSERT_FALSE(fetch);
        const bool guard_first = c.guard_failure == c.first_failure;
        EXPECT_EQ(fetch.error().message, guard_first ? std::string(kFolderNotPlainMessage)
                                                     : "unreadable " + name(*c.first_failure));
        EXPECT_EQ(scan.progress.size(), *c.first_failure / 100 + 1);
    }
}

// Preparation -----------------------------------------------------------------------------

constexpr std::uint64_t kMargin = 16'777'216;

metadata::Manifest with_package(metadata::Manifest manifest, std::uint64_t size) {
    manifest.bootstrap =
        metadata::Package{"packages/" + std::string(64, 'c') + ".zip", size, std::string(64, 'c')};
    return manifest;
}

TEST(PrepareUpdate, uses_the_package_only_for_a_first_installation_of_every_file) {
    TempDir dir;
    auto manifest = with_package(testing::manifest_of(kBuild, "1"), 1000);
    auto all = manifest.files;
    std::vector<FileEntry> all_but_one(all.begin() + 1, all.end());
    struct Case {
        bool recorded;
        const std::vector<FileEntry>* fetch;
        bool package;
        bool expected;
    } cases[] = {{false, &all, true, true},
                 {true, &all, true, false},
                 {false, &all_but_one, true, false},
                 {false, &all, false, false}};
    for (const auto& c : cases) {
        auto served = c.package ? manifest : testing::manifest_of(kBuild, "1");
        auto prep = prepare_update(real_fs(), dir.path(), served, c.recorded, *c.fetch);
        ASSERT_TRUE(prep) << prep.error().message;
        EXPECT_EQ(prep->use_package, c.expected);
        EXPECT_EQ(prep->total_bytes, c.fetch == &all ? 15u : 9u);
    }
    EXPECT_TRUE(fs::is_directory(dir / ".brenmoor-downloads"));
}

TEST(PrepareUpdate, space_counts_each_object_once_and_what_is_already_downloaded) {
    TempDir dir;
    Tree build{{"Tandril.x86_64", std::string(100, 'a')},
               {"copy.bin", std::string(100, 'a')},
               {"other.bin", std::string(300, 'b')},
               {"link", "-> other.bin"}};
    auto manifest = testing::manifest_of(build, "1");
    const auto& fetch = manifest.files;  // link and sharing entries included
    auto need = [&] {
        auto prep = prepare_update(real_fs(), dir.path(), manifest, true, fetch);
        EXPECT_TRUE(prep) << prep.error().message;
        return prep ? prep->space_needed : 0;
    };
    // Staged copies 500, downloads 100 + 300.
    EXPECT_EQ(need(), 900u);
    fs::path downloads = dir / ".brenmoor-downloads";
    testing::write_file(downloads / manifest.files[0].sha256, std::string(40, 'a'));
    EXPECT_EQ(need(), 860u);
    testing::write_file(downloads / manifest.files[3].sha256, std::string(301, 'b'));
    EXPECT_EQ(need(), 560u);

    auto packaged = with_package(testing::manifest_of(kBuild, "1"), 1000);
    testing::write_file(downloads / (std::string(64, 'c') + ".zip"), std::string(250, 'z'));
    auto prep = prepare_update(real_fs(), dir.path(), packaged, false, packaged.files);
    ASSERT_TRUE(prep);
    EXPECT_TRUE(prep->use_package);
    EXPECT_EQ(prep->space_needed, 15u + 750u);
}

TEST(PrepareUpdate, free_space_must_cover_the_need_and_the_margin) {
    TempDir dir;
    auto manifest = testing::manifest_of(kBuild, "1");
    for (std::uint64_t free : {kMargin + 30 - 1, kMargin + 30}) {
        testing::FixedSpaceFileSystem fixed(real_fs(), free);
        auto prep = prepare_update(fixed, dir.path(), manifest, true, manifest.files);
        if (free < kMargin + 30) {
            ASSERT_FALSE(prep);
            EXPECT_EQ(prep.error().message,
                      "No hay espacio suficiente para descargar la actualización");
        } else {
            ASSERT_TRUE(prep) << prep.error().message;
            EXPECT_EQ(prep->space_needed, 30u);
        }
    }
    // Nothing to fetch still asks for the margin.
    testing::FixedSpaceFileSystem tight(real_fs(), kMargin - 1);
    EXPECT_FALSE(prepare_update(tight, dir.path(), manifest, true, {}));
    testing::FixedSpaceFileSystem enough(real_fs(), kMargin);
    EXPECT_TRUE(prepare_update(enough, dir.path(), manifest, true, {}));
}

TEST(PrepareUpdate, deltas_get_room_for_their_index_and_fetched_chunks_only_when_it_is_there) {
    TempDir dir;
    Tree build{{"Tandril.x86_64", std::string(100, 'a')}, {"big.assets", std::string(1000, 'b')}};
    auto manifest = testing::manifest_of(build, "1");
    manifest.files[1].chunks = metadata::ChunkIndexRef{std::string(64, 'e'), 60};
    const std::vector<std::optional<platform::Path>> copies{std::nullopt, dir / "big.assets"};
    // Staged copies 1100 and downloads 1100; the delta adds its index and 70 % of the file.
    const std::uint64_t whole = 2200;
    const std::uint64_t with_delta = whole + 60 + 700;
    for (std::uint64_t free : {kMargin + with_delta, kMargin + with_delta - 1, kMargin + whole}) {
        testing::FixedSpaceFileSystem fixed(real_fs(), free);
        auto prep = prepare_update(fixed, dir.path(), manifest, true, manifest.files, copies);
        ASSERT_TRUE(prep) << prep.error().message;
        EXPECT_EQ(prep->room_for_deltas, free == kMargin + with_delta);
        EXPECT_EQ(prep->space_needed, prep->room_for_deltas ? with_delta : whole);
    }
    testing::FixedSpaceFileSystem short_of_whole(real_fs(), kMargin + whole - 1);
    EXPECT_FALSE(
        prepare_update(short_of_whole, dir.path(), manifest, true, manifest.files, copies));
}

TEST(PrepareUpdate, sizes_that_overflow_and_needs_that_saturate) {
    TempDir dir;
    auto manifest = testing::manifest_of(kBuild, "1");
    auto huge = manifest.files;
    huge[0].size = std::numeric_limits<std::uint64_t>::max() - 5;
    auto prep = prepare_update(real_fs(), dir.path(), manifest, true, huge);
    ASSERT_FALSE(prep);
    EXPECT_EQ(prep.error().message, "Tamaño inválido");

    // The sum fits, but with the download it does not: the need saturates and cannot fit.
    huge.resize(1);
    testing::FixedSpaceFileSystem everything(real_fs(),
                                             std::numeric_limits<std::uint64_t>::max() - 1);
    prep = prepare_update(everything, dir.path(), manifest, true, huge);
    ASSERT_FALSE(prep);
    EXPECT_EQ(prep.error().message, "No hay espacio suficiente para descargar la actualización");
}

TEST(PrepareUpdate, a_downloads_folder_that_is_not_a_plain_folder_is_refused) {
    for (bool link : {false, true}) {
        TempDir dir;
        if (link) {
            fs::create_directory(dir / "elsewhere");
            SYMLINK_OR_SKIP(dir / "elsewhere", dir / ".brenmoor-downloads",
                            testing::LinkTo::folder);
        } else {
            testing::write_file(dir / ".brenmoor-downloads", "file");
        }
        auto manifest = testing::manifest_of(kBuild, "1");
        auto prep = prepare_update(real_fs(), dir.path(), manifest, true, manifest.files);
        ASSERT_FALSE(prep);
        EXPECT_EQ(prep.error().message, "Carpeta de descarga inválida");
    }
}

TEST(PrepareUpdate, a_partial_download_that_is_a_folder_fails) {
    TempDir dir;
    auto manifest = testing::manifest_of(kBuild, "1");
    fs::create_directories(dir / ".brenmoor-downloads" / manifest.files[1].sha256);
    auto prep = prepare_update(real_fs(), dir.path(), manifest, true, manifest.files);
    ASSERT_FALSE(prep);
    EXPECT_EQ(prep.error().message, "Archivo de descarga inválido");
}

}  // namespace
}  // namespace brenmoor::updater
