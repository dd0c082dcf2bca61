#include "app/support_log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "support/fake_environment.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include "platform/win32/owner_only.hpp"
#include "support/win32_child.hpp"
#endif

namespace brenmoor::app {
namespace {

namespace fs = std::filesystem;
using platform::Path;
using namespace std::chrono_literals;

using testing::FakeEnvironment;

#ifdef _WIN32
// Who the file's access list lets in, entry by entry ("this user" or the SID), after
// "protected" when it inherits nothing from its folder.
std::string access_list(const fs::path& path) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
        return "unreadable";
    auto user = platform::current_user_sid();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    std::string text = (control & SE_DACL_PROTECTED) != 0 ? "protected" : "inherited";
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
        void* entry = nullptr;
        ::GetAce(acl, i, &entry);
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
            text += ", other entry";
            continue;
        }
        auto* sid = const_cast<DWORD*>(&allowed->SidStart);
        char* sid_text = nullptr;
        if (user && ::EqualSid(sid, user->data())) {
            text += ", this user";
        } else if (::ConvertSidToStringSidA(sid, &sid_text)) {
            text += std::string(", ") + sid_text;
            ::LocalFree(sid_text);
        }
    }
    ::LocalFree(descriptor);
    return text;
}
#endif

TEST(SupportLog, lives_in_the_state_folder) {
    struct Case {
        std::optional<std::string> state;
        std::optional<std::string> home;
        std::optional<Path> expected;
    };
    const Case cases[] = {
        {"/state", "/home/ana", Path("/state/BrenmoorGarden/launcher.log")},
        {std::nullopt, "/home/ana", Path("/home/ana/.local/state/BrenmoorGarden/launcher.log")},
        {"relative", "/home/ana", Path("/home/ana/.local/state/BrenmoorGarden/launcher.log")},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeEnvironment env;
        if (c.state)
            env.variables["XDG_STATE_HOME"] = *c.state;
        if (c.home)
            env.variables["HOME"] = *c.home;
        EXPECT_EQ(support_log_path(env), c.expected) << c.state.value_or("(unset)");
    }
}

TEST(SupportLog, names_the_settings_a_run_starts_with) {
    trust::PublicKey key;
    key.id = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const trust::TrustedKeys keys{key};
    const std::optional<TufRoot> no_root;
    EXPECT_EQ(settings_text(std::string("https://u.example"), "/games/t", keys, no_root),
              "update URL \"https://u.example\", client folder \"/games/t\", trust mode minisign "
              "(trusted keys EFCDAB8967452301)");
    EXPECT_EQ(settings_text(std::nullopt, "/games/t", trust::TrustedKeys{}, no_root),
              "update URL none (local mode), client folder \"/games/t\", trust mode none "
              "(manifests unchecked)");
    EXPECT_EQ(settings_text(std::string("https://u.example"), "/g",
                            fail("Clave de confianza inválida: RWQx"), no_root),
              "update URL \"https://u.example\", client folder \"/g\", trust mode refused: "
              "Clave de confianza inválida: RWQx");
    // A root takes over from the keys.
    EXPECT_EQ(settings_text(std::string("https://u.example"), "/g", keys,
                            std::optional<TufRoot>(TufRoot{"{}", 3, false})),
              "update URL \"https://u.example\", client folder \"/g\", trust mode TUF (root "
              "version 3, built in)");
    EXPECT_EQ(settings_text(std::string("https://u.example"), "/g", keys,
                            std::optional<TufRoot>(TufRoot{"{}", 1, true})),
              "update URL \"https://u.example\", client folder \"/g\", trust mode TUF (root "
              "version 1 from BRENMOOR_TUF_ROOT)");
    EXPECT_EQ(settings_text(std::string("https://u.example"), "/g", keys,
                            fail("Metadatos de confianza inválidos: no file /x")),
              "update URL \"https://u.example\", client folder \"/g\", trust mode refused: "
              "Metadatos de confianza inválidos: no file /x");
}

