// Power cuts at every call that changes or syncs the disk, during whole runs, each followed by
// the damage a disk may come back with and then by a normal run. After the next run's
// recovery the client folder holds the build from before or the build after, never a mix;
// the next run succeeds and leaves the served build; the verification cache never vouches for
// content a file does not have.
//
// ctest runs a sample of the cuts and damage variants; scripts/prove runs all of them
// (BRENMOOR_POWER_CUT_CAMPAIGN=full) and prints the figures.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "metadata/file_digest.hpp"
#include "metadata/manifest.hpp"
#include "metadata/verification_cache.hpp"
#include "support/client_tree.hpp"
#include "support/power_cut_file_system.hpp"
#include "support/run_observer.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "updater/apply/recovery.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::updater {
namespace {

namespace fs = std::filesystem;
using testing::Damage;
using testing::PowerCutFileSystem;
using testing::TempDir;
using testing::Tree;
using testing::UpdateServer;

constexpr std::string_view kRecordName = ".brenmoor-installed.json";

platform::FileSystem& real_fs() {
    return platform::default_file_system();
}

bool full_campaign() {
    const char* value = std::getenv("BRENMOOR_POWER_CUT_CAMPAIGN");
    return value && std::string_view(value) == "full";
}

Result<std::string> run(platform::FileSystem& fs, const fs::path& dir, const UpdateServer& server,
                        bool repair) {
    ::testing::internal::CaptureStderr();  // the deferred clean-up lines
    auto result = testing::run_to_version(
        fs, RunRequest{dir, server.base_url(), trust::TrustedKeys{}, ClientSettings{}, repair});
    (void)::testing::internal::GetCapturedStderr();
    return result;
}

// A client folder as a run leaves it: its files and the installed record, if any.
struct Build {
    Tree files;
    std::optional<std::string> record;
    bool operator==(const Build&) const = default;
};

Build build_in(const fs::path& dir) {
    Build build{testing::read_tree(dir, {".brenmoor"}), std::nullopt};
    if (fs::exists(dir / kRecordName))
        build.record = testing::read_file(dir / kRecordName);
    return build;
}

// The paths where a folder's build differs from both builds, to say what was mixed.
std::string mixture(const Build& found, const Build& before, const Build& after) {
    std::set<std::string> paths;
    for (const Build* build : {&found, &before, &after})
        for (const auto& [path, content] : build->files)
            paths.insert(path);
    std::string text;
    for (const auto& path : paths) {
        auto content = [&](const Build& b) {
            auto it = b.files.find(path);
            return it == b.files.end() ? std::string("(none)") : it->second;
        };
        if (content(found) != content(before) || content(found) != content(after))
            text += " " + path + "=" +
                    (content(found).find('\0') != std::string::npos ? std::string("(zeros)")
                                                                    : content(found));
    }
    auto record = [](const Build& b) { return b.record ? b.record->substr(0, 40) : "(none)"; };
    if (found.record != before.record && found.record != after.record)
        text += " record=" + record(found);
    return text;
}

struct Scenario {
    const char* name;
    // Puts the folder as it is before the run (for real) and publishes what the run installs.
    std::function<void(UpdateServer&, const fs::path& dir)> prepare;
    bool repair = false;
};

const Tree kBuild1{{testing::kClientExecutable, "client one"},
                   {"Tandril_Data/level0", "first level"},
                   {"Tandril_Data/shared.bin", "shared"},
                   {testing::kPlayerLibrary, "player"},
                   {"old.txt", "only in the first build"}};
const Tree kBuild2{{testing::kClientExecutable, "client two, longer"},
                   {"Tandril_Data/level0", "first level, patched"},
                   {"Tandril_Data/shared.bin", "shared"},
                   {testing::kPlayerLibrary, "player"},
                   {"Tandril_Data/new/extra.bin", "added"}};

void install(UpdateServer& server, const fs::path& dir, const Tree& files) {
    server.publish(files, "1.0", false, {testing::kClientExecutable});
    auto installed = run(real_fs(), dir, server, false);
    ASSERT_TRUE(installed) << installed.error().message;
}

std::vector<Scenario> scenarios() {
    return {
        {"update that replaces, adds and drops files",
         [](UpdateServer& server, const fs::path& dir) {
             install(server, dir, kBuild1);
             server.publish(kBuild2, "2.0", false, {testing::kClientExecutable});
         }},
        {"first install from objects",
         [](UpdateServer& server, const fs::path&) {
             server.publish(kBuild1, "1.0", false, {testing::kClientExecutable});
         }},
        {"first install from the package",
         [](UpdateServer& server, const fs::path&) {
             server.publish(kBuild1, "1.0", true, {testing::kClientExecutable});
         }},
        {"a name that only changes case",
         [](UpdateServer& server, const fs::path& dir) {
             install(server, dir,
                     {{testing::kClientExecutable, "client"}, {"README.TXT", "readme"}});
             server.publish({{testing::kClientExecutable, "client"}, {"readme.txt", "readme"}},
                            "2.0");
         }},
        {"a file that becomes a folder and a folder that becomes a file",
         [](UpdateServer& server, const fs::path& dir) {
             install(server, dir,
                     {{testing::kClientExecutable, "client"},
                      {"Tandril_Data/config", "a file"},
                      {"Plugins/x.so", "plugin"}});
             server.publish({{testing::kClientExecutable, "client"},
                             {"Tandril_Data/config/main.cfg", "now in a folder"},
                             {"Plugins", "now a file"}},
                            "2.0");
         }},
        {"a repair",
         [](UpdateServer& server, const fs::path& dir) {
             install(server, dir, kBuild1);
             testing::write_file(dir / "Tandril_Data/level0", "first LEVEL");
         },
         true},
    };
}

struct Figures {
    int cases = 0;
    int mixed = 0;
    int unusable = 0;
    int false_vouches = 0;
    std::vector<std::string> faults;  // the first few, to say where

