#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "metadata/file_digest.hpp"
#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"
#include "support/faulty_file_system.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "updater/download/chunk_sink.hpp"
#include "updater/download/transfer.hpp"
#include "updater/package/bootstrap.hpp"
#include "updater/parallel_work.hpp"
#include "updater/staging.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using metadata::FileEntry;
using testing::FsOp;
using testing::ZipBuilder;
using testing::ZipMethod;
using updater::ProgressUpdate;

FileEntry file_entry(std::string path, std::string_view content) {
    return FileEntry{std::move(path), content.size(), metadata::sha256_hex(content), false, {}};
}

FileEntry link_entry(std::string path, std::string target) {
    FileEntry entry = file_entry(std::move(path), target);
    entry.link = std::move(target);
    return entry;
}

// Several chunks long and compressible, so deflate and the chunk loop both get exercised.
std::string level_data() {
    std::string data;
    for (int i = 0; data.size() < 3 * platform::kChunkSize + 17; ++i)
        data += "level-" + std::to_string(i * 7919 % 10007) + ";";
    return data;
}

const std::string kExe =
    "\x7f"
    "ELF tandril";
const std::string kLevel = level_data();
const std::string kPlayer = "player library";

// One extraction: the package, the staging folder with its "files" subfolder, the manifest
// files (by default the executable, a level and the player library) and what was reported.
struct Install {
    testing::TempDir dir;
    fs::path package = dir / "package.zip";
    fs::path staging = dir / ".brenmoor-update";
    std::vector<FileEntry> files = {file_entry("Tandril.x86_64", kExe),
                                    file_entry("Tandril_Data/level0", kLevel),
                                    file_entry("UnityPlayer.so", kPlayer)};
    std::stop_source cancel;
    std::vector<ProgressUpdate> progress;
    std::function<void(const ProgressUpdate&)> on_progress;
    std::size_t threads = updater::kMaxWorkThreads;

    Install() {
        fs::create_directories(staging / "files");
        (void)updater::create_staged_folders(platform::default_file_system(), staging,
                                             updater::kStagedSubfolders);
    }

    Status run(platform::FileSystem& file_system = platform::default_file_system()) {
        return updater::install_bootstrap(
            file_system, package, staging, files, cancel.get_token(),
            [this](const ProgressUpdate& update) {
                progress.push_back(update);
                if (on_progress)
                    on_progress(update);
            },
            threads);
    }

    fs::path staged_path(std::size_t k) const { return updater::staged_file(staging, k); }
    std::string staged(std::size_t k) const { return testing::read_file(staged_path(k)); }
    std::size_t staged_count() const {
        std::size_t count = 0;
        for (const auto& item : fs::recursive_directory_iterator(staging / "files"))
            count += item.is_regular_file() ? 1 : 0;
        return count;
    }
};

// The default manifest's files in an order other than the manifest's.
ZipBuilder& add_client(ZipBuilder& zip, const std::string& prefix = "") {
    return zip.add(prefix + "Tandril_Data/level0", kLevel)
        .add(prefix + "UnityPlayer.so", kPlayer, ZipMethod::store)
        .add(prefix + "Tandril.x86_64", kExe);
}

class PackageLayout : public ::testing::TestWithParam<std::string> {};

