#pragma once

// Codecs: how each field type is read from a Reader and written to a Writer. Records declare a
// table of fields (record.hpp); enumerations a table of wire names; everything else is here.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/enum_traits.hpp"
#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value_fwd.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::json {

template <class T, class Enable = void>
struct Codec;

template <class T>
concept Readable = requires(Reader& r, T& v) {
  { Codec<T>::read(r, v) } -> std::same_as<Status>;
};

// ---- scalars -------------------------------------------------------------------------------

template <>
struct Codec<bool> {
  static Status read(Reader& r, bool& out);
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static Status read(Reader& r, std::string& out);
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<double> {
  static Status read(Reader& r, double& out);
  static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<Value> {
  static Status read(Reader& r, Value& out);
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// Range check of a read integer; the expected text is the integer type's short name.
Status check_integer(Reader& r, const Number& n, std::int64_t min, std::uint64_t max,
                     std::string_view type_name, std::uint64_t& as_unsigned,
                     std::int64_t& as_signed);

template <class T>
constexpr std::string_view integer_type_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1)
      return "i8";
    else if constexpr (sizeof(T) == 2)
      return "i16";
    else if constexpr (sizeof(T) == 4)
      return "i32";
    else
      return "i64";
  } else {
    if constexpr (sizeof(T) == 1)
      return "u8";
    else if constexpr (sizeof(T) == 2)
      return "u16";
    else if constexpr (sizeof(T) == 4)
      return "u32";
    else
      return "u64";
  }
}

// Reads a whole number of type T; out-of-range and wrong-kind messages name `type_name`.
template <class T>
Status read_integer(Reader& r, T& out, std::string_view type_name) {
  auto n = r.read_number(type_name);
  if (!n) return std::unexpected(n.error());
  std::uint64_t u = 0;
  std::int64_t i = 0;
  if (auto st =
          check_integer(r, *n, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                        static_cast<std::uint64_t>(std::numeric_limits<T>::max()), type_name, u, i);
      !st)
    return st;
  if constexpr (std::is_signed_v<T>) {
    out = static_cast<T>(i);
  } else {
    out = static_cast<T>(u);
  }
  return {};
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Status read(Reader& r, T& out) { return read_integer(r, out, integer_type_name<T>()); }
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.i64(static_cast<std::int64_t>(v));
    } else {
      w.u64(static_cast<std::uint64_t>(v));
    }
  }
};

// ---- containers ----------------------------------------------------------------------------

// Null reads as unset and unset writes as null; a value goes through codec C.
template <class C>
struct OptionalCodec {
  template <class T>
  static Status read(Reader& r, std::optional<T>& out) {
    auto null = r.take_null();
    if (!null) return std::unexpected(null.error());
    if (*null) {
      out.reset();
      return {};
    }
    T v{};
    if (auto st = C::read(r, v); !st) return st;
    out = std::move(v);
    return {};
  }
  template <class T>
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      C::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<Codec<T>> {};

// Counts, limits and offsets: the machine-size unsigned type, named "usize" in messages. A field
// takes it as its codec, plain or optional: optional_field<SizeCodec>("limit", &P::limit).
struct SizeCodec {
  static constexpr std::string_view kTypeName = "usize";
  static Status read(Reader& r, std::size_t& out) { return read_integer(r, out, kTypeName); }
  static Status read(Reader& r, std::optional<std::size_t>& out) {
    return OptionalCodec<SizeCodec>::read(r, out);
  }
  static void write(Writer& w, std::size_t v) { w.u64(static_cast<std::uint64_t>(v)); }
  static void write(Writer& w, const std::optional<std::size_t>& v) {
    OptionalCodec<SizeCodec>::write(w, v);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Status read(Reader& r, std::vector<T>& out) {
    if (auto st = r.begin_array("a sequence"); !st) return st;
    out.clear();
    for (;;) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      T v{};
      if (auto st = Codec<T>::read(r, v); !st) return st;
      out.push_back(std::move(v));
    }
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// Map keys other than text (UUIDs) specialise this with parse and text.
template <class K>
struct KeyCodec;

template <>
struct KeyCodec<std::string> {
  static Expected<std::string> parse(const std::string& key) { return key; }
  static std::string_view text(std::string_view k) { return k; }
};

template <class K, class T>
struct Codec<std::map<K, T>> {
  static Status read(Reader& r, std::map<K, T>& out) {
    if (auto st = r.begin_object("a map"); !st) return st;
    out.clear();
    std::string key;
    for (;;) {
      auto more = r.next_key(key);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      auto k = KeyCodec<K>::parse(key);
      if (!k) return std::unexpected(r.error(k.error().message));
      T v{};
      if (auto st = Codec<T>::read(r, v); !st) return st;
      out.insert_or_assign(std::move(*k), std::move(v));  // a repeated key keeps its last value
    }
  }
  static void write(Writer& w, const std::map<K, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(KeyCodec<K>::text(k));
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

// ---- enumerations --------------------------------------------------------------------------

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_variants(std::span<const std::string_view> names);
std::string unknown_variant_text(std::string_view got, std::span<const std::string_view> names);
// Reads either enumeration form and returns the index of the named value.
Expected<std::size_t> read_variant(Reader& r, std::span<const std::string_view> names);

template <WireEnum E>
struct Codec<E> {
  static Status read(Reader& r, E& out) {
    auto idx = read_variant(r, EnumTraits<E>::names);
    if (!idx) return std::unexpected(idx.error());
    out = static_cast<E>(*idx);
    return {};
  }
  static void write(Writer& w, E v) { w.string(enum_text(v)); }
};

// ---- whole documents -----------------------------------------------------------------------

template <class T>
Expected<T> from_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (auto st = Codec<T>::read(r, out); !st) return std::unexpected(st.error());
  if (auto st = r.finish(); !st) return std::unexpected(st.error());
  return out;
}

template <class T>
Expected<T> from_value(const Value& v) {
  ValueReader r(v);
  T out{};
  if (auto st = Codec<T>::read(r, out); !st) return std::unexpected(st.error());
  return out;
}

template <class T>
void append_text(std::string& out, const T& v, Layout layout = Layout::Compact) {
  Writer w(out, layout);
  Codec<T>::write(w, v);
}

template <class T>
std::string to_text(const T& v, Layout layout = Layout::Compact) {
  std::string out;
  append_text(out, v, layout);
  return out;
}

// The same forms as the text writer; objects keep the field order. V stays Value: a return type
// that waits for the call lets this header go without the value's library (value.hpp).
template <class T, class V = Value>
V to_value(const T& v) {
  auto parsed = parse(to_text(v));
  return parsed ? V(std::move(*parsed)) : V();
}

}  // namespace kesp::core::json
