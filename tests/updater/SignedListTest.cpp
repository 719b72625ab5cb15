// The checksum list: its parser, its signature line and the Ed25519 check behind both signed files.
#include "updater/Checksums.h"
#include "updater/Ed25519.h"

#include "UpdaterTestSupport.h"

#include <gtest/gtest.h>

namespace {

using TestSupport::TempDir;
using UpdaterTest::TestKey;

// Each has the 64 hexadecimal digits of a SHA-256 value. They differ so that a result shows which
// line of the list it came from.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

struct SumsCase {
    const char *name;
    std::string list;
    const char *wanted;
    std::optional<std::string> hash;
};

void PrintTo(const SumsCase &c, std::ostream *os) {
    *os << c.name;
}

class ChecksumList : public ::testing::TestWithParam<SumsCase> {};

// A hash of nullopt means that the list must yield nothing for the wanted name.
TEST_P(ChecksumList, FindsTheWantedFile) {
    EXPECT_EQ(Checksums::parseSHA256Sums(GetParam().list, GetParam().wanted), GetParam().hash);
}

// Built from kA and kB while static objects are initialized, so it has to stay below them in this
// file.
const std::string kThreeLines = kA + "  Corvane-1.0.0-linux-universal.tar.gz\n" + kB +
                                " *Corvane-1.0.0-linux-aarch64.tar.gz\nbadhash  Corvane-broken.tar.gz\n";

// The hash comes back in lower case, while file names are matched with their case. A path matches
// by its last component. "NotHex" has the full 64 characters, so only the "g" can get it refused.
INSTANTIATE_TEST_SUITE_P(
    Lists, ChecksumList,
    ::testing::Values(SumsCase{"Standard", kThreeLines, "Corvane-1.0.0-linux-universal.tar.gz", kA},
                      SumsCase{"BinaryMode", kThreeLines, "Corvane-1.0.0-linux-aarch64.tar.gz", kB},
                      SumsCase{"MalformedHash", kThreeLines, "Corvane-broken.tar.gz", std::nullopt},
                      SumsCase{"Missing", kThreeLines, "Other.tar.gz", std::nullopt},
                      SumsCase{"PathEndingInTheName", kA + "  dist/x/Corvane.tar.gz\n", "Corvane.tar.gz", kA},
                      SumsCase{"UpperCaseHash", std::string(64, 'A') + "  c.tar.gz\n", "c.tar.gz", kA},
                      SumsCase{"Tab", kA + "\tc.tar.gz\r\n", "c.tar.gz", kA},
                      SumsCase{"CaseOfTheName", kA + "  C.tar.gz\n", "c.tar.gz", std::nullopt},
                      SumsCase{"FirstMatchWins", kA + "  c.tar.gz\n" + kB + "  c.tar.gz\n", "c.tar.gz", kA},
                      SumsCase{"NotHex", std::string(63, 'a') + "g  c.tar.gz\n", "c.tar.gz", std::nullopt},
                      SumsCase{"Empty", "", "c.tar.gz", std::nullopt}),
    [](const auto &test) { return std::string(test.param.name); });

// The order of the members matters: both keys are made inside `dir`, so it must be constructed
// before them, and it is destroyed after them. Each test gets a folder and keys of its own.
class SignedFiles : public ::testing::Test {
protected:
    TempDir dir{"cv-upd-sign-"};
    TestKey key{dir.path()};
    TestKey otherKey{dir.path() / "other"};
};

// The body must come back byte for byte, its last line feed included, because the signature covers
// exactly those bytes.
TEST_F(SignedFiles, GoodSignatureVerifies) {
    std::string text = key.signedText(kThreeLines);
    auto split = Checksums::splitSigned(text);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->body, kThreeLines);
    EXPECT_TRUE(Ed25519::verify(key.publicKey(), split->body, split->signature));
}

// Changes one thing at a time, the key, the text or the signature, and keeps the others good, so
// each check fails for its own reason.
TEST_F(SignedFiles, WrongKeyOrFlippedByteFails) {
    std::string text = key.signedText(kThreeLines);
    auto split = Checksums::splitSigned(text);
    ASSERT_TRUE(split);
    EXPECT_FALSE(Ed25519::verify(otherKey.publicKey(), split->body, split->signature));

    std::string flipped = kThreeLines;
    // Flips a single bit within the first hash; the length and the layout of the list stay as they
    // were.
    flipped[10] ^= 0x01;
    EXPECT_FALSE(Ed25519::verify(key.publicKey(), flipped, split->signature));

    std::string badSignature = split->signature;
    badSignature[0] ^= 0x01;
    EXPECT_FALSE(Ed25519::verify(key.publicKey(), split->body, badSignature));
    // A key of the wrong length must give false like a wrong key.
    EXPECT_FALSE(Ed25519::verify("short", split->body, split->signature));
}

TEST_F(SignedFiles, SignatureLineMustCloseTheText) {
    std::string text = key.signedText(kThreeLines);
    EXPECT_FALSE(Checksums::splitSigned(kThreeLines));
    EXPECT_FALSE(Checksums::splitSigned(text + kA + "  late.tar.gz\n")); // a line after the signature
    // Sixteen base64 characters hold at most 12 bytes, too few for the 64 of an Ed25519 signature;
    // the next line is not base64 at all.
    EXPECT_FALSE(Checksums::splitSigned("# ed25519 bm90IDY0IGJ5dGVz\n"));
    EXPECT_FALSE(Checksums::splitSigned("# ed25519 !!!\n"));
    // Without a final line feed the text still ends with the signature line.
    text.pop_back();
    ASSERT_TRUE(Checksums::splitSigned(text));
}

// White space around the key is accepted, as a key read from a file may end in a line feed. 31
// bytes are refused although the base64 itself is valid.
TEST(ReleaseKey, DecodesOnlyThirtyTwoBytesOfBase64) {
    EXPECT_TRUE(Ed25519::decodePublicKey(" " + QByteArray(32, 'k').toBase64().toStdString() + "\n"));
    EXPECT_FALSE(Ed25519::decodePublicKey(QByteArray(31, 'k').toBase64().toStdString()));
    EXPECT_FALSE(Ed25519::decodePublicKey(""));
    EXPECT_FALSE(Ed25519::decodePublicKey("not base64 at all"));
}

} // namespace