TEST_P(PackageLayout, extracts_each_manifest_file_to_its_position_and_passes_over_launcher_files) {
    const std::string prefix = GetParam();
    Install install;
    ZipBuilder zip;
    zip.add("tandril-launcher.exe", "launcher").add("BrenmoorGarden/LEEME.txt", "léeme");
    add_client(zip, prefix);
    zip.add(prefix + "Brenmoor Garden.app/Contents/Info.plist", "plist");
    zip.write(install.package);

    ASSERT_TRUE(install.run()) << install.run().error().message;
    EXPECT_EQ(install.staged(0), kExe);
    EXPECT_EQ(install.staged(1), kLevel);
    EXPECT_EQ(install.staged(2), kPlayer);
    EXPECT_EQ(install.staged_count(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Bootstrap, PackageLayout,
                         ::testing::Values(std::string(), std::string("BrenmoorGarden/")),
                         [](const auto& info) { return info.param.empty() ? "root" : "folder"; });

TEST(Bootstrap, names_are_utf8_when_valid_and_code_page_437_otherwise) {
    Install install;
    install.files = {file_entry("Tandril.x86_64", kExe), file_entry("Tandril_Data/é.txt", "utf8"),
                     file_entry("Tandril_Data/ñandú.txt", "dos"), file_entry("empty", "")};
    ZipBuilder zip;
    zip.add("Tandril.x86_64", kExe)
        .add("Tandril_Data/\xC3\xA9.txt", "utf8")
        .add(
            "Tandril_Data/\xA4"
            "and\xA3.txt",
            "dos")
        .add("empty", "");
    zip.write(install.package);

    ASSERT_TRUE(install.run());
    EXPECT_EQ(install.staged(1), "utf8");
    EXPECT_EQ(install.staged(2), "dos");
    EXPECT_EQ(install.staged(3), "");
}

TEST(Bootstrap, entry_count_may_exceed_the_files_by_at_most_64) {
    for (int extra : {64, 65}) {
        Install install;
        ZipBuilder zip;
        add_client(zip);
        for (int i = 0; i < extra; ++i)
            zip.add("Brenmoor Garden.app/Contents/f" + std::to_string(i), "x");
        zip.write(install.package);

        auto result = install.run();
        if (extra == 64) {
            EXPECT_TRUE(result);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, "El paquete inicial está incompleto");
            EXPECT_EQ(install.staged_count(), 0u);
        }
    }
}

// Only the mode's file type matters here: permissions are the apply step's business.
TEST(Bootstrap, only_symbolic_link_modes_are_refused) {
    struct Case {
        std::uint8_t system;
        std::uint32_t attributes;
        bool refused;
    };
    const Case cases[] = {
        {ZIP_OPSYS_UNIX, testing::unix_attributes(0100755), false},
        {ZIP_OPSYS_UNIX, testing::unix_attributes(0120777), true},
        // A DOS tool's attributes say nothing about links, whatever the high bits hold.
        {ZIP_OPSYS_DOS, testing::unix_attributes(0120777) | 0x21, false},
        {ZIP_OPSYS_MACINTOSH, testing::unix_attributes(0120777), true},
        {ZIP_OPSYS_MACINTOSH, 0x20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.system) + " " + std::to_string(c.attributes));
        Install install;
        ZipBuilder zip;
        zip.add("Tandril.x86_64", kExe).attributes(c.system, c.attributes);
        zip.add("Tandril_Data/level0", kLevel).add("UnityPlayer.so", kPlayer);
        zip.write(install.package);

        auto result = install.run();
        if (!c.refused) {
            EXPECT_TRUE(result);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "Enlace inesperado en el paquete");
        EXPECT_FALSE(fs::exists(install.staged_path(0)));
    }
}

struct Refusal {
    std::string name;
    std::function<void(Install&)> arrange;  // writes the package, may change the manifest
    std::string message;
    std::size_t staged;  // staged files left when it fails
    std::function<bool()> supported = [] { return true; };
};

// Names the case in failure output (the name gtest looks for).
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class BootstrapRefusal : public ::testing::TestWithParam<Refusal> {};

// On several threads the failure is the same; how many files after the failing entry were
// staged meanwhile varies, so the count is checked on one.
TEST_P(BootstrapRefusal, fails_with_its_message) {
    const Refusal& r = GetParam();
    if (!r.supported())
        GTEST_SKIP() << "libzip here cannot write this fixture";
    for (std::size_t threads : {std::size_t{1}, updater::kMaxWorkThreads}) {
        SCOPED_TRACE(threads);
        Install install;
        install.threads = threads;
        r.arrange(install);
        auto result = install.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, r.message);
        if (threads == 1) {
            EXPECT_EQ(install.staged_count(), r.staged);
        }
    }
}

void write_client_with(Install& install, const std::function<void(ZipBuilder&)>& more) {
    ZipBuilder zip;
    add_client(zip);
    more(zip);
    zip.write(install.package);
}

