#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "metadata/manifest.hpp"
#include "support/client_tree.hpp"
#include "support/recorded_waits.hpp"
#include "support/run_observer.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "trust/signature_file.hpp"
#include "updater/manifest_freshness.hpp"
#include "updater/manifest_signature.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::updater {
namespace {

using testing::SigningKey;
using testing::TempDir;
using testing::Tree;
using testing::UpdateServer;

const Tree kBuild1{{testing::kClientExecutable, "client one"},
                   {"Tandril_Data/level0", "first level"},
                   {testing::kPlayerLibrary, "player"}};
const Tree kBuild2{{testing::kClientExecutable, "client two"},
                   {"Tandril_Data/level0", "first level, patched"},
                   {testing::kPlayerLibrary, "player"}};

// The two optional manifest values that decide whether a correctly signed manifest is still
// acceptable. A nullopt leaves the value out of the manifest.
struct Freshness {
    std::optional<std::uint64_t> sequence;
    std::optional<std::uint64_t> expires;
};

// A client folder kept by a launcher that trusts `key`, served by a loopback server.
struct SignedRun {
    TempDir dir;
    UpdateServer server;
    SigningKey key;
    trust::TrustedKeys trusted{key.public_key()};
    std::stop_source cancel;

    testing::RecordedWaits waits;

    Result<std::string> run() {
        return testing::run_to_version(platform::default_file_system(),
                                       RunRequest{dir.path(), server.base_url(), trusted,
                                                  ClientSettings{.retry = waits.settings()}},
                                       cancel.get_token());
    }

    // Publishes the build with the freshness keys and returns the manifest's bytes, served
    // with a signature by `by` (the trusted key unless named).
    std::string publish(const Tree& build, const std::string& version, Freshness freshness,
                        const SigningKey* by = nullptr) {
        // The server first serves a manifest of its own making; the lines below put one with the
        // freshness values in its place. The objects of the build stay as published.
        metadata::Manifest manifest = server.publish(build, version);
        manifest.sequence = freshness.sequence;
        manifest.expires = freshness.expires;
        // Serialised once, and the same bytes are both served and signed, since a signature holds
        // for exact bytes and not for equal content.
        std::string bytes = metadata::serialize_manifest(manifest);
        server.put(UpdateServer::manifest_path(), bytes);
        server.put(UpdateServer::signature_path(), (by ? *by : key).sign(bytes));
        return bytes;
    }

