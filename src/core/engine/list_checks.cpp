// Which enabled lists hold an address or a SHA-256, for lists.check, blocked connections and
// hash matching.

#include <algorithm>

#include "core/api/list_records.hpp"
#include "core/crypto/sha256.hpp"
#include "core/engine/engine.hpp"
#include "core/lists/list_parse.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine {

namespace {

using api::KespError;
using model::ListKind;

}  // namespace

// Finds the enabled lists that hold an address or a SHA-256, using the caches in memory and never
// the list store. The lookups by address and by hash give list ids in the order of
// state.lists.sources, and a list without a loaded cache is passed over. blocked_address_lists
// adds the protected and exception ranges to the address lookup, and check_list uses the same
// lookups to explain a result to a caller.
std::vector<std::string> Engine::lists_holding(const ipset::Address& address) const {
  KESP_CHECK_THREAD(owner_);
  std::vector<std::string> out;
  for (const auto& source : state.lists.sources) {
    if (!source.enabled || source.kind != ListKind::Ip) continue;
    const auto it = list_ranges.find(source.id);
    if (it != list_ranges.end() && ipset::contains(it->second, address)) out.push_back(source.id);
  }
  return out;
}

// The entries point into state.lists.sources and list_hashes, so they hold only until either of
// them changes. Gather them, use them and let them go.
std::vector<Engine::HashListCache> Engine::hash_list_caches() const {
  KESP_CHECK_THREAD(owner_);
  std::vector<HashListCache> out;
  for (const auto& source : state.lists.sources) {
    if (!source.enabled || source.kind != ListKind::Hash) continue;
    if (const auto it = list_hashes.find(source.id); it != list_hashes.end())
      out.push_back(HashListCache{&source.id, &it->second});
  }
  return out;
}

// Takes caches gathered beforehand, so a caller with many hashes picks out the enabled hash lists
// once and not for each hash.
std::vector<std::string> Engine::lists_holding(const std::vector<HashListCache>& caches,
                                               const lists::Sha256& sha256) {
  std::vector<std::string> out;
  for (const auto& cache : caches)
    if (cache.hashes->contains(sha256)) out.push_back(*cache.id);
  return out;
}

std::vector<std::string> Engine::lists_holding(const lists::Sha256& sha256) const {
  return lists_holding(hash_list_caches(), sha256);
}

// Text that is not an address gives an empty result, just as an address in a protected or excepted
// range does.
std::vector<std::string> Engine::blocked_address_lists(std::string_view remote) const {
  const auto address = ipset::parse_address(remote);
  if (!address || ipset::contains(protected_ranges, *address) ||
      ipset::contains(exception_ranges, *address)) {
    return {};
  }
  return lists_holding(*address);
}

// An address and a hash may be given together and are then both answered. If either cannot be
// read, the whole request is refused, including the part that could be answered.
Result<api::ListCheckResult> Engine::check_list(const api::ListCheckParams& params) const {
  KESP_CHECK_THREAD(owner_);
  if (!params.address && !params.sha256) {
    return err(KespError::invalid_field("address", "give an address or a SHA-256"));
  }
  api::ListCheckResult out;
  if (params.address) {
    const auto address = ipset::parse_address(text::trim(*params.address));
    if (!address) {
      return err(KespError::invalid_field(
          "address", text::format("'{}' is not an IP address", *params.address)));
    }
    api::AddressCheck check;
    check.address = ipset::format_address(*address);
    check.lists = lists_holding(*address);
    check.is_protected = ipset::contains(protected_ranges, *address);
    check.excepted = ipset::contains(exception_ranges, *address);
    // The lists are reported even when they have no effect: an address on one list but inside an
    // exception range gives that list's id, excepted true and blocked false.
    check.blocked = !check.lists.empty() && !check.is_protected && !check.excepted;
    out.address = std::move(check);
  }
  if (params.sha256) {
    const auto sha256 = lists::parse_sha256(*params.sha256);
    if (!sha256) {
      return err(KespError::invalid_field("sha256", "expected 64 hexadecimal characters"));
    }
    api::HashCheck check;
    // Written anew from the parsed bytes, so the result does not depend on the letter case of the
    // input. The exceptions are stored as text and are therefore compared without regard to case.
    check.sha256 = crypto::to_hex(*sha256);
    check.lists = lists_holding(*sha256);
    check.excepted = std::any_of(
        state.lists.hash_exceptions.begin(), state.lists.hash_exceptions.end(),
        [&](const model::HashException& e) { return text::iequals_ascii(e.sha256, check.sha256); });
    out.sha256 = std::move(check);
  }
  return out;
}

}  // namespace kesp::core::engine