    void fault(int& figure, const std::string& where, int count = 1) {
        figure += count;
        if (faults.size() < 8)
            faults.push_back(where);
    }
};

// Entries of either build that the cache would take as verified while the file at their path
// holds other content.
int false_vouches(platform::FileSystem& fs, const fs::path& dir,
                  const std::vector<metadata::FileEntry>& entries) {
    auto cache = metadata::load_verification_cache(fs, dir, false);
    int wrong = 0;
    for (const auto& entry : entries) {
        auto attributes = fs.attributes(dir / entry.path);
        if (!attributes || !attributes->is_regular() || attributes->size != entry.size ||
            !metadata::is_verified(cache, entry, *attributes))
            continue;
        auto digest = metadata::sha256_file(real_fs(), dir / entry.path);
        wrong += !digest || *digest != entry.sha256;
    }
    return wrong;
}

std::vector<metadata::FileEntry> entries_of(const std::optional<std::string>& record) {
    if (!record)
        return {};
    auto manifest = metadata::parse_manifest_strictly(*record);
    return manifest ? manifest->files : std::vector<metadata::FileEntry>{};
}

// Everything a scenario needs between its cases: the folder before the run, and what the
// run leaves when nothing goes wrong.
struct Ground {
    UpdateServer server;
    Tree before_tree;  // launcher files included
    Build before;
    Build after;
    int changes = 0;
    std::vector<metadata::FileEntry> entries;  // of both builds
    bool repair = false;

    explicit Ground(const Scenario& scenario) : repair(scenario.repair) {
        TempDir dir;
        scenario.prepare(server, dir.path());
        before_tree = testing::read_tree(dir.path());
        before = build_in(dir.path());
        PowerCutFileSystem counting(real_fs(), dir.path());
        auto done = run(counting, dir.path(), server, repair);
        EXPECT_TRUE(done) << scenario.name << ": " << done.error().message;
        after = build_in(dir.path());
        changes = counting.changes();
        entries = entries_of(before.record);
        for (const auto& entry : entries_of(after.record))
            entries.push_back(entry);
    }

    // One cut at the n-th change with this damage (or after the run, when it makes fewer),
    // and the next run.
    void prove(int n, const Damage& damage, Figures& figures) {
        TempDir dir;
        testing::write_tree(dir.path(), before_tree);
        std::string where = "cut at change " + std::to_string(n) + ", " + damage.name;
        ++figures.cases;
        PowerCutFileSystem cut(real_fs(), dir.path());
        cut.cut_at(n);
        (void)run(cut, dir.path(), server, repair);
        // Past the last change the run has ended, and the power goes before the disk has
        // caught up with it.
        cut.restore(damage);
        check(cut, dir.path(), where, figures);
    }

    // A cut at the n-th change that leaves a journal, then a second cut in the recovery that
    // follows: at every m_step-th of its changes with each of `seconds`, and just after its
    // last change (the power going before the disk has caught up with the journal's
    // removal) with each of `after_last`; each with the next run after it. Returns false
    // when the first cut leaves no journal to recover.
    bool prove_twice(int n, const Damage& first, std::span<const Damage> seconds, int m_step,
                     std::span<const Damage> after_last, Figures& figures) {
        TempDir dir;
        testing::write_tree(dir.path(), before_tree);
        {
            PowerCutFileSystem cut(real_fs(), dir.path());
            cut.cut_at(n);
            (void)run(cut, dir.path(), server, repair);
            cut.restore(first);
        }
        if (!fs::exists(dir / ".brenmoor-update/journal.json"))
            return false;
        const Tree interrupted = testing::read_tree(dir.path());
        int recovery_changes = 0;
        {
            TempDir copy;
            testing::write_tree(copy.path(), interrupted);
            PowerCutFileSystem counting(real_fs(), copy.path());
            (void)recover_pending_update(counting, copy.path());
            recovery_changes = counting.changes();
        }
        auto cut_recovery = [&](int m, const Damage& second) {
            TempDir again;
            testing::write_tree(again.path(), interrupted);
            ++figures.cases;
            PowerCutFileSystem cut(real_fs(), again.path());
            cut.cut_at(m);
            (void)recover_pending_update(cut, again.path());
            cut.restore(second);
            check(cut, again.path(),
                  "cut at change " + std::to_string(n) + ", " + first.name +
                      "; recovery cut at change " + std::to_string(m) + ", " + second.name,
                  figures);
        };
        for (int m = 1; m <= recovery_changes; m += m_step) {
            for (const Damage& second : seconds)
                cut_recovery(m, second);
        }
        for (const Damage& second : after_last)
            cut_recovery(recovery_changes + 1, second);
        return true;
    }

