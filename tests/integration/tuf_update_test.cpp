// A launcher that trusts a TUF root: the manifest is a target of the repository that stands in
// the update server's tree beside the plain and the signed manifest.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tuf_root.hpp"
#include "metadata/file_digest.hpp"
#include "metadata/manifest.hpp"
#include "platform/clock.hpp"
#include "support/black_hole.hpp"
#include "support/client_tree.hpp"
#include "support/fake_environment.hpp"
#include "support/links.hpp"
#include "support/recorded_waits.hpp"
#include "support/run_observer.hpp"
#include "support/temp_dir.hpp"
#include "support/tuf_repository.hpp"
#include "support/update_server.hpp"
#include "updater/net/failure.hpp"
#include "updater/run_request.hpp"
#include "updater/tuf_layout.hpp"
#include "updater/tuf_manifest.hpp"

namespace brenmoor::updater {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::Tree;
using testing::TufRepository;
using testing::UpdateServer;

// Runs whole updates against a loopback server and checks what they leave in the client folder.
// TufRun ties the pieces together: publish() puts a build on the server, signs its manifest into
// the repository and copies the repository's files into the server's tree, and outcome() then runs
// one update that starts from the repository's version 1 root. The client folder lasts from run to
// run, so later runs start from the metadata that earlier ones trusted. A change to the repository
// reaches the client after serve_repository() has copied it over.
const Tree kBuild1{{testing::kClientExecutable, "client one"},
                   {"Tandril_Data/level0", "first level"},
                   {testing::kPlayerLibrary, "player"}};
// Two files differ from the first build and the player library does not, so an update from one to
// the other meets changed and unchanged files.
const Tree kBuild2{{testing::kClientExecutable, "client two"},
                   {"Tandril_Data/level0", "first level, patched"},
                   {testing::kPlayerLibrary, "player"}};

const std::string kTarget = tuf_manifest_target(metadata::platform_key());

// A client folder kept by a launcher built with the repository's first root.
struct TufRun {
    TempDir dir;
    // Held by pointer so that a test can take the server down with reset() in the middle of its
    // run.
    std::unique_ptr<UpdateServer> server = std::make_unique<UpdateServer>();
    // A copy, so the address outlives the server and a test can point the client elsewhere. It
    // must stay declared after the server it is read from.
    std::string base_url = server->base_url();
    TufRepository repo;
    // Taken once at construction, so it stays version 1 however often a test bumps the root later.
    // That is what makes it act as the root built into the launcher.
    std::string root = repo.published["root"][1];
    testing::RecordedWaits waits;
    std::optional<CheckBudget> budget;

    // Builds a new request from the fields on each call, so a changed base_url or budget takes
    // effect at the next run.
    RunOutcome outcome(bool offline_play = false) {
        RunRequest request{dir.path(), base_url, {}, ClientSettings{.retry = waits.settings()}};
        request.offline_play = offline_play;
        request.check_budget = budget;
        request.tuf_root = root;
        testing::FunctionObserver observer;
        return run_update(platform::default_file_system(), request, observer, {});
    }
    Result<std::string> run() { return testing::version_of(outcome()); }

    // Publishes the build, lists its manifest as the target and serves the repository.
    std::string publish(const Tree& build, const std::string& version) {
        // The manifest is serialized once and the same string is listed as the target and
        // returned, so callers can compare it, or its hash, with what the client fetched and
        // stored.
        std::string bytes = metadata::serialize_manifest(server->publish(build, version));
        repo.add_target("targets", kTarget, bytes);
        // Must follow add_target(), so that the signed metadata covers the new target, and precede
        // serve_repository(), which copies what is published by then.
        repo.update_targets();
        serve_repository();
        return bytes;
    }
    // Puts the files as they are now. After a later bump or substitution the server still has the
    // old ones until this is called again.
    void serve_repository() {
        for (const auto& [path, bytes] : repo.static_files("/" + std::string(kTufMetadataPath),
                                                           "/" + std::string(kTufTargetsPath)))
            server->put(path, bytes);
    }