const Refusal kRefusals[] = {
    {"fewer_entries_than_files",
     [](Install& i) { ZipBuilder().add("Tandril.x86_64", kExe).write(i.package); },
     "El paquete inicial está incompleto", 0},
    {"missing_file_beside_a_passed_over_entry",
     [](Install& i) {
         ZipBuilder()
             .add("Tandril.x86_64", kExe)
             .add("LEEME.txt", "read me")
             .add("UnityPlayer.so", kPlayer)
             .write(i.package);
     },
     "El paquete inicial está incompleto", 2},
    {"directory_entry",
     [](Install& i) {
         write_client_with(i, [](ZipBuilder& z) { z.add_directory("Tandril_Data/"); });
     },
     "Ruta de actualización inválida: Tandril_Data/", 3},
    {"path_rules_see_the_name_with_its_folder",
     [](Install& i) {
         ZipBuilder z;
         z.add_directory("BrenmoorGarden/Tandril_Data/");
         add_client(z, "BrenmoorGarden/").write(i.package);
     },
     "Ruta de actualización inválida: BrenmoorGarden/Tandril_Data/", 0},
    {"file_outside_the_manifest",
     [](Install& i) { write_client_with(i, [](ZipBuilder& z) { z.add("notes.txt", "x"); }); },
     "Archivo ajeno al manifiesto en el paquete", 3},
    {"same_file_at_the_root_and_in_the_folder",
     [](Install& i) {
         ZipBuilder z;
         z.add("Tandril.x86_64", kExe).add("BrenmoorGarden/Tandril.x86_64", kExe);
         z.add("Tandril_Data/level0", kLevel).add("UnityPlayer.so", kPlayer).write(i.package);
     },
     "Ruta duplicada o tamaño inválido en el paquete", 1},
    {"uncompressed_size_one_byte_larger",
     [](Install& i) {
         ZipBuilder z;
         z.add("Tandril.x86_64", kExe + "!").add("Tandril_Data/level0", kLevel);
         z.add("UnityPlayer.so", kPlayer).write(i.package);
     },
     "Ruta duplicada o tamaño inválido en el paquete", 0},
    {"content_other_than_the_digest",
     [](Install& i) {
         i.files[1] = file_entry("Tandril_Data/level0", kLevel);
         i.files[1].sha256 = metadata::sha256_hex(std::string_view("something else"));
         ZipBuilder z;
         add_client(z).write(i.package);
     },
     "Falló la verificación SHA-256: Tandril_Data/level0", 1},
    {"stream_longer_than_its_recorded_size",
     [](Install& i) {
         // The entry claims one byte fewer than its deflate stream yields.
         const std::string longer = kLevel + "!";
         ZipBuilder z;
         z.add("Tandril_Data/level0", longer);
         z.add("Tandril.x86_64", kExe).add("UnityPlayer.so", kPlayer).write(i.package);
         ASSERT_EQ(testing::patch_bytes(i.package, testing::le32(longer.size()),
                                        testing::le32(kLevel.size())),
                   2);
     },
     "Contenido descomprimido demasiado grande", 1},
    {"recorded_crc_does_not_match",
     [](Install& i) {
         // The bytes are right for the manifest; only the archive's own check can tell.
         ZipBuilder z;
         z.add("Tandril_Data/level0", kLevel, ZipMethod::store);
         z.add("Tandril.x86_64", kExe).add("UnityPlayer.so", kPlayer).write(i.package);
         std::uint32_t crc = testing::recorded_crc(i.package, "Tandril_Data/level0");
         ASSERT_EQ(testing::patch_bytes(i.package, testing::le32(crc), testing::le32(crc ^ 1)), 2);
     },
     "CRC error", 1},
    {"damaged_deflate_stream",
     [](Install& i) {
         ZipBuilder z;
         z.add("Tandril_Data/level0", kLevel);
         z.add("Tandril.x86_64", kExe).add("UnityPlayer.so", kPlayer).write(i.package);
         // The first entry's data starts a block of the reserved type 3.
         std::string bytes = testing::read_file(i.package);
         const std::size_t name =
             static_cast<unsigned char>(bytes[26]) | static_cast<unsigned char>(bytes[27]) << 8;
         const std::size_t extra =
             static_cast<unsigned char>(bytes[28]) | static_cast<unsigned char>(bytes[29]) << 8;
         bytes[30 + name + extra] = 0x07;
         testing::write_file(i.package, bytes);
     },
     "Zlib error: data error", 1},
    {"bzip2_entry",
     [](Install& i) {
         write_client_with(i, [](ZipBuilder& z) { z.add("LEEME.txt", "léeme", ZipMethod::bzip2); });
     },
     "Compression method not supported", 3,
     [] { return zip_compression_method_supported(ZIP_CM_BZIP2, 1) != 0; }},
    {"encrypted_entry",
     [](Install& i) {
         ZipBuilder z;
         z.add("Tandril.x86_64", kExe).encrypt();
         z.add("Tandril_Data/level0", kLevel).add("UnityPlayer.so", kPlayer).write(i.package);
     },
     "Encryption method not supported", 0,
     [] { return zip_encryption_method_supported(ZIP_EM_AES_256, 1) != 0; }},
    {"link_that_the_package_carries",
     [](Install& i) {
         i.files.push_back(link_entry("libplayer.so", "UnityPlayer.so"));
         write_client_with(i, [](ZipBuilder& z) { z.add("libplayer.so", "UnityPlayer.so"); });
     },
     "Enlace no soportado", 3},
    {"link_with_other_content_in_the_package",
     [](Install& i) {
         i.files.push_back(link_entry("libplayer.so", "UnityPlayer.so"));
         write_client_with(i, [](ZipBuilder& z) { z.add("libplayer.so", "UnityPlayer.sx"); });
     },
     "Enlace incorrecto en el paquete", 3},
    {"not_a_zip_archive", [](Install& i) { testing::write_file(i.package, std::string(200, 'z')); },
     "Not a zip archive", 0},
    {"empty_file", [](Install& i) { testing::write_file(i.package, ""); }, "Not a zip archive", 0},
};

