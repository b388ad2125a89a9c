/*
 * Walks a JSON argument object alongside its schema and returns the first mismatch as a field path
 * and a message saying what would fit. check_arguments starts Checker::object at the root; object
 * hands each key that was given to value, which follows references, tries branches, tests type,
 * constant, enumeration and range, and recurses into lists and nested records. On a mismatch,
 * expected puts the schema into words and shown shortens and escapes the input. Checker holds
 * references to the caller's schema and ids, which is enough because it lives for a single call.
 */
#include "mcp/tools/arguments.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::mcp::tools {

namespace {

namespace json = core::json;
namespace text = core::text;
using json::Value;

// An agent's text as a message may show it: cut short (the message is for telling what was
// refused), controls and bidirectional marks escaped.
std::string shown(const std::string& s) {
  // The limit counts characters, and JSON quotes count too: a text of 100 x is dumped as 102
  // characters and keeps its opening quote and 59 x before the ellipsis.
  constexpr std::size_t kMaxChars = 60;
  const std::string_view cut = text::truncate_chars(s, kMaxChars);
  std::string out = cut.size() == s.size() ? s : std::string(cut) + "…";
  return text::needs_escaping(out) || !text::is_valid_utf8(out) ? text::escape_controls(out) : out;
}

// A value as JSON, as a message shows it.
std::string shown(const Value& v) { return shown(json::dump(v)); }

// "outer.inner" for the key "inner" of the record at "outer".
std::string child(const std::string& path, std::string_view key) {
  std::string out = path;
  if (!out.empty()) out += '.';
  out += key;
  return out;
}

// Returns a pointer into s, so s must outlive it. A non-object gives nullptr just as an absent key
// does, so callers can look up a keyword without testing the schema's shape first.
const Value* member(const Value& s, std::string_view key) {
  if (!s.is_object()) return nullptr;
  const auto it = s.find(key);
  return it == s.end() ? nullptr : &*it;
}

// A whole number fits both "integer" and "number", while 1.5 fits only "number". An unknown type
// name fits nothing.
bool has_type(const Value& v, std::string_view type) {
  if (type == "null") return v.is_null();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_boolean();
  if (type == "integer") return v.is_number_integer();
  if (type == "number") return v.is_number();
  if (type == "array") return v.is_array();
  if (type == "object") return v.is_object();
  return false;
}

// The names in a schema's "type": one text or a list of them.
std::vector<std::string> types_of(const Value& s) {
  std::vector<std::string> out;
  const Value* type = member(s, "type");
  if (type == nullptr) return out;
  if (type->is_string()) out.push_back(type->get<std::string>());
  if (type->is_array())
    for (const Value& t : *type)
      if (t.is_string()) out.push_back(t.get<std::string>());
  return out;
}

// The minimum is signed and the maximum unsigned, so that together they span the whole range of
// both 64-bit integer types.
struct Bounds {
  std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
};

// An integer schema's minimum and maximum, else those of its format's width.
Bounds bounds_of(const Value& s) {
  Bounds b;
  const Value* format = member(s, "format");
  const std::string width =
      format != nullptr && format->is_string() ? format->get<std::string>() : std::string();
  if (width == "uint32") {
    b = {0, std::numeric_limits<std::uint32_t>::max()};
  } else if (width == "int32") {
    b = {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
  } else if (width == "uint" || width == "uint64") {
    b.min = 0;
  }
  // Stated bounds replace those of the format one by one. With format "uint", minimum 1 and
  // maximum 50 the result is 1 to 50; without the maximum it would be 1 to the largest 64-bit
  // value. A bound that is not an integer is ignored.
  if (const Value* min = member(s, "minimum"); min != nullptr && min->is_number_integer())
    b.min = min->get<std::int64_t>();
  if (const Value* max = member(s, "maximum"); max != nullptr && max->is_number_integer())
    b.max = max->get<std::uint64_t>();
  return b;
}

// v must be an integer. Values from zero up are compared as unsigned, so one above the signed
// 64-bit maximum keeps its size, and a minimum of zero or less is met without a cast that would
// turn it into a huge number. A negative value needs only the minimum test, since the maximum
// cannot be below zero.
bool within(const Value& v, const Bounds& b) {
  if (v.is_number_unsigned() || v.get<std::int64_t>() >= 0) {
    const auto u = v.get<std::uint64_t>();
    return (b.min <= 0 || u >= static_cast<std::uint64_t>(b.min)) && u <= b.max;
  }
  return v.get<std::int64_t>() >= b.min;
}

std::string joined(const std::vector<std::string>& parts, std::string_view last) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The parts a, b, c with " and " give "a, b and c"; a single part gets no separator.
    if (i > 0) out += i + 1 == parts.size() ? last : std::string_view(", ");
    out += parts[i];
  }
  return out;
}

class Checker {
 public:
  Checker(const Value& root, std::span<const IdArgument> ids) : root_(root), ids_(ids) {}

