/*
 * Tests update::Manifest. It covers the text that gets signed, JSON decoding, signature checks
 * against a base64 public key, and Check, which reads a release through a reader callback and
 * compares its size and SHA-256. Every manifest comes from a Publisher with a fresh libsodium key
 * pair, so a second Publisher serves as the wrong key.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <sstream>

#include "support/publisher.h"
#include "util/bytes.h"

namespace {

using testing_support::Publisher;

update::Manifest release(const Publisher& pub, const std::string& exe) {
  return testing_support::signedRelease(pub, "0.8.11", exe, "https://example/a.exe");
}

// Wraps the bytes in a stream and hands Check a reader over it, so tests can pass whole strings as
// the downloaded file.
util::Error check(const update::Manifest& m, const std::string& data, const std::string& key) {
  std::istringstream in(data);
  return m.Check(update::readerOf(in), key);
}

TEST(Manifest, SignedMessageIsFiveLines) {
  update::Manifest m{"0.8.11", "ab", 42, "https://x/y", "sig"};
  // After a fixed first line, the fields come in the order version, size, hash, address. This is
  // not the order of the struct's initializer.
  EXPECT_EQ(m.Signed(), "brevanta-remote-update-v1\n0.8.11\n42\nab\nhttps://x/y");
}

TEST(Manifest, DecodesWithAnyKeyCaseAndRejectsWrongTypes) {
  // Key names match in any case, and an unknown key such as extra is ignored.
  auto m = update::DecodeManifest(R"({"Version":"0.9.0","SHA256":"aa","SIZE":7,"url":"u","sig":"s","extra":{}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Version, "0.9.0");
  EXPECT_EQ(m->SHA256, "aa");
  EXPECT_EQ(m->Size, 7);
  // A size given as a string, and a top-level array, both decode to nothing.
  EXPECT_FALSE(update::DecodeManifest(R"({"version":"0.9.0","size":"7"})"));
  EXPECT_FALSE(update::DecodeManifest(R"([])"));
}

TEST(Manifest, VerifyAcceptsTheSignedManifestAndRefusesEveryChange) {
  Publisher pub;
  update::Manifest m = release(pub, "exe");
  EXPECT_TRUE(m.Verify(pub.key()));
  EXPECT_TRUE(m.Verify(pub.key() + "\n")) << "the key file's line break is not part of the key";

  auto tampered = [&](auto change) {
    update::Manifest t = m;
    change(t);
    return t.Verify(pub.key());
  };
  EXPECT_FALSE(tampered([](update::Manifest& t) { t.Version = "0.8.12"; }));
  EXPECT_FALSE(tampered([](update::Manifest& t) { t.Size += 1; }));
  // Flips the first hex character to a different one, so the hash always changes.
  EXPECT_FALSE(tampered([](update::Manifest& t) { t.SHA256[0] = t.SHA256[0] == 'a' ? 'b' : 'a'; }));
  EXPECT_FALSE(tampered([](update::Manifest& t) { t.URL += "?"; }));
  // A well-formed base64 signature of the wrong length and text that is not base64 both simply
  // fail to verify.
  EXPECT_FALSE(tampered([](update::Manifest& t) { t.Sig = "AAAA"; }));
  EXPECT_FALSE(tampered([](update::Manifest& t) { t.Sig = "not base64!"; }));

  // Extra keys are not signed: a manifest read with one still verifies.
  std::string json = R"({"version":")" + m.Version + R"(","sha256":")" + m.SHA256 + R"(","size":)" +
                     std::to_string(m.Size) + R"(,"url":")" + m.URL + R"(","sig":")" + m.Sig + R"(","notes":"x"})";
  auto decoded = update::DecodeManifest(json);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->Verify(pub.key()));
}

TEST(Manifest, KeysOfTheWrongLengthOrAnotherPublisherVerifyNothing) {
  Publisher pub, other;
  update::Manifest m = release(pub, "exe");
  // Copies the 32 raw public-key bytes in order to build keys of 31 and 33 bytes.
  util::Bytes key(pub.pk, pub.pk + 32);
  EXPECT_FALSE(m.Verify(util::encodeBase64(std::span(key).first(31))));
  key.push_back(0);
  EXPECT_FALSE(m.Verify(util::encodeBase64(key)));
  EXPECT_FALSE(m.Verify(other.key()));
  EXPECT_FALSE(m.Verify(""));
}

TEST(Manifest, CheckAcceptsExactlyTheRelease) {
  Publisher pub;
  std::string exe(100000, 'x');
  update::Manifest m = release(pub, exe);
  EXPECT_FALSE(check(m, exe, pub.key()));

  // An empty release, size 0 read from an empty stream, also passes.
  update::Manifest empty = release(pub, "");
  EXPECT_FALSE(check(empty, "", pub.key()));
}

TEST(Manifest, CheckErrors) {
  Publisher pub, other;
  std::string exe = "the executable";
  update::Manifest m = release(pub, exe);

  EXPECT_EQ(check(m, exe, other.key()).text(), "assinatura do manifesto inválida");
  EXPECT_EQ(check(m, exe + "!", pub.key()).text(),
            "tamanho " + std::to_string(exe.size() + 1) + ", esperado " + std::to_string(exe.size()));
  // With 14 bytes expected, a stream over 1 MiB longer still reports 15, because Check stops one
  // byte past Size.
  EXPECT_EQ(check(m, exe + std::string(1 << 20, 'y'), pub.key()).text(),
            "tamanho " + std::to_string(exe.size() + 1) + ", esperado " + std::to_string(exe.size()))
      << "a longer stream is read only to Size + 1";
  EXPECT_EQ(check(m, exe.substr(1), pub.key()).text(),
            "tamanho " + std::to_string(exe.size() - 1) + ", esperado " + std::to_string(exe.size()));
  std::string changed = exe;
  changed[0] = 'T';
  EXPECT_EQ(check(m, changed, pub.key()).text(), "SHA-256 não confere com o manifesto");

  // An upper-case hash, correctly re-signed, still fails, so the hex text must match the file's
  // hash exactly, case included.
  update::Manifest upper = m;
  for (char& c : upper.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  pub.sign(upper);
  EXPECT_EQ(check(upper, exe, pub.key()).text(), "SHA-256 não confere com o manifesto");
}

TEST(Manifest, CheckPassesReadErrorsOnUnchanged) {
  Publisher pub;
  update::Manifest m = release(pub, "exe");
  util::Error broken("conexão interrompida");
  // The reader fails on its first call. Check returns that same error, as is(broken) confirms,
  // instead of a size or hash message.
  util::Error e = m.Check([&](std::span<char>) -> util::Result<std::size_t> { return broken; }, pub.key());
  EXPECT_TRUE(e.is(broken));
}

TEST(Manifest, CheckStopsAfterSizePlusOneBytes) {
  Publisher pub;
  update::Manifest m = release(pub, "abc");
  std::size_t handedOut = 0;
  // A reader that never ends: it fills whatever buffer Check offers and counts the bytes.
  auto endless = [&](std::span<char> out) -> util::Result<std::size_t> {
    handedOut += out.size();
    std::fill(out.begin(), out.end(), 'z');
    return out.size();
  };
  EXPECT_EQ(m.Check(endless, pub.key()).text(), "tamanho 4, esperado 3");
  // For Size 3, Check takes exactly 4 bytes in total before reporting 4 against 3.
  EXPECT_EQ(handedOut, 4u);
}

TEST(Manifest, BuiltInKeyIsTrimmed) {
  // Spaces, tabs and CR/LF around the key are removed, and a key made only of whitespace becomes
  // empty.
  EXPECT_EQ(update::PublicKey(" \tAAEC\r\n"), "AAEC");
  EXPECT_EQ(update::PublicKey("\n"), "");
}

}  // namespace
