/*
 * Runs whole streams through a FrameReader in pieces of a chosen size, so that line ends, carriage
 * returns and multi-byte characters can fall across two feeds. read_frames gathers the messages,
 * the first error and the bytes taken until then, and the tests compare these with the expected
 * framing, size limit and encoding check.
 */
#include "ipc/framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ipc {
namespace {

// Feeds `stream` in pieces of `chunk` bytes, as reads from a pipe would deliver it.
struct Outcome {
  std::vector<std::string> messages;
  std::optional<FrameError> error;
  std::size_t fed = 0;
};

Outcome read_frames(std::string_view stream, std::size_t chunk,
                    std::size_t limit = kMaxMessageBytes) {
  FrameReader reader(limit);
  Outcome out;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    std::string_view avail = stream.substr(pos, chunk);
    while (!avail.empty()) {
      auto step = reader.feed(avail);
      if (!step) {
        out.error = step.error();
        // The failing piece is not added to pos, so fed counts just the bytes accepted before it.
        out.fed = pos;
        return out;
      }
      if (step->message) out.messages.push_back(*step->message);
      // A piece may hold several messages; the rest after a line feed goes in again until the
      // piece is used up.
      avail.remove_prefix(step->consumed);
      pos += step->consumed;
    }
  }
  out.fed = pos;
  if (auto end = reader.end_of_stream(); !end) out.error = end.error();
  return out;
}

TEST(FrameReader, CutsLinesAndDropsOneCarriageReturn) {
  using V = std::vector<std::string>;
  // One byte at a time parts each carriage return from its line feed; 8192 puts the whole stream
  // into a single piece, so the inner loop cuts all five messages from it.
  for (std::size_t chunk : {1U, 3U, 8192U}) {
    auto o = read_frames("a\nb\r\n\n\r\nc\r\r\n", chunk);
    EXPECT_FALSE(o.error) << chunk;
    EXPECT_EQ(o.messages, (V{"a", "b", "", "", "c\r"})) << chunk;
  }
}

TEST(FrameReader, EndOfStreamInsideAMessageIsAnError) {
  // The pieces are {"a", then :1} with the line feed, then {"b", so the first message completes
  // and the last piece is left open.
  auto o = read_frames("{\"a\":1}\n{\"b\"", 4);
  EXPECT_EQ(o.messages.size(), 1U);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind, FrameError::Kind::UnexpectedEof);
  EXPECT_EQ(o.error->message, "connection closed in the middle of a message");
  EXPECT_FALSE(read_frames("x\n", 8).error);
}

TEST(FrameReader, LimitCountsTheCarriageReturnButNotTheLineFeed) {
  const std::string full(kMaxMessageBytes, 'x');
  auto ok = read_frames(full + "\n", kReadBufferBytes);
  ASSERT_FALSE(ok.error);
  EXPECT_EQ(ok.messages.at(0).size(), kMaxMessageBytes);

  // Either tail brings the line to one byte over the limit: the carriage return is counted before
  // it would be dropped.
  for (const std::string& tail : {std::string("x\n"), std::string("\r\n")}) {
    auto o = read_frames(full + tail, kReadBufferBytes);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind, FrameError::Kind::InvalidData);
    EXPECT_EQ(o.error->message, "message exceeds 1 MiB");
    EXPECT_TRUE(o.messages.empty());
  }
}

TEST(FrameReader, OverlongLineFailsBeforeItsLineFeedArrives) {
  // Never ends: the reader must give up within one buffer after the limit.
  const std::string endless(kMaxMessageBytes + 3 * kReadBufferBytes, 'x');
  auto o = read_frames(endless, kReadBufferBytes);
  ASSERT_TRUE(o.error);
  // 128 pieces of 8 KiB fill the limit exactly and the next one fails, so fed stops at 1 MiB.
  EXPECT_LE(o.fed, kMaxMessageBytes + kReadBufferBytes);
}

TEST(FrameReader, RefusesInvalidUtf8) {
  auto o = read_frames("\xff\xfe\n", 8);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->message, "message is not UTF-8");
  // Fed bytewise, the two bytes of the accented letter arrive apart; the check passes because it
  // sees the joined line.
  EXPECT_FALSE(read_frames("k\xc3\xa9sp\n", 1).error);
}

}  // namespace
}  // namespace kesp::ipc
