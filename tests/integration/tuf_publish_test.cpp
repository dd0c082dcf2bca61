// The publisher's TUF repository, checked by the trust floor's client as brenmoor-trust runs
// it, over real HTTP from the publisher's own folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "tools/publish/publish.hpp"
#include "tools/publish/tuf_commands.hpp"
#include "tools/trust/trust_commands.hpp"
#include "trust/key_signing.hpp"
#include "updater/net/http_client.hpp"
#include "updater/net/http_fetcher.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kTarget = "v1/linux-x86_64/manifest.json";

class TufPublish : public ::testing::Test {
  protected:
    TufPublish() {
        write_file(dir / "build/Tandril.x86_64", "#!/bin/sh\n");
        fs::permissions(dir / "build/Tandril.x86_64", fs::perms::owner_exec, fs::perm_options::add);
        write_file(dir / "build/UnityPlayer.so", "player");
        write_file(dir / "build/Tandril_Data/level0", "level zero");
        server.get("/(.*)", [this](const httplib::Request& request, httplib::Response& response) {
            const fs::path file = dir / "server" / std::string(request.matches[1]);
            if (!fs::is_regular_file(file)) {
                response.status = 404;
                return;
            }
            response.set_content(read_file(file), "application/octet-stream");
        });
        server.start();
    }

    trust::SigningKey key(trust::SigningKey::Type type = trust::SigningKey::Type::ed25519) {
        return *trust::SigningKey::generate(type);
    }

    publish::RootRequest root_request(std::map<std::string, std::vector<trust::SigningKey>> roles,
                                      std::map<std::string, std::uint64_t> thresholds = {}) {
        publish::RootRequest request;
        request.server_dir = dir / "server";
        request.now = std::time(nullptr);
        for (const auto& [role, keys] : roles) {
            for (const auto& k : keys)
                request.roles[role].keys.push_back(k.public_key());
        }
        for (const auto& [role, threshold] : thresholds)
            request.roles[role].threshold = threshold;
        return request;
    }

    Result<publish::PublishResult> publish_build(std::string version, publish::SigningKeys keys) {
        publish::PublishRequest request;
        request.version = std::move(version);
        request.platform = "linux-x86_64";
        request.build_dir = dir / "build";
        request.server_dir = dir / "server";
        request.freshness.tuf_keys = std::move(keys);
        request.freshness.now = std::time(nullptr);
        return publish::publish_build(platform::default_file_system(), request);
    }

    // brenmoor-trust's download into the client's folder, from what it trusts so far.
    Status client_download(std::string* summary = nullptr) {
        auto client = updater::build_update_client();
        EXPECT_TRUE(client);
        updater::HttpFetcher fetcher(**client);
        auto& real = platform::default_file_system();
        std::ostringstream out;
        auto done = trust_tool::download_targets(
            real, fetcher, dir / "client", server.url("/tuf"),
            {{std::string(kTarget)}, server.url("/targets"), dir / "downloads"}, std::time(nullptr),
            out);
        if (summary) {
            std::ostringstream roles;
            trust_tool::refresh_metadata(real, fetcher, dir / "client", server.url("/tuf"),
                                         std::time(nullptr), roles);
            *summary = roles.str();
        }
        return done;
    }
    std::string downloaded() const {
        return read_file(dir / "downloads/v1%2Flinux-x86_64%2Fmanifest.json");
    }
    std::string served() const { return read_file(dir / "server" / kTarget); }

    TempDir dir;
    testing::TestHttpServer server;
};