  std::optional<ArgError> object(const Value& s, const Value& v, const std::string& path) const {
    const Value* properties = member(s, "properties");
    // An empty object to refer to when the schema has no properties, so that known can be a
    // reference in both cases.
    static const Value kNone = Value::object();
    const Value& known = properties != nullptr ? *properties : kNone;
    // A misspelt key explains the missing one that it stands for, so keys come first.
    if (const Value* closed = member(s, "additionalProperties"); closed && *closed == false) {
      for (const auto& [key, value] : v.items())
        if (!known.contains(key)) return unknown(known, key, path);
    }
    // Going through the schema rather than the arguments makes the first fault independent of the
    // order in which the keys were sent.
    for (const auto& [key, field_schema] : known.items()) {
      const std::string field = child(path, key);
      const auto given = v.find(key);
      if (given == v.end()) {
        if (is_required(s, key))
          return ArgError{field, text::format("missing argument '{}': expected {}", field,
                                              expected(field_schema))};
        continue;
      }
      if (auto e = value(field_schema, *given, field)) return e;
    }
    return std::nullopt;
  }

 private:
  // The definition a reference names, followed to its end.
  const Value* resolved(const Value* s) const {
    constexpr std::string_view kDefs = "#/$defs/";
    const Value* defs = member(root_, "$defs");
    // Follows a chain of references, so "#/$defs/Mode" leads to the body of Mode in the root
    // schema. A name that is not defined ends the walk at the schema that holds the reference.
    // Keywords beside a followed reference are not looked at.
    for (const Value* ref = member(*s, "$ref"); ref != nullptr && ref->is_string();
         ref = member(*s, "$ref")) {
      const auto& target = ref->get_ref<const std::string&>();
      const Value* body = target.starts_with(kDefs) && defs != nullptr
                              ? member(*defs, target.substr(kDefs.size()))
                              : nullptr;
      if (body == nullptr) break;
      s = body;
    }
    return s;
  }

  // Both keywords are treated alike: one accepting branch is enough, and a oneOf is not tested for
  // a second match.
  static const Value* branches(const Value& s) {
    for (const char* key : {"anyOf", "oneOf"})
      if (const Value* b = member(s, key); b != nullptr && b->is_array()) return b;
    return nullptr;
  }

  static bool is_required(const Value& s, std::string_view key) {
    const Value* required = member(s, "required");
    if (required == nullptr || !required->is_array()) return false;
    for (const Value& k : *required)
      if (k.is_string() && k.get_ref<const std::string&>() == key) return true;
    return false;
  }

  // The values of a schema that is an enumeration and nothing else (null aside); none otherwise.
  std::optional<std::vector<std::string>> choices(const Value& raw) const {
    const Value& s = *resolved(&raw);
    std::vector<std::string> out;
    if (const Value* b = branches(s)) {
      for (const Value& branch : *b) {
        if (types_of(*resolved(&branch)) == std::vector<std::string>{"null"}) continue;
        auto more = choices(branch);
        // One branch that is not an enumeration spoils the whole list, and expected then describes
        // the branches one by one.
        if (!more) return std::nullopt;
        out.insert(out.end(), more->begin(), more->end());
      }
      return out;
    }
    // Values are kept as JSON text, so strings appear in quotes in the message: one of "a" or "b".
    if (const Value* c = member(s, "const")) return std::vector<std::string>{json::dump(*c)};
    const Value* values = member(s, "enum");
    if (values == nullptr || !values->is_array()) return std::nullopt;
    for (const Value& e : *values) out.push_back(json::dump(e));
    return out;
  }

  // What a schema takes, in words; null is left unsaid, since it means "not given".
  std::string expected(const Value& raw) const {
    // Tried first, because an enumeration usually has a type as well and would otherwise be
    // described as just "a string".
    if (auto values = choices(raw)) return "one of " + joined(*values, " or ");
    const Value& s = *resolved(&raw);
    std::vector<std::string> parts;
    if (const Value* b = branches(s)) {
      for (const Value& branch : *b) {
        if (types_of(*resolved(&branch)) == std::vector<std::string>{"null"}) continue;
        parts.push_back(expected(branch));
      }
      return joined(parts, " or ");
    }
    for (const std::string& type : types_of(s)) {
      if (type == "string") {
        parts.emplace_back("a string");
      } else if (type == "boolean") {
        parts.emplace_back("true or false");
      } else if (type == "integer") {
        const Bounds b = bounds_of(s);
        parts.push_back(text::format("a whole number from {} to {}", b.min, b.max));
      } else if (type == "array") {
        const Value* items = member(s, "items");
        const bool texts =
            items != nullptr && types_of(*items) == std::vector<std::string>{"string"};
        parts.emplace_back(texts ? "a list of strings" : "a list");
      } else if (type == "object") {
        parts.emplace_back("an object");
      }
    }
    return joined(parts, " or ");
  }