    // Includes the updater's own records, so a refused run that altered only those would be
    // noticed too.
    Tree everything() const { return testing::read_tree(dir.path()); }
};

constexpr std::uint64_t kFarFuture = 4102444800;  // 2100-01-01

// A signature file grown to `size` bytes through its untrusted comment, which nothing signs.
std::string padded_signature(const SigningKey& key, std::string_view bytes, std::size_t size) {
    trust::SignatureFile file = key.signature(bytes);
    std::size_t base = trust::signature_file_text(file).size();
    file.untrusted_comment.append(size - base, 'x');
    return trust::signature_file_text(file);
}

TEST(SignedUpdate, refused_manifests_leave_the_client_folder_as_it_was) {
    struct Case {
        const char* name;
        std::function<void(SignedRun&)> serve;
        std::string_view message;
    };
    const Freshness next{6, kFarFuture};
    auto served = [](SignedRun& f) { return f.server.body(UpdateServer::manifest_path()); };
    const std::vector<Case> cases = {
        {"one byte of the manifest changed",
         [&](SignedRun& f) {
             std::string bytes = f.publish(kBuild2, "2.0", next);
             bytes[bytes.find("2.0")] = '3';
             f.server.put(UpdateServer::manifest_path(), bytes);
         },
         kInvalidSignatureMessage},
        {"the signature of another platform's manifest",
         [&](SignedRun& f) {
             f.publish(kBuild2, "2.0", next);
             metadata::Manifest other = testing::manifest_of(kBuild2, "2.0");
             other.platform = "windows-x86_64";
             f.server.put(UpdateServer::signature_path(),
                          f.key.sign(metadata::serialize_manifest(other)));
         },
         kInvalidSignatureMessage},
        {"a signature by a key that is not trusted",
         [&](SignedRun& f) {
             SigningKey stranger;
             f.publish(kBuild2, "2.0", next, &stranger);
         },
         kInvalidSignatureMessage},
        {"no signature (404)",
         [&](SignedRun& f) {
             f.publish(kBuild2, "2.0", next);
             f.server.answer_status(UpdateServer::signature_path(), 404);
         },
         kInvalidSignatureMessage},
        {"no signature, and a manifest that is not even JSON",
         [&](SignedRun& f) {
             f.publish(kBuild2, "2.0", next);
             f.server.put(UpdateServer::manifest_path(), "{not json");
             f.server.answer_status(UpdateServer::signature_path(), 404);
         },
         kInvalidSignatureMessage},
        {"an empty signature",
         [&](SignedRun& f) {
             f.publish(kBuild2, "2.0", next);
             f.server.put(UpdateServer::signature_path(), "");
         },
         kInvalidSignatureMessage},
        {"a truncated signature",
         [&](SignedRun& f) {
             f.publish(kBuild2, "2.0", next);
             std::string signature = f.server.body(UpdateServer::signature_path());
             f.server.put(UpdateServer::signature_path(),
                          signature.substr(0, signature.size() - 9));
         },
         kInvalidSignatureMessage},
        {"a good signature grown to 4097 bytes",
         [&](SignedRun& f) {
             std::string bytes = f.publish(kBuild2, "2.0", next);
             f.server.put(UpdateServer::signature_path(), padded_signature(f.key, bytes, 4097));
         },
         kInvalidSignatureMessage},
        {"a tampered trusted comment",
         [&](SignedRun& f) {
             f.publish(kBuild2, "2.0", next);
             auto file = trust::parse_signature_file(f.server.body(UpdateServer::signature_path()));
             file->trusted_comment += " and more";
             f.server.put(UpdateServer::signature_path(), trust::signature_file_text(*file));
         },
         kInvalidSignatureMessage},
        {"a lower sequence than the installed one",
         [&](SignedRun& f) {
             f.publish(kBuild2, "2.0", {4, kFarFuture});
         },
         kOlderManifestMessage},
        {"no sequence where the installed manifest has one",
         [&](SignedRun& f) {
             f.publish(kBuild2, "2.0", {std::nullopt, kFarFuture});
         },
         kOlderManifestMessage},
        {"an expiry in the past",
         [&](SignedRun& f) {
             f.publish(kBuild2, "2.0", {6, 1000});
         },
         kExpiredManifestMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedRun f;
        f.publish(kBuild1, "1.0", {5, kFarFuture});
        ASSERT_TRUE(f.run());
        const Tree before = f.everything();
        c.serve(f);
        std::size_t requests = f.server.http().requests().size();
        auto result = f.run();
        ASSERT_FALSE(result) << served(f);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(f.everything(), before);
        // The manifest and its signature, nothing more: twice when they do not match, as a
        // publish caught between its two renames shows them.
        EXPECT_EQ(f.server.http().requests().size(),
                  requests + (c.message == kInvalidSignatureMessage ? 4 : 2));
    }
}

// The publisher withdrew 2.0 by serving 1.0 again under a higher sequence; a client that
// never left 1.0 must not take the withdrawn manifest, still validly signed, when it is
// played back to it.
TEST(SignedUpdate, a_build_withdrawn_by_a_rollback_stays_refused_where_nothing_changed) {
    SignedRun f;
    f.publish(kBuild1, "1.0", {1, kFarFuture});
    ASSERT_TRUE(f.run());
    f.publish(kBuild1, "1.0", {3, kFarFuture});
    auto same = f.run();
    ASSERT_TRUE(same) << same.error().message;
    const Tree before = f.everything();

    f.publish(kBuild2, "2.0", {2, kFarFuture});
    auto replayed = f.run();
    ASSERT_FALSE(replayed);
    EXPECT_EQ(replayed.error().message, kOlderManifestMessage);
    EXPECT_EQ(f.everything(), before);
    // Also the manifest the client installed, under its own old sequence.
    f.publish(kBuild1, "1.0", {1, kFarFuture});
    auto old = f.run();
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().message, kOlderManifestMessage);
}

TEST(SignedUpdate, a_first_install_refuses_an_expired_manifest_as_an_update_does) {
    for (bool package : {false, true}) {
        SCOPED_TRACE(package ? "from the package" : "from objects");
        SignedRun f;
        metadata::Manifest manifest = f.server.publish(kBuild1, "1.0", package);
        manifest.sequence = 1;
        manifest.expires = 1000;
        std::string bytes = metadata::serialize_manifest(manifest);
        f.server.put(UpdateServer::manifest_path(), bytes);
        f.server.put(UpdateServer::signature_path(), f.key.sign(bytes));
        auto result = f.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, kExpiredManifestMessage);
        EXPECT_EQ(testing::read_tree(f.dir.path(), {".brenmoor"}), Tree{});
        EXPECT_FALSE(std::filesystem::exists(f.dir.path() / ".brenmoor-installed.json"));
    }
}

