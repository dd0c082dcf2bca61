/*
 * Drives the step that moves staged files into a client folder, and the recovery that undoes it
 * after an interruption, through file systems that record calls, fail, crash or lose changes not
 * yet durable. The apply stages the new record, writes a journal, moves old files to numbered
 * backups, moves staged files into place and commits by removing the journal. While the journal
 * exists, recovery puts the old build back; once it is gone, what remains is to delete the staging
 * folder. The tests therefore compare the whole folder with the old or the new build.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "metadata/manifest.hpp"
#include "platform/path_text.hpp"
#include "support/client_tree.hpp"
#include "support/faulty_file_system.hpp"
#include "support/links.hpp"
#include "support/power_cut_file_system.hpp"
#include "support/recording_file_system.hpp"
#include "support/temp_dir.hpp"
#include "updater/apply/apply.hpp"
#include "updater/apply/journal.hpp"
#include "updater/apply/recovery.hpp"
#include "updater/staging.hpp"

namespace brenmoor::updater {
namespace {

namespace fs = std::filesystem;
using testing::FsOp;
using testing::TempDir;
using testing::Tree;

platform::FileSystem& real_fs() {
    return platform::default_file_system();
}

// Together the two trees hold one file of each kind: a changed executable, a changed plain file,
// an unchanged one, a dropped one, and a new one in folders that do not exist yet. The call counts
// and journal positions expected below follow from these files, so a change here changes them too.
const Tree kOldFiles{{"Tandril.x86_64", "old client"},
                     {"a.txt", "old a"},
                     {"b.txt", "same b"},
                     {"gone.txt", "dropped by the new build"}};
const Tree kNewFiles{{"Tandril.x86_64", "new client"},
                     {"a.txt", "new a, longer"},
                     {"b.txt", "same b"},
                     {"new/dir/n.bin", "fresh"}};

// Reads the mode of the path itself, without following a link.
fs::perms mode_of(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::mask;
}

// Sets this process's umask for one test.
class ScopedUmask {
  public:
    // umask() returns the previous mask while setting the new one, and the destructor puts that
    // one back. The mask belongs to the whole process, so without this a test would change the
    // modes of files made by later ones.
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t saved_;
};

// A client folder holding the old build and its record, with the new build's changed files
// staged the way the download workers leave them.
struct StagedUpdate {
    TempDir dir;
    metadata::Manifest recorded = testing::manifest_of(kOldFiles, "1.0", {"Tandril.x86_64"});
    metadata::Manifest served = testing::manifest_of(kNewFiles, "2.0", {"Tandril.x86_64"});
    // The position of an entry here is also the number of its staged file, so the order must not
    // change after the constructor.
    std::vector<metadata::FileEntry> fetch_list;

    // Fetches what is new or has other content: b.txt is the same in both trees and is left out,
    // which gives Tandril.x86_64, a.txt and new/dir/n.bin the numbers 0, 1 and 2.
    StagedUpdate() {
        testing::write_tree(dir.path(), old_tree());
        for (const auto& entry : served.files) {
            auto old = kOldFiles.find(entry.path);
            if (old == kOldFiles.end() || old->second != kNewFiles.at(entry.path))
                fetch_list.push_back(entry);
        }
        for (std::size_t i = 0; i < fetch_list.size(); ++i) {
            fs::path staged = updater::staged_file(dir / ".brenmoor-update", i);
            testing::write_file(staged, kNewFiles.at(fetch_list[i].path));
            // Staged files start as 0600, which differs from the 0755 and 0644 expected under the
            // usual umask, so those modes can only come from the apply itself.
            fs::permissions(staged, fs::perms::owner_read | fs::perms::owner_write);
        }
    }

    // The record is part of the build: a recovery that restored the files but kept the new record
    // would fail the comparison.
    Tree old_tree() const {
        Tree tree = kOldFiles;
        tree[".brenmoor-installed.json"] = metadata::serialize_manifest(recorded);
        return tree;
    }
    Tree new_tree() const {
        Tree tree = kNewFiles;
        tree[".brenmoor-installed.json"] = metadata::serialize_manifest(served);
        return tree;
    }
    Status apply(platform::FileSystem& fs) {
        return apply_update(fs, dir.path(), fetch_list, recorded, served);
    }
    // symlink_status makes a link that leads nowhere count as existing too.
    bool staging_exists() const { return fs::exists(fs::symlink_status(dir / ".brenmoor-update")); }
};

// The numbers in the expected calls are positions in the journal: 0 Tandril.x86_64, 1 a.txt, 2
// new/dir/n.bin, 3 gone.txt, 4 the record. The new file has no old version, so there is no
// backup/2, and the dropped file has no new version, so nothing numbered 3 is staged. b.txt is
// unchanged and appears nowhere.
TEST(ApplyUpdate, moves_every_change_into_place_durably_and_commits) {
    // The modes 755 and 644 in the expected calls hold under this mask, so the test must not
    // depend on the one it is started with.
    ScopedUmask mask(022);
    StagedUpdate update;
    testing::RecordingFileSystem recording(real_fs(), update.dir.path());
    ASSERT_TRUE(update.apply(recording));

    EXPECT_EQ(testing::read_tree(update.dir.path()), update.new_tree());
    EXPECT_FALSE(update.staging_exists());

    // Staged content durable before the journal, the journal complete before the first
    // move, every backup durable before a staged file takes its place, every move and every
    // new folder durable before the commit, the commit durable before the clean-up.
    EXPECT_EQ(recording.calls(),
              (std::vector<std::string>{
                  "create_directories .brenmoor-update/files/4",
                  "open_for_writing .brenmoor-update/files/4/4",
                  "flush .brenmoor-update/files/4/4",
                  "create_directories .brenmoor-update/backup",
                  "sync_file_system .",
                  "open_for_writing .brenmoor-update/journal.tmp",
                  "flush .brenmoor-update/journal.tmp",
                  "rename .brenmoor-update/journal.tmp .brenmoor-update/journal.json",
                  "sync_directory .brenmoor-update",
                  "rename Tandril.x86_64 .brenmoor-update/backup/0",
                  "rename a.txt .brenmoor-update/backup/1",
                  "rename gone.txt .brenmoor-update/backup/3",
                  "rename .brenmoor-installed.json .brenmoor-update/backup/4",
                  "sync_directory .brenmoor-update/backup",
                  "create_directories .",
                  "set_permissions 755 .brenmoor-update/files/0/0",
                  "rename .brenmoor-update/files/0/0 Tandril.x86_64",
                  "create_directories .",
                  "set_permissions 644 .brenmoor-update/files/1/1",
                  "rename .brenmoor-update/files/1/1 a.txt",
                  "create_directories new/dir",
                  "set_permissions 644 .brenmoor-update/files/2/2",
                  "rename .brenmoor-update/files/2/2 new/dir/n.bin",
                  "create_directories .",
                  "set_permissions 644 .brenmoor-update/files/4/4",
                  "rename .brenmoor-update/files/4/4 .brenmoor-installed.json",
                  "sync_directory .",
                  "sync_directory new",
                  "sync_directory new/dir",
                  "remove .brenmoor-update/journal.json",
                  "sync_directory .brenmoor-update",
                  "remove_tree .brenmoor-update",
              }));
}

// Installed files and the folders made for them get what the user's umask leaves of the
// usual permissions, as every file the user creates does.
TEST(ApplyUpdate, installed_files_get_the_permissions_the_umask_leaves) {
    struct Case {
        mode_t umask;
        unsigned executable;
        unsigned plain;
    };
    // The mask's bits are taken away from 0777 for executables and folders and from 0666 for plain
    // files. With 027 that gives 0750 and 0640.
    for (const Case& c : {Case{022, 0755, 0644}, Case{077, 0700, 0600}, Case{027, 0750, 0640}}) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask);
        ScopedUmask mask(c.umask);
        StagedUpdate update;
        ASSERT_TRUE(update.apply(real_fs()));
        EXPECT_EQ(mode_of(update.dir / "Tandril.x86_64"), static_cast<fs::perms>(c.executable));
        EXPECT_EQ(mode_of(update.dir / "a.txt"), static_cast<fs::perms>(c.plain));
        EXPECT_EQ(mode_of(update.dir / "new/dir"), static_cast<fs::perms>(c.executable));
        EXPECT_EQ(mode_of(update.dir / "new/dir/n.bin"), static_cast<fs::perms>(c.plain));
        EXPECT_EQ(mode_of(update.dir / ".brenmoor-installed.json"),
                  static_cast<fs::perms>(c.plain));
    }
}

TEST(ApplyUpdate, journal_lists_fetched_then_dropped_files_then_the_record) {
    StagedUpdate update;
    testing::FaultyFileSystem faulty(real_fs());
    faulty.crash_at(FsOp::remove, 1);  // dies at the commit
    // The crash comes when every move is done but the journal is still there, so both the journal
    // and the backups can be read as the apply left them.
    ASSERT_FALSE(update.apply(faulty));

    fs::path staging = update.dir / ".brenmoor-update";
    auto journal = parse_journal(testing::read_file(staging / "journal.json"));
    ASSERT_TRUE(journal) << journal.error().message;
    // Each entry holds the path, whether an old file was there, and whether a staged file replaces
    // it. Recovery needs both flags: new/dir/n.bin has no original and has to disappear, gone.txt
    // has no staged file and only has to come back.
    EXPECT_EQ(*journal, (std::vector<Operation>{{"Tandril.x86_64", true, true},
                                                {"a.txt", true, true},
                                                {"new/dir/n.bin", false, true},
                                                {"gone.txt", true, false},
                                                {".brenmoor-installed.json", true, true}}));
    EXPECT_EQ(testing::read_tree(staging / "backup"),
              (Tree{{"0", "old client"},
                    {"1", "old a"},
                    {"3", "dropped by the new build"},
                    {"4", update.old_tree().at(".brenmoor-installed.json")}}));

    ASSERT_TRUE(recover_pending_update(real_fs(), update.dir.path()));
    EXPECT_EQ(testing::read_tree(update.dir.path()), update.old_tree());
}

// A crash at any call that changes the disk, followed by the next run's recovery (itself
// interrupted once), ends in the old build byte for byte; only a crash after the commit,
// while making it durable, leaves the new one.
TEST(ApplyUpdate, a_crash_at_any_point_before_the_commit_recovers_the_old_build) {
    const std::vector<FsOp> kOps{FsOp::create_directories,
                                 FsOp::open,
                                 FsOp::write,
                                 FsOp::flush,
                                 FsOp::close,
                                 FsOp::sync_file_system,
                                 FsOp::rename,
                                 FsOp::set_permissions,
                                 FsOp::sync_directory,
                                 FsOp::remove};
    // Calls of each kind in an undisturbed apply. They are the upper bounds of the loop below, so
    // that each call gets its own crash without fixed numbers for most kinds.
    std::map<FsOp, int> calls;
    {
        StagedUpdate dry_run;
        testing::FaultyFileSystem counting(real_fs());
        ASSERT_TRUE(dry_run.apply(counting));
        for (FsOp op : kOps)
            calls[op] = counting.calls(op);
    }
    // One rename puts the journal in place, four move old files to the backup, and four move
    // staged files to their final paths.
    ASSERT_EQ(calls[FsOp::rename], 9);
    ASSERT_EQ(calls[FsOp::remove], 1);  // the commit; the clean-up after it is remove_tree

    int positions = 0;
    for (FsOp op : kOps) {
        for (int n = 1; n <= calls[op]; ++n) {
            SCOPED_TRACE(::testing::Message()
                         << "crash at call " << n << " of op " << static_cast<int>(op));
            StagedUpdate update;
            testing::FaultyFileSystem faulty(real_fs());
            faulty.crash_at(op, n);
            // The last directory sync is the one after the journal's removal. By then the update
            // is in place, so the apply reports success and only mentions the clean-up it put off.
            bool committed = op == FsOp::sync_directory && n == calls[op];
            ::testing::internal::CaptureStderr();
            auto applied = update.apply(faulty);
            std::string err = ::testing::internal::GetCapturedStderr();
            if (committed) {
                EXPECT_TRUE(applied);
                EXPECT_TRUE(err.starts_with("update cleanup deferred: simulated crash")) << err;
            } else {
                ASSERT_FALSE(applied);
                EXPECT_TRUE(applied.error().message.starts_with("simulated crash"));
            }

            // The recovery of the next run dies after its first rename, then runs through.
            testing::FaultyFileSystem second(real_fs());
            second.crash_at(FsOp::rename, 1);
            (void)recover_pending_update(second, update.dir.path());
            // The interrupted recovery before this may also have run to its end, when the apply
            // had moved nothing and there was no rename to crash at. This one then finds no
            // staging folder, which is a success as well.
            auto recovered = recover_pending_update(real_fs(), update.dir.path());
            ASSERT_TRUE(recovered) << recovered.error().message;
            EXPECT_EQ(testing::read_tree(update.dir.path()),
                      committed ? update.new_tree() : update.old_tree());
            EXPECT_FALSE(update.staging_exists());
            ++positions;
        }
    }
    // Guards against loops that run too few times and pass without testing much. The calls
    // recorded in the first test already include 31 of these kinds.
    EXPECT_GT(positions, 20);
}

// A power cut at any change of the apply, whatever it leaves of what was not yet durable,
// ends in the old or the new build once the next run's recovery has run.
TEST(ApplyUpdate, a_power_cut_at_any_change_leaves_one_build_after_the_recovery) {
    int changes = 0;
    {
        StagedUpdate dry_run;
        // Counts the changes of a full apply, so that the loop below can cut at each one.
        testing::PowerCutFileSystem counting(real_fs(), dry_run.dir.path());
        ASSERT_TRUE(dry_run.apply(counting));
        changes = counting.changes();
    }
    for (int n = 1; n <= changes + 1; ++n) {  // the last one just after the apply
        for (const auto& damage : testing::damage_variants()) {
            SCOPED_TRACE(::testing::Message() << "cut at change " << n << ", " << damage.name);
            StagedUpdate update;
            testing::PowerCutFileSystem cut(real_fs(), update.dir.path());
            cut.cut_at(n);
            ::testing::internal::CaptureStderr();
            (void)update.apply(cut);
            (void)::testing::internal::GetCapturedStderr();
            // Builds the state the disk is left in, with this variant's outcome for the changes
            // that were not yet durable. The recovery then has to work from that state alone.
            cut.restore(damage);
            auto recovered = recover_pending_update(cut, update.dir.path());
            ASSERT_TRUE(recovered) << recovered.error().message;
            Tree found = testing::read_tree(update.dir.path());
            // Near the commit either build may be the result, depending on whether the journal's
            // removal survived the cut. A mixture of the two is what must not happen.
            EXPECT_TRUE(found == update.old_tree() || found == update.new_tree())
                << ::testing::PrintToString(found);
        }
    }
}

TEST(ApplyUpdate, an_interrupted_recovery_can_be_repeated_from_any_point) {
    // Rename 1 puts the journal in place, so stops 2 to 5 fall on the moves to the backup and 6 to
    // 9 on the moves into place. In each of these the journal exists and there is something to
    // undo.
    for (int apply_stop = 2; apply_stop <= 9; ++apply_stop) {
        for (int recovery_stop = 1; recovery_stop <= 6; ++recovery_stop) {
            SCOPED_TRACE(::testing::Message()
                         << "apply stop " << apply_stop << ", recovery stop " << recovery_stop);
            StagedUpdate update;
            testing::FaultyFileSystem faulty(real_fs());
            faulty.crash_at(FsOp::rename, apply_stop);
            ASSERT_FALSE(update.apply(faulty));
            // Two recoveries in a row are disturbed, first at a removal and then at a rename, so
            // the second starts from what the first left half done. One with fewer such calls than
            // recovery_stop simply finishes, which is why its result is not checked.
            for (FsOp op : {FsOp::remove, FsOp::rename}) {
                testing::FaultyFileSystem again(real_fs());
                again.crash_at(op, recovery_stop);
                (void)recover_pending_update(again, update.dir.path());
            }
            auto recovered = recover_pending_update(real_fs(), update.dir.path());
            ASSERT_TRUE(recovered) << recovered.error().message;
            EXPECT_EQ(testing::read_tree(update.dir.path()), update.old_tree());
        }
    }
}

TEST(ApplyUpdate, a_failed_move_is_rolled_back_at_once) {
    StagedUpdate update;
    testing::FaultyFileSystem faulty(real_fs());
    // The fourth rename moves gone.txt to the backup, when Tandril.x86_64 and a.txt are already
    // there. Only this one call fails, so the apply can still move both back itself before it
    // returns the error.
    faulty.fail_nth(FsOp::rename, 4, Error{"No space left on device"});
    auto applied = update.apply(faulty);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "No space left on device");
    // No folder is left out of the comparison, so the staged files must be gone as well.
    EXPECT_EQ(testing::read_tree(update.dir.path()), update.old_tree());
}

TEST(ApplyUpdate, a_failed_rollback_joins_both_errors_and_leaves_the_journal) {
    StagedUpdate update;
    testing::FaultyFileSystem faulty(real_fs());
    // Unlike a single failed call, a crash makes the later ones fail too, so the rollback inside
    // the apply cannot work either. The message names both errors, and the journal has to stay
    // because the next run needs it to finish the job.
    faulty.crash_at(FsOp::rename, 4);
    auto applied = update.apply(faulty);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "simulated crash; recuperación pendiente: simulated crash");
    EXPECT_TRUE(fs::exists(update.dir / ".brenmoor-update/journal.json"));

    ASSERT_TRUE(recover_pending_update(real_fs(), update.dir.path()));
    EXPECT_EQ(testing::read_tree(update.dir.path()), update.old_tree());
}

TEST(ApplyUpdate, a_journal_that_was_not_written_completely_never_replaces_one) {
    StagedUpdate update;
    testing::FaultyFileSystem faulty(real_fs());
    // The second write is the journal's. It goes to journal.tmp and is renamed only when complete,
    // so a reader of journal.json does not meet half a list.
    faulty.fail_nth(FsOp::write, 2);  // the first write is the staged record
    ASSERT_FALSE(update.apply(faulty));
    fs::path staging = update.dir / ".brenmoor-update";
    EXPECT_TRUE(fs::exists(staging / "journal.tmp"));
    EXPECT_FALSE(fs::exists(staging / "journal.json"));

    // Without journal.json nothing had been moved yet, so the recovery treats the staging folder
    // as a leftover and deletes it, journal.tmp included.
    ASSERT_TRUE(recover_pending_update(real_fs(), update.dir.path()));
    EXPECT_EQ(testing::read_tree(update.dir.path()), update.old_tree());
}

// The paths are looked at while the list of operations is built, before the first move. That is
// why the executable, which comes earlier in the list, still has its old content.
TEST(ApplyUpdate, a_folder_where_a_fetched_file_belongs_fails_before_any_journal) {
    StagedUpdate update;
    fs::remove(update.dir / "a.txt");
    fs::create_directory(update.dir / "a.txt");
    auto applied = update.apply(real_fs());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "Un directorio ocupa la ruta de un archivo");
    EXPECT_FALSE(fs::exists(update.dir / ".brenmoor-update/journal.json"));
    EXPECT_EQ(testing::read_file(update.dir / "Tandril.x86_64"), "old client");
}

// Taking an unreadable path for a missing one would record that there was no original: a.txt would
// then be replaced without a backup, and a recovery could not bring it back.
TEST(ApplyUpdate, a_fetched_path_that_cannot_be_read_is_not_taken_for_a_missing_one) {
    StagedUpdate update;
    testing::FaultyFileSystem faulty(real_fs());
    const Error denied{"Permission denied", std::make_error_code(std::errc::permission_denied)};
    faulty.fail_at(FsOp::attributes, update.dir / "a.txt", denied);
    auto applied = update.apply(faulty);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "Permission denied");
    EXPECT_EQ(faulty.calls(FsOp::rename), 0);  // refused while the operations were built
    ASSERT_TRUE(recover_pending_update(real_fs(), update.dir.path()));
    EXPECT_EQ(testing::read_tree(update.dir.path()), update.old_tree());
}

// A dropped file that is already gone gets no operation. If a read error counted as gone, the old
// file would stay in the new build and no longer be listed in its record.
TEST(ApplyUpdate, a_dropped_file_that_cannot_be_read_is_not_taken_for_a_gone_one) {
    StagedUpdate update;
    testing::FaultyFileSystem faulty(real_fs());
    const Error broken{"Input/output error", std::make_error_code(std::errc::io_error)};
    faulty.fail_at(FsOp::attributes, update.dir / "gone.txt", broken);
    auto applied = update.apply(faulty);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "Input/output error");
    EXPECT_EQ(faulty.calls(FsOp::rename), 0);
    ASSERT_TRUE(recover_pending_update(real_fs(), update.dir.path()));
    EXPECT_EQ(testing::read_tree(update.dir.path()), update.old_tree());
}

TEST(ApplyUpdate, a_dropped_file_that_became_a_folder_fails) {
    StagedUpdate update;
    fs::remove(update.dir / "gone.txt");
    // The folder is not empty, so moving or deleting it could take files along that no manifest
    // lists. The apply stops instead.
    fs::create_directories(update.dir / "gone.txt/inside");
    auto applied = update.apply(real_fs());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "Un directorio reemplazó un archivo administrado");
    EXPECT_FALSE(fs::exists(update.dir / ".brenmoor-update/journal.json"));
}

TEST(ApplyUpdate, links_and_missing_dropped_files_are_handled_like_files) {
    StagedUpdate update;
    // A link where a fetched file belongs goes to the backup; what it points to stays.
    fs::remove(update.dir / "a.txt");
    // This file lies in the client folder but in neither manifest. It has to survive the update
    // with its content, which also shows that the new a.txt was not written through the link.
    testing::write_file(update.dir / "outside/target", "keep me");
    SYMLINK_OR_SKIP(update.dir / "outside/target", update.dir / "a.txt", testing::LinkTo::file);
    // A dropped file that is already gone gets no operation.
    fs::remove(update.dir / "gone.txt");
    testing::RecordingFileSystem recording(real_fs(), update.dir.path());
    ASSERT_TRUE(update.apply(recording));

    Tree expected = update.new_tree();
    expected["outside/target"] = "keep me";
    EXPECT_EQ(testing::read_tree(update.dir.path()), expected);
    auto calls = recording.calls();
    // The link itself is moved to the backup, under the same number a plain a.txt would have had.
    EXPECT_EQ(std::ranges::count(calls, "rename a.txt .brenmoor-update/backup/1"), 1);
    EXPECT_EQ(std::ranges::count_if(
                  calls, [](const std::string& c) { return c.starts_with("rename gone.txt"); }),
              0);
}

// On a file system that ignores case the old and the new spelling are one file; on Linux a
// link from the old spelling to the new one stands in for such a file system.
TEST(ApplyUpdate, a_name_that_only_changes_case_is_not_removed) {
    // Without this rule README.TXT, absent from the new manifest, would count as dropped, and the
    // one file would get a second operation under its old spelling that takes away what was just
    // installed.
    TempDir dir;
    Tree old_files{{"Tandril.x86_64", "client"}, {"README.TXT", "old readme"}};
    Tree new_files{{"Tandril.x86_64", "client"}, {"readme.txt", "new readme"}};
    auto recorded = testing::manifest_of(old_files, "1");
    auto served = testing::manifest_of(new_files, "2");
#if defined(_WIN32)
    const Tree stand_in{};
#else
    const Tree stand_in{{"README.TXT", "-> readme.txt"}};
#endif
    Tree local{{"Tandril.x86_64", "client"}, {"readme.txt", "old readme"}};
    local.insert(stand_in.begin(), stand_in.end());
    testing::write_tree(dir.path(), local);
    // The client executable is equal in both builds, so readme.txt is the only file fetched and
    // has the number 0.
    testing::write_file(dir / ".brenmoor-update/files/0/0", "new readme");
    std::vector<metadata::FileEntry> fetch_list{served.files[1]};
    ASSERT_EQ(fetch_list[0].path, "readme.txt");

    ASSERT_TRUE(apply_update(real_fs(), dir.path(), fetch_list, recorded, served));
    Tree expected{{"Tandril.x86_64", "client"},
                  {"readme.txt", "new readme"},
                  {".brenmoor-installed.json", metadata::serialize_manifest(served)}};
    // The link from the old spelling must still be there afterwards, which shows that the old name
    // got no removal of its own.
    expected.insert(stand_in.begin(), stand_in.end());
    EXPECT_EQ(testing::read_tree(dir.path()), expected);
}

// Where a file system ignores case but the canonical path keeps the spelling it was given,
// the old and the new spelling have canonical paths that differ in case alone and reach one
// file; on Linux a hard link stands in for such a file system. Case is folded by the same
// Unicode rule that manifest validation uses, so "RÉADME.TXT" and "réadme.txt" are one name. A
// file that only looks alike under another case is still removed where it is another file;
// on Windows, which ignores case, it is the fetched file and stays.
TEST(ApplyUpdate, canonical_paths_that_differ_only_in_case_are_one_file_when_they_reach_one) {
    const std::string& client = testing::kClientExecutable;
    // The second pair differs in É and é, which folding of ASCII letters alone would leave as two
    // names.
    for (auto [old_name, new_name] :
         {std::pair{"README.TXT", "readme.txt"}, std::pair{"RÉADME.TXT", "réadme.txt"}}) {
        SCOPED_TRACE(old_name);
        TempDir dir;
        Tree old_files{{client, "client"}, {old_name, "old readme"}, {"Notes.txt", "a"}};
        Tree new_files{{client, "client"}, {new_name, "new readme"}, {"notes.txt", "b"}};
        auto recorded = testing::manifest_of(old_files, "1");
        auto served = testing::manifest_of(new_files, "2");
        testing::write_tree(dir.path(),
                            {{client, "client"}, {new_name, "old readme"}, {"Notes.txt", "a"}});
#if !defined(_WIN32)
        // Both names now reach the same file, as both spellings would where case is ignored.
        // Notes.txt gets no such link, so on Linux it stays a different file from notes.txt.
        fs::create_hard_link(dir.path() / platform::path_of_utf8(new_name),
                             dir.path() / platform::path_of_utf8(old_name));
#endif
        testing::write_file(dir / ".brenmoor-update/files/0/0", "b");
        testing::write_file(dir / ".brenmoor-update/files/1/1", "new readme");
        // Manifest entry 0 is the unchanged client, so notes.txt and the readme are fetched as 0
        // and 1, matching the two staged files above.
        std::vector<metadata::FileEntry> fetch_list{served.files[1], served.files[2]};
        ASSERT_EQ(fetch_list[0].path, "notes.txt");
        ASSERT_EQ(fetch_list[1].path, new_name);

        testing::FaultyFileSystem faulty(real_fs());
        faulty.crash_at(FsOp::remove, 1);  // dies at the commit, leaving the journal to read
        ASSERT_FALSE(apply_update(faulty, dir.path(), fetch_list, recorded, served));
        auto journal = parse_journal(testing::read_file(dir / ".brenmoor-update/journal.json"));
        ASSERT_TRUE(journal) << journal.error().message;
#if defined(_WIN32)
        // The old Notes.txt already answers to the name notes.txt here, so it is the original of
        // the fetched file and no removal follows. The record has no original, since this test
        // writes none.
        EXPECT_EQ(*journal, (std::vector<Operation>{{"notes.txt", true, true},
                                                    {new_name, true, true},
                                                    {".brenmoor-installed.json", false, true}}));
#else
        // notes.txt is new and Notes.txt is dropped, because they are two files here. The old
        // spelling of the readme has no entry, since it reaches the fetched file.
        EXPECT_EQ(*journal, (std::vector<Operation>{{"notes.txt", false, true},
                                                    {new_name, true, true},
                                                    {"Notes.txt", true, false},
                                                    {".brenmoor-installed.json", false, true}}));
#endif
    }
}

// After the commit a failure no longer changes the outcome: the apply succeeds and reports the
// leftover folder on standard error. The next recovery finds no journal, so it deletes the folder
// and leaves the new build alone.
TEST(ApplyUpdate, a_staging_folder_that_cannot_be_deleted_after_the_commit_is_left_for_later) {
    StagedUpdate update;
    testing::FaultyFileSystem faulty(real_fs());
    faulty.fail_nth(FsOp::remove_tree, 1, Error{"Device or resource busy"});
    ::testing::internal::CaptureStderr();
    auto applied = update.apply(faulty);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(err, "update cleanup deferred: Device or resource busy\n");
    EXPECT_EQ(testing::read_tree(update.dir.path(), {".brenmoor-update"}), update.new_tree());
    EXPECT_FALSE(fs::exists(update.dir / ".brenmoor-update/journal.json"));

    ASSERT_TRUE(recover_pending_update(real_fs(), update.dir.path()));
    EXPECT_EQ(testing::read_tree(update.dir.path()), update.new_tree());
}

// Once the journal is gone the update is in place, whatever follows; the backups wait for
// the next run until the commit is known to be on disk.
TEST(ApplyUpdate, a_commit_that_cannot_be_made_durable_keeps_the_backups_for_later) {
    StagedUpdate update;
    int syncs = 0;
    {
        StagedUpdate dry_run;
        testing::FaultyFileSystem counting(real_fs());
        ASSERT_TRUE(dry_run.apply(counting));
        syncs = counting.calls(FsOp::sync_directory);
    }
    testing::FaultyFileSystem faulty(real_fs());
    // The last directory sync makes the journal's removal durable. Until it succeeds, a power cut
    // could bring the journal back, and recovering from it would need the backups, so they must
    // not be deleted yet.
    faulty.fail_nth(FsOp::sync_directory, syncs, Error{"Input/output error"});
    ::testing::internal::CaptureStderr();
    auto applied = update.apply(faulty);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(err, "update cleanup deferred: Input/output error\n");
    EXPECT_EQ(testing::read_tree(update.dir.path(), {".brenmoor-update"}), update.new_tree());
    EXPECT_FALSE(fs::exists(update.dir / ".brenmoor-update/journal.json"));
    // The backups are still there, so the clean-up did not go ahead after the failed sync.
    EXPECT_FALSE(fs::is_empty(update.dir / ".brenmoor-update/backup"));

    ASSERT_TRUE(recover_pending_update(real_fs(), update.dir.path()));
    EXPECT_EQ(testing::read_tree(update.dir.path()), update.new_tree());
    EXPECT_FALSE(update.staging_exists());
}

TEST(ApplyUpdate, a_staging_folder_reached_through_a_link_fails_before_any_journal) {
    // Either link would send moves outside the client folder: old files into a foreign backup, or
    // staged files taken from somewhere else.
    for (const char* folder : {"files", "backup"}) {
        SCOPED_TRACE(folder);
        StagedUpdate update;
        fs::path staging = update.dir / ".brenmoor-update";
        // Lies beside the temporary folder and not in it, so the test has to delete it itself.
        // That happens before the assertions, because a failed ASSERT leaves the test at once.
        fs::path elsewhere = update.dir.path().parent_path() /
                             (update.dir.path().filename().string() + "-elsewhere");
        fs::create_directories(staging / folder);
        fs::rename(staging / folder, elsewhere);
        std::string why;
        if (!testing::make_symlink(elsewhere, staging / folder, testing::LinkTo::folder, why)) {
            fs::remove_all(elsewhere);
            GTEST_SKIP() << why;
        }
        auto applied = update.apply(real_fs());
        fs::remove_all(elsewhere);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message, "Carpeta temporal inválida");
        EXPECT_FALSE(fs::exists(staging / "journal.json"));
        EXPECT_EQ(testing::read_tree(update.dir.path(), {".brenmoor-update"}), update.old_tree());
    }
}

// A damaged or foreign journal far larger than any apply writes fails the run instead of
// taking all memory; it stays until someone removes it.
TEST(RecoverPendingUpdate, a_journal_larger_than_any_apply_writes_is_refused) {
    TempDir dir;
    const fs::path journal = dir / ".brenmoor-update" / "journal.json";
    testing::write_file(journal, "[");
    fs::resize_file(journal, 257 * 1024 * 1024);
    // The file is 269,484,032 bytes long and starts with a bracket that is never closed. The
    // message about its size, not about its syntax, shows that the size is checked first.
    auto recovered = recover_pending_update(real_fs(), dir.path());
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().message, platform::utf8_text(journal) + ": File too large");
    EXPECT_TRUE(fs::exists(journal));
}

// One state of the staging folder before a recovery, and the error expected from it. prepare may
// also write beside the folder, through its parent path.
struct StagingCase {
    const char* name;
    void (*prepare)(const fs::path& staging);
    const char* message;  // empty: the recovery succeeds and removes the folder
};

class RecoveryOfStaging : public ::testing::TestWithParam<StagingCase> {};

TEST_P(RecoveryOfStaging, handles_what_an_earlier_run_left) {
    TempDir dir;
    testing::write_file(dir / "Tandril.x86_64", "client");
    fs::path staging = dir / ".brenmoor-update";
    GetParam().prepare(staging);
    // A skip inside prepare leaves only that function, so the test has to notice it here;
    // otherwise it would go on without the link it is about.
    if (IsSkipped())
        return;
    auto recovered = recover_pending_update(real_fs(), dir.path());
    if (std::string_view(GetParam().message).empty()) {
        ASSERT_TRUE(recovered) << recovered.error().message;
        EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
    } else {
        ASSERT_FALSE(recovered);
        EXPECT_EQ(recovered.error().message, GetParam().message);
        EXPECT_TRUE(fs::exists(fs::symlink_status(staging)));
        // It stays that way until someone removes it.
        EXPECT_EQ(recover_pending_update(real_fs(), dir.path()).error().message,
                  GetParam().message);
    }
    // In each case the installed client has to keep its content, whether the recovery succeeded or
    // refused.
    EXPECT_EQ(testing::read_file(dir / "Tandril.x86_64"), "client");
}

// "[]" is a complete journal without operations and is cleaned up, while an empty file is no
// journal at all and stops the run. The columns in the parse errors lie one past the end of the
// text: the truncated journal has 18 characters and fails at column 19, the blank one at column 1.
INSTANTIATE_TEST_SUITE_P(
    RecoverPendingUpdate, RecoveryOfStaging,
    ::testing::Values(
        StagingCase{"absent", [](const fs::path&) {}, ""},
        StagingCase{"no_journal",
                    [](const fs::path& s) { testing::write_file(s / "files/0", "staged"); }, ""},
        StagingCase{"empty_journal",
                    [](const fs::path& s) { testing::write_file(s / "journal.json", "[]"); }, ""},
        StagingCase{"blank_journal",
                    [](const fs::path& s) { testing::write_file(s / "journal.json", ""); },
                    "EOF while parsing a value at line 1 column 1"},
        StagingCase{"truncated_journal",
                    [](const fs::path& s) {
                        testing::write_file(s / "journal.json", R"([{"path":"a","had_)");
                    },
                    "EOF while parsing a string at line 1 column 19"},
        StagingCase{"backups_through_a_link",
                    [](const fs::path& s) {
                        // Followed through the link, backup/0 would be this file, and the
                        // journal's first operation would put it in the place of the installed
                        // client.
                        testing::write_file(s.parent_path() / "elsewhere/0", "foreign");
                        fs::create_directories(s);
                        SYMLINK_OR_SKIP(s.parent_path() / "elsewhere", s / "backup",
                                        testing::LinkTo::folder);
                        testing::write_file(
                            s / "journal.json",
                            R"([{"path":"Tandril.x86_64","had_original":true,"staged":true}])");
                    },
                    "Carpeta temporal inválida"},
        StagingCase{"staging_is_a_file",
                    [](const fs::path& s) { testing::write_file(s, "not a folder"); },
                    "Carpeta temporal inválida"},
        StagingCase{"staging_is_a_link",
                    [](const fs::path& s) {
                        // The link leads to an existing, empty folder, so it is refused for being
                        // a link and not for what it holds.
                        fs::create_directories(s.parent_path() / "elsewhere");
                        SYMLINK_OR_SKIP(s.parent_path() / "elsewhere", s, testing::LinkTo::folder);
                    },
                    "Carpeta temporal inválida"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenmoor::updater
