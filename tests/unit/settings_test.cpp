#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/network_settings.hpp"
#include "platform/path_text.hpp"
#include "support/fake_environment.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace brenmoor::app {
namespace {

namespace fs = std::filesystem;
using platform::Path;

struct FakeEnvironment final : SettingsEnvironment {
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<Path> executable;
    std::optional<Path> cwd;

    std::optional<std::string> variable(std::string_view name) const override {
        auto it = variables.find(name);
        if (it == variables.end())
            return std::nullopt;
        return it->second;
    }
    std::optional<Path> executable_path() const override { return executable; }
    std::optional<Path> current_directory() const override { return cwd; }
};

const platform::Profile& kProfile = platform::kProfile;
const Path kExecutable(kProfile.client_executable);
const Path kLibrary(kProfile.player_library);

void make_client(const Path& folder) {
    testing::write_file(folder / kExecutable, "#!/bin/sh\n");
    testing::write_file(folder / kLibrary, "lib");
    fs::create_directories(folder / "Tandril_Data");
}

TEST(UpdateUrl, comes_from_the_variable_unless_it_is_unset_or_not_utf8) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> expected;
    };
    const std::string fallback = BRENMOOR_DEFAULT_UPDATE_URL;
    const Case cases[] = {
        {std::nullopt, fallback},
        {"https://mirror.example", "https://mirror.example"},
        {"  https://mirror.example \t", "  https://mirror.example \t"},
        {"https://caf\xc3\xa9.example", "https://caf\xc3\xa9.example"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {" \t\n\r", std::nullopt},
        {"\xc2\xa0\xe2\x80\x83\xe3\x80\x80", std::nullopt},  // no-break, em and ideographic spaces
        {"https://\xff.example", fallback},
        {"\xed\xa0\x80", fallback},  // an encoded surrogate
        {"\xc0\xaf", fallback},      // an overlong "/"
    };
    for (const Case& c : cases) {
        FakeEnvironment env;
        if (c.value)
            env.variables["BRENMOOR_UPDATE_URL"] = *c.value;
        EXPECT_EQ(resolve_update_url(env), c.expected) << c.value.value_or("(unset)");
    }
}

TEST(UpdateUrl, the_built_in_default_is_a_bare_https_origin) {
    const std::string url = BRENMOOR_DEFAULT_UPDATE_URL;
    ASSERT_TRUE(url.starts_with("https://"));
    EXPECT_EQ(url.find('/', 8), std::string::npos);
}

TEST(TrustedKeys, the_variable_adds_to_the_built_in_keys_and_a_bad_key_fails_by_name) {
    const std::string built_in = "RWR2uM0V+IZTqGIMAr6DZa5b45UVZtZrOT4pba9a3eLtx+d/lSl8w2BS";
    const std::string added = "RWQBkKvAknUYpL1DuDX9p6MH64KFzWKYajUERn42sn2ULIFPHC26Sdai";
    FakeEnvironment env;
    EXPECT_EQ(resolve_trusted_keys(env, "")->size(), 0u);
    EXPECT_EQ(resolve_trusted_keys(env, built_in)->size(), 1u);
    env.variables["BRENMOOR_TRUSTED_KEYS"] = added + "," + built_in;
    EXPECT_EQ(resolve_trusted_keys(env, built_in)->size(), 3u);
    env.variables["BRENMOOR_TRUSTED_KEYS"] = "";
    EXPECT_EQ(resolve_trusted_keys(env, built_in)->size(), 1u);

    env.variables["BRENMOOR_TRUSTED_KEYS"] = added + " RWQnope";
    auto bad = resolve_trusted_keys(env, built_in);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Clave de confianza inválida: RWQnope");
    // What this build was configured with reads.
    env.variables.clear();
    EXPECT_TRUE(resolve_trusted_keys(env));
}

