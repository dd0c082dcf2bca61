/*
 * Checks the launcher's embedded HTML page as plain text, without running it. The page must be the
 * complete Spanish document, ask for its state at the very end of its script, carry its fonts
 * inside itself and refer to nothing outside. The searches match exact spellings, so a harmless
 * change of quotes or spacing in the page can fail them.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "shell/page/launcher_page.hpp"

namespace brenmoor {
namespace {

using shell::launcher_page_html;

TEST(LauncherPage, is_the_spanish_launcher_document) {
    const std::string_view page = launcher_page_html();
    EXPECT_TRUE(page.starts_with("<!doctype html>"));
    EXPECT_NE(page.find("<html lang=\"es\">"), std::string_view::npos);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string_view::npos);
    EXPECT_NE(page.find("<title>Brenmoor Garden Launcher</title>"), std::string_view::npos);
    EXPECT_NE(page.find("Cliente no encontrado"), std::string_view::npos);
    // The web view takes the page as a C string.
    EXPECT_EQ(page.data()[page.size()], '\0');
}

TEST(LauncherPage, asks_for_the_state_as_the_last_statement_of_its_script) {
    const std::string_view page = launcher_page_html();
    const auto script_end = page.rfind("</script>");
    ASSERT_NE(script_end, std::string_view::npos);
    std::string_view script = page.substr(0, script_end);
    // Trims only line feeds and spaces, so that the check below sees the final statement whatever
    // blank lines follow it.
    while (!script.empty() && (script.back() == '\n' || script.back() == ' ')) {
        script.remove_suffix(1);
    }
    // The reply to this request calls into the page, so whatever the script defines must be in
    // place before it is sent. The leading line feed demands that the call starts its own line.
    EXPECT_TRUE(script.ends_with("\nipcSend(\"get_state\");")) << script.substr(script.size() - 80);
    EXPECT_EQ(page.find("<script", script_end), std::string_view::npos);
}

TEST(LauncherPage, carries_every_font_face_inline) {
    const std::string_view page = launcher_page_html();
    // The marker stands where the fonts go; finding it would mean they were not put in.
    EXPECT_EQ(page.find("/*@FONTS@*/"), std::string_view::npos);
    const struct {
        const char* family;
        int weight;
    } faces[] = {{"Cinzel", 600}, {"Cinzel", 700},   {"Inter", 400},    {"Inter", 500},
                 {"Inter", 600},  {"Rajdhani", 500}, {"Rajdhani", 600}, {"Rajdhani", 700}};
    for (const auto& face : faces) {
        // Spells out the start of the whole rule, so family, weight and inline data must belong to
        // the same face. A face listed with the right name but the wrong weight does not match.
        const std::string rule = std::string("font-family:\"") + face.family +
                                 "\";font-style:normal;font-weight:" + std::to_string(face.weight) +
                                 ";font-display:swap;src:url(data:font/woff2;base64,";
        EXPECT_NE(page.find(rule), std::string_view::npos) << face.family << ' ' << face.weight;
    }
}

// The launcher must work offline and must not reach any host from the page.
TEST(LauncherPage, references_nothing_outside_itself) {
    const std::string_view page = launcher_page_html();
    EXPECT_EQ(page.find("http://"), std::string_view::npos);
    EXPECT_EQ(page.find("https://"), std::string_view::npos);
    EXPECT_EQ(page.find("<link"), std::string_view::npos);
    // Fonts are written as src:url(, which this pattern does not match; it catches src attributes.
    EXPECT_EQ(page.find("src=\""), std::string_view::npos);
    // Visits every url( in the page. Five characters are enough to compare with "data:", and a
    // target starting with # refers to an element of the page itself.
    for (auto at = page.find("url("); at != std::string_view::npos;
         at = page.find("url(", at + 1)) {
        const std::string_view target = page.substr(at + 4, 5);
        EXPECT_TRUE(target == "data:" || target.starts_with('#')) << page.substr(at, 40);
    }
}

}  // namespace
}  // namespace brenmoor