  // Whether `v` is of a JSON type the schema declares (in any of its branches).
  bool of_its_type(const Value& raw, const Value& v) const {
    const Value& s = *resolved(&raw);
    if (const Value* b = branches(s)) {
      for (const Value& branch : *b)
        if (of_its_type(branch, v)) return true;
      return false;
    }
    // Looks at the type alone: 256 is of an integer branch's type even when that branch stops at
    // 255. value relies on this to find the branch that was meant.
    for (const std::string& type : types_of(s))
      if (has_type(v, type)) return true;
    return false;
  }

  std::optional<ArgError> invalid(const std::string& path, const Value& v, const Value& s) const {
    return ArgError{
        path, text::format("invalid value {} for '{}': expected {}", shown(v), path, expected(s))};
  }

  std::optional<ArgError> unknown(const Value& known, const std::string& key,
                                  const std::string& path) const {
    const std::string field = child(path, key);
    std::vector<std::string> keys;
    for (const auto& [k, unused] : known.items()) keys.push_back(k);
    std::string takes;
    if (keys.empty()) {
      takes = "this tool takes no arguments";
    } else if (path.empty()) {
      takes = "the arguments are " + joined(keys, " and ");
    } else {
      takes = text::format("{} takes {}", path, joined(keys, " and "));
    }
    // The error's field keeps the key exactly as sent; only the message has it shortened and
    // escaped.
    return ArgError{field, text::format("unknown argument '{}': {}", shown(field), takes)};
  }

  std::optional<ArgError> value(const Value& raw, const Value& v, const std::string& path) const {
    const Value& s = *resolved(&raw);
    if (const Value* b = branches(s)) {
      // A value of exactly one branch's type is judged by that branch, so that its fault is named.
      const Value* only = nullptr;
      // Suppose the branches are a string, an integer from 0 to 255 and null. 256 is refused by
      // each but has the type of one, so typed is 1 and the message names just that range. An
      // empty list has the type of none, so typed is 0 and the message names the string and the
      // range together.
      std::size_t typed = 0;
      for (const Value& branch : *b) {
        if (!value(branch, v, path)) return std::nullopt;
        if (of_its_type(branch, v)) {
          only = &branch;
          ++typed;
        }
      }
      if (typed == 1) return value(*only, v, path);
      return invalid(path, v, s);
    }
    const std::vector<std::string> types = types_of(s);
    if (!types.empty()) {
      bool fits = false;
      for (const std::string& type : types) fits = fits || has_type(v, type);
      if (!fits) return invalid(path, v, s);
      // A null gets here only if the type list names it. Returning now means a nullable
      // enumeration need not list null among its values.
      if (v.is_null()) return std::nullopt;
    }
    if (const Value* c = member(s, "const"); c != nullptr && *c != v) return invalid(path, v, s);
    if (const Value* values = member(s, "enum"); values != nullptr && values->is_array()) {
      bool listed = false;
      for (const Value& e : *values) listed = listed || e == v;
      if (!listed) return invalid(path, v, s);
    }
    // The integer test must come before within, which reads v as a 64-bit integer. A schema that
    // gives no bounds or known format accepts the full range.
    if (v.is_number_integer() && !within(v, bounds_of(s))) return invalid(path, v, s);
    if (const Value* items = member(s, "items"); items != nullptr && v.is_array()) {
      // Elements are named by position from zero, so a bad second tag is reported as "tags[1]".
      // The first bad element ends the check.
      for (std::size_t i = 0; i < v.size(); ++i)
        if (auto e = value(*items, v[i], text::format("{}[{}]", path, i))) return e;
    }
    if (v.is_object() && member(s, "properties") != nullptr) return object(s, v, path);
    // The id check comes last, so a string of the wrong type or outside an enumeration is reported
    // as that and not as a bad id.
    if (v.is_string()) return id_fault(path, v.get_ref<const std::string&>());
    return std::nullopt;
  }

  std::optional<ArgError> id_fault(const std::string& path, const std::string& given) const {
    for (const IdArgument& id : ids_) {
      // Ids are matched by full path, so one inside a nested record has to be listed as
      // "outer.inner". A string at a path that is not listed passes.
      if (id.key != path || core::api::takes_id(id.kind, given)) continue;
      return ArgError{path, core::uuid::not_an_id_text(given, core::api::id_what(id.kind),
                                                       id.listed_by, core::api::id_forms(id.kind))};
    }
    return std::nullopt;
  }

  // The root is kept because references inside nested schemas are looked up in its definitions,
  // not in those of the nested schema.
  const Value& root_;
  std::span<const IdArgument> ids_;
};

}  // namespace

std::optional<ArgError> check_arguments(const Value& schema, const Value& args,
                                        std::span<const IdArgument> ids) {
  // The empty path makes top-level keys appear bare, as "id". The root is not resolved, so its
  // properties must stand in it directly and not behind a reference.
  return Checker(schema, ids).object(schema, args, "");
}

}  // namespace kesp::mcp::tools