TEST_F(TufPublish, a_new_repository_verifies_and_serves_each_publish_as_its_target) {
    auto& real = platform::default_file_system();
    auto root = key();
    auto targets = key(trust::SigningKey::Type::ecdsa_p256);
    auto snapshot = key(trust::SigningKey::Type::ecdsa_p256);
    auto timestamp = key();
    ASSERT_TRUE(publish_build("0.9", {}));  // served before the repository: listed from the start
    auto staged = publish::create_repository(real, root_request({{"root", {root}},
                                                                 {"targets", {targets}},
                                                                 {"snapshot", {snapshot}},
                                                                 {"timestamp", {timestamp}}}));
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_NE(staged->find("0 of the 1 needed"), std::string::npos) << *staged;
    auto refused = publish::publish_staged_root(real, dir / "server",
                                                {targets, snapshot, timestamp}, std::time(nullptr));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(fs::exists(dir / "server/tuf"));
    ASSERT_TRUE(publish::sign_staged_root(real, dir / "server", {root}));
    auto published = publish::publish_staged_root(
        real, dir / "server", {targets, snapshot, timestamp}, std::time(nullptr));
    ASSERT_TRUE(published) << published.error().message;
    EXPECT_NE(published->find("timestamp  version 1, expires "), std::string::npos) << *published;

    ASSERT_TRUE(trust_tool::init_metadata(real, dir / "client", dir / "server/tuf/root.json"));
    auto first = client_download();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(downloaded(), served());

    // A publish without the keys is refused before anything is written.
    write_file(dir / "build/Tandril_Data/level0", "level one");
    auto without = publish_build("1.0", {timestamp});
    ASSERT_FALSE(without);
    EXPECT_NE(without.error().message.find("targets needs signatures by 1 of its keys"),
              std::string::npos)
        << without.error().message;
    EXPECT_EQ(metadata::parse_manifest(served())->version, "0.9");

    auto with = publish_build("1.0", {targets, snapshot, timestamp});
    ASSERT_TRUE(with) << with.error().message;
    ASSERT_TRUE(with->repository);
    EXPECT_EQ(with->repository->targets.version, 2u);
    EXPECT_TRUE(with->repository->timestamp.signed_now);
    EXPECT_FALSE(with->repository->root_role.signed_now);
    auto second = client_download();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(downloaded(), served());
    EXPECT_EQ(metadata::parse_manifest(downloaded())->version, "1.0");

    // The timer's re-sign: only the timestamp moves, with its key alone.
    EXPECT_FALSE(publish::refresh_timestamp(real, dir / "server", {snapshot}, std::time(nullptr)));
    auto refreshed =
        publish::refresh_timestamp(real, dir / "server", {timestamp}, std::time(nullptr));
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    std::string summary;
    ASSERT_TRUE(client_download(&summary));
    EXPECT_NE(summary.find("timestamp  version 3"), std::string::npos) << summary;
    EXPECT_NE(summary.find("snapshot   version 2"), std::string::npos) << summary;
}

TEST_F(TufPublish, rotating_keys_takes_both_roots_thresholds_collected_one_holder_at_a_time) {
    auto& real = platform::default_file_system();
    std::vector<trust::SigningKey> old_roots{key(), key(), key()};
    auto targets = key();
    auto snapshot = key();
    auto old_timestamp = key();
    ASSERT_TRUE(publish::create_repository(real, root_request({{"root", old_roots},
                                                               {"targets", {targets}},
                                                               {"snapshot", {snapshot}},
                                                               {"timestamp", {old_timestamp}}},
                                                              {{"root", 2}})));
    ASSERT_TRUE(publish::sign_staged_root(real, dir / "server", {old_roots[0]}));
    ASSERT_FALSE(publish::publish_staged_root(
        real, dir / "server", {targets, snapshot, old_timestamp}, std::time(nullptr)));
    ASSERT_TRUE(publish::sign_staged_root(real, dir / "server", {old_roots[2]}));
    ASSERT_TRUE(publish::publish_staged_root(
        real, dir / "server", {targets, snapshot, old_timestamp}, std::time(nullptr)));
    ASSERT_TRUE(publish_build("1.0", {targets, snapshot, old_timestamp}));
    ASSERT_TRUE(trust_tool::init_metadata(real, dir / "client", dir / "server/tuf/root.json"));
    ASSERT_TRUE(client_download());

    // A lost root key and a stolen timestamp key: new root keys (2 of 3, one kept) and a new
    // timestamp key. The old threshold and the new one must both sign.
    std::vector<trust::SigningKey> new_roots{old_roots[0], key(), key()};
    auto new_timestamp = key();
    auto stage = publish::stage_root(
        real, root_request({{"root", new_roots}, {"timestamp", {new_timestamp}}}, {{"root", 2}}));
    ASSERT_TRUE(stage) << stage.error().message;
    ASSERT_FALSE(publish::sign_staged_root(real, dir / "server", {targets}));
    ASSERT_TRUE(publish::sign_staged_root(real, dir / "server", {old_roots[0]}));
    ASSERT_TRUE(publish::sign_staged_root(real, dir / "server", {new_roots[1]}));
    auto short_of_old =
        publish::publish_staged_root(real, dir / "server", {new_timestamp}, std::time(nullptr));
    ASSERT_FALSE(short_of_old);
    EXPECT_NE(short_of_old.error().message.find("served root's keys"), std::string::npos)
        << short_of_old.error().message;
    ASSERT_TRUE(publish::sign_staged_root(real, dir / "server", {old_roots[1]}));
    // The new timestamp key must sign along, or clients would meet a timestamp the new root
    // does not accept.
    auto without_timestamp =
        publish::publish_staged_root(real, dir / "server", {old_timestamp}, std::time(nullptr));
    ASSERT_FALSE(without_timestamp);
    EXPECT_FALSE(fs::exists(dir / "server/tuf/2.root.json"));
    auto published =
        publish::publish_staged_root(real, dir / "server", {new_timestamp}, std::time(nullptr));
    ASSERT_TRUE(published) << published.error().message;
    EXPECT_NE(published->find("root       version 2"), std::string::npos) << *published;

    std::string summary;
    auto rotated = client_download(&summary);
    ASSERT_TRUE(rotated) << rotated.error().message;
    EXPECT_NE(summary.find("root       version 2"), std::string::npos) << summary;
    EXPECT_FALSE(
        publish::refresh_timestamp(real, dir / "server", {old_timestamp}, std::time(nullptr)));
    write_file(dir / "build/Tandril_Data/level0", "level two");
    ASSERT_TRUE(publish_build("2.0", {targets, snapshot, new_timestamp}));
    ASSERT_TRUE(client_download());
    EXPECT_EQ(metadata::parse_manifest(downloaded())->version, "2.0");
}

