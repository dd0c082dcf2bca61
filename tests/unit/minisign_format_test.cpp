#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/base64.hpp"
#include "tools/publish/key_generation.hpp"
#include "tools/publish/secret_key.hpp"
#include "trust/public_key.hpp"
#include "trust/signature_check.hpp"
#include "trust/signature_file.hpp"

namespace brenmoor::trust {
namespace {

// Made by minisign 0.11: `minisign -G -W`, then `minisign -S -t "tc here"` and
// `minisign -S -l` of a file holding "hello\n".
constexpr std::string_view kMessage = "hello\n";
constexpr std::string_view kPublicKeyFile =
    "untrusted comment: minisign public key A85386F815CDB876\n"
    "RWR2uM0V+IZTqGIMAr6DZa5b45UVZtZrOT4pba9a3eLtx+d/lSl8w2BS\n";
constexpr std::string_view kPrehashedSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUR2uM0V+IZTqOGByknm0KicxLFtkUxo+EXkERZ//zLpDujMsZTw1aMGfYCiIQaJhp0QtMSODk8p9oswooG0+U29SmAd"
    "DyFYDws=\n"
    "trusted comment: tc here\n"
    "SCuv44p4KrGBaNDTTV6hBTz3uOsPiFY6oWHzpA31LnYzZBI2MA+tUAePBqAoRvNzp3y6jBjX1Fvx0s9m0ymQAg==\n";
constexpr std::string_view kLegacySignature =
    "untrusted comment: signature from minisign secret key\n"
    "RWR2uM0V+IZTqDdxsFSivggyaEv0aNmlfcV4zIPNNypVEiREivP2auO1xo1BdBBSrFekXiXWPTBdRpwuKFYZL5wzX8bc"
    "9XIBbgI=\n"
    "trusted comment: timestamp:1797847119\tfile:m\n"
    "g6Zv06FEPMKK23nzuevtGAPeK2Z0X1TjyS5gCXO21oL8QT+97pcx7OXnYVahxUFxLa0QLWRWcDOj5XD88rPeCA==\n";
constexpr std::string_view kUnencryptedSecretKey =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAdrjNFfiGU6gWZH6JJ3jb"
    "FHhton93/wkqGEQ6g2xF70cIkCGd4gqUhmIMAr6DZa5b45UVZtZrOT4pba9a3eLtx+d/lSl8w2BSAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";

PublicKey minisign_key() {
    return *parse_public_key_file(kPublicKeyFile);
}

TEST(Base64, only_the_canonical_padded_form_is_read) {
    EXPECT_EQ(metadata::decode_base64("aGk="), "hi");
    EXPECT_EQ(metadata::decode_base64(""), "");
    for (std::string_view bad : {"aGk", "aGk==", "aG k=", "aGk=\n", "aGl=", "a===", "aG=k", "aGk*"})
        EXPECT_FALSE(metadata::decode_base64(bad)) << bad;
}

TEST(PublicKeyFormat, minisign_public_keys_read_and_write_back_unchanged) {
    auto key = parse_public_key_file(kPublicKeyFile);
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key_id_text(key->id), "A85386F815CDB876");
    EXPECT_EQ(public_key_file(*key), kPublicKeyFile);
    EXPECT_TRUE(parse_public_key_file(
        "untrusted comment: x\r\nRWR2uM0V+IZTqGIMAr6DZa5b45UVZtZrOT4pba9a3eLtx+d/lSl8w2BS"));
}

TEST(PublicKeyFormat, anything_but_an_ed25519_key_line_is_refused) {
    const std::string good = "RWR2uM0V+IZTqGIMAr6DZa5b45UVZtZrOT4pba9a3eLtx+d/lSl8w2BS";
    const std::vector<std::string> bad = {
        "",
        good.substr(0, good.size() - 4),  // a key cut short
        good + "AAAA",                    // a longer one
        "RUR" + good.substr(3),           // another algorithm than "Ed"
        good.substr(0, 20) + " " + good.substr(21),
    };
    for (const auto& text : bad)
        EXPECT_FALSE(parse_public_key(text)) << text;
    EXPECT_FALSE(parse_public_key_file(good));  // the comment line is part of the file
}

TEST(PublicKeyFormat, key_lists_take_spaces_and_commas_and_refuse_a_bad_entry_by_name) {
    const std::string key = public_key_base64(minisign_key());
    auto keys = parse_key_list(" " + key + ", ," + key + " ");
    ASSERT_TRUE(keys) << keys.error().message;
    EXPECT_EQ(keys->size(), 2u);
    EXPECT_TRUE(parse_key_list("")->empty());
    auto bad = parse_key_list(key + ",RWQtypo");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "RWQtypo");
}

TEST(SignatureFileFormat, minisign_signatures_read_and_write_back_unchanged) {
    for (auto text : {kPrehashedSignature, kLegacySignature}) {
        auto file = parse_signature_file(text);
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_EQ(file->key_id, minisign_key().id);
        EXPECT_EQ(signature_file_text(*file), text);
    }
    EXPECT_EQ(parse_signature_file(kPrehashedSignature)->algorithm, SignatureAlgorithm::prehashed);
    EXPECT_EQ(parse_signature_file(kLegacySignature)->trusted_comment,
              "timestamp:1797847119\tfile:m");
}

