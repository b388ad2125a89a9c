/*
 * Checks key protection through its public calls, without relying on one platform's scheme, and
 * then the base64 codec by itself. Values have to survive a round trip and a new KeyProtector,
 * plain values have to pass through, and altered ones have to give nothing instead of wrong text.
 */
#include "core/store/key_protection.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/testing/temp_dir.hpp"

namespace kesp::core::store {
namespace {

namespace fs = std::filesystem;

class KeyProtectionTest : public ::testing::Test {
 protected:
  core::testing::TempDir tmp_{"kesp-keys-"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(KeyProtectionTest, RoundTripHidesTheKey) {
  KeyProtector p(dir_);
  const std::string key = "s3cr3t-Key_0123456789~!";
  auto once = p.protect(key);
  ASSERT_TRUE(once) << once.error().message;
  auto twice = p.protect(key);
  ASSERT_TRUE(twice);
  EXPECT_TRUE(KeyProtector::is_protected(*once));
  EXPECT_EQ(once->find(key), std::string::npos);
  EXPECT_NE(*once, *twice);  // a fresh nonce or salt each time
  EXPECT_EQ(p.unprotect(*once), key);
  EXPECT_EQ(p.unprotect(*twice), key);
  // A new object on the same directory succeeds, so what is needed to unprotect is not held in the
  // first one.
  EXPECT_EQ(KeyProtector(dir_).unprotect(*once), key);  // a later run reads it back
  EXPECT_EQ(p.ensure_protected(*once).value(), *once);
  EXPECT_EQ(p.unprotect(p.ensure_protected(key).value()), key);
}

TEST_F(KeyProtectionTest, PlainAndDamagedValues) {
  KeyProtector p(dir_);
  EXPECT_EQ(p.unprotect("plain-key-from-an-earlier-version"), "plain-key-from-an-earlier-version");
  EXPECT_FALSE(KeyProtector::is_protected("plain"));
  auto prot = p.protect("abc");
  ASSERT_TRUE(prot);
  std::string damaged = *prot;
  const std::size_t mid = damaged.size() - 12;  // inside the ciphertext and tag
  // The changed character is still valid base64 and stands clear of the padding, so the value
  // decodes and the refusal has to come from the integrity check behind it.
  damaged[mid] = damaged[mid] == 'A' ? 'B' : 'A';
  EXPECT_EQ(p.unprotect(damaged), std::nullopt);
  // An unknown scheme, then a mark with nothing after it; both are refused before decoding.
  EXPECT_EQ(p.unprotect(std::string(kProtectedKeyMark) + "other:AAAA"), std::nullopt);
  EXPECT_EQ(p.unprotect(std::string(kProtectedKeyMark)), std::nullopt);
  // Dropping four characters keeps whole base64 groups, so this value too decodes and then fails
  // as cut short.
  EXPECT_EQ(p.unprotect(prot->substr(0, prot->size() - 4)), std::nullopt);
}

TEST(Base64Test, KnownVectorsAndRefusals) {
  auto enc = [](std::string_view s) {
    return detail::base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("f"), "Zg==");
  EXPECT_EQ(enc("fo"), "Zm8=");
  EXPECT_EQ(enc("foobar"), "Zm9vYmFy");
  auto dec = detail::base64_decode("Zm9vYg==");
  ASSERT_TRUE(dec);
  EXPECT_EQ(std::string(dec->begin(), dec->end()), "foob");
  // In turn: a length that is no multiple of four, data after padding, and a character outside the
  // alphabet.
  EXPECT_FALSE(detail::base64_decode("Zm9"));
  EXPECT_FALSE(detail::base64_decode("Zm=v"));
  EXPECT_FALSE(detail::base64_decode("Z!9v"));
  // 'h' is 33, binary 100001; its low four bits fall outside the single byte and must be zero, as
  // they are in "Zg==".
  EXPECT_FALSE(detail::base64_decode("Zh=="));  // stray bits after the last byte
}

}  // namespace
}  // namespace kesp::core::store
