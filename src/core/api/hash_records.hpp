#pragma once

// Params and results of the hash-list methods: the matches found and the user's exceptions
// (HashAllowResult, what an exception released, is with the small replies).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/api/replies.hpp"  // HashAllowResult
#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/lists_state.hpp"

namespace kesp::core::api {

using model::HashException;
using model::HashMatch;

// Params of hashes.allow and hashes.disallow. `sha256` is checked by the operation, not here;
// only hashes.allow keeps `reason`.
struct HashParams {
  std::string sha256;
  std::optional<std::string> reason;
};

struct HashesView {
  std::vector<HashMatch> matches;
  std::vector<HashException> exceptions;
  std::uint64_t checked_files = 0;  // program files whose hash is known
  std::uint64_t pending = 0;        // waiting to be hashed
  std::uint64_t hashes = 0;         // on the enabled hash lists together

  friend bool operator==(const HashesView&, const HashesView&) = default;
};

}  // namespace kesp::core::api

namespace kesp::core::json {

template <>
struct RecordTraits<api::HashParams> {
  using P = api::HashParams;
  static constexpr std::string_view name = "HashParams";
  static constexpr auto fields = std::tuple{
      required("sha256", &P::sha256),
      optional_field("reason", &P::reason),
  };
};

template <>
struct RecordTraits<api::HashesView> {
  using V = api::HashesView;
  static constexpr std::string_view name = "HashesView";
  static constexpr auto fields = std::tuple{
      required("matches", &V::matches),
      required("exceptions", &V::exceptions),
      required<SizeCodec>("checked_files", &V::checked_files),
      required<SizeCodec>("pending", &V::pending),
      required<SizeCodec>("hashes", &V::hashes),
  };
};

}  // namespace kesp::core::json
