/*
 * Tests the reading and checking of minisign keys and signatures against ones made by the real
 * tool. A key and a signature are parsed from their text forms first and then verified against
 * content, either held in memory or read from a file. The refusal tests each change one thing
 * about a valid signature, so that a failure can be traced to that change.
 */
#include <gtest/gtest.h>

#include "services/minisign.h"
#include "support/minisign_keys.h"
#include "util/base64.h"

namespace quillmar {
namespace {

struct Signed {
    MinisignPublicKey key;
    MinisignSignature signature;
};

TEST(Minisign, AcceptsBothFormsMadeByTheTool) {
    test::MinisignKeys keys;
    test::TempDir dir;
    const std::string content(300000, 'q');
    test::write_text(dir / "setup.exe", content);
    auto key = parse_minisign_public_key(keys.public_key_text());
    ASSERT_TRUE(key) << key.error();
    // The default form signs a hash of the file, the legacy form signs the content itself;
    // prehashed tells the two apart.
    for (bool legacy : {false, true}) {
        auto signature = parse_minisign_signature(keys.sign(dir / "setup.exe", "timestamp:5 file:setup.exe", legacy));
        ASSERT_TRUE(signature) << signature.error();
        EXPECT_EQ(signature->prehashed, !legacy);
        EXPECT_EQ(signature->trusted_comment, "timestamp:5 file:setup.exe");
        EXPECT_TRUE(verify_minisign(*key, *signature, content)) << legacy;
        auto checked = verify_minisign_file(*key, *signature, dir / "setup.exe");
        EXPECT_TRUE(checked) << (checked ? "" : checked.error());
    }
}

TEST(Minisign, RefusesTamperedFilesOtherKeysAndDamagedSignatures) {
    test::MinisignKeys keys, other_keys;
    test::TempDir dir;
    test::write_text(dir / "setup.exe", "the real installer");
    const std::string text = keys.sign(dir / "setup.exe");
    auto key = *parse_minisign_public_key(keys.public_key_text());
    auto other = *parse_minisign_public_key(other_keys.public_key_text());
    auto signature = *parse_minisign_signature(text);

    // Only the last letter differs and the length is the same, so the bytes themselves must be
    // compared.
    auto tampered = verify_minisign(key, signature, "the real installeR");
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error(), "the signature does not match the downloaded file");

    auto wrong_key = verify_minisign(other, signature, "the real installer");
    ASSERT_FALSE(wrong_key);
    EXPECT_NE(wrong_key.error().find("different key"), std::string::npos);
    // The same key id with other key bytes still fails on the signature itself.
    other.key_id = key.key_id;
    // With equal ids the check for a different key passes, and the decision falls to the signature
    // itself.
    EXPECT_FALSE(verify_minisign(other, signature, "the real installer"));

    // One changed byte of the signature proper.
    auto lines_end = text.find('\n');
    // Cuts out the second line of the text, which holds the signature in Base64, without its
    // newline.
    std::string sig_line = text.substr(lines_end + 1, text.find('\n', lines_end + 1) - lines_end - 1);
    std::string raw = *base64_decode(sig_line);
    // The decoded line starts with 2 bytes for the algorithm and 8 for the key id, followed by the
    // 64 bytes of the signature. Byte 40 is therefore inside the signature, and the id still
    // matches.
    raw[40] ^= 0x10;
    std::string damaged = text;
    damaged.replace(lines_end + 1, sig_line.size(), base64_encode(raw));
    auto damaged_signature = parse_minisign_signature(damaged);
    ASSERT_TRUE(damaged_signature);
    EXPECT_FALSE(verify_minisign(key, *damaged_signature, "the real installer"));

    // The untrusted comment is not signed; the trusted one is.
    std::string relabelled = text;
    // The label "untrusted comment: " is 19 characters long, so this changes the first character
    // after it.
    relabelled.replace(relabelled.find("untrusted comment: ") + 19, 1, "X");
    EXPECT_TRUE(verify_minisign(key, *parse_minisign_signature(relabelled), "the real installer"));
    // A trusted comment changed after signing.
    std::string forged = text;
    // The leading newline keeps the search from matching inside "untrusted comment: " on the first
    // line. Newline and label together are 18 characters.
    auto comment = forged.find("\ntrusted comment: ") + 18;
    forged.replace(comment, 1, "X");
    auto forged_signature = parse_minisign_signature(forged);
    ASSERT_TRUE(forged_signature);
    // The file's own signature is still valid here. The refusal comes from the second signature,
    // which covers the trusted comment.
    auto forged_check = verify_minisign(key, *forged_signature, "the real installer");
    ASSERT_FALSE(forged_check);
    EXPECT_EQ(forged_check.error(), "the trusted comment of the signature is not authentic");

    // Empty text, a text that ends too early and one with four lines but no valid content: each is
    // refused while parsing, before any key is involved.
    for (const char* bad : {"", "untrusted comment: x\nAAAA\n", "hello\nworld\ntrusted comment: a\nb\n"})
        EXPECT_FALSE(parse_minisign_signature(bad)) << bad;
    EXPECT_FALSE(parse_minisign_public_key("untrusted comment: x\nnot base64\n"));
}

}  // namespace
}  // namespace quillmar