    fs::path trusted(const std::string& role) const {
        return dir.path() / kTufFolderName / (role + ".json");
    }
    // The client folder without the trusted metadata.
    Tree outside_metadata() const {
        Tree tree = testing::read_tree(dir.path());
        // The slash after the folder name limits the match to entries inside that folder. The
        // updater's other files stay in the tree, so a test notices when they change.
        std::erase_if(tree, [](const auto& entry) {
            return entry.first.starts_with(std::string(kTufFolderName) + "/");
        });
        return tree;
    }
};

TEST(TufUpdate, installs_and_updates_the_build_its_repository_lists) {
    TufRun f;
    f.publish(kBuild1, "1.0");
    // The signed launchers' manifest, which this one must not read.
    f.server->answer_status(UpdateServer::manifest_path(), 404);
    auto first = f.run();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, "1.0");
    // The prefix leaves out the updater's own entries, such as the installed manifest checked
    // below, which are in neither build.
    EXPECT_EQ(testing::read_tree(f.dir.path(), {".brenmoor"}), kBuild1);
    for (const char* role : {"root", "timestamp", "snapshot", "targets"})
        EXPECT_EQ(testing::read_file(f.trusted(role)), f.repo.latest[role]) << role;

    const std::string served = f.publish(kBuild2, "2.0");
    f.server->answer_status(UpdateServer::manifest_path(), 404);
    auto second = f.run();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, "2.0");
    EXPECT_EQ(testing::read_tree(f.dir.path(), {".brenmoor"}), kBuild2);
    // The record of the installed build is the served manifest byte for byte, not a second
    // serialization of it.
    EXPECT_EQ(testing::read_file(f.dir.path() / ".brenmoor-installed.json"), served);
    // The target comes by its hash-prefixed name, as consistent snapshots store it.
    const std::string prefixed = "/targets/v1/" + std::string(metadata::platform_key()) + "/" +
                                 metadata::sha256_hex(served) + ".manifest.json";
    EXPECT_EQ(f.server->http().count(prefixed), 1u);
}

// Makes `link` a link to the folder `target`: on Windows a junction, the folder link any user
// can make there. False where the file system holds no such link (Wine's holds no junction).
bool link_folder(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
    std::string why;
    // The reason is dropped, because callers act on the result alone. Note that the helper takes
    // the link first and the target second, the other way round from this function.
    return testing::make_junction(link, target, why);
#else
    // This overload throws when the link cannot be made, so the true below is reached on success
    // alone.
    fs::create_directory_symlink(target, link);
    return true;
#endif
}

