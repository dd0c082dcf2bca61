/*
 * Checks that paths differing only in case get the same key, and that a set of such keys stays
 * correct as it grows. Keys come from a LoweredPaths object, either one text at a time or for a
 * folder and each folder above it in one call, and both ways must agree in key and hash. The set
 * test then uses those keys for insertion and lookup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/lowered_paths.hpp"
#include "metadata/unicode_text.hpp"

namespace brenmoor::metadata {
namespace {

// The flag is computed from the same text on every call, so it cannot disagree with the bytes
// being keyed.
LoweredKey key_of(LoweredPaths& paths, std::string_view text) {
    return paths.of(text, is_ascii(text));
}

TEST(LoweredPaths, texts_are_one_key_exactly_when_their_lower_case_forms_are_equal) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The neighbours of the letters ("@[`{" and bytes with the high bit) must not fold, and
    // a difference past the first eight-byte word must count.
    const Case cases[] = {
        {"Tandril_Data/Managed/A.DLL", "tandril_data/managed/a.dll", true},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", true},
        {"@", "`", false},
        {"[", "{", false},
        {"Z", "z", true},
        {"abcdefgh/x", "abcdefgh/y", false},
        {"abcdefgh", "abcdefg", false},
        {"", "", true},
        {"É.txt", "é.txt", true},
        {"Data/ΑΣ/x", "data/ας/X", true},
        {"É.txt", "e.txt", false},
        {"\xc3\x81", "\xc3\xa1", true},  // "Á" and "á"
    };
    for (const auto& c : cases) {
        LoweredPaths paths;
        LoweredKey a = key_of(paths, c.a);
        LoweredKey b = key_of(paths, c.b);
        EXPECT_EQ(same_key(a, b), c.same) << c.a << " / " << c.b;
        // Hashes are compared only for equal texts, because two different texts may share a hash
        // without breaking anything.
        if (c.same) {
            EXPECT_EQ(a.hash, b.hash) << c.a;
        }
        EXPECT_EQ(same_unicode_lower(c.a, c.b), c.same) << c.a << " / " << c.b;
    }
}

TEST(LoweredPaths, each_folder_above_has_the_key_of_its_own_text) {
    for (std::string_view folder : {"a", "A/B", "Tandril_Data/StreamingAssets/Bundles/LEVEL01",
                                    "12345678/abcdefgh/Q", "1234567/x", "É/Ünïcode/Ordner"}) {
        LoweredPaths paths;
        std::vector<LoweredKey> keys;
        // Keys come back from the top folder down, ending with the folder itself: "A/B" gives the
        // key of "A" and then that of "A/B".
        paths.folders_of(folder, is_ascii(folder), keys);
        std::vector<std::string_view> prefixes;
        // Each slash ends one prefix, and the whole folder has no slash after it, so it is added
        // once the loop is done.
        for (std::size_t end = folder.find('/'); end != std::string_view::npos;
             end = folder.find('/', end + 1))
            prefixes.push_back(folder.substr(0, end));
        prefixes.push_back(folder);
        ASSERT_EQ(keys.size(), prefixes.size()) << folder;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            LoweredKey own = key_of(paths, prefixes[i]);
            EXPECT_TRUE(same_key(keys[i], own)) << prefixes[i];
            EXPECT_EQ(keys[i].hash, own.hash) << prefixes[i];
        }
    }
}

TEST(LoweredSet, holds_every_key_once_across_growth) {
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i)
        texts.push_back("Folder" + std::to_string(i % 37) + "/File" + std::to_string(i) + ".Bin");
    LoweredPaths paths;
    LoweredSet set;  // starts small, so it is rebuilt several times
    for (const auto& text : texts)
        ASSERT_TRUE(set.insert(key_of(paths, text))) << text;
    // The text is taken by value because it is changed to upper case below, and the list must keep
    // its spelling.
    for (auto text : texts) {
        EXPECT_TRUE(set.contains(key_of(paths, text))) << text;
        for (char& c : text)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        EXPECT_FALSE(set.insert(key_of(paths, text))) << text;
    }
    // The numbers stop at 4999, so this path was not inserted although its folder and its pattern
    // were.
    EXPECT_FALSE(set.contains(key_of(paths, "Folder1/File5000.bin")));
}

}  // namespace
}  // namespace brenmoor::metadata