// Windows has no home fallback: without LOCALAPPDATA there is no data folder.
TEST(AppDataDir, follows_the_per_user_data_base) {
    const std::string home = testing::absolute_text("home/ana");
    const std::optional<Path> from_home =
        kProfile.data_base_home_fallback.empty()
            ? std::nullopt
            : std::optional(Path(home) / kProfile.data_base_home_fallback / "BrenmoorGarden");
    struct Case {
        std::optional<std::string> base;
        std::optional<std::string> home;
        std::optional<Path> expected;
    };
    const Case cases[] = {
        {testing::absolute_text("data"), home,
         Path(testing::absolute_text("data")) / "BrenmoorGarden"},
        {std::nullopt, home, from_home},
        {"", home, from_home},
        {"relative/data", home, from_home},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "", std::nullopt},
        {std::nullopt, "home", std::nullopt},
    };
    for (const Case& c : cases) {
        FakeEnvironment env;
        if (c.base)
            env.variables[std::string(kProfile.data_base_env)] = *c.base;
        if (c.home)
            env.variables["HOME"] = *c.home;
        EXPECT_EQ(app_data_dir(env), c.expected)
            << c.base.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
}

// The runtime folder is the XDG one, which a Windows session does not set.
TEST(InstanceDir, prefers_the_runtime_folder_then_the_state_folder) {
    FakeEnvironment ana;
    ana.variables["HOME"] = testing::absolute_text("home/ana");
    ana.variables["LOCALAPPDATA"] = testing::absolute_text("Users/ana/AppData/Local");
#if defined(_WIN32)
    const Path state(testing::absolute_text("Users/ana/AppData/Local/BrenmoorGarden"));
#else
    const Path state(testing::absolute_text("home/ana/.local/state/BrenmoorGarden"));
#endif
    struct Case {
        std::optional<std::string> runtime;
        std::optional<Path> expected;
    };
    const Case cases[] = {
        {testing::absolute_text("run/user/1000"),
         Path(testing::absolute_text("run/user/1000")) / "BrenmoorGarden"},
        {std::nullopt, state},
        {"relative", state},
    };
    for (const Case& c : cases) {
        FakeEnvironment env = ana;
        if (c.runtime)
            env.variables["XDG_RUNTIME_DIR"] = *c.runtime;
        EXPECT_EQ(instance_dir(env), c.expected) << c.runtime.value_or("(unset)");
    }
}

TEST(ClientPresent, needs_the_three_names_of_the_right_kinds_following_links) {
    testing::TempDir tmp;
    auto& files = platform::default_file_system();
    struct Case {
        const char* name;
        std::function<void(const Path&)> spoil;
        bool present;
    };
    // The cases that need links come last: where none can be made, the test ends skipped.
    const Case cases[] = {
        {"complete", [](const Path&) {}, true},
        {"executable_missing", [](const Path& f) { fs::remove(f / kExecutable); }, false},
        {"executable_is_a_folder",
         [](const Path& f) {
             fs::remove(f / kExecutable);
             fs::create_directory(f / kExecutable);
         },
         false},
        {"data_is_a_file",
         [](const Path& f) {
             fs::remove(f / "Tandril_Data");
             testing::write_file(f / "Tandril_Data", "");
         },
         false},
        {"library_missing", [](const Path& f) { fs::remove(f / kLibrary); }, false},
        {"library_is_a_folder",
         [](const Path& f) {
             fs::remove(f / kLibrary);
             fs::create_directory(f / kLibrary);
         },
         false},
        {"linked_names",
         [](const Path& f) {
             fs::rename(f / kExecutable, f / "real_exe");
             fs::rename(f / "Tandril_Data", f / "real_data");
             SYMLINK_OR_SKIP("real_exe", f / kExecutable, testing::LinkTo::file);
             SYMLINK_OR_SKIP("real_data", f / "Tandril_Data", testing::LinkTo::folder);
         },
         true},
        {"dangling_link",
         [](const Path& f) {
             fs::remove(f / kLibrary);
             SYMLINK_OR_SKIP("gone.so", f / kLibrary, testing::LinkTo::file);
         },
         false},
    };
    for (const Case& c : cases) {
        const Path folder = tmp / c.name;
        make_client(folder);
        c.spoil(folder);
        if (IsSkipped())
            continue;  // the cases that need links come last
        EXPECT_EQ(client_present(files, folder), c.present) << c.name;
    }
    EXPECT_FALSE(client_present(files, tmp / "nowhere"));
}

// A launcher in <tmp>/bin, the per-user base in <tmp>/data and a development build in <tmp>/dev.
class GameDir : public ::testing::Test {
  protected:
    GameDir() {
        env.executable = bin / "brenmoor-launcher";
        env.variables[std::string(kProfile.data_base_env)] = platform::utf8_text(tmp / "data");
        fs::create_directories(bin);
        profile.development_build_folder = dev_text;
    }

