/*
 * Checks a file system model that simulates a power cut: changes are made through it in a real
 * temporary folder, the power is cut, a chosen damage is applied and the folder is read back. The
 * first test runs a table of cases, each pairing an action with a damage and the exact tree
 * expected afterwards. The second follows one file whose bytes are lost and compares the times and
 * identity the model reports for it. Both go in the order cut_at, a call that runs into the cut,
 * restore, then the checks.
 */
#include "support/power_cut_file_system.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/client_tree.hpp"
#include "support/temp_dir.hpp"

namespace brenmoor::testing {
namespace {

namespace fs = std::filesystem;
using Action = std::function<void(platform::FileSystem&, const fs::path&)>;

platform::FileSystem& real_fs() {
    return platform::default_file_system();
}

// The assertions return from this helper only, so after a failure here the calling action or test
// still goes on.
void write(platform::FileSystem& fs, const fs::path& path, std::string_view bytes, bool flush) {
    auto file = fs.open(path, platform::OpenMode::create_truncate);
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->write(bytes));
    // Closing alone does not make the bytes durable; without this flush a cut may take them.
    if (flush) {
        ASSERT_TRUE((*file)->flush());
    }
    ASSERT_TRUE((*file)->close());
}

// Picks by position in damage_variants(), so reordering that list changes what the cases test.
// Both entries undo names that were not synced. The static copy keeps the returned reference valid
// for as long as a Case holds it.
const Damage& lost(Damage::Content content) {
    static const auto variants = damage_variants();
    return variants[content == Damage::Content::truncated ? 0 : 6];
}
// Entry 1 lets unsynced names stand, so the rename that lost() undoes ends as moved.txt here.
const Damage& kept() {
    static const auto variants = damage_variants();
    return variants[1];
}

struct Case {
    const char* name;
    Action action;
    const Damage& damage;
    Tree expected;
};

// What comes back after a cut, for the folder {"old.txt": "old", "sub/"} and the changes
// made before it.
TEST(PowerCutFileSystem, a_cut_keeps_what_was_durable_and_may_lose_the_rest) {
    using enum Damage::Content;
    const Case cases[] = {
        {"content never flushed is cut back to nothing",
         [](auto& fs, auto& dir) {
             write(fs, dir / "new.txt", "abc", false);
             // Makes the new name durable, so that the case turns on the content alone.
             ASSERT_TRUE(fs.sync_directory(dir));
         },
         lost(truncated),
         {{"old.txt", "old"}, {"new.txt", ""}}},
        {"or comes back as zeros",
         [](auto& fs, auto& dir) {
             write(fs, dir / "new.txt", "abc", false);
             ASSERT_TRUE(fs.sync_directory(dir));
         },
         lost(zero_filled),
         {{"old.txt", "old"}, {"new.txt", std::string(3, '\0')}}},
        {"a file rewritten in place keeps its flushed content",
         [](auto& fs, auto& dir) { write(fs, dir / "old.txt", "new!", false); },
         lost(truncated),
         {{"old.txt", "old"}}},
        {"flushed content in a synced folder survives",
         [](auto& fs, auto& dir) {
             write(fs, dir / "new.txt", "abc", true);
             ASSERT_TRUE(fs.sync_directory(dir));
         },
         lost(zero_filled),
         {{"old.txt", "old"}, {"new.txt", "abc"}}},
        {"an unsynced rename may be undone",
         [](auto& fs, auto& dir) { ASSERT_TRUE(fs.rename(dir / "old.txt", dir / "moved.txt")); },
         lost(truncated),
         {{"old.txt", "old"}}},
        {"or kept",
         [](auto& fs, auto& dir) { ASSERT_TRUE(fs.rename(dir / "old.txt", dir / "moved.txt")); },
         kept(),
         {{"moved.txt", "old"}}},
        {"a rename synced in either folder stays whole",
         [](auto& fs, auto& dir) {
             ASSERT_TRUE(fs.rename(dir / "old.txt", dir / "sub/moved.txt"));
             // Only the target folder is synced, yet old.txt must not come back beside the moved
             // file.
             ASSERT_TRUE(fs.sync_directory(dir / "sub"));
         },
         lost(truncated),
         {{"sub/moved.txt", "old"}}},
        {"an unsynced removal may come back",
         [](auto& fs, auto& dir) { ASSERT_TRUE(fs.remove(dir / "old.txt")); },
         lost(truncated),
         {{"old.txt", "old"}}},
        {"a synced file in a folder whose own name was not synced is lost with it",
         [](auto& fs, auto& dir) {
             ASSERT_TRUE(fs.create_directories(dir / "a/b"));
             write(fs, dir / "a/b/f", "f", true);
             ASSERT_TRUE(fs.sync_directory(dir / "a/b"));
             // The syncs cover the name f in a/b and b in a, but not a in dir. Losing that one
             // name drops the whole branch.
             ASSERT_TRUE(fs.sync_directory(dir / "a"));
         },
         lost(truncated),
         {{"old.txt", "old"}}},
        {"a volume sync makes everything durable",
         [](auto& fs, auto& dir) {
             ASSERT_TRUE(fs.create_directories(dir / "a/b"));
             write(fs, dir / "a/b/f", "f", false);
             ASSERT_TRUE(fs.remove(dir / "old.txt"));
             // Covers the unflushed content of f, the new folder names and the removal in one
             // call.
             ASSERT_TRUE(fs.sync_file_system(dir));
         },
         lost(zero_filled),
         {{"a/b/f", "f"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Written before the model exists, which therefore takes it as already durable.
        write_tree(dir.path(), {{"old.txt", "old"}});
        fs::create_directory(dir / "sub");
        PowerCutFileSystem model(real_fs(), dir.path());
        c.action(model, dir.path());
        // With 1, the next changing call is the one that fails, however many the action made.
        model.cut_at(1);
        // Has to come before the next check, because a read does not set off the cut.
        EXPECT_FALSE(model.create_directories(dir / "after"));
        EXPECT_FALSE(model.attributes(dir / "old.txt"));  // nothing works once the power is gone
        model.restore(c.damage);
        EXPECT_EQ(read_tree(dir.path()), c.expected);
    }
}

// A disk may keep a file's times while losing its data; a verification cache must not be
// fooled by that, so the model shows the times from before the cut until the file changes.
TEST(PowerCutFileSystem, surviving_files_show_their_times_from_before_the_cut) {
    TempDir dir;
    PowerCutFileSystem model(real_fs(), dir.path());
    write(model, dir / "a.txt", "abc", false);
    ASSERT_TRUE(model.sync_directory(dir.path()));
    auto before = real_fs().attributes(dir / "a.txt");
    ASSERT_TRUE(before);
    model.cut_at(1);
    (void)model.sync_directory(dir.path());
    model.restore(damage_variants()[6]);

    auto seen = model.attributes(dir / "a.txt");
    ASSERT_TRUE(seen);
    // Times, identity and size all match the state before the cut although the bytes are now three
    // zeros, so only reading the content shows the loss.
    EXPECT_EQ(seen->modified, before->modified);
    EXPECT_EQ(seen->identity, before->identity);
    EXPECT_EQ(seen->size, 3u);
    EXPECT_EQ(read_file(dir / "a.txt"), std::string(3, '\0'));

    write(model, dir / "a.txt", "xyz", true);
    auto changed = model.attributes(dir / "a.txt");
    auto real = real_fs().attributes(dir / "a.txt");
    ASSERT_TRUE(changed && real);
    // Once the file is written again, the model has to report the real times.
    EXPECT_EQ(changed->modified, real->modified);
    EXPECT_EQ(changed->created, real->created);
}

}  // namespace
}  // namespace brenmoor::testing
