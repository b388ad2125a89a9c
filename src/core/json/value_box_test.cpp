// The boxed value behaves as the value it holds: deep copies, null when empty, the same text.

#include "core/json/value_box.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "core/api/error.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::json {
namespace {

// "z" goes in before "a" and holds the largest uint64, so a dump shows both that member order is
// kept and that the number is not rounded through a double.
Value boxed_sample() {
  Value v = Value::object();
  v["z"] = std::numeric_limits<std::uint64_t>::max();
  v["a"] = Value::array({true, nullptr});
  return v;
}

TEST(ValueBox, CopiesAreDeepAndMovesLeaveNull) {
  ValueBox original(boxed_sample());
  ValueBox copy(original);
  // Writes to the copy, one of them into the nested array, must not reach the original; a shared
  // value would show 1 and "x" in both dumps.
  copy["z"] = 1;
  copy["a"].push_back("x");
  EXPECT_EQ(dump(original), R"({"z":18446744073709551615,"a":[true,null]})");
  EXPECT_EQ(dump(copy), R"({"z":1,"a":[true,null,"x"]})");

  ValueBox assigned;
  assigned = original;
  (*assigned)["k"] = "v";
  EXPECT_FALSE(original.contains("k"));
  // The alias makes source and target the same object, so an assignment that dropped its old value
  // before copying would lose it here.
  const ValueBox& same = assigned;
  assigned = same;  // self-assignment keeps the value
  EXPECT_EQ(dump(assigned), R"({"z":18446744073709551615,"a":[true,null],"k":"v"})");

  ValueBox moved(std::move(copy));
  EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move): a moved-from box reads null
  EXPECT_EQ(moved["z"], 1);
  // take() hands the value out and leaves the box null, as the move above did.
  const Value taken = moved.take();
  EXPECT_TRUE(moved.is_null());
  EXPECT_EQ(taken["z"], 1);
}

TEST(ValueBox, AnEmptyBoxReadsAsNullAndEqualsANullValue) {
  const ValueBox empty;
  const ValueBox from_null{Value()};
  const ValueBox empty_object{Value::object()};
  EXPECT_TRUE(empty.is_null());
  EXPECT_FALSE(empty.is_object());
  EXPECT_FALSE(empty.contains("a"));
  EXPECT_EQ(dump(empty), "null");
  EXPECT_EQ(empty, from_null);
  EXPECT_EQ(empty, Value());
  // An empty object is a value of its own, not the absence of one.
  EXPECT_TRUE(empty_object.is_object());
  EXPECT_NE(empty, empty_object);
  EXPECT_EQ(dump(empty_object), "{}");

  ValueBox grown;
  // Indexing an empty box by key turns its null into an object, on both levels, so no object has
  // to be made first.
  grown["rule"]["name"] = "r";
  EXPECT_TRUE(grown.is_object());
  EXPECT_EQ(dump(grown), R"({"rule":{"name":"r"}})");
  EXPECT_EQ(grown, ValueBox(Value::parse(R"({"rule":{"name":"r"}})")));
}

TEST(ValueBox, AnErrorsDetailsKeepTheirOrderAndCompareByValue) {
  const api::KespError a(api::ErrorCode::Conflict, "taken", boxed_sample());
  api::KespError b = a;
  EXPECT_EQ(a, b);
  // b is a copy, so this change makes the two errors unequal while the dump of a stays as built.
  b.details["z"] = 0;
  EXPECT_NE(a, b);
  EXPECT_EQ(dump(a.details), R"({"z":18446744073709551615,"a":[true,null]})");

  const api::KespError field = api::KespError::invalid_field("a.b", "bad");
  const Value& details = field.details;
  EXPECT_EQ(details.at("field"), "a.b");
  EXPECT_TRUE(api::KespError(api::ErrorCode::Internal, "x").details.is_null());
}

}  // namespace
}  // namespace kesp::core::json