    Path resolve(bool has_update_url) {
        return resolve_game_dir(env, platform::default_file_system(), has_update_url, profile);
    }

    testing::TempDir tmp;
    Path bin = tmp / "bin";
    Path dev = tmp / "dev";
    std::string dev_text = dev.string();
    Path installed = tmp / "data" / "BrenmoorGarden" / "client";
    FakeEnvironment env;
    platform::Profile profile = platform::kProfile;
};

TEST_F(GameDir, the_variable_wins_raw_and_unchecked) {
    make_client(bin);
    env.variables["BRENMOOR_GAME_DIR"] = " /no/client\xff/ ";
    EXPECT_EQ(resolve(true), platform::path_of_utf8(" /no/client\xff/ "));
}

TEST_F(GameDir, an_empty_variable_is_ignored) {
    env.variables["BRENMOOR_GAME_DIR"] = "";
    EXPECT_EQ(resolve(true), installed);
}

TEST_F(GameDir, a_client_beside_the_launcher_is_used_whatever_the_data_base_says) {
    make_client(bin);
    make_client(dev);
    EXPECT_EQ(resolve(true), bin);
    EXPECT_EQ(resolve(false), bin);
}

TEST_F(GameDir, an_incomplete_client_beside_the_launcher_is_passed_over) {
    make_client(bin);
    fs::remove(bin / "Tandril_Data");
    testing::write_file(bin / "Tandril_Data", "");
    EXPECT_EQ(resolve(true), installed);
}

TEST_F(GameDir, the_development_build_is_only_for_local_mode) {
    make_client(dev);
    EXPECT_EQ(resolve(false), dev);
    EXPECT_EQ(resolve(true), installed);
    fs::remove(dev / kLibrary);
    EXPECT_EQ(resolve(false), installed);
}

TEST_F(GameDir, only_windows_has_a_development_build) {
    EXPECT_EQ(platform::kWindowsProfile.development_build_folder,
              "D:\\Unity\\Tandril\\Builds\\Windows");
    EXPECT_FALSE(platform::kLinuxProfile.development_build_folder);
    profile = platform::kProfile;
    EXPECT_EQ(resolve(false), installed);
}

TEST_F(GameDir, the_install_folder_falls_back_to_home_then_to_the_launcher_folder) {
    env.variables.erase(std::string(kProfile.data_base_env));
    env.variables["HOME"] = testing::absolute_text("home/ana");
    if (kProfile.data_base_home_fallback.empty())  // Windows
        EXPECT_EQ(resolve(true), bin / "client");
    else
        EXPECT_EQ(resolve(true), Path(testing::absolute_text("home/ana")) /
                                     kProfile.data_base_home_fallback / "BrenmoorGarden" /
                                     "client");
    env.variables.erase("HOME");
    EXPECT_EQ(resolve(true), bin / "client");
}

TEST_F(GameDir, without_the_executable_path_the_working_folder_stands_in) {
    env.executable.reset();
    env.cwd = tmp / "cwd";
    make_client(tmp / "cwd");
    EXPECT_EQ(resolve(true), tmp / "cwd");

    fs::remove_all(tmp / "cwd");
    EXPECT_EQ(resolve(true), installed);
    env.variables.clear();
    EXPECT_EQ(resolve(true), Path("client"));
}

TEST_F(GameDir, resolving_creates_nothing) {
    resolve(true);
    resolve(false);
    EXPECT_FALSE(fs::exists(tmp / "data"));
}