    // A folder just back from a cut: what the next run's recovery leaves, the run itself,
    // and what the cache vouches for before and after it.
    void check(platform::FileSystem& fs, const fs::path& dir, const std::string& where,
               Figures& figures) {
        if (int wrong = false_vouches(fs, dir, entries))
            figures.fault(figures.false_vouches, where + ": cache", wrong);
        auto recovered = recover_pending_update(fs, dir);
        if (!recovered) {
            figures.fault(figures.unusable, where + ": recovery: " + recovered.error().message);
            return;
        }
        if (Build found = build_in(dir); found != before && found != after)
            figures.fault(figures.mixed,
                          where + ": mixed after the recovery:" + mixture(found, before, after));
        auto next = run(fs, dir, server, false);
        if (!next) {
            figures.fault(figures.unusable, where + ": next run: " + next.error().message);
            return;
        }
        Build found = build_in(dir);
        if (found.files != after.files)
            figures.fault(figures.mixed,
                          where + ": mixed after the next run:" + mixture(found, before, after));
        if (int wrong = false_vouches(fs, dir, entries))
            figures.fault(figures.false_vouches, where + ": cache after the next run", wrong);
    }
};

void report(const std::string& name, const Figures& f) {
    std::cout << name << ": cases run " << f.cases << ", mixed builds " << f.mixed
              << ", folders left unusable " << f.unusable
              << ", cache entries vouching for wrong content " << f.false_vouches << "\n";
    for (const auto& fault : f.faults)
        std::cout << "  " << fault << "\n";
}

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class PowerCut : public ::testing::TestWithParam<Scenario> {};

TEST_P(PowerCut, every_cut_of_a_run_and_of_its_recovery_leaves_one_whole_build) {
    const Scenario& scenario = GetParam();
    const bool full = full_campaign();
    const auto variants = testing::damage_variants();
    Ground ground(scenario);
    Figures figures;
    // One cut more than the run makes changes: the power goes just after the run. The
    // sample takes every seventh cut and that last one, each with one variant in turn,
    // the last with every variant that keeps the unsynced names.
    const int last = ground.changes + 1;
    for (int n = 1; n <= last; n += full ? 1 : 7) {
        if (full) {
            for (const auto& damage : variants)
                ground.prove(n, damage, figures);
        } else if (n != last) {
            ground.prove(n, variants[static_cast<std::size_t>(n) % variants.size()], figures);
        }
    }
    if (!full) {
        for (std::size_t i : {1u, 7u})
            ground.prove(last, variants[i], figures);
    }
    report(scenario.name, figures);

    // Each cut that leaves a journal, cut again inside the recovery of the next run. The
    // sample takes a few of those cuts, every fifth change of their recovery with one
    // variant in turn, and the cut just after the recovery with the variant that keeps the
    // journal's removal and loses the older changes.
    Figures twice;
    const std::vector<Damage> firsts{variants[0], variants[1], variants[6], variants[7]};
    const std::vector<Damage> seconds{variants[0], variants[7], variants[11]};
    const std::vector<Damage> newer_half_kept{variants[3]};
    for (int n = 1; n <= ground.changes; ++n) {
        const std::size_t pick = static_cast<std::size_t>(n);
        if (full) {
            for (const auto& first : firsts)
                ground.prove_twice(n, first, seconds, 1, variants, twice);
        } else if (ground.prove_twice(n, firsts[pick % firsts.size()],
                                      std::span(seconds).subspan(pick % seconds.size(), 1), 5,
                                      newer_half_kept, twice)) {
            n += 6;  // the sample takes a few of the cuts that leave a journal
        }
    }
    report(std::string(scenario.name) + ", its recovery cut again", twice);

    for (const Figures* f : {&figures, &twice}) {
        EXPECT_EQ(f->mixed, 0);
        EXPECT_EQ(f->unusable, 0);
        EXPECT_EQ(f->false_vouches, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PowerCut, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) {
                             std::string id;
                             for (char c : std::string_view(info.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     id += c;
                                 else if (!id.ends_with('_'))
                                     id += '_';
                             }
                             return id;
                         });

}  // namespace
}  // namespace brenmoor::updater
