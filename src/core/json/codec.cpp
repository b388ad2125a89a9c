#include "core/json/codec.hpp"

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace kesp::core::json {

Status Codec<bool>::read(Reader& r, bool& out) {
  auto v = r.read_bool("a boolean");
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}

Status Codec<std::string>::read(Reader& r, std::string& out) {
  auto v = r.read_string("a string");
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

Status Codec<double>::read(Reader& r, double& out) {
  auto n = r.read_number("f64");
  if (!n) return std::unexpected(n.error());
  switch (n->type) {
    case Number::Type::U64:
      out = static_cast<double>(n->u);
      break;
    case Number::Type::I64:
      out = static_cast<double>(n->i);
      break;
    case Number::Type::F64:
      out = n->f;
      break;
  }
  return {};
}

Status Codec<Value>::read(Reader& r, Value& out) {
  auto v = r.read_value();
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

Status check_integer(Reader& r, const Number& n, std::int64_t min, std::uint64_t max,
                     std::string_view type_name, std::uint64_t& as_unsigned,
                     std::int64_t& as_signed) {
  auto value_error = [&](const std::string& shown) {
    return fail(
        r.error("invalid value: " + shown + ", expected " + std::string(type_name)).message);
  };
  switch (n.type) {
    case Number::Type::F64:
      return fail(r.error(invalid_type_text(describe(n), type_name)).message);
    case Number::Type::U64:
      if (n.u > max) return value_error(describe(n));
      as_unsigned = n.u;
      as_signed = static_cast<std::int64_t>(n.u);
      return {};
    case Number::Type::I64:
      if (n.i < min) return value_error(describe(n));
      as_signed = n.i;
      as_unsigned = 0;
      return {};
  }
  return {};
}

std::string expected_variants(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&out](std::string_view s) { out.append("`").append(s).append("`"); };
  if (names.empty()) return "no variants";
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out.append(" or ");
    quoted(names[1]);
  } else {
    out.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out.append(", ");
      quoted(names[i]);
    }
  }
  return out;
}

std::string unknown_variant_text(std::string_view got, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(got) + "`, expected " + expected_variants(names);
}

Expected<std::size_t> read_variant(Reader& r, std::span<const std::string_view> names) {
  auto find = [&](std::string_view text) -> Expected<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == text) return i;
    return std::unexpected(r.error(unknown_variant_text(text, names)));
  };
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::String) {
    auto s = r.read_string_view({});
    if (!s) return std::unexpected(s.error());
    return find(*s);
  }
  if (*kind != Kind::Object) {
    if (r.from_text()) return std::unexpected(r.error("expected value"));
    return std::unexpected(r.invalid_type("string or map"));
  }
  if (auto size = r.peek_members(); size && *size != 1) {
    static_cast<void>(r.skip());
    return std::unexpected(r.error("invalid value: map, expected map with a single key"));
  }
  if (auto st = r.begin_object({}); !st) return std::unexpected(st.error());
  std::string key;
  auto more = r.next_key(key);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected(r.error("expected value"));
  auto idx = find(key);
  if (!idx) return idx;
  auto null = r.take_null();
  if (!null) return std::unexpected(null.error());
  if (!*null) return std::unexpected(r.invalid_type("unit"));
  more = r.next_key(key);
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(r.error("expected value"));
  return idx;
}

namespace detail {

std::string struct_expected(std::string_view name) { return "struct " + std::string(name); }

std::string array_length_expected(std::string_view name, std::size_t fields) {
  return "struct " + std::string(name) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

std::string duplicate_field_text(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string missing_field_text(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

}  // namespace detail
}  // namespace kesp::core::json
