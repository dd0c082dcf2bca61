#include "app/setting_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tools/update/command_line.hpp"

namespace brenmoor::app {
namespace {

const Setting* row_named(std::string_view name) {
    for (const Setting& setting : kSettings) {
        if (setting.name == name)
            return &setting;
    }
    return nullptr;
}

// Each entry of the manual page's ENVIRONMENT section by the variable it names: the text
// between its ".B NAME" line and the next ".TP".
std::map<std::string, std::string> manual_entries(const std::string& page) {
    const auto start = page.find("\n.SH ENVIRONMENT\n");
    const auto end = page.find("\n.SH ", start + 1);
    const std::string section = page.substr(start, end - start);
    std::map<std::string, std::string> entries;
    for (auto at = section.find("\n.TP\n.B "); at != std::string::npos;) {
        const auto name_start = at + 8;
        const auto name_end = section.find('\n', name_start);
        const auto next = section.find("\n.TP\n", name_end);
        entries[section.substr(name_start, name_end - name_start)] =
            section.substr(name_end, next - name_end);
        at = section.find("\n.TP\n.B ", name_end);
    }
    return entries;
}

// The README's table of variables: name, then the default and meaning columns.
std::map<std::string, std::vector<std::string>> readme_rows(const std::string& readme) {
    std::map<std::string, std::vector<std::string>> rows;
    const std::string marker = "\n| `BRENMOOR_";
    for (auto at = readme.find(marker); at != std::string::npos; at = readme.find(marker, at + 1)) {
        const std::string line = readme.substr(at + 1, readme.find('\n', at + 1) - at - 1);
        std::vector<std::string> cells;
        for (std::size_t cell = 1; cell < line.size();) {
            const auto bar = line.find(" |", cell);
            cells.push_back(line.substr(cell + 1, bar - cell - 1));
            cell = bar + 2;
        }
        std::string name = cells.front();
        rows[name.substr(1, name.size() - 2)] = {cells.begin() + 1, cells.end()};
    }
    return rows;
}

TEST(SettingTable, the_manual_page_and_the_readme_give_each_rows_range_and_default) {
    const auto entries =
        manual_entries(testing::read_file(BRENMOOR_SOURCE_DIR "/packaging/man/brenmoor-update.1"));
    const std::string readme = testing::read_file(BRENMOOR_SOURCE_DIR "/README.md");
    const auto rows = readme_rows(readme);

    for (const Setting& setting : kSettings) {
        const std::string name(setting.name);
        SCOPED_TRACE(name);
        EXPECT_NE(readme.find(name), std::string::npos);
        ASSERT_TRUE(entries.contains(name));
        const std::string& entry = entries.at(name);
        const std::string range = range_text(setting);
        const std::string fallback = default_text(setting);
        if (range.empty() && fallback.empty()) {
            EXPECT_FALSE(rows.contains(name));
            continue;
        }
        EXPECT_NE(entry.find(range), std::string::npos) << entry;
        EXPECT_NE(entry.find(setting.range ? "default " + fallback : fallback), std::string::npos)
            << entry;
        ASSERT_TRUE(rows.contains(name));
        ASSERT_EQ(rows.at(name).size(), 2u);
        EXPECT_EQ(rows.at(name)[0], fallback);
        EXPECT_NE(rows.at(name)[1].find(range), std::string::npos);
    }
    // Nor do they describe a variable the table does not have.
    for (const auto& [name, entry] : entries) {
        if (name.starts_with("BRENMOOR_")) {
            EXPECT_TRUE(row_named(name)) << name;
        }
    }
    for (const auto& [name, cells] : rows)
        EXPECT_TRUE(row_named(name)) << name;
}

TEST(SettingTable, help_gives_every_row_with_its_range_and_default_within_the_width) {
    const std::string help = update_tool::help_text();
    for (const Setting& setting : kSettings) {
        SCOPED_TRACE(setting.name);
        EXPECT_NE(help.find("\n  " + std::string(setting.name)), std::string::npos);
        const std::string said =
            setting.range ? '(' + range_text(setting) + ", default " + default_text(setting) + ')'
                          : "default " + default_text(setting);
        if (!default_text(setting).empty()) {
            EXPECT_NE(help.find(said), std::string::npos) << said;
        }
    }
    std::size_t line_start = 0;
    for (auto end = help.find('\n'); end != std::string::npos; end = help.find('\n', line_start)) {
        std::size_t columns = 0;
        for (std::size_t i = line_start; i < end; ++i)
            columns += (static_cast<unsigned char>(help[i]) & 0xC0) != 0x80;
        EXPECT_LE(columns, 83u) << help.substr(line_start, end - line_start);
        line_start = end + 1;
    }
}

}  // namespace
}  // namespace brenmoor::app
