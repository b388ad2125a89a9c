#pragma once

// Records: a table of fields per record type drives both forms of reading (object and
// positional array) and the object-form writer, so every record follows the same rules.
//
//   template <> struct json::RecordTraits<Foo> {
//     static constexpr std::string_view name = "Foo";
//     static constexpr auto fields = std::tuple{
//         json::required("id", &Foo::id),
//         json::with_default("enabled", &Foo::enabled, json::Omit::Empty),
//         json::optional_field("note", &Foo::note)};  // std::optional, left out when unset
//   };
//
// A field with a default keeps whatever the default-constructed record holds when its key is
// absent; in the array form it may be left out at the end. An optional_element is optional in an
// object but must stand in an array (null for none). `flatten` inlines the fields of a nested
// record (object form only, as such records have no positional form).

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/json/codec.hpp"

namespace kesp::core::json {

template <class T>
struct RecordTraits;

template <class T>
concept Record = requires {
  RecordTraits<T>::name;
  RecordTraits<T>::fields;
};

// Present: absent from an object reads as unset, but an array must hold its element.
enum class Need : std::uint8_t { Required, Default, Present };
enum class Omit : std::uint8_t { Never, Empty };  // Empty: unset, empty text or list, false, 0

template <class T, class M, class C>
struct Field {
  using codec_type = C;
  std::string_view key;
  M T::*member;
  Need need;
  Omit omit;
};

template <class T, class M>
struct Flatten {
  M T::*member;
};

namespace detail {
template <class C, class M>
using codec_for = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;

template <class M>
bool is_empty(const M& v) {
  if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else {
    return v == M{};
  }
}

template <class F>
struct is_flatten : std::false_type {};
template <class T, class M>
struct is_flatten<Flatten<T, M>> : std::true_type {};

}  // namespace detail

template <class C = void, class T, class M>
constexpr Field<T, M, detail::codec_for<C, M>> required(std::string_view key, M T::*m) {
  return {key, m, Need::Required, Omit::Never};
}

template <class C = void, class T, class M>
constexpr Field<T, M, detail::codec_for<C, M>> with_default(std::string_view key, M T::*m,
                                                            Omit omit = Omit::Never) {
  return {key, m, Need::Default, omit};
}

// A std::optional field: absent or null reads as unset; unset is left out unless `omit` says
// Never, in which case it is written as null.
template <class C = void, class T, class M>
constexpr Field<T, M, detail::codec_for<C, M>> optional_field(std::string_view key, M T::*m,
                                                              Omit omit = Omit::Empty) {
  return {key, m, Need::Default, omit};
}

template <class C = void, class T, class M>
constexpr Field<T, M, detail::codec_for<C, M>> optional_element(std::string_view key, M T::*m,
                                                                Omit omit = Omit::Empty) {
  return {key, m, Need::Present, omit};
}

template <class T, class M>
constexpr Flatten<T, M> flatten(M T::*m) {
  return {m};
}

namespace detail {

// Visits every leaf field of T in declaration order, flattened records inline. The visitor gets
// the field and an accessor from the outer record to the member.
template <class T, class Get, class Visit>
constexpr void visit_fields(Get get, Visit& visit);

template <class T, class Get, class Visit, class F>
constexpr void visit_one(const F& f, Get get, Visit& visit) {
  if constexpr (is_flatten<F>::value) {
    using Inner = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
    auto inner_get = [ get, m = f.member ](auto& outer) -> auto& { return get(outer).*m; };
    visit_fields<Inner>(inner_get, visit);
  } else {
    visit(f, get);
  }
}

template <class T, class Get, class Visit>
constexpr void visit_fields(Get get, Visit& visit) {
  std::apply([&](const auto&... f) { (visit_one<T>(f, get, visit), ...); },
             RecordTraits<T>::fields);
}

template <class T>
constexpr std::size_t field_count() {
  std::size_t n = 0;
  auto count = [&n](const auto&, auto) { ++n; };
  visit_fields<T>(std::identity{}, count);
  return n;
}

template <class T>
constexpr bool has_flatten() {
  return std::apply(
      [](const auto&... f) { return (is_flatten<std::remove_cvref_t<decltype(f)>>::value || ...); },
      RecordTraits<T>::fields);
}

template <class T>
constexpr bool array_form() {
  if constexpr (requires { RecordTraits<T>::array_form; }) {
    return RecordTraits<T>::array_form;
  } else {
    return !has_flatten<T>();
  }
}

std::string struct_expected(std::string_view name);
std::string array_length_expected(std::string_view name, std::size_t fields);
std::string duplicate_field_text(std::string_view key);
std::string missing_field_text(std::string_view key);

// The keys of T's leaf fields in declaration order.
template <class T>
constexpr std::array<std::string_view, field_count<T>()> field_keys() {
  std::array<std::string_view, field_count<T>()> keys{};
  std::size_t i = 0;
  auto add = [&](const auto& f, auto) { keys[i++] = f.key; };
  visit_fields<T>(std::identity{}, add);
  return keys;
}

template <std::size_t N>
constexpr bool distinct(const std::array<std::string_view, N>& keys) {
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      if (keys[i] == keys[j]) return false;
  return true;
}

// The index of `key` in `keys`, or N. Written records hold their keys in field order, so the
// search starts at `from`, the field after the one found last.
template <std::size_t N>
std::size_t find_key(const std::array<std::string_view, N>& keys, std::string_view key,
                     std::size_t from) {
  for (std::size_t k = 0; k < N; ++k) {
    const std::size_t i = from + k < N ? from + k : from + k - N;
    if (keys[i] == key) return i;
  }
  return N;
}

template <class T>
Status read_object(Reader& r, T& out) {
  constexpr std::size_t n = field_count<T>();
  static_assert(n <= 64, "a record holds at most 64 fields");
  static constexpr auto keys = field_keys<T>();
  static_assert(distinct(keys), "a record names each field once");
  std::uint64_t seen = 0;
  std::size_t from = 0;
  std::string_view key;
  for (;;) {
    auto more = r.next_key_view(key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const std::size_t found = find_key(keys, key, from);
    if (found == n) {
      if (auto st = r.skip(); !st) return st;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << found;
    if (seen & bit) return std::unexpected(r.error(duplicate_field_text(key)));
    seen |= bit;
    from = found + 1 < n ? found + 1 : 0;
    Status st;
    std::size_t idx = 0;
    auto read = [&](const auto& f, auto get) {
      if (idx++ != found) return;
      using C = typename std::remove_cvref_t<decltype(f)>::codec_type;
      st = C::read(r, get(out).*(f.member));
    };
    visit_fields<T>(std::identity{}, read);
    if (!st) return st;
  }
  Status st;
  std::size_t idx = 0;
  auto check = [&](const auto& f, auto) {
    const std::size_t my = idx++;
    if (st && f.need == Need::Required && !(seen & (std::uint64_t{1} << my)))
      st = std::unexpected(r.error(missing_field_text(f.key)));
  };
  visit_fields<T>(std::identity{}, check);
  return st;
}

template <class T>
Status read_array(Reader& r, T& out) {
  constexpr std::size_t n = field_count<T>();
  Status st;
  bool ended = false;
  std::size_t idx = 0;
  auto visit = [&](const auto& f, auto get) {
    const std::size_t my = idx++;
    if (!st) return;
    if (!ended) {
      auto more = r.next_element();
      if (!more) {
        st = std::unexpected(more.error());
        return;
      }
      ended = !*more;
    }
    if (ended) {
      if (f.need != Need::Default)
        st = std::unexpected(r.error("invalid length " + std::to_string(my) + ", expected " +
                                     array_length_expected(RecordTraits<T>::name, n)));
      return;
    }
    using C = typename std::remove_cvref_t<decltype(f)>::codec_type;
    st = C::read(r, get(out).*(f.member));
  };
  visit_fields<T>(std::identity{}, visit);
  if (!st || ended) return st;
  return r.close_record_array();
}

template <class T>
void write_fields(Writer& w, const T& v) {
  auto visit = [&](const auto& f, auto get) {
    const auto& m = get(v).*(f.member);
    if (f.omit == Omit::Empty && is_empty(m)) return;
    w.key(f.key);
    using C = typename std::remove_cvref_t<decltype(f)>::codec_type;
    C::write(w, m);
  };
  visit_fields<T>(std::identity{}, visit);
}

}  // namespace detail

// The field-table codec. A large record may instead declare an explicit Codec<T> with read and
// write only, defined once in its own .cpp through RecordCodec<T>, so that its includers do not
// all instantiate it again.
template <Record T>
struct RecordCodec {
  static Status read(Reader& r, T& out) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::Object) {
      if (auto st = r.begin_object({}); !st) return st;
      return detail::read_object(r, out);
    }
    if (*kind == Kind::Array && detail::array_form<T>()) {
      if (auto st = r.begin_array({}); !st) return st;
      return detail::read_array(r, out);
    }
    return std::unexpected(r.invalid_type(detail::struct_expected(RecordTraits<T>::name)));
  }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    detail::write_fields(w, v);
    w.end_object();
  }
};

template <Record T>
struct Codec<T> : RecordCodec<T> {};

}  // namespace kesp::core::json