// Each case starts from a client that has installed build 1, changes what the server or the folder
// holds, and expects the next run to fail with the trust message and leave the installed build and
// its record as they were.
TEST(TufUpdate, refused_metadata_changes_nothing_but_the_trusted_metadata) {
    struct Case {
        const char* name;
        std::function<void(TufRun&)> serve;
        bool links = false;  // makes a folder link
    };
    const std::vector<Case> cases = {
        {"a manifest other than the target's bytes",
         [](TufRun& f) {
             // The order matters: the metadata is signed for the 2.0 manifest first, and then the
             // bytes behind the target are swapped for a 3.0 one, so the signatures hold and the
             // target's own check has to catch it.
             f.publish(kBuild2, "2.0");
             metadata::Manifest other = testing::manifest_of(kBuild2, "3.0");
             f.repo.serve_target_bytes(kTarget, metadata::serialize_manifest(other));
             f.serve_repository();
         }},
        {"an expired timestamp",
         [](TufRun& f) {
             f.publish(kBuild2, "2.0");
             // The bump signs the past date under a higher version, which leaves the expiry as the
             // one thing wrong with the file.
             f.repo.roles["timestamp"].expires = TufRepository::now() - 60;
             f.repo.bump("timestamp");
             f.serve_repository();
         }},
        {"a timestamp signed by a key the root does not name",
         [](TufRun& f) {
             f.publish(kBuild2, "2.0");
             // The root is not touched, so it still names the old timestamp key, while the new
             // version carries a signature by the new key alone.
             f.repo.roles["timestamp"].signers = {f.repo.add_key()};
             f.repo.bump("timestamp");
             f.serve_repository();
         }},
        {"the timestamp the client trusted, played back",
         [](TufRun& f) {
             f.publish(kBuild2, "2.0");
             // Version 1 is lower than what the client holds, since the timestamp was bumped
             // before its first run. The rest of the tree is the current one.
             f.server->put("/tuf/timestamp.json", f.repo.published["timestamp"][1]);
         }},
        {"no role lists the manifest",
         [](TufRun& f) {
             // Goes to the server directly instead of through publish(), so build 2 is there to
             // fetch but its manifest is not a target. Clearing the list also drops the entry made
             // for build 1.
             f.server->publish(kBuild2, "2.0");
             f.repo.roles["targets"].targets.clear();
             f.repo.update_targets();
             f.serve_repository();
         }},
        {"a link in place of the trusted metadata",
         [](TufRun& f) {
             f.publish(kBuild2, "2.0");
             // The metadata behind the link is still the genuine one, so a refusal can come from
             // the link and not from the content.
             fs::rename(f.dir.path() / kTufFolderName, f.dir.path() / "elsewhere");
             EXPECT_TRUE(link_folder(f.dir.path() / "elsewhere", f.dir.path() / kTufFolderName));
         },
         true},
    };
    TempDir probe;
    // Tried once in a scratch folder, with the link pointing at that folder itself, to learn
    // whether the link case can run at all.
    const bool links = link_folder(probe.path(), probe / "link");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.links && !links) {
            // Moves on with a printed note, because GTEST_SKIP would leave the whole test and with
            // it the remaining cases.
            std::cout << "not run here, as this file system holds no folder link: " << c.name
                      << "\n";
            continue;
        }
        TufRun f;
        f.publish(kBuild1, "1.0");
        // A second look, so that the trusted timestamp is not the first version.
        f.repo.bump("timestamp");
        f.serve_repository();
        ASSERT_TRUE(f.run());
        const Tree before = f.outside_metadata();
        c.serve(f);
        auto result = f.run();
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with(kInvalidTrustMetadataMessage))
            << result.error().message;
        Tree after = f.outside_metadata();
        // The link case moved the trusted folder to this name, and outside_metadata() filters by
        // the old name alone.
        std::erase_if(after,
                      [](const auto& entry) { return entry.first.starts_with("elsewhere"); });
        // The link itself can show up as an entry of exactly this name, without the slash that
        // outside_metadata() looks for.
        std::erase_if(after, [](const auto& entry) { return entry.first == ".brenmoor-tuf"; });
        EXPECT_EQ(after, before);
    }
}

// Moves the timestamp role to a new key by way of a second root. The client has to step from root
// 1 to root 2 before it can accept the timestamp.
TEST(TufUpdate, rotated_keys_are_followed_and_kept_over_the_built_in_root) {
    TufRun f;
    f.publish(kBuild1, "1.0");
    ASSERT_TRUE(f.run());
    const std::string fresh = f.repo.add_key();
    f.repo.roles["root"].roles["timestamp"] = {{fresh}, 1};
    f.repo.roles["timestamp"].signers = {fresh};
    // Root 2 has to be published before the build is, since publish() signs a new timestamp with
    // the new key and copies both to the server.
    f.repo.bump("root");
    f.publish(kBuild2, "2.0");
    auto version = f.run();
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(*version, "2.0");
    EXPECT_EQ(testing::read_file(f.trusted("root")), f.repo.published["root"][2]);

    // The built-in root is still version 1; the folder's newer one is what counts.
    f.repo.bump("timestamp");
    f.serve_repository();
    ASSERT_TRUE(f.run());
    // Each request still hands in version 1, so this also shows that a run does not write the
    // older root over the stored one.
    EXPECT_EQ(testing::read_file(f.trusted("root")), f.repo.published["root"][2]);
}

