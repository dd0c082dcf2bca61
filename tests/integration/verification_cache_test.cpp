#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "metadata/verification_cache.hpp"
#include "support/faulty_file_system.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace brenmoor::metadata {
namespace {

using platform::FileAttributes;
using platform::FileKind;
using platform::FileTime;
using testing::FsOp;
using testing::TempDir;

constexpr std::uint64_t kNow = 1'700'000'000;
const std::string kDigest(64, 'e');

FileEntry entry(std::string path, std::string sha256 = kDigest) {
    return FileEntry{std::move(path), 3, std::move(sha256), false, std::nullopt};
}

FileAttributes regular(std::int64_t modified, std::optional<FileTime> created = FileTime{5, 6},
                       std::optional<FileTime> changed = FileTime{8, 9}) {
    FileAttributes a;
    a.kind = FileKind::regular;
    a.size = 3;
    a.modified = {modified, 7};
    a.created = created;
    a.changed = changed;
    return a;
}

struct CacheFolder {
    TempDir dir;
    platform::FileSystem& fs = platform::default_file_system();
    std::filesystem::path cache_file() const { return dir / ".brenmoor-verified.json"; }
    std::filesystem::path temp_file() const { return dir / ".brenmoor-verified.tmp"; }

    // A cache holding one verified entry "a", saved at `audited`.
    void save_one(std::uint64_t audited) {
        Cache cache;
        record_verified(cache, entry("a"), regular(100));
        const std::vector<FileEntry> served{entry("a")};
        ASSERT_TRUE(save_verification_cache(fs, cache, dir.path(), served, audited));
    }
};

TEST(Stamp, taken_from_attributes_of_plain_files_after_1970) {
    auto stamp = compute_stamp(regular(2, FileTime{3, 4}));
    ASSERT_TRUE(stamp);
    EXPECT_EQ(*stamp, (Stamp{3, 2'000'000'007, 3'000'000'004, 8'000'000'009}));

    EXPECT_EQ(compute_stamp(regular(2, std::nullopt))->created, 0u);
    EXPECT_EQ(compute_stamp(regular(2, FileTime{-1, 5}))->created, 0u);
    EXPECT_EQ(compute_stamp(regular(2, FileTime{3, 4}, std::nullopt))->changed, 0u);
    EXPECT_EQ(compute_stamp(regular(2, FileTime{3, 4}, FileTime{-1, 5}))->changed, 0u);
    EXPECT_EQ(compute_stamp(regular(0))->modified, 7u);
    EXPECT_FALSE(compute_stamp(regular(-1)));

    FileAttributes folder = regular(2);
    folder.kind = FileKind::directory;
    FileAttributes link = regular(2);
    link.kind = FileKind::symlink;
    EXPECT_FALSE(compute_stamp(folder));
    EXPECT_FALSE(compute_stamp(link));
}

TEST(VerificationCache, hits_need_the_same_path_digest_and_stamp) {
    Cache cache;
    record_verified(cache, entry("Data/a"), regular(100));
    EXPECT_TRUE(cache.dirty);
    EXPECT_TRUE(is_verified(cache, entry("Data/a"), regular(100)));
    EXPECT_FALSE(is_verified(cache, entry("data/a"), regular(100)));
    EXPECT_FALSE(is_verified(cache, entry("Data/a", std::string(64, 'f')), regular(100)));
    EXPECT_FALSE(is_verified(cache, entry("Data/a"), regular(101)));
    EXPECT_FALSE(is_verified(cache, entry("Data/a"), regular(100, FileTime{9, 9})));
    // Rewritten in place with its size and times set back: only the change time tells.
    EXPECT_FALSE(
        is_verified(cache, entry("Data/a"), regular(100, FileTime{5, 6}, FileTime{8, 10})));
    FileAttributes grown = regular(100);
    grown.size = 4;
    EXPECT_FALSE(is_verified(cache, entry("Data/a"), grown));

    // Recording again what is already verified changes nothing.
    cache.dirty = false;
    record_verified(cache, entry("Data/a"), regular(100));
    EXPECT_FALSE(cache.dirty);
    // A file without a stamp is never recorded.
    record_verified(cache, entry("old"), regular(-5));
    EXPECT_FALSE(cache.dirty);
    EXPECT_FALSE(cache.files.contains("old"));
    // A changed file replaces its member.
    record_verified(cache, entry("Data/a"), regular(200));
    EXPECT_TRUE(cache.dirty);
    EXPECT_TRUE(is_verified(cache, entry("Data/a"), regular(200)));
    EXPECT_FALSE(is_verified(cache, entry("Data/a"), regular(100)));
}

TEST(VerificationCache, saved_cache_is_trusted_for_less_than_a_day) {
    struct Case {
        std::uint64_t audited;
        bool used;
    };
    const Case cases[] = {
        {kNow, true},
        {kNow - 86'399, true},
        {kNow - 86'400, false},
        {kNow + 1, false},
    };
    for (const auto& c : cases) {
        CacheFolder f;
        f.save_one(c.audited);
        Cache loaded = load_verification_cache(f.fs, f.dir.path(), false, kNow);
        EXPECT_EQ(is_verified(loaded, entry("a"), regular(100)), c.used) << c.audited;
        EXPECT_FALSE(loaded.dirty);
        EXPECT_EQ(loaded.audited, c.used ? c.audited : 0u);
    }
    CacheFolder zero;
    testing::write_file(zero.cache_file(), R"({"audited":0,"files":{}})");
    EXPECT_EQ(load_verification_cache(zero.fs, zero.dir.path(), false, kNow).audited, 0u);
}

TEST(VerificationCache, repair_ignores_a_fresh_cache_and_saves_a_new_generation) {
    CacheFolder f;
    f.save_one(kNow - 10);
    Cache repair = load_verification_cache(f.fs, f.dir.path(), true, kNow);
    EXPECT_TRUE(repair.files.empty());
    EXPECT_EQ(repair.audited, 0u);
    const std::vector<FileEntry> served{entry("a")};
    ASSERT_TRUE(save_verification_cache(f.fs, repair, f.dir.path(), served, kNow));
    Cache reloaded = load_verification_cache(f.fs, f.dir.path(), false, kNow);
    EXPECT_EQ(reloaded.audited, kNow);
    EXPECT_TRUE(reloaded.files.empty());
}

TEST(VerificationCache, files_that_are_not_a_plain_readable_cache_load_empty) {
    CacheFolder f;
    const std::string valid_head = R"({"audited":)" + std::to_string(kNow) + R"(,"files":{}})";
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"array", "[]"},
        {"invalid json", "{\"audited\":"},
        {"missing stamp field",
         R"({"audited":1,"files":{"a":{"sha256":"x","stamp":{"size":1,"modified":2,"changed":3}}}})"},
        // Saved before the change time was kept: its entries could vouch for a file rewritten
        // in place, so none of them is trusted.
        {"stamp without a change time",
         R"({"audited":1,"files":{"a":{"sha256":"x","stamp":{"size":1,"modified":2,"created":0}}}})"},
        {"negative time",
         R"({"audited":1,"files":{"a":{"sha256":"x","stamp":{"size":1,"modified":-2,"created":0,"changed":0}}}})"},
        {"one byte too large",
         valid_head + std::string(kMaxCacheFileSize - valid_head.size() + 1, ' ')},
    };
    for (const auto& c : cases) {
        testing::write_file(f.cache_file(), c.content);
        Cache loaded = load_verification_cache(f.fs, f.dir.path(), false, kNow);
        EXPECT_EQ(loaded.audited, 0u) << c.name;
        EXPECT_TRUE(loaded.files.empty()) << c.name;
    }

    testing::write_file(f.cache_file(),
                        valid_head + std::string(kMaxCacheFileSize - valid_head.size(), ' '));
    EXPECT_EQ(load_verification_cache(f.fs, f.dir.path(), false, kNow).audited, kNow);

    std::filesystem::remove(f.cache_file());
    std::filesystem::create_directory(f.cache_file());
    EXPECT_EQ(load_verification_cache(f.fs, f.dir.path(), false, kNow).audited, 0u);
    std::filesystem::remove(f.cache_file());

    testing::write_file(f.dir / "real.json", valid_head);
    SYMLINK_OR_SKIP(f.dir / "real.json", f.cache_file(), testing::LinkTo::file);
    EXPECT_EQ(load_verification_cache(f.fs, f.dir.path(), false, kNow).audited, 0u);
}

TEST(VerificationCache, a_cache_saved_for_a_large_client_is_read_by_the_next_run) {
    // Long paths, some needing escapes, and the widest stamps a file can have: the saved
    // file passes the fixed limit and must still fit the one sized from the files.
    std::vector<FileEntry> served;
    served.reserve(150'000);
    for (int i = 0; i < 150'000; ++i) {
        served.push_back(entry("Tandril_Data/StreamingAssets/aa/StandaloneLinux64/group" +
                               std::to_string(i / 500) + (i % 7 == 0 ? "/\"q\\" : "/") +
                               "asset_bundle_" + std::to_string(i) + ".bundle"));
    }
    const FileTime latest{std::numeric_limits<std::int64_t>::max(), 999'999'999};
    FileAttributes widest = regular(std::numeric_limits<std::int64_t>::max(), latest, latest);
    widest.size = std::numeric_limits<std::uint64_t>::max();
    CacheFolder f;
    Cache cache;
    for (const auto& e : served)
        record_verified(cache, e, widest);
    ASSERT_TRUE(save_verification_cache(f.fs, cache, f.dir.path(), served, kNow));

    const std::uint64_t limit = verification_cache_size_limit(served);
    EXPECT_GT(std::filesystem::file_size(f.cache_file()), kMaxCacheFileSize);
    EXPECT_LE(std::filesystem::file_size(f.cache_file()), limit);
    Cache loaded = load_verification_cache(f.fs, f.dir.path(), false, limit, kNow);
    EXPECT_EQ(loaded.audited, kNow);
    EXPECT_EQ(loaded.files.size(), served.size());
    EXPECT_TRUE(is_verified(loaded, served.back(), widest));
    // Small clients keep the fixed limit.
    EXPECT_EQ(verification_cache_size_limit(std::vector<FileEntry>{entry("a")}), kMaxCacheFileSize);
}

TEST(VerificationCache, an_ignored_cache_file_is_replaced_on_save) {
    CacheFolder f;
    testing::write_file(f.cache_file(), "not json");
    Cache cache = load_verification_cache(f.fs, f.dir.path(), false, kNow);
    const std::vector<FileEntry> served{entry("a")};
    ASSERT_TRUE(save_verification_cache(f.fs, cache, f.dir.path(), served, kNow));
    EXPECT_EQ(testing::read_file(f.cache_file()), R"({"audited":1700000000,"files":{}})");
    EXPECT_FALSE(std::filesystem::exists(f.temp_file()));
}

TEST(VerificationCache, written_form_keeps_128_bit_times_and_the_later_duplicate) {
    Cache cache;
    cache.audited = 42;
    const unsigned __int128 huge = static_cast<unsigned __int128>(1) << 100;
    cache.files["p"] = Verified{kDigest, Stamp{UINT64_MAX, huge, huge - 1, huge + 1}};
    const std::string text = serialize_verification_cache(cache);
    EXPECT_EQ(
        text,
        R"({"audited":42,"files":{"p":{"sha256":")" + kDigest +
            R"(","stamp":{"size":18446744073709551615,"modified":1267650600228229401496703205376,"created":1267650600228229401496703205375,"changed":1267650600228229401496703205377}}}})");
    auto back = parse_verification_cache(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->files, cache.files);

    auto twice = parse_verification_cache(
        R"({"x":1,"audited":1,"files":{"p":{"sha256":"old","stamp":{"size":1,"modified":1,"created":1,"changed":1}},)"
        R"("p":{"sha256":"new","extra":[],"stamp":{"size":1,"modified":1,"created":1,"changed":1}}}})");
    ASSERT_TRUE(twice) << twice.error().message;
    EXPECT_EQ(twice->files.at("p").sha256, "new");

    EXPECT_FALSE(parse_verification_cache(
        R"({"audited":1,"files":{"p":{"sha256":"x","stamp":{"size":1,"modified":340282366920938463463374607431768211456,"created":0,"changed":0}}}})"));
}

TEST(VerificationCache, save_drops_unlisted_members_and_skips_when_nothing_changed) {
    CacheFolder f;
    Cache cache;
    record_verified(cache, entry("kept"), regular(100));
    record_verified(cache, entry("gone"), regular(100));
    const std::vector<FileEntry> served{entry("kept"), entry("new")};
    ASSERT_TRUE(save_verification_cache(f.fs, cache, f.dir.path(), served, kNow));
    Cache loaded = load_verification_cache(f.fs, f.dir.path(), false, kNow + 5);
    EXPECT_EQ(loaded.files.size(), 1u);
    EXPECT_TRUE(loaded.files.contains("kept"));

    testing::FaultyFileSystem counting(f.fs);
    ASSERT_TRUE(save_verification_cache(counting, loaded, f.dir.path(), served, kNow + 5));
    EXPECT_EQ(counting.calls(FsOp::open), 0);
    EXPECT_EQ(counting.calls(FsOp::rename), 0);
}

TEST(VerificationCache, saved_members_follow_the_served_order) {
    CacheFolder f;
    Cache cache;
    for (const char* path : {"c", "a", "b", "gone"}) {
        record_verified(cache, entry(path), regular(100));
    }
    const std::vector<FileEntry> served{entry("b"), entry("new"), entry("c"), entry("a")};
    ASSERT_TRUE(save_verification_cache(f.fs, cache, f.dir.path(), served, kNow));
    const std::string text = testing::read_file(f.cache_file());
    const auto b = text.find("\"b\":"), c = text.find("\"c\":"), a = text.find("\"a\":");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(b, c);
    EXPECT_LT(c, a);
    Cache loaded = load_verification_cache(f.fs, f.dir.path(), false, kNow + 5);
    EXPECT_EQ(loaded.files, cache.files);
}

TEST(VerificationCache, save_refuses_folders_and_links_in_place_of_its_files) {
    const std::vector<FileEntry> served{entry("a")};
    std::string no_links;  // why the link cases did not run
    for (bool temp : {false, true}) {
        for (bool as_link : {false, true}) {
            CacheFolder f;
            const auto path = temp ? f.temp_file() : f.cache_file();
            if (as_link) {
                testing::write_file(f.dir / "elsewhere", "x");
                if (!testing::make_symlink(f.dir / "elsewhere", path, testing::LinkTo::file,
                                           no_links))
                    continue;
            } else {
                std::filesystem::create_directory(path);
            }
            Cache cache;
            auto saved = save_verification_cache(f.fs, cache, f.dir.path(), served, kNow);
            ASSERT_FALSE(saved) << temp << as_link;
            EXPECT_EQ(saved.error().message, "Caché de verificación inválida");
            if (as_link) {
                EXPECT_EQ(testing::read_file(f.dir / "elsewhere"), "x");
            }
        }
    }
    if (!no_links.empty())
        GTEST_SKIP() << no_links;
}

TEST(VerificationCache, each_failing_step_of_a_save_fails_it) {
    const std::vector<FileEntry> served{entry("a")};
    for (FsOp op : {FsOp::open, FsOp::write, FsOp::flush, FsOp::rename}) {
        CacheFolder f;
        f.save_one(kNow - 1);
        const std::string before = testing::read_file(f.cache_file());
        testing::FaultyFileSystem faulty(f.fs);
        faulty.fail_nth(op, 1, Error{"no space left"});
        Cache cache;
        record_verified(cache, entry("a"), regular(500));
        auto saved = save_verification_cache(faulty, cache, f.dir.path(), served, kNow);
        ASSERT_FALSE(saved) << static_cast<int>(op);
        EXPECT_EQ(saved.error().message, "no space left");
        EXPECT_EQ(testing::read_file(f.cache_file()), before);
        EXPECT_TRUE(cache.dirty);
    }
}

TEST(VerificationCache, real_files_hit_until_touched) {
    CacheFolder f;
    testing::write_file(f.dir / "a", "abc");
    auto before = f.fs.attributes(f.dir / "a");
    ASSERT_TRUE(before);
    Cache cache;
    record_verified(cache, entry("a"), *before);
    const std::vector<FileEntry> served{entry("a")};
    ASSERT_TRUE(save_verification_cache(f.fs, cache, f.dir.path(), served));

    Cache loaded = load_verification_cache(f.fs, f.dir.path(), false);
    EXPECT_TRUE(is_verified(loaded, entry("a"), *f.fs.attributes(f.dir / "a")));
    std::filesystem::last_write_time(
        f.dir / "a", std::filesystem::last_write_time(f.dir / "a") + std::chrono::seconds(1));
    EXPECT_FALSE(is_verified(loaded, entry("a"), *f.fs.attributes(f.dir / "a")));
}

}  // namespace
}  // namespace brenmoor::metadata
