// Signatures and keys that Debian's minisign makes and reads, against ours.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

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

// run_shell returns the exit status as text, so a minisign call has succeeded when its result
// equals this string.
constexpr std::string_view kOk = "exit code: 0";
const std::string kManifest = R"({"schema_version":1,"platform":"linux-x86_64","version":"1.0"})";

// The printf %s adds no newline, so a caller that answers a prompt must end its input with one.
// With no input, minisign gets an empty stdin instead of waiting on a terminal. A pipeline's
// status is that of its last command, so the returned text tells how minisign itself ended.
std::string minisign(const std::string& arguments, const std::string& input = "") {
    return run_shell("printf %s " + shell_quote(input) + " | minisign " + arguments +
                     " >/dev/null 2>&1");
}

// What Debian's minisign 0.11 made once for kManifest: a public key file, and the signatures of
// its key, prehashed and legacy. They are checked where the program does not run, too.
const std::string kMinisignPublicKey =
    "untrusted comment: minisign public key FF3B4A2BD0CE184\n"
    "RWSE4Qy9orTzD1NHYn2ozUWP4GQFHDM5nyo5LLmq/Wsh57hwFcqNTzGV\n";
const std::string kMinisignSignatures[] = {
    "untrusted comment: signature from minisign secret key\n"
    "RUSE4Qy9orTzD2Wk7QCVnriW+Zh0s5QbhRGZwc0XCz/Ix3ruFD9C7g+79XhRb8oofFD73iG5thPprzlDtDSJGJeLG1hh2"
    "qsmSAo=\n"
    "trusted comment: timestamp:1798835319\tfile:manifest.json\thashed\n"
    "HaHcaWPq5L3ZKQIo50saT+tmpo2oSqNTQi60mZgVQ5Mx1cIDIfSEDhF1CcARXBu3eyWCpfMCqqf+A7Cr9OBCCg==\n",
    "untrusted comment: signature from minisign secret key\n"
    "RWSE4Qy9orTzD5CS2PEfRKPCA9ejdV6UAfpSm01qcsEENfK/I14Nj/6e5uH0VApUXcwtHJ4URJs0MhoRXyfuqEoFx/BdwF"
    "LOJAs=\n"
    "trusted comment: timestamp:1798835319\tfile:manifest.json\n"
    "6tEvpPn50RNM5DKRnBmmNugMivE88/dgFQ3mQKtn6gy5xRo4ZJug5DFb1tl6tsfOFHJrDAZq+Os1U5G0cMGBAw==\n",
};

// That key's secret file, unencrypted (`minisign -G -W`).
const std::string kMinisignSecretKey =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAhOEMvaK08w/"
    "G6IBnq6D0H0aL8X9xJH+N3faqyfphcTr+9n9POlyBrVNHYn2ozUWP4GQFHDM5nyo5LLmq/"
    "Wsh57hwFcqNTzGVAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";

// The signature files verify kManifest with the public key file, and nothing else.
void expect_verifies(const std::string& public_key_file,
                     std::span<const std::string> signature_files) {
    auto public_key = trust::parse_public_key_file(public_key_file);
    ASSERT_TRUE(public_key) << public_key.error().message;
    for (const std::string& text : signature_files) {
        auto file = trust::parse_signature_file(text);
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_TRUE(trust::verify_signature(kManifest, *file, {&*public_key, 1})) << text;
        EXPECT_FALSE(trust::verify_signature(kManifest + " ", *file, {&*public_key, 1})) << text;
    }
}

TEST(MinisignInterop, signatures_minisign_makes_verify_here) {
    expect_verifies(kMinisignPublicKey, kMinisignSignatures);

#ifndef _WIN32
    // And what the minisign program here makes now.
    TempDir dir;
    write_file(dir / "manifest.json", kManifest);
    const std::string key = shell_quote(dir / "key");
    const std::string pub = shell_quote(dir / "key.pub");
    ASSERT_EQ(minisign("-G -W -s " + key + " -p " + pub), kOk);
    std::vector<std::string> signatures;
    for (std::string form : {"", "-l"}) {
        ASSERT_EQ(
            minisign("-S " + form + " -s " + key + " -m " + shell_quote(dir / "manifest.json") +
                     " -x " + shell_quote(dir / "manifest.json.sig")),
            kOk);
        signatures.push_back(read_file(dir / "manifest.json.sig"));
    }
    expect_verifies(read_file(dir / "key.pub"), signatures);
#endif
}

// Ed25519 signs deterministically and an unencrypted key file holds no random bytes: the key
// minisign made, read here, is written back and signs byte for byte as minisign did, so what
// is made here passes minisign where the program does not run.
TEST(MinisignInterop, a_key_minisign_made_is_written_and_signs_here_as_minisign_does) {
    auto key = read_secret_key(kMinisignSecretKey, []() -> Result<std::string> {
        return fail("an unencrypted key needs no password");
    });
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->public_key(), trust::parse_public_key_file(kMinisignPublicKey));
    EXPECT_EQ(secret_key_file(*key, ""), kMinisignSecretKey);
    auto signature =
        sign_message(*key, kManifest, default_trusted_comment(1798835319, "manifest.json"));
    signature.untrusted_comment = "signature from minisign secret key";
    EXPECT_EQ(trust::signature_file_text(signature), kMinisignSignatures[0]);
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
