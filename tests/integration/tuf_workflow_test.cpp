// The TUF client workflow against a repository served over loopback, through the trust tool's
// commands as brenmoor-trust runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>

#include "platform/file_system.hpp"
#include "support/http_server.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "support/tuf_repository.hpp"
#include "tools/trust/trust_commands.hpp"
#include "trust/metadata_folder.hpp"
#include "trust/name_quoting.hpp"
#include "trust/role_metadata.hpp"
#include "trust/signed_envelope.hpp"
#include "trust/tuf_client.hpp"
#include "updater/net/http_client.hpp"
#include "updater/net/http_fetcher.hpp"

namespace brenmoor {
namespace {

using testing::TufDelegation;
using testing::TufKey;
using testing::TufRepository;
// Drives the TUF client through real HTTP requests and compares what it trusts, stores and asks
// for with what the repository published. Scene holds one repository, the server in front of it
// and a client folder. A test shapes the repository, calls start() once to serve it and to trust
// root version 1, then calls refresh() or download() and reads the folder, the error text or the
// request log. Repository changes made after start() are served without another call, so a test
// can alter the repository between two refreshes.
constexpr trust::UnixTime kDay = TufRepository::kDay;

TufDelegation by_paths(std::string name, std::vector<std::string> paths, bool terminating = false) {
    TufDelegation d;
    d.name = std::move(name);
    d.paths = std::move(paths);
    d.terminating = terminating;
    return d;
}

// Delegates by the start of the hash of the target path, in hex, and leaves the path patterns
// empty.
TufDelegation by_prefixes(std::string name, std::vector<std::string> prefixes) {
    TufDelegation d;
    d.name = std::move(name);
    d.path_hash_prefixes = std::move(prefixes);
    return d;
}

// One repository, its server and a client folder that trusts the repository's first root.
// Routes a test adds before start() come before the repository's own.
class Scene {
  public:
    Scene() {
        // A constructor cannot use ASSERT macros, which return from the function, so a failure
        // here is recorded with EXPECT.
        auto made = updater::build_update_client();
        EXPECT_TRUE(made);
        http_ = std::move(*made);
        fetcher_ = std::make_unique<updater::HttpFetcher>(*http_);
    }

    // Runs once, after the test has added its own routes and any change that belongs in root
    // version 1.
    void start() {
        repo.serve(server);
        server.start();
        // The client starts from version 1 even when the test has already published later roots,
        // so it has to walk the chain to reach them.
        testing::write_file(dir / "initial_root.json", repo.published["root"][1]);
        auto s = trust_tool::init_metadata(fs, metadata_dir(), dir / "initial_root.json");
        EXPECT_TRUE(s) << s.error().message;
    }

    platform::Path metadata_dir() const { return dir / "metadata"; }
    platform::Path target_dir() const { return dir / "targets"; }
    // Role names are quoted the way the client quotes them, so a name with a slash still gives one
    // file: "../x" becomes "..%2Fx.json".
    platform::Path trusted_file(const std::string& role) const {
        return metadata_dir() / (trust::quote_name(role) + ".json");
    }
    trust::Fetcher& fetcher() { return *fetcher_; }

    // Returns whether the refresh succeeded and keeps the message in error, which is cleared on
    // success so that an old failure cannot be mistaken for a new one. The time can be passed in
    // to test expiry without waiting.
    bool refresh(trust::UnixTime now = TufRepository::now()) {
        std::ostringstream out;
        auto s = trust_tool::refresh_metadata(fs, *fetcher_, metadata_dir(),
                                              server.url("/metadata/"), now, out);
        error = s ? "" : s.error().message;
        return s.has_value();
    }
    // Brings the metadata up to date before it fetches targets, so a test may call it straight
    // after start(), and its metadata requests land in the log too.
    bool download(const std::vector<std::string>& names) {
        std::ostringstream out;
        auto s = trust_tool::download_targets(
            fs, *fetcher_, metadata_dir(), server.url("/metadata/"),
            {names, server.url("/targets/"), target_dir()}, TufRepository::now(), out);
        error = s ? "" : s.error().message;
        return s.has_value();
    }

