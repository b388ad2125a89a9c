#include "core/model/lists_state.hpp"

#include <algorithm>

namespace kesp::core::model {

bool HashMatch::less(const HashMatch& a, const HashMatch& b) {
  // std::string compares through char_traits<char>, which orders by unsigned bytes.
  if (a.path != b.path) return a.path < b.path;
  if (a.sha256 != b.sha256) return a.sha256 < b.sha256;
  return std::lexicographical_compare(a.lists.begin(), a.lists.end(), b.lists.begin(),
                                      b.lists.end());
}

}  // namespace kesp::core::model
