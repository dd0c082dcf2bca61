// Signatures and keys that Debian's minisign makes and reads, against ours.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/other_process.hpp"
#include "support/temp_dir.hpp"
#include "tools/publish/key_generation.hpp"
#include "tools/publish/secret_key.hpp"
#include "tools/publish/signing.hpp"
#include "trust/public_key.hpp"
#include "trust/signature_check.hpp"
#include "trust/signature_file.hpp"

namespace brenmoor::publish {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_shell;
using testing::shell_quote;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kOk = "exit code: 0";
const std::string kManifest = R"({"schema_version":1,"platform":"linux-x86_64","version":"1.0"})";

std::string minisign(const std::string& arguments, const std::string& input = "") {
    return run_shell("printf %s " + shell_quote(input) + " | minisign " + arguments +
                     " >/dev/null 2>&1");
}

TEST(MinisignInterop, signatures_minisign_makes_verify_here) {
    TempDir dir;
    write_file(dir / "manifest.json", kManifest);
    const std::string key = shell_quote(dir / "key");
    const std::string pub = shell_quote(dir / "key.pub");
    ASSERT_EQ(minisign("-G -W -s " + key + " -p " + pub), kOk);
    auto public_key = trust::parse_public_key_file(read_file(dir / "key.pub"));
    ASSERT_TRUE(public_key) << public_key.error().message;

    for (std::string form : {"", "-l"}) {
        SCOPED_TRACE(form.empty() ? "prehashed" : "legacy");
        ASSERT_EQ(
            minisign("-S " + form + " -s " + key + " -m " + shell_quote(dir / "manifest.json") +
                     " -x " + shell_quote(dir / "manifest.json.sig")),
            kOk);
        auto file = trust::parse_signature_file(read_file(dir / "manifest.json.sig"));
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_TRUE(trust::verify_signature(kManifest, *file, {&*public_key, 1}));
        EXPECT_FALSE(trust::verify_signature(kManifest + " ", *file, {&*public_key, 1}));
    }
}

TEST(MinisignInterop, signatures_and_keys_made_here_pass_minisign) {
    TempDir dir;
    write_file(dir / "manifest.json", kManifest);
    const KdfLimits cheap{1 << 15, 1 << 24};
    for (std::string password : {"", "correct horse"}) {
        SCOPED_TRACE(password.empty() ? "unencrypted key" : "encrypted key");
        fs::path key = dir / ("key" + std::to_string(password.size()));
        auto made = write_new_key_pair(platform::default_file_system(), key, password, cheap);
        ASSERT_TRUE(made) << made.error().message;
        const std::string pub = shell_quote(fs::path(key.string() + ".pub"));
        EXPECT_EQ(fs::status(key).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(write_new_key_pair(platform::default_file_system(), key, password, cheap));

        auto signature =
            sign_message(*made, kManifest, default_trusted_comment(1, "manifest.json"));
        write_file(dir / "ours.sig", trust::signature_file_text(signature));
        EXPECT_EQ(minisign("-V -H -p " + pub + " -m " + shell_quote(dir / "manifest.json") +
                           " -x " + shell_quote(dir / "ours.sig")),
                  kOk);

        // minisign signs with the key file written here, asking its password on stdin.
        std::string flags = password.empty() ? " -W" : "";
        EXPECT_EQ(minisign("-S" + flags + " -s " + shell_quote(key) + " -m " +
                               shell_quote(dir / "manifest.json") + " -x " +
                               shell_quote(dir / "theirs.sig"),
                           password + "\n"),
                  kOk);
        EXPECT_EQ(minisign("-V -p " + pub + " -m " + shell_quote(dir / "manifest.json") + " -x " +
                           shell_quote(dir / "theirs.sig")),
                  kOk);
    }
}

}  // namespace
}  // namespace brenmoor::publish