    // The version in the role's trusted file, 0 when there is none.
    std::uint64_t trusted_version(const std::string& role) {
        if (!fs.attributes(trusted_file(role)))
            return 0;
        auto envelope = trust::read_envelope(testing::read_file(trusted_file(role)));
        EXPECT_TRUE(envelope);
        // Reads the version out of the stored file itself, so the tests see what a later run would
        // start from.
        return std::stoull(envelope->signed_part.find("version")->text);
    }
    std::string trusted_bytes(const std::string& role) {
        return fs.attributes(trusted_file(role)) ? testing::read_file(trusted_file(role)) : "";
    }

    // The paths requested since the last call, as sent.
    std::vector<std::string> new_requests() {
        // The server's log only grows, and seen_ marks how much of it earlier calls have returned.
        // Calling this and dropping the result skips the requests made so far.
        auto all = server.requests();
        std::vector<std::string> out;
        for (std::size_t i = seen_; i < all.size(); ++i)
            out.push_back(all[i].target);
        seen_ = all.size();
        return out;
    }

    platform::FileSystem& fs = platform::default_file_system();
    testing::TempDir dir;
    TufRepository repo;
    // Declared after the repository, so it is destroyed first and stops answering before the data
    // it serves is gone.
    testing::TestHttpServer server;
    std::string error;