TEST(ClientSettings, retries_and_stall_limit_come_from_the_variables_within_their_ranges) {
    struct Case {
        std::optional<std::string> retries;
        std::optional<std::string> stall;
        int expected_retries;
        std::chrono::milliseconds expected_stall;
    };
    using std::chrono::seconds;
    for (const auto& c : std::vector<Case>{
             {std::nullopt, std::nullopt, 5, seconds(60)},
             {"0", "5", 0, seconds(5)},
             {"10", "1800", 10, seconds(1800)},
             {"3", "90", 3, seconds(90)},
             {"11", "4", 10, seconds(5)},
             {"99999999999999999999999", "1801", 10, seconds(1800)},
             {"-1", "1.5", 5, seconds(60)},
             {"", " 30", 5, seconds(60)},
             {"tres", "60s", 5, seconds(60)},
         }) {
        SCOPED_TRACE(c.retries.value_or("unset") + " " + c.stall.value_or("unset"));
        FakeEnvironment env;
        if (c.retries)
            env.variables["BRENMOOR_RETRIES"] = *c.retries;
        if (c.stall)
            env.variables["BRENMOOR_STALL_SECONDS"] = *c.stall;
        auto settings = resolve_client_settings(env);
        EXPECT_EQ(settings.retry.retries, c.expected_retries);
        EXPECT_EQ(settings.stall_limit, c.expected_stall);
    }
}

TEST(ClientSettings, a_setting_that_cannot_be_read_is_named_with_the_value_in_force) {
    FakeEnvironment env;
    env.variables["BRENMOOR_RETRIES"] = "many";
    env.variables["BRENMOOR_STALL_SECONDS"] = "9999";  // out of range: the nearest end, quietly
    env.variables["BRENMOOR_MAX_RATE"] = "20 MB";
    env.variables["BRENMOOR_MIN_RATE"] = "2MiB";
    EXPECT_EQ(setting_warnings(env),
              (std::vector<std::string>{
                  "BRENMOOR_RETRIES=\"many\" cannot be read; in force: 5",
                  "BRENMOOR_MAX_RATE=\"20 MB\" cannot be read; in force: no limit"}));
    EXPECT_TRUE(setting_warnings(FakeEnvironment{}).empty());
}

TEST(ClientSettings, the_check_budget_is_short_by_default_and_bounded) {
    const updater::CheckBudget defaults = resolve_check_budget(FakeEnvironment{});
    EXPECT_EQ(defaults.first_byte, std::chrono::seconds(10));
    EXPECT_EQ(defaults.attempts, 2);
    FakeEnvironment env;
    env.variables["BRENMOOR_CHECK_FIRST_BYTE_SECONDS"] = "0";
    env.variables["BRENMOOR_CHECK_ATTEMPTS"] = "99";
    EXPECT_EQ(resolve_check_budget(env).first_byte, std::chrono::seconds(1));
    EXPECT_EQ(resolve_check_budget(env).attempts, 11);
    env.variables["BRENMOOR_CHECK_FIRST_BYTE_SECONDS"] = "4";
    env.variables["BRENMOOR_CHECK_ATTEMPTS"] = "three";
    EXPECT_EQ(resolve_check_budget(env).first_byte, std::chrono::seconds(4));
    EXPECT_EQ(resolve_check_budget(env).attempts, 2);
    // The headless tool keeps its own, longer settings.
    EXPECT_EQ(resolve_client_settings(FakeEnvironment{}).retry.retries, 5);
}

TEST(ClientSettings, the_rate_limit_reads_bytes_with_binary_suffixes) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> rate;
    };
    for (const auto& c : std::vector<Case>{
             {"0", 0},
             {"1500", 1500},
             {"20M", 20ull << 20},
             {"20m", 20ull << 20},
             {"512K", 512ull << 10},
             {"2G", 2ull << 30},
             {"17179869183G", 17179869183ull << 30},
             {"17179869184G", std::nullopt},
             {"99999999999999999999", std::nullopt},
             {"", std::nullopt},
             {"M", std::nullopt},
             {"1.5M", 3ull << 19},
             {"20MB", 20ull << 20},
             {"2MiB", 2ull << 20},
             {"512k", 512ull << 10},
             {"100b", 100},
             {"0.5", 0},
             {"1.", std::nullopt},
             {".5K", std::nullopt},
             {"1.2.3K", std::nullopt},
             {"2MiBs", std::nullopt},
             {"2T", std::nullopt},
             {"20 M", std::nullopt},
             {"-1", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_byte_rate(c.text), c.rate);
        FakeEnvironment env;
        env.variables["BRENMOOR_MAX_RATE"] = c.text;
        EXPECT_EQ(resolve_client_settings(env).max_rate, c.rate.value_or(0));
    }
    EXPECT_EQ(resolve_client_settings(FakeEnvironment{}).max_rate, 0u);
}

}  // namespace
}  // namespace brenmoor::app