TEST(SignedUpdate, a_manifest_caught_beside_the_old_signature_is_fetched_once_more) {
    SignedRun f;
    f.publish(kBuild1, "1.0", {1, kFarFuture});
    ASSERT_TRUE(f.run());
    const std::string old_signature = f.server.body(UpdateServer::signature_path());
    f.publish(kBuild2, "2.0", {2, kFarFuture});
    f.server.add_fault(UpdateServer::signature_path(),
                       [old_signature, stale = std::make_shared<std::atomic<bool>>(true)](
                           auto&, httplib::Response& response, auto) {
                           if (!stale->exchange(false))
                               return false;
                           response.set_content(old_signature, "text/plain");
                           return true;
                       });
    const std::size_t manifests = f.server.http().count(UpdateServer::manifest_path());
    auto version = f.run();
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(*version, "2.0");
    EXPECT_EQ(f.server.http().count(UpdateServer::manifest_path()), manifests + 2);
}

// The counterpart of the refusals: forms and values at the edge of what is allowed, each of which
// has to bring build 1 up to build 2.
TEST(SignedUpdate, accepted_signatures_install_the_build) {
    struct Case {
        const char* name;
        std::function<void(SignedRun&)> serve;
    };
    const std::vector<Case> cases = {
        {"minisign's prehashed form",
         [](SignedRun& f) {
             f.publish(kBuild2, "2.0", {6, kFarFuture});
         }},
        {"minisign's legacy form",
         [](SignedRun& f) {
             std::string bytes = f.publish(kBuild2, "2.0", {6, kFarFuture});
             f.server.put(UpdateServer::signature_path(), f.key.sign_legacy(bytes));
         }},
        {"a signature file of 4096 bytes",
         [](SignedRun& f) {
             std::string bytes = f.publish(kBuild2, "2.0", {6, kFarFuture});
             f.server.put(UpdateServer::signature_path(), padded_signature(f.key, bytes, 4096));
         }},
        {"the installed sequence again, without an expiry",
         [](SignedRun& f) {
             // Equal is enough: 5 against the installed 5 passes, and a manifest without an expiry
             // does not expire.
             f.publish(kBuild2, "2.0", {5, std::nullopt});
         }},
        {"a signature that a busy server sends at the second attempt",
         [](SignedRun& f) {
             f.publish(kBuild2, "2.0", {6, kFarFuture});
             f.server.add_fault(UpdateServer::signature_path(),
                                [busy = std::make_shared<std::atomic<bool>>(true)](
                                    auto&, httplib::Response& response, auto) {
                                    if (!busy->exchange(false))
                                        return false;
                                    response.status = 503;
                                    return true;
                                });
         }},
        {"a key the launcher was given next to the first one",
         [](SignedRun& f) {
             SigningKey rotated;
             // The new key joins the list after build 1 was installed under the first key, and the
             // update is signed by the new one alone.
             f.trusted.push_back(rotated.public_key());
             f.publish(kBuild2, "2.0", {6, kFarFuture}, &rotated);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedRun f;
        f.publish(kBuild1, "1.0", {5, kFarFuture});
        ASSERT_TRUE(f.run());
        c.serve(f);
        auto version = f.run();
        ASSERT_TRUE(version) << version.error().message;
        EXPECT_EQ(*version, "2.0");
        EXPECT_EQ(testing::read_tree(f.dir.path(), {".brenmoor"}), kBuild2);
    }
}

TEST(SignedUpdate, keys_from_the_environment_add_to_the_built_in_ones) {
    class Environment final : public app::SettingsEnvironment {
      public:
        explicit Environment(std::string keys) : keys_(std::move(keys)) {}
        std::optional<std::string> variable(std::string_view name) const override {
            if (name == app::kTrustedKeysVariable)
                return keys_;
            return std::nullopt;
        }
        std::optional<platform::Path> executable_path() const override { return std::nullopt; }
        std::optional<platform::Path> current_directory() const override { return std::nullopt; }

      private:
        std::string keys_;
    };
    SignedRun f;
    SigningKey built_in;
    SigningKey other;
    auto trusted =
        app::resolve_trusted_keys(Environment(trust::public_key_base64(other.public_key()) + " ," +
                                              trust::public_key_base64(f.key.public_key())),
                                  trust::public_key_base64(built_in.public_key()));
    ASSERT_TRUE(trusted) << trusted.error().message;
    f.trusted = *trusted;

    f.publish(kBuild1, "1.0", {1, kFarFuture}, &built_in);
    ASSERT_TRUE(f.run());
    f.publish(kBuild2, "2.0", {2, kFarFuture});
    auto version = f.run();
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(*version, "2.0");
}

}  // namespace
}  // namespace brenmoor::updater