TEST(TufUpdate, a_server_out_of_reach_reads_as_such_and_offers_the_build_last_checked) {
    TufRun f;
    f.publish(kBuild1, "1.0");
    // The two clock readings bracket the successful run, and the time reported later as last
    // checked has to fall between them, ends included, as whole seconds can be equal.
    const std::uint64_t before = platform::unix_seconds_now();
    ASSERT_TRUE(f.run());
    const std::uint64_t after = platform::unix_seconds_now();

    // The timestamp is the file to withhold: a missing next root is the normal end of the root
    // chain, while a missing timestamp stops the check.
    f.server->answer_status("/tuf/timestamp.json", 404);
    auto missing = f.run();
    ASSERT_FALSE(missing);
    EXPECT_EQ(http_status(missing.error()), 404);
    // An HTTP failure must not read as bad metadata, which would tell the user that the server is
    // lying when it is merely broken.
    EXPECT_FALSE(missing.error().message.starts_with(kInvalidTrustMetadataMessage));

    f.server.reset();
    // With offline play allowed, the unreachable server gives RunOffline with the installed
    // version instead of a plain error.
    auto outcome = f.outcome(true);
    auto* offline = std::get_if<RunOffline>(&outcome);
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(offline->version, "1.0");
    ASSERT_TRUE(offline->checked);
    EXPECT_GE(*offline->checked, before);
    EXPECT_LE(*offline->checked, after);
}

// The window's short check holds for the repository's metadata as for a plain manifest: a
// server that never answers is given up after the budget's attempts, not the client's retries.
TEST(TufUpdate, a_server_that_never_answers_gets_the_short_check_budget) {
    TufRun f;
    f.publish(kBuild1, "1.0");
    ASSERT_TRUE(f.run());
    testing::BlackHole hole;
    f.base_url = hole.base_url();
    f.budget = CheckBudget{std::chrono::milliseconds(200), 2};
    auto outcome = f.outcome(true);
    auto* offline = std::get_if<RunOffline>(&outcome);
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(offline->trouble, ServerTrouble::out_of_reach) << offline->reason.message;
    // Two attempts have one wait between them. The earlier run succeeded without retrying, so it
    // adds none to the count.
    EXPECT_EQ(f.waits.waits().size(), 1u);
}

TEST(TufUpdate, a_root_named_at_run_time_replaces_the_built_in_one_and_a_bad_one_refuses) {
    TempDir dir;
    TufRepository repo;
    // Makes the file's root version 2 and the built-in one version 1, so the version alone tells
    // which of them was chosen.
    repo.bump("root");
    testing::write_file(dir.path() / "root.json", repo.published["root"][2]);
    // Well-formed signed metadata of another role, so it has to be refused for what it is and not
    // for failing to parse.
    testing::write_file(dir.path() / "not-a-root.json", repo.latest["timestamp"]);
    const std::string built_in = repo.published["root"][1];
    struct Case {
        std::optional<std::string> file;
        std::string built_in;
        std::optional<std::uint64_t> version;  // none: no root
        bool from_environment;
        bool refused;
    };
    // An empty variable counts as unset, and a file that is named wins over the built-in root. A
    // named file that is missing or no root is refused even with a good built-in root at hand, so
    // a mistyped path cannot quietly fall back.
    const std::vector<Case> cases = {
        {std::nullopt, "", std::nullopt, false, false},
        {std::nullopt, built_in, 1, false, false},
        {"", built_in, 1, false, false},
        {(dir.path() / "root.json").string(), built_in, 2, true, false},
        {(dir.path() / "root.json").string(), "", 2, true, false},
        {(dir.path() / "missing.json").string(), built_in, std::nullopt, false, true},
        {(dir.path() / "not-a-root.json").string(), built_in, std::nullopt, false, true},
        {std::nullopt, "{\"signed\":", std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.value_or("(unset)") + " over " + std::to_string(c.built_in.size()) +
                     " built-in bytes");
        testing::FakeEnvironment env;
        if (c.file)
            env.variables[std::string(app::kTufRootVariable)] = *c.file;
        auto root = app::resolve_tuf_root(env, platform::default_file_system(), c.built_in);
        if (c.refused) {
            ASSERT_FALSE(root);
            EXPECT_TRUE(root.error().message.starts_with(kInvalidTrustMetadataMessage));
            continue;
        }
        ASSERT_TRUE(root) << root.error().message;
        // Success without a root is a result of its own: the launcher then has no TUF root at all,
        // which differs from a refusal.
        ASSERT_EQ(root->has_value(), c.version.has_value());
        if (*root) {
            EXPECT_EQ((*root)->version, *c.version);
            EXPECT_EQ((*root)->from_environment, c.from_environment);
        }
    }
}

}  // namespace
}  // namespace brenmoor::updater
