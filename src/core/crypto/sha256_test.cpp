/*
 * Checks Sha256 against published vectors, in one call and in pieces, and that a hasher can be
 * used again after finish() and moved halfway through a message.
 */
#include "core/crypto/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kesp::core::crypto {
namespace {

// FIPS 180-4 example vectors.
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* k448 = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
constexpr const char* kMillionA =
    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
// 56 bytes: with the 9 bytes that padding needs at least, the message no longer fits one 64-byte
// block.
constexpr const char* k448Text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Sha256, StandardVectors) {
  EXPECT_EQ(sha256_hex(""), kEmpty);
  EXPECT_EQ(sha256_hex("abc"), kAbc);
  EXPECT_EQ(sha256_hex(k448Text), k448);
  EXPECT_EQ(sha256_hex(std::string(1'000'000, 'a')), kMillionA);
}

TEST(Sha256, IncrementalMatchesOneShotAndRestartsAfterFinish) {
  Sha256 hasher;
  const std::string chunk(1000, 'a');
  // 1000 is no multiple of 64, so chunks end inside a block and the rest must carry over.
  for (int i = 0; i < 1000; ++i) hasher.update(chunk);
  EXPECT_EQ(to_hex(hasher.finish()), kMillionA);
  // Byte by byte across the 64-byte block boundary.
  for (const char c : std::string_view(k448Text)) hasher.update(std::string_view(&c, 1));
  EXPECT_EQ(to_hex(hasher.finish()), k448);
  // Finishing again at once gives the empty digest, so nothing of the last message remains.
  EXPECT_EQ(to_hex(hasher.finish()), kEmpty);

  hasher.update("ab");
  // The pending "ab" must travel with the move.
  Sha256 moved = std::move(hasher);
  moved.update("c");
  EXPECT_EQ(to_hex(moved.finish()), kAbc);
}

}  // namespace
}  // namespace kesp::core::crypto