TEST(SupportLog, never_keeps_the_credentials_of_a_url) {
    const struct {
        std::string_view url, logged;
    } cases[] = {
        {"https://u.example/tandril", "https://u.example/tandril"},
        {"https://ana:s3cret@u.example/x", "https://…@u.example/x"},
        {"http://token@u.example:8080", "http://…@u.example:8080"},
        {"https://a:b@c@u.example/", "https://…@u.example/"},
        {"https://u.example/path@with-at", "https://u.example/path@with-at"},
        {"u.example?q=a@b", "u.example?q=a@b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(without_credentials(c.url), c.logged) << c.url;
}

TEST(SupportLog, appends_timestamped_escaped_lines_creating_its_folder) {
    testing::TempDir dir;
    const Path path = dir / "state/BrenmoorGarden/launcher.log";
    SupportLog log(platform::default_file_system(), path, "brenmoor-update");
    // 2026-12-21 10:02:03.045 UTC
    const platform::WallClock::time_point when{1797847323045ms};
    log.write("start 0.1.0", when);
    log.write("run failed: \x1b[31mbad\nnews", when + 1s);
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(testing::read_file(path), "2026-12-21T10:02:03.045Z brenmoor-update[" + pid +
                                            "] start 0.1.0\n" +
                                            "2026-12-21T10:02:04.045Z brenmoor-update[" + pid +
                                            "] run failed: \\x1b[31mbad\\nnews\n");
}

// No text can pass for an escape or grow a line without bound.
TEST(SupportLog, is_bounded_and_escapes_its_backslashes) {
    testing::TempDir dir;
    const Path path = dir / "launcher.log";
    SupportLog log(platform::default_file_system(), path, "brenmoor-update");
    log.write(R"(file C:\new\x1b.txt)");
    EXPECT_NE(testing::read_file(path).find(R"(file C:\\new\\x1b.txt)"), std::string::npos);

    EXPECT_EQ(log_text(std::string(10000, 'a')), std::string(kSupportLogTextLimit - 3, 'a') + "…");
    // A cut never splits a character.
    std::string accents;
    while (accents.size() < 5000)
        accents += "é";
    const std::string shown = log_text("x" + accents);
    EXPECT_TRUE(shown.ends_with("é…")) << shown.substr(shown.size() - 8);
    EXPECT_LE(shown.size(), kSupportLogTextLimit);
}

// Only the user reads the log.
TEST(SupportLog, a_new_log_is_private) {
#ifdef _WIN32
    if (testing::running_under_wine())
        GTEST_SKIP() << "Wine keeps no access list of a file: it maps one to Unix mode bits and "
                        "reports a list of its own";
#endif
    testing::TempDir dir;
    const Path path = dir / "state/BrenmoorGarden/launcher.log";
    SupportLog log(platform::default_file_system(), path, "brenmoor-update");
    log.write("first line");
#ifdef _WIN32
    // No mode bits there: the log is created with an access list of its own. Its folder, below
    // the user's profile, is as private as the profile.
    EXPECT_EQ(access_list(path), "protected, this user");
#else
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

// An older log, readable by others, is made private by the next line.
TEST(SupportLog, an_older_readable_log_is_made_private) {
    testing::TempDir dir;
    const Path path = dir / "launcher.log";
    testing::write_file(path, "old line\n");
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    SupportLog log(platform::default_file_system(), path, "brenmoor-update");
    log.write("new line");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(testing::read_file(path).starts_with("old line\n"));
}

TEST(SupportLog, rotates_past_one_mebibyte_keeping_three_old_files) {
    testing::TempDir dir;
    const Path path = dir / "launcher.log";
    SupportLog log(platform::default_file_system(), path, "brenmoor-launcher");
    const std::string padding(1000, 'x');
    // About five logs' worth of numbered lines.
    const int lines = 5 * 1000;
    for (int i = 0; i < lines; ++i)
        log.write(std::to_string(i) + ' ' + padding);

    // Oldest first, the kept files hold one unbroken run of numbers that ends with the last.
    const std::regex line_form(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z brenmoor-launcher\[\d+\] (\d+) x+)");
    std::vector<int> numbers;
    for (const char* name :
         {"launcher.log.3", "launcher.log.2", "launcher.log.1", "launcher.log"}) {
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        EXPECT_LE(fs::file_size(dir / name), kSupportLogLimit) << name;
        std::istringstream content(testing::read_file(dir / name));
        for (std::string line; std::getline(content, line);) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, line_form)) << line.substr(0, 60);
            numbers.push_back(std::stoi(match[1]));
        }
    }
    EXPECT_FALSE(fs::exists(dir / "launcher.log.4"));
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), lines - 1);
    for (std::size_t i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << i;
    // Three full old files and part of a fourth: well over three mebibytes kept.
    EXPECT_GT(numbers.size(), 3u * kSupportLogLimit / 1050);
    EXPECT_GT(numbers.front(), 0) << "the oldest lines were dropped";
}

TEST(SupportLog, a_log_that_cannot_be_written_is_skipped_quietly) {
    testing::TempDir dir;
    testing::write_file(dir / "not-a-folder", "a file where the folder should be");
    SupportLog blocked(platform::default_file_system(), dir / "not-a-folder/launcher.log", "t");
    blocked.write("lost");
    EXPECT_EQ(testing::read_file(dir / "not-a-folder"), "a file where the folder should be");

    testing::FaultyFileSystem faulty(platform::default_file_system());
    faulty.fail_nth(testing::FsOp::write, 1);
    SupportLog failing(faulty, dir / "launcher.log", "t");
    failing.write("lost");
    failing.write("kept");
    EXPECT_NE(testing::read_file(dir / "launcher.log").find("] kept\n"), std::string::npos);

    SupportLog nowhere(platform::default_file_system(), std::nullopt, "t");
    nowhere.write("nothing to do");
}

}  // namespace
}  // namespace brenmoor::app
