#include "core/path/glob.hpp"

#include <algorithm>

#include "core/text/utf8.hpp"

namespace kesp::core::path {

namespace {

enum class Tok : std::uint8_t { Lit, Any, LoopSegment, LoopAny, GroupLoop };

struct Token {
  Tok kind;
  char32_t c = 0;
};

std::vector<std::string_view> split_segments(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find('/', start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

void set_bit(std::vector<std::uint64_t>& v, std::size_t i) {
  v[i / 64] |= std::uint64_t{1} << (i % 64);
}

bool test_bit(const std::uint64_t* v, std::size_t i) { return (v[i / 64] >> (i % 64)) & 1U; }

}  // namespace

std::expected<Glob, std::string> Glob::build(std::string_view glob_text) {
  if (!text::is_valid_utf8(glob_text)) return std::unexpected("ill-formed UTF-8");
  std::vector<std::string_view> segs;
  for (std::string_view s : split_segments(glob_text)) {
    if (s != "**" && s.find("**") != std::string_view::npos)
      return std::unexpected("'**' must be a whole path segment, found '" + std::string(s) + "'");
    // "**/**" means no more than "**".
    if (s == "**" && !segs.empty() && segs.back() == "**") continue;
    segs.push_back(s);
  }

  std::vector<Token> toks;
  const std::size_t last = segs.size() - 1;
  for (std::size_t j = 0; j < segs.size(); ++j) {
    // A "**" before this segment already took the separator between them.
    if (j > 0 && segs[j - 1] != "**") toks.push_back({Tok::Lit, U'/'});
    const std::string_view s = segs[j];
    if (s == "**") {
      if (j == last) {
        toks.push_back({Tok::LoopAny});
      } else {
        // (any text ending in "/")? : zero or more whole folders.
        toks.push_back({Tok::GroupLoop});
        toks.push_back({Tok::Lit, U'/'});
      }
      continue;
    }
    std::size_t pos = 0;
    while (pos < s.size()) {
      const char32_t c = text::decode_next(s, pos);
      if (c == U'*') {
        toks.push_back({Tok::LoopSegment});
      } else if (c == U'?') {
        toks.push_back({Tok::Any});
      } else {
        toks.push_back({Tok::Lit, c});
      }
    }
  }

  Glob g;
  // ASCII characters of a key decode to themselves alone, so this head compares as bytes.
  for (const Token& t : toks) {
    if (t.kind != Tok::Lit || t.c >= 128) break;
    g.head_ += static_cast<char>(t.c);
  }
  const std::size_t states = toks.size() + 1;
  g.words_ = (states + 63) / 64;
  g.accept_ = toks.size();
  const std::size_t w = g.words_;
  for (auto* v :
       {&g.any_, &g.slash_, &g.loop_any_, &g.loop_segment_, &g.skip_one_, &g.skip_two_, &g.start_})
    v->assign(w, 0);
  g.ascii_index_.fill(-1);

  // Distinct literal characters get one mask each.
  std::vector<char32_t> lits;
  for (const Token& t : toks)
    if (t.kind == Tok::Lit) lits.push_back(t.c);
  std::sort(lits.begin(), lits.end());
  lits.erase(std::unique(lits.begin(), lits.end()), lits.end());
  g.masks_.assign(lits.size() * w, 0);
  for (std::size_t k = 0; k < lits.size(); ++k) {
    if (lits[k] < 128) {
      g.ascii_index_[lits[k]] = static_cast<std::int16_t>(k);
    } else {
      g.other_index_.emplace_back(lits[k], k);
    }
  }

  for (std::size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    switch (t.kind) {
      case Tok::Lit: {
        const auto k = static_cast<std::size_t>(std::lower_bound(lits.begin(), lits.end(), t.c) -
                                                lits.begin());
        g.masks_[k * w + (i + 1) / 64] |= std::uint64_t{1} << ((i + 1) % 64);
        break;
      }
      case Tok::Any:
        set_bit(g.any_, i + 1);
        break;
      case Tok::LoopSegment:
        set_bit(g.skip_one_, i);
        set_bit(g.loop_segment_, i + 1);
        break;
      case Tok::LoopAny:
        set_bit(g.skip_one_, i);
        set_bit(g.loop_any_, i + 1);
        break;
      case Tok::GroupLoop:
        set_bit(g.skip_one_, i);
        set_bit(g.skip_two_, i);
        set_bit(g.loop_any_, i + 1);
        break;
    }
  }
  // "?" accepts every character but "/": fold it into each literal's mask except the slash's.
  for (std::size_t k = 0; k < lits.size(); ++k) {
    if (lits[k] == U'/') {
      std::copy_n(g.masks_.begin() + static_cast<std::ptrdiff_t>(k * w), w, g.slash_.begin());
      continue;
    }
    for (std::size_t x = 0; x < w; ++x) g.masks_[k * w + x] |= g.any_[x];
  }
  for (std::size_t i = 0; i + 1 < states; ++i) {
    const bool one_to_skip =
        test_bit(g.skip_one_.data(), i) &&
        (test_bit(g.skip_one_.data(), i + 1) || test_bit(g.skip_two_.data(), i + 1));
    const bool two_to_two =
        i + 2 < states && test_bit(g.skip_two_.data(), i) && test_bit(g.skip_two_.data(), i + 2);
    g.chained_ = g.chained_ || one_to_skip || two_to_two;
  }
  g.start_[0] = 1;
  g.close(g.start_.data(), w);
  return g;
}

const Glob::Word* Glob::mask_for(char32_t c) const {
  if (c < 128) {
    const std::int16_t k = ascii_index_[c];
    if (k >= 0) return masks_.data() + static_cast<std::size_t>(k) * words_;
  } else {
    auto it = std::lower_bound(other_index_.begin(), other_index_.end(), c,
                               [](const auto& e, char32_t v) { return e.first < v; });
    if (it != other_index_.end() && it->first == c) return masks_.data() + it->second * words_;
  }
  return c == U'/' ? slash_.data() : any_.data();
}

void Glob::close(Word* d, std::size_t top) const {
  for (;;) {
    bool changed = false;
    Word carry2 = 0;
    Word carry1 = 0;
    for (std::size_t x = 0; x < top; ++x) {
      const Word before = d[x];
      const Word two = d[x] & skip_two_[x];
      d[x] |= (two << 2) | carry2;
      carry2 = two >> 62;
      const Word one = d[x] & skip_one_[x];
      d[x] |= (one << 1) | carry1;
      carry1 = one >> 63;
      changed = changed || d[x] != before;
    }
    // Without chains (the usual case) one pass reaches every state: a "**/" skip lands at most
    // on a "*", whose skip this same pass takes.
    if (!chained_ || !changed) return;
  }
}

std::size_t Glob::step(const Word* cur, Word* next, char32_t c, std::size_t top) const {
  const Word* m = mask_for(c);
  const Word* stay_segment = c != U'/' ? loop_segment_.data() : nullptr;
  Word carry = 0;
  Word carry2 = 0;
  Word carry1 = 0;
  std::size_t used = 0;
  // The move and one pass of empty steps in a single sweep: every carry flows upwards.
  for (std::size_t x = 0; x < top; ++x) {
    const Word shifted = (cur[x] << 1) | carry;
    carry = cur[x] >> 63;
    Word stay = loop_any_[x];
    if (stay_segment != nullptr) stay |= stay_segment[x];
    Word d = (shifted & m[x]) | (cur[x] & stay);
    const Word two = d & skip_two_[x];
    d |= (two << 2) | carry2;
    carry2 = two >> 62;
    const Word one = d & skip_one_[x];
    d |= (one << 1) | carry1;
    carry1 = one >> 63;
    next[x] = d;
    if (d != 0) used = x + 1;
  }
  if (chained_) {
    close(next, top);
    used = 0;
    for (std::size_t x = 0; x < top; ++x)
      if (next[x] != 0) used = x + 1;
  }
  return used;
}

bool Glob::matches(std::string_view key) const {
  if (start_.empty()) return false;  // a default-constructed matcher matches nothing
  // Most keys differ from a pattern in its fixed folder: no need to run the automaton for them.
  if (!key.starts_with(head_)) return false;
  constexpr std::size_t kInline = 32;
  std::array<Word, 2 * kInline> inline_buf{};
  std::vector<Word> heap;
  Word* a = inline_buf.data();
  Word* b = a + kInline;
  if (words_ > kInline) {
    heap.assign(2 * words_, 0);
    a = heap.data();
    b = a + words_;
  }
  std::copy(start_.begin(), start_.end(), a);
  std::fill(b, b + words_, Word{0});
  // States move only a few places per character, so only the words up to the highest active
  // one and the next can change.
  std::size_t used = 1;
  while (used < words_ && start_[used] != 0) ++used;
  std::size_t pos = 0;
  while (pos < key.size()) {
    const char32_t c = text::decode_next(key, pos);
    const std::size_t top = used < words_ ? used + 1 : words_;
    used = step(a, b, c, top);
    if (used == 0) return false;
    // Words the step did not reach must read as empty next time.
    std::fill(a + used, a + top, Word{0});
    std::swap(a, b);
  }
  return test_bit(a, accept_);
}

}  // namespace kesp::core::path