// Keys as OpenSSL writes them, plain and encrypted, sign what the trust floor verifies.
TEST(TufKeys, openssl_pkcs8_keys_load_and_sign_what_verifies) {
    struct Case {
        const char* name;
        std::string genpkey;
        std::string scheme;
        std::string pem;  // what `openssl genpkey` with these options wrote once
    };
    const std::vector<Case> cases = {
        {"ed25519", "-algorithm ed25519", "ed25519",
         "-----BEGIN PRIVATE KEY-----\n"
         "MC4CAQAwBQYDK2VwBCIEIPlYsP/Vu9UuHGqh9EbEwuQqMZpJ5SsM69LKgvJszn7T\n"
         "-----END PRIVATE KEY-----\n"},
        {"EC P-256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "ecdsa-sha2-nistp256",
         "-----BEGIN PRIVATE KEY-----\n"
         "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg5agnEyB3OC0dGr6X\n"
         "OhRzcg4g94KZMJ47LeLph5AFNUuhRANCAASjyyFFYO2DTfCE1u8SkqMqxQ/cI0XH\n"
         "k5Rtet19NR7SJU/Nn/V1bGx5AjgOS6cNDa8rlknN9jX3A3UMIX68r4cg\n"
         "-----END PRIVATE KEY-----\n"},
        {"encrypted ed25519", "-algorithm ed25519 -aes256 -pass pass:hunter2", "ed25519",
         "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
         "MIGbMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAihME5iWgnomQICCAAw\n"
         "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEELUetajJZyX4LM3cHislGT8EQA5U\n"
         "ZVnAOLYVJfR3MyWt5AyKb9fF6VNSoSgVh5jMp/SnW7r+w1aldo2trzIFaCYsYS0V\n"
         "iYVO7RFO2T/bQPCSSKs=\n"
         "-----END ENCRYPTED PRIVATE KEY-----\n"},
    };
    auto expect_signs = [](const Case& c, const std::string& pem) {
        EXPECT_EQ(trust::is_encrypted_private_key(pem), c.name[0] == 'e' && c.name[1] == 'n');
        auto key = trust::SigningKey::from_pem(pem, "hunter2");
        ASSERT_TRUE(key) << key.error().message;
        EXPECT_EQ(key->public_key().scheme, c.scheme);
        auto signature = key->sign("canonical bytes");
        ASSERT_TRUE(signature);
        EXPECT_TRUE(trust::verify_signature(key->public_key(), *signature, "canonical bytes"));
        EXPECT_EQ(trust::read_public_key_pem(key->public_pem()), key->public_key());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_signs(c, c.pem);
    }
    EXPECT_FALSE(trust::SigningKey::from_pem(cases.back().pem, "wrong"));

#ifndef _WIN32
    // And what the openssl program here writes now.
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("fresh ") + c.name);
        const fs::path file = dir / "key.pem";
        fs::remove(file);
        ASSERT_EQ(
            std::system(("openssl genpkey " + c.genpkey + " -out " + file.string() + " 2>/dev/null")
                            .c_str()),
            0);
        expect_signs(c, read_file(file));
    }
#endif
}

}  // namespace
}  // namespace brenmoor