INSTANTIATE_TEST_SUITE_P(Bootstrap, BootstrapRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return info.param.name; });

TEST(Bootstrap, reports_every_hundredth_entry) {
    Install install;
    install.files.clear();
    for (int k = 0; k < 250; ++k) {
        std::string name = k == 0 ? "Tandril.x86_64" : "Tandril_Data/" + std::to_string(k);
        install.files.push_back(file_entry(name, std::to_string(k)));
    }
    // Archive order is the reverse of the manifest's: progress counts entries, not files.
    ZipBuilder zip;
    for (int k = 249; k >= 0; --k)
        zip.add(install.files[k].path, std::to_string(k), ZipMethod::store);
    zip.write(install.package);

    ASSERT_TRUE(install.run());
    const std::string detail = "Verificando instalación inicial";
    EXPECT_EQ(install.progress,
              (std::vector<ProgressUpdate>{{detail, updater::RunPhase::installing, 0, 250},
                                           {detail, updater::RunPhase::installing, 100, 250},
                                           {detail, updater::RunPhase::installing, 200, 250}}));
}

// Requests the stop at every write, so once the first chunk of any file is written.
class CancelAfterFirstWrite final : public testing::ForwardingFileSystem {
  public:
    explicit CancelAfterFirstWrite(std::stop_source& cancel)
        : ForwardingFileSystem(platform::default_file_system()), cancel_(cancel) {}

  private:
    class CancellingFile final : public testing::ForwardingFile {
      public:
        CancellingFile(std::unique_ptr<platform::File> inner, CancelAfterFirstWrite& owner,
                       platform::Path path)
            : ForwardingFile(std::move(inner), owner, std::move(path)), cancel_(owner.cancel_) {}
        Status write(std::span<const char> data) override {
            auto s = ForwardingFile::write(data);
            cancel_.request_stop();
            return s;
        }

      private:
        std::stop_source& cancel_;
    };

    std::unique_ptr<platform::File> wrap(std::unique_ptr<platform::File> file,
                                         const platform::Path& path, platform::OpenMode) override {
        return std::make_unique<CancellingFile>(std::move(file), *this, path);
    }

    std::stop_source& cancel_;
};

TEST(Bootstrap, a_set_cancel_flag_stops_before_the_next_entry) {
    for (std::size_t threads : {std::size_t{1}, updater::kMaxWorkThreads}) {
        SCOPED_TRACE(threads);
        Install install;
        install.threads = threads;
        ZipBuilder zip;
        zip.add("Tandril.x86_64", kExe);
        for (int k = 1; k < 300; ++k) {
            install.files.push_back(file_entry("Tandril_Data/f" + std::to_string(k), "x"));
            zip.add("Tandril_Data/f" + std::to_string(k), "x");
        }
        zip.add("Tandril_Data/level0", kLevel).add("UnityPlayer.so", kPlayer);
        zip.write(install.package);

        install.cancel.request_stop();
        auto at_start = install.run();
        ASSERT_FALSE(at_start);
        EXPECT_EQ(at_start.error().message, "Actualización cancelada");
        EXPECT_EQ(install.staged_count(), 0u);

        // The stop is requested by the first write of all, before any entry has ended: the
        // entries then begun on other threads may end, but none after them is begun and no
        // report is sent.
        install.cancel = std::stop_source{};
        CancelAfterFirstWrite file_system(install.cancel);
        auto after_first = install.run(file_system);
        ASSERT_FALSE(after_first);
        EXPECT_EQ(after_first.error().message, "Actualización cancelada");
        EXPECT_LE(install.staged_count(), threads);
        EXPECT_TRUE(install.progress.empty());
    }
}