  private:
    std::unique_ptr<updater::HttpClient> http_;
    // Built on the client above and declared after it, so it is destroyed first.
    std::unique_ptr<updater::HttpFetcher> fetcher_;
    std::size_t seen_ = 0;
};

TEST(TufWorkflow, a_first_refresh_trusts_every_top_level_role_with_the_bytes_served) {
    Scene scene;
    scene.start();
    ASSERT_TRUE(scene.refresh()) << scene.error;
    for (const char* role : {"root", "timestamp", "snapshot", "targets"})
        EXPECT_EQ(scene.trusted_bytes(role), scene.repo.latest[role]) << role;
    // The client asks for root 2 because it trusts root 1, and the missing file ends the chain.
    // The timestamp has no version in its name, as nothing read earlier could tell the client
    // which one to ask for.
    EXPECT_EQ(scene.new_requests(),
              (std::vector<std::string>{"/metadata/2.root.json", "/metadata/timestamp.json",
                                        "/metadata/1.snapshot.json", "/metadata/1.targets.json"}));
    // Nothing changed: only the chain's next root and the timestamp are asked for.
    ASSERT_TRUE(scene.refresh()) << scene.error;
    EXPECT_EQ(scene.new_requests(),
              (std::vector<std::string>{"/metadata/2.root.json", "/metadata/timestamp.json"}));
}

// A root version by (keys of its root role, threshold, keys that sign it), of four keys.
struct RootStep {
    // Keys and signers are indexes, 0 to 3, into the four keys the test makes. A signer need not
    // be one of the listed keys.
    std::vector<int> keys;
    std::uint64_t threshold;
    std::vector<int> signers;
};

TEST(TufWorkflow, a_new_root_needs_the_threshold_of_the_old_and_of_its_own_keys) {
    struct Case {
        const char* name;
        std::vector<RootStep> steps;
        bool verifies;
    };
    // The first case walks three roots: root 2 lists key 1 and is signed by 1 and 0, which
    // satisfies both root 1 and itself, and root 3 then needs key 1 alone. In the lowered case
    // root 2 asks for one signature and has one, but root 1 asks for two, so it fails.
    const std::vector<Case> cases = {
        {"one key replaced, signed by both",
         {{{0}, 1, {0}}, {{1}, 1, {1, 0}}, {{1}, 1, {1}}},
         true},
        {"not signed by the old key", {{{0}, 1, {0}}, {{1}, 1, {1, 2}}}, false},
        {"not signed by the new key", {{{0}, 1, {0}}, {{1}, 1, {0, 2}}}, false},
        {"threshold raised and met", {{{0, 1, 2}, 1, {0}}, {{0, 1, 2}, 2, {0, 1}}}, true},
        {"threshold raised, not met", {{{0, 1, 2}, 1, {0}}, {{0, 1, 2}, 2, {1}}}, false},
        {"threshold lowered, old one not met",
         {{{0, 1, 2}, 2, {0, 1}}, {{0, 1, 2}, 1, {0}}},
         false},
        {"signatures by strangers are ignored", {{{0}, 1, {3, 0}}, {{0}, 1, {2, 0, 3}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        std::vector<std::string> keys;
        for (int i = 0; i < 4; ++i)
            keys.push_back(scene.repo.add_key());
        auto& root = scene.repo.roles["root"];
        for (std::size_t v = 0; v < c.steps.size(); ++v) {
            // Step 0 overwrites the repository's own version 1 before start() hands it to the
            // client, so the first step is the root the client begins with.
            root.version = v + 1;
            root.roles["root"] = {{}, c.steps[v].threshold};
            for (int k : c.steps[v].keys)
                root.roles["root"].keyids.push_back(keys[k]);
            root.signers.clear();
            for (int k : c.steps[v].signers)
                root.signers.push_back(keys[k]);
            scene.repo.publish("root");
        }
        scene.start();
        EXPECT_EQ(scene.refresh(), c.verifies) << scene.error;
        // In the failing cases it is the last step that is bad, so the client must stop one short
        // of it. With two steps, root 1 stays trusted.
        const std::uint64_t expected = c.verifies ? c.steps.size() : c.steps.size() - 1;
        EXPECT_EQ(scene.trusted_bytes("root"), scene.repo.published["root"][expected]);
    }
}

TEST(TufWorkflow, a_key_listed_under_two_keyids_counts_once) {
    Scene scene;
    auto& root = scene.repo.roles["root"];
    const std::string keyid = root.roles["snapshot"].keyids[0];
    // The same key again under another name, signing as well: still one key of the two needed.
    scene.repo.add_alias(keyid, "alias");
    // The threshold of two is met by count of keyids but not by count of distinct keys.
    root.roles["snapshot"] = {{keyid, "alias"}, 2};
    scene.repo.roles["snapshot"].signers = {keyid, "alias"};
    scene.repo.bump("root");
    // Signs the snapshot again with both names, after root 2 has listed them.
    scene.repo.update_snapshot();
    scene.start();
    ASSERT_FALSE(scene.refresh());
    EXPECT_NE(scene.error.find("signed by 1 of the 2"), std::string::npos) << scene.error;
}

TEST(TufWorkflow, a_root_of_the_wrong_version_is_refused) {
    Scene scene;
    scene.repo.roles["root"].version = 3;
    // Files version 3 under the name of version 2. publish() would file it under its own number,
    // so the bytes are placed by hand.
    scene.repo.published["root"][2] = scene.repo.sign("root");
    scene.start();
    EXPECT_FALSE(scene.refresh());
    EXPECT_EQ(scene.trusted_version("root"), 1u);
    // The refresh ends at the bad root, so no timestamp has been stored.
    EXPECT_EQ(scene.trusted_version("timestamp"), 0u);
}

TEST(TufWorkflow, an_expired_root_is_a_step_of_the_chain_but_never_its_end) {
    Scene scene;
    scene.repo.roles["root"].expires = TufRepository::now() - kDay;
    scene.repo.bump("root");  // v2, expired
    scene.start();
    // Version 2 is the newest root on offer here, and the chain may not end on an expired one.
    EXPECT_FALSE(scene.refresh());
    EXPECT_NE(scene.error.find("root metadata expired"), std::string::npos) << scene.error;
    EXPECT_EQ(scene.trusted_version("timestamp"), 0u);

    scene.repo.roles["root"].expires = TufRepository::now() + kDay;
    scene.repo.bump("root");  // v3, current
    // The same expired version 2 is now passed through on the way to version 3, whose date is
    // good.
    EXPECT_TRUE(scene.refresh()) << scene.error;
    EXPECT_EQ(scene.trusted_version("root"), 3u);
}

TEST(TufWorkflow, one_refresh_follows_at_most_32_root_versions) {
    Scene scene;
    for (int i = 0; i < 39; ++i)
        scene.repo.bump("root");  // up to v40
    scene.start();
    EXPECT_TRUE(scene.refresh()) << scene.error;
    // The first refresh goes from version 1 through 32 steps to version 33 and still succeeds with
    // newer roots waiting. The second takes the remaining seven to 40.
    EXPECT_EQ(scene.trusted_version("root"), 33u);
    EXPECT_TRUE(scene.refresh()) << scene.error;
    EXPECT_EQ(scene.trusted_version("root"), 40u);
}

// Each case lets the client trust version 2 of a role, then serves version 1 again. The roles that
// refer to it are signed anew with higher versions, so the step back is the only thing to object
// to.
TEST(TufWorkflow, no_role_goes_back_to_a_lower_version) {
    struct Case {
        const char* role;
        std::function<void(TufRepository&)> advance;
        std::function<void(TufRepository&)> roll_back;
    };
    const std::vector<Case> cases = {
        {"timestamp", [](TufRepository& r) { r.bump("timestamp"); },
         [](TufRepository& r) {
             r.roles["timestamp"].version = 1;
             r.publish("timestamp");
         }},
        {"snapshot", [](TufRepository& r) { r.update_snapshot(); },
         [](TufRepository& r) {
             r.roles["snapshot"].version = 1;
             r.publish("snapshot");
             // Without a newer timestamp the client would have no reason to look at the snapshot
             // again.
             r.bump("timestamp");
         }},
        {"targets", [](TufRepository& r) { r.update_targets(); },
         [](TufRepository& r) {
             r.roles["targets"].version = 1;
             r.publish("targets");
             r.update_snapshot();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        Scene scene;
        scene.start();
        c.advance(scene.repo);
        ASSERT_TRUE(scene.refresh()) << scene.error;
        const std::string before = scene.trusted_bytes(c.role);
        c.roll_back(scene.repo);
        EXPECT_FALSE(scene.refresh());
        // Whichever step refuses, the file trusted before must be left untouched.
        EXPECT_EQ(scene.trusted_bytes(c.role), before);
    }
}

TEST(TufWorkflow, expired_timestamp_snapshot_or_targets_are_refused) {
    for (const char* role : {"timestamp", "snapshot", "targets"}) {
        SCOPED_TRACE(role);
        Scene scene;
        scene.repo.roles[role].expires = TufRepository::now() - 1;
        // Signs targets, snapshot and timestamp afresh, so the past date gets into the signed
        // bytes whichever of the three roles is being tested.
        scene.repo.update_targets();
        scene.start();
        EXPECT_FALSE(scene.refresh());
        EXPECT_NE(scene.error.find(std::string(role) + " metadata expired"), std::string::npos)
            << scene.error;
        // An expired file must not be stored either, so the role has no trusted file at all.
        EXPECT_EQ(scene.trusted_version(role), 0u);
    }
}

TEST(TufWorkflow, expiry_is_judged_at_the_time_given) {
    Scene scene;
    scene.start();
    EXPECT_TRUE(scene.refresh(TufRepository::now() + 29 * kDay)) << scene.error;
    // The server's files have not changed since the refresh above; only the time passed in has.
    // The nearest expiry lies between 29 and 31 days ahead.
    EXPECT_FALSE(scene.refresh(TufRepository::now() + 31 * kDay));
    EXPECT_NE(scene.error.find("expired"), std::string::npos) << scene.error;
}

// Covers the way back after a key was misused: a lower version is refused while the keys stay the
// same and accepted once a new root names other keys for the role.
TEST(TufWorkflow, new_timestamp_or_snapshot_keys_recover_from_versions_pushed_ahead) {
    for (const char* role : {"timestamp", "snapshot"}) {
        SCOPED_TRACE(role);
        Scene scene;
        TufRepository& repo = scene.repo;
        scene.start();
        // The client learns of a snapshot through the timestamp, so in the snapshot case each
        // change needs a new timestamp as well.
        const bool snapshot = std::string_view(role) == "snapshot";
        // A stolen key signs a far-ahead version, which clients take.
        repo.roles[role].version = 99999;
        // publish() signs the version that was set, where bump() would raise it by one.
        repo.publish(role);
        if (snapshot)
            repo.bump("timestamp");
        ASSERT_TRUE(scene.refresh()) << scene.error;

        // Without new keys, going back is a rollback.
        repo.roles[role].version = 2;
        repo.publish(role);
        if (snapshot)
            repo.bump("timestamp");
        EXPECT_FALSE(scene.refresh());

        // With new keys the repository starts over low.
        const std::string fresh = repo.add_key();
        repo.roles["root"].roles[role] = {{fresh}, 1};
        repo.roles[role].signers = {fresh};
        repo.bump("root");
        // Still version 2, the number refused a moment ago. What differs now is the new root and
        // the key that signs.
        repo.publish(role);
        if (snapshot)
            repo.bump("timestamp");
        EXPECT_TRUE(scene.refresh()) << scene.error;
        EXPECT_EQ(scene.trusted_version(role), 2u);
    }
}

TEST(TufWorkflow, metadata_must_match_what_the_referring_role_says) {
    struct Case {
        const char* name;
        std::function<void(TufRepository&)> serve;
        const char* unchanged_role;
    };
    // In the version cases a file that says version 3 is served under the name for version 2,
    // while the referring role promises 2. In the others the referring role's hash or length is
    // altered after the bump has filled in the right one, and the role is then signed again, so
    // its signature holds.
    const std::vector<Case> cases = {
        {"snapshot version above the timestamp's",
         [](TufRepository& r) {
             r.roles["snapshot"].version = 3;
             r.publish("snapshot");
             r.published["snapshot"][2] = r.latest["snapshot"];
             // Has to come after publish() and before the bump, so that the altered entry is the
             // one that gets signed.
             r.roles["timestamp"].meta["snapshot.json"].version = 2;
             r.bump("timestamp");
         },
         "snapshot"},
        {"targets version above the snapshot's",
         [](TufRepository& r) {
             r.roles["targets"].version = 3;
             r.publish("targets");
             r.published["targets"][2] = r.latest["targets"];
             r.roles["snapshot"].meta["targets.json"].version = 2;
             r.update_snapshot();
         },
         "targets"},
        {"targets hash unlike the snapshot's",
         [](TufRepository& r) {
             // Without this the referring role lists versions alone, and there would be no hash to
             // disagree with.
             r.describe_length_and_hashes = true;
             r.bump("targets");
             r.roles["snapshot"].meta["targets.json"].hashes["sha256"] = std::string(64, '0');
             r.update_snapshot();
         },
         "targets"},
        {"snapshot longer than the timestamp says",
         [](TufRepository& r) {
             r.describe_length_and_hashes = true;
             r.bump("snapshot");
             // Far below the length of any signed snapshot, so the download has to be stopped or
             // refused on length.
             r.roles["timestamp"].meta["snapshot.json"].length = 10;
             r.bump("timestamp");
         },
         "snapshot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.start();
        ASSERT_TRUE(scene.refresh()) << scene.error;
        const std::string before = scene.trusted_bytes(c.unchanged_role);
        c.serve(scene.repo);
        EXPECT_FALSE(scene.refresh());
        EXPECT_EQ(scene.trusted_bytes(c.unchanged_role), before);
    }
}

TEST(TufWorkflow, a_server_sending_without_end_is_cut_off_at_the_role_limit) {
    for (const char* path : {"/metadata/2.root.json", "/metadata/timestamp.json",
                             "/metadata/1.snapshot.json", "/metadata/1.targets.json"}) {
        SCOPED_TRACE(path);
        Scene scene;
        // Atomic because the server's threads add to it while the test reads it.
        std::atomic<std::size_t> sent = 0;
        // Registered before start(), so it answers in place of the repository's own route for this
        // path. The other files come as usual, which lets the client get as far as the endless
        // one.
        scene.server.get(path, [&](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/json", [&](std::size_t, httplib::DataSink& sink) {
                    static const std::string piece(65536, ' ');
                    sent += piece.size();
                    // Stops when the client has hung up or when the server is shutting down.
                    // Without the second check a handler could keep the server from stopping.
                    return !scene.server.stopping() && sink.write(piece.data(), piece.size());
                });
        });
        scene.start();
        EXPECT_FALSE(scene.refresh());
        EXPECT_NE(scene.error.find("more than"), std::string::npos) << scene.error;
        // The count includes data still in socket buffers when the client gave up, so it is held
        // to a loose bound and not to the exact limit.
        EXPECT_LT(sent.load(), 50'000'000u);
    }
}

TEST(TufWorkflow, targets_are_found_through_delegations_in_pre_order) {
    const std::vector<std::string> all{"*"};
    struct Case {
        const char* name;
        std::function<void(TufRepository&)> build;
        const char* target;
        std::string found_in;  // empty: no role lists it
        std::vector<std::string> roles_fetched;
    };
    // Pre-order means that a role's own delegations are searched before its siblings. With targets
    // delegating to a and b, and a to a1, the order is a, a1, b, so a target in both a1 and b is
    // found in a1 and b is not fetched. The expected list of fetched roles proves the order, not
    // just the result.
    const std::vector<Case> cases = {
        {"path pattern",
         [](TufRepository& r) {
             r.delegate("targets", by_paths("a", {"a/*.txt"}));
             r.add_target("a", "a/x.txt", "in a");
         },
         "a/x.txt",
         "a",
         {"a"}},
        {"a pattern does not reach into deeper folders",
         [](TufRepository& r) {
             r.delegate("targets", by_paths("a", {"a/*"}));
             r.add_target("a", "a/b/x.txt", "in a");
         },
         "a/b/x.txt",
         "",
         {}},
        {"a role's delegations before its later siblings",
         [&](TufRepository& r) {
             r.delegate("targets", by_paths("a", all));
             r.delegate("targets", by_paths("b", all));
             r.delegate("a", by_paths("a1", all));
             r.add_target("a1", "x", "in a1");
             r.add_target("b", "x", "in b");
         },
         "x",
         "a1",
         {"a", "a1"}},
        {"a terminating role ends the search",
         [&](TufRepository& r) {
             r.delegate("targets", by_paths("a", all, true));
             r.delegate("targets", by_paths("b", all));
             r.add_target("b", "x", "in b");
         },
         "x",
         "",
         {"a"}},
        {"a terminating role deeper down also drops the roles waiting above",
         [&](TufRepository& r) {
             r.delegate("targets", by_paths("a", all));
             r.delegate("targets", by_paths("b", all));
             r.delegate("a", by_paths("a1", all, true));
             r.add_target("b", "x", "in b");
         },
         "x",
         "",
         {"a", "a1"}},
        {"a non-terminating role lets it go on",
         [&](TufRepository& r) {
             r.delegate("targets", by_paths("a", all));
             r.delegate("targets", by_paths("b", all));
             r.add_target("b", "x", "in b");
         },
         "x",
         "b",
         {"a", "b"}},
        {"path hash prefix",
         [](TufRepository& r) {
             // The first two hex digits of the SHA-256 of the target path "x", that is, its first
             // byte.
             const std::string prefix = trust::hex_digest("sha256", "x").value().substr(0, 2);
             // A prefix that cannot match: "00", or "ff" should the real one happen to be "00".
             // This role must be passed over without being fetched.
             r.delegate("targets", by_prefixes("miss", {prefix == "00" ? "ff" : "00"}));
             r.delegate("targets", by_prefixes("hit", {prefix}));
             r.add_target("hit", "x", "in hit");
         },
         "x",
         "hit",
         {"hit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        c.build(scene.repo);
        // Delegated roles are signed here at the version they have, after the case has added all
        // its targets and delegations, which is why the client asks for version 1 of them.
        for (auto& [name, role] : scene.repo.roles) {
            if (!trust::is_top_level_role(name))
                scene.repo.publish(name);
        }
        scene.repo.update_targets();
        scene.start();
        ASSERT_TRUE(scene.refresh()) << scene.error;
        scene.new_requests();
        trust::MetadataFolder folder(scene.fs, scene.metadata_dir());
        // Uses the client class directly, since the commands do not tell which role listed a
        // target.
        auto client = trust::TufClient::open(folder, scene.fetcher(),
                                             scene.server.url("/metadata/"), TufRepository::now());
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->refresh());
        // Drops the requests made by the refresh, so that what follows is what the search itself
        // fetched.
        scene.new_requests();
        auto found = client->find_target(c.target);
        ASSERT_TRUE(found) << found.error().message;
        std::vector<std::string> fetched;
        // Cuts off the 12 characters of "/metadata/1." and the 5 of ".json". From the 19 of
        // "/metadata/1.a1.json" that leaves the 2 of "a1".
        for (const std::string& path : scene.new_requests())
            fetched.push_back(path.substr(12, path.size() - 17));  // "/metadata/1.<role>.json"
        EXPECT_EQ(fetched, c.roles_fetched);
        // A target that no role lists is a successful search with an empty result, not an error.
        if (c.found_in.empty()) {
            EXPECT_FALSE(*found);
            continue;
        }
        ASSERT_TRUE(*found);
        auto bytes = client->download_target(scene.server.url("/targets/"), c.target, **found);
        ASSERT_TRUE(bytes) << bytes.error().message;
        // The content names the role it was added to, so this also proves which role's entry was
        // used when two list the same path.
        EXPECT_EQ(*bytes, "in " + c.found_in);
    }
}

TEST(TufWorkflow, the_search_visits_at_most_32_roles) {
    // With a depth of 31 the chain is targets and r0 to r30, 32 roles, and the last one is still
    // visited. With 32 the target sits in r31, the 33rd role.
    for (int depth : {31, 32}) {
        SCOPED_TRACE(depth);
        Scene scene;
        std::string parent = "targets";
        for (int i = 0; i < depth; ++i) {
            const std::string name = "r" + std::to_string(i);
            scene.repo.delegate(parent, by_paths(name, {"*"}));
            parent = name;
        }
        scene.repo.add_target(parent, "x", "deep");
        // Done after the whole chain is built, because each role's signed bytes contain its
        // delegation to the next one.
        for (int i = 0; i < depth; ++i)
            scene.repo.publish("r" + std::to_string(i));
        scene.repo.update_targets();
        scene.start();
        // "targets" is the first of the roles visited.
        EXPECT_EQ(scene.download({"x"}), depth < 32) << scene.error;
    }
}

TEST(TufWorkflow, consistent_snapshots_name_files_by_version_and_hash) {
    for (bool consistent : {true, false}) {
        SCOPED_TRACE(consistent);
        Scene scene;
        scene.repo.roles["root"].consistent_snapshot = consistent;
        // Publishes version 1 again instead of bumping it, so the client starts from a root that
        // already carries the setting.
        scene.repo.publish("root");
        scene.repo.add_target("targets", "dir/file.txt", "content");
        scene.repo.update_targets();
        scene.start();
        ASSERT_TRUE(scene.download({"dir/file.txt"})) << scene.error;
        const std::string hash = trust::hex_digest("sha256", "content").value();
        // Root files are named by version in both modes. With consistent snapshots the hash goes
        // before the file name and not before the folder, and without them the snapshot, the
        // targets and the target itself have plain names.
        const std::vector<std::string> expected =
            consistent
                ? std::vector<std::string>{"/metadata/2.root.json", "/metadata/timestamp.json",
                                           "/metadata/2.snapshot.json", "/metadata/2.targets.json",
                                           "/targets/dir/" + hash + ".file.txt"}
                : std::vector<std::string>{"/metadata/2.root.json", "/metadata/timestamp.json",
                                           "/metadata/snapshot.json", "/metadata/targets.json",
                                           "/targets/dir/file.txt"};
        EXPECT_EQ(scene.new_requests(), expected);
        // The slash in the target's name is quoted, so the download is one file in the target
        // folder and makes no subfolder.
        EXPECT_EQ(testing::read_file(scene.target_dir() / "dir%2Ffile.txt"), "content");
    }
}

TEST(TufWorkflow, role_names_stay_inside_the_metadata_folder_and_one_url_segment) {
    Scene scene;
    for (const char* name : {"../x", "a/b?#"}) {
        scene.repo.delegate("targets", by_paths(name, {"*"}));
        scene.repo.publish(name);
    }
    scene.repo.update_targets();
    scene.start();
    // No role lists this target, and both delegations match every name in the top folder, so the
    // failed search has to fetch both oddly named roles.
    EXPECT_FALSE(scene.download({"absent"}));
    auto requests = scene.new_requests();
    // The first path is "1." followed by the quoted name "..%2Fx" and ".json", which is why three
    // dots stand in a row.
    for (const char* path : {"/metadata/1...%2Fx.json", "/metadata/1.a%2Fb%3F%23.json"})
        EXPECT_NE(std::find(requests.begin(), requests.end(), path), requests.end()) << path;
    EXPECT_EQ(testing::read_file(scene.metadata_dir() / "..%2Fx.json"), scene.repo.latest["../x"]);
    EXPECT_EQ(testing::read_file(scene.metadata_dir() / "a%2Fb%3F%23.json"),
              scene.repo.latest["a/b?#"]);
    // This is where "metadata/../x.json" would land if the name were used as a path without
    // quoting.
    EXPECT_FALSE(scene.fs.attributes(scene.dir / "x.json").has_value());
}

TEST(TufWorkflow, a_target_is_stored_once_and_a_substituted_one_never) {
    Scene scene;
    scene.repo.add_target("targets", "file.txt", "good bytes");
    scene.repo.add_target("targets", "other.txt", "other bytes");
    scene.repo.update_targets();
    scene.start();
    ASSERT_TRUE(scene.download({"file.txt"})) << scene.error;
    scene.new_requests();

    // Swaps the bytes but leaves the signed metadata as it was, so the hashes on record are still
    // those of the original content.
    scene.repo.serve_target_bytes("file.txt", "evil bytes");
    scene.repo.serve_target_bytes("other.txt", "evil bytes");
    EXPECT_TRUE(scene.download({"file.txt"})) << scene.error;  // the stored copy still matches
    // The stored copy was checked against the metadata and found good, so no target may be asked
    // for again.
    for (const auto& request : scene.new_requests())
        EXPECT_FALSE(request.starts_with("/targets/")) << request;
    EXPECT_FALSE(scene.download({"other.txt"}));
    EXPECT_EQ(testing::read_file(scene.target_dir() / "file.txt"), "good bytes");
    // One entry, the first download: the refused one must leave neither a file under its own name
    // nor a temporary one.
    EXPECT_EQ(scene.fs.list_folder(scene.target_dir())->size(), 1u);  // nothing partial left
}

TEST(TufWorkflow, a_trusted_file_is_never_read_through_a_link) {
    Scene scene;
    scene.start();
    ASSERT_TRUE(scene.refresh()) << scene.error;
    const auto root = scene.trusted_file("root");
    // The content behind the link is the very file the client stored, so the refresh must fail
    // over the link and not over what it reads.
    std::filesystem::rename(root, scene.dir / "elsewhere.json");
    SYMLINK_OR_SKIP(scene.dir / "elsewhere.json", root, testing::LinkTo::file);
    EXPECT_FALSE(scene.refresh());
    EXPECT_NE(scene.error.find("link"), std::string::npos) << scene.error;
}

}  // namespace
}  // namespace brenmoor