// minisign ends each line at its first carriage return, so what follows one (more carriage
// returns, or text) is no part of the comment; such a file verifies as minisign's own and
// writes out as a file that reads back the same.
TEST(SignatureFileFormat, a_line_ends_at_its_first_carriage_return_as_minisign_reads_it) {
    const std::string good(kPrehashedSignature);
    auto lines = text_lines(good);
    auto join = [](std::vector<std::string> parts) {
        std::string text;
        for (const auto& part : parts)
            text += part + "\n";
        return text;
    };
    const std::string trusted(lines[2]);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"many carriage returns before the line feed",
         join({std::string(lines[0]) + "\r\r\r\r\r\r", std::string(lines[1]) + "\r",
               trusted + std::string(40, '\r'), std::string(lines[3])})},
        {"text after a carriage return",
         join({std::string(lines[0]) + "\rnot read", std::string(lines[1]),
               trusted + "\rnot signed", std::string(lines[3]) + "\r\r"})},
        {"a last line without its line feed", good.substr(0, good.size() - 1) + "\r\r"},
    };
    const PublicKey key = minisign_key();
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        auto file = parse_signature_file(text);
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_EQ(file->trusted_comment, "tc here");
        EXPECT_TRUE(verify_signature(kMessage, *file, {&key, 1}));
        EXPECT_EQ(signature_file_text(*file), kPrehashedSignature);
    }
}

TEST(SignatureFileFormat, malformed_signature_files_are_refused) {
    const std::string good(kPrehashedSignature);
    auto lines = text_lines(good);
    auto join = [](std::vector<std::string_view> parts) {
        std::string text;
        for (auto part : parts)
            text += std::string(part) + "\n";
        return text;
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"three lines", join({lines[0], lines[1], lines[2]})},
        {"a fifth line", good + "\n"},
        {"no untrusted comment prefix", join({"comment", lines[1], lines[2], lines[3]})},
        {"no trusted comment prefix", join({lines[0], lines[1], "tc here", lines[3]})},
        {"signature line cut short", join({lines[0], lines[1].substr(4), lines[2], lines[3]})},
        {"global signature cut short", join({lines[0], lines[1], lines[2], lines[3].substr(4)})},
        {"unknown algorithm",
         join({lines[0], "RX" + std::string(lines[1].substr(2)), lines[2], lines[3]})},
    };
    for (const auto& [name, text] : cases)
        EXPECT_FALSE(parse_signature_file(text)) << name;
}

TEST(SignatureCheck, minisign_signatures_of_both_forms_verify) {
    const PublicKey key = minisign_key();
    for (auto text : {kPrehashedSignature, kLegacySignature}) {
        auto file = parse_signature_file(text);
        auto verified = verify_signature(kMessage, *file, {&key, 1});
        EXPECT_TRUE(verified) << verified.error().message;
    }
}

TEST(SignatureCheck, a_changed_message_comment_or_key_fails) {
    const PublicKey key = minisign_key();
    PublicKey same_id_other_key = key;
    same_id_other_key.key[0] ^= 1;
    const SignatureFile file = *parse_signature_file(kPrehashedSignature);
    SignatureFile comment = file;
    comment.trusted_comment = "tc there";
    SignatureFile global = file;
    global.global_signature[5] ^= 1;

    EXPECT_FALSE(verify_signature("hello!", file, {&key, 1}));
    EXPECT_FALSE(verify_signature(kMessage, comment, {&key, 1}));
    EXPECT_FALSE(verify_signature(kMessage, global, {&key, 1}));
    EXPECT_FALSE(verify_signature(kMessage, file, {&same_id_other_key, 1}));
    EXPECT_FALSE(verify_signature(kMessage, file, {}));
    // A key that claims a trusted key's id does not shadow it.
    const std::vector<PublicKey> both = {same_id_other_key, key};
    EXPECT_TRUE(verify_signature(kMessage, file, both));
}

TEST(SecretKeyFormat, a_minisign_unencrypted_key_reads_without_a_password) {
    bool asked = false;
    auto key = publish::read_secret_key(kUnencryptedSecretKey, [&]() -> Result<std::string> {
        asked = true;
        return std::string();
    });
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_FALSE(asked);
    EXPECT_EQ(key->public_key(), minisign_key());
    EXPECT_EQ(publish::secret_key_file(*key, ""), kUnencryptedSecretKey);
}

TEST(SecretKeyFormat, encrypted_keys_need_their_password) {
    auto key = publish::generate_secret_key();
    ASSERT_TRUE(key);
    const publish::KdfLimits cheap{1 << 15, 1 << 24};
    auto text = publish::secret_key_file(*key, "pass phrase", cheap);
    ASSERT_TRUE(text) << text.error().message;
    auto with = [&](std::string password) {
        return publish::read_secret_key(*text, [=] { return Result<std::string>(password); });
    };
    auto read = with("pass phrase");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->key, key->key);
    EXPECT_EQ(read->id, key->id);
    EXPECT_FALSE(with("pass phrasE"));
    EXPECT_FALSE(with(""));

    std::string damaged = *text;
    damaged[damaged.size() - 10] = damaged[damaged.size() - 10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(
        publish::read_secret_key(damaged, [] { return Result<std::string>("pass phrase"); }));
}

}  // namespace
}  // namespace brenmoor::trust