TEST(Bootstrap, a_set_cancel_flag_stops_before_the_next_chunk) {
    for (std::size_t threads : {std::size_t{1}, updater::kMaxWorkThreads}) {
        SCOPED_TRACE(threads);
        Install install;
        install.threads = threads;
        // Several large files, so that several threads are inside a file when the flag is set.
        for (int k = 0; k < 6; ++k)
            install.files.push_back(file_entry("Tandril_Data/big" + std::to_string(k), kLevel));
        ZipBuilder zip;
        add_client(zip);
        for (int k = 0; k < 6; ++k)
            zip.add("Tandril_Data/big" + std::to_string(k), kLevel);
        zip.write(install.package);

        CancelAfterFirstWrite file_system(install.cancel);
        auto result = install.run(file_system);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "Actualización cancelada");
        // Each file that was begun holds at most the chunk written when the flag was set.
        for (const auto& staged : fs::recursive_directory_iterator(install.staging / "files")) {
            if (staged.is_regular_file()) {
                EXPECT_LE(fs::file_size(staged.path()), platform::kChunkSize) << staged.path();
            }
        }
    }
}

TEST(Bootstrap, several_threads_stage_the_same_files_as_one) {
    std::vector<std::string> contents;
    for (int k = 0; k < 40; ++k) {
        std::string content = std::to_string(k) + ":";
        while (content.size() < static_cast<std::size_t>(k) * 9000)
            content += level_data().substr(0, 5000) + std::to_string(k);
        contents.push_back(std::move(content));
    }
    std::vector<std::vector<std::string>> staged;
    for (std::size_t threads : {std::size_t{1}, updater::kMaxWorkThreads}) {
        Install install;
        install.threads = threads;
        install.files.clear();
        ZipBuilder zip;
        for (int k = 0; k < 40; ++k) {
            std::string name = k == 0 ? "Tandril.x86_64" : "Tandril_Data/f" + std::to_string(k);
            install.files.push_back(file_entry(name, contents[k]));
            zip.add(name, contents[k], k % 3 == 0 ? ZipMethod::store : ZipMethod::deflate);
        }
        zip.write(install.package);
        auto result = install.run();
        ASSERT_TRUE(result) << result.error().message;
        std::vector<std::string> files;
        for (std::size_t k = 0; k < install.files.size(); ++k)
            files.push_back(install.staged(k));
        staged.push_back(std::move(files));
        EXPECT_EQ(install.staged_count(), 40u);
    }
    EXPECT_EQ(staged[0], staged[1]);
    EXPECT_EQ(staged[0], contents);
}

// Entries large enough to be written and hashed beside their inflation give the same files,
// and the same refusal of a wrong digest and of a failing write, as small ones.
TEST(Bootstrap, large_entries_written_beside_their_inflation) {
    const std::string piece = level_data().substr(0, 7000);
    std::string large;
    while (large.size() < updater::kPipelinedBodyBytes + 100000)
        large += piece + std::to_string(large.size());
    const std::string stored = large.substr(1000) + "stored";
    const std::vector<FileEntry> files = {file_entry("Tandril.x86_64", kExe),
                                          file_entry("Tandril_Data/large.assets", large),
                                          file_entry("Tandril_Data/stored.bundle", stored)};
    testing::TempDir built;
    ZipBuilder zip;
    zip.add("Tandril.x86_64", kExe)
        .add("Tandril_Data/large.assets", large)
        .add("Tandril_Data/stored.bundle", stored, ZipMethod::store)
        .write(built / "package.zip");
    auto build = [&](Install& install) {
        install.files = files;
        fs::copy_file(built / "package.zip", install.package);
    };
    {
        Install install;
        build(install);
        auto result = install.run();
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_TRUE(install.staged(1) == large);
        EXPECT_TRUE(install.staged(2) == stored);
    }
    {
        Install install;
        build(install);
        install.files[1].sha256 = std::string(64, '0');
        auto result = install.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
                  std::string(metadata::kDigestMismatchMessage) + "Tandril_Data/large.assets");
    }
    {
        Install install;
        build(install);
        install.threads = 1;
        testing::FaultyFileSystem faulty(platform::default_file_system());
        faulty.fail_at(FsOp::write, install.staged_path(1), Error{"disk full"}, 20);
        auto result = install.run(faulty);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "disk full");
        EXPECT_EQ(fs::file_size(install.staged_path(1)), 19 * updater::kPipelinedChunkBytes);
    }
}

TEST(Bootstrap, file_system_errors_are_returned) {
    for (FsOp op : {FsOp::open, FsOp::write, FsOp::close}) {
        SCOPED_TRACE(static_cast<int>(op));
        Install install;
        ZipBuilder zip;
        add_client(zip).write(install.package);
        testing::FaultyFileSystem faulty(platform::default_file_system());
        faulty.fail_nth(op, 2, Error{"disk full"});

        auto result = install.run(faulty);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "disk full");
    }
}

}  // namespace
}  // namespace brenmoor
