/*
 * Reads tool arguments out of an already parsed JSON value and words the refusals. The typed reads
 * of ArgReader check the kind first, so a mismatch gets its text from ArgReader::invalid_type and
 * the inner reader's typed read runs only on a match. The codecs at the end work through the
 * Reader interface, so they take whatever wording the reader they are given supplies.
 */
#include "mcp/tools/reading.hpp"

namespace kesp::mcp::tools {

namespace json = core::json;

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        // Bytes of multi-byte UTF-8 characters match no case above and pass through unchanged.
        out.push_back(c);
        break;
    }
  }
  out.push_back('"');
  return out;
}

// A failed peek counts as a mismatch, so the typed reads then answer with invalid_type instead of
// going on.
bool ArgReader::is(json::Kind k) {
  auto kind = inner_.peek();
  return kind && *kind == k;
}

json::Expected<bool> ArgReader::read_bool(std::string_view expected) {
  if (!is(json::Kind::Bool)) return std::unexpected(invalid_type(expected));
  return inner_.read_bool(expected);
}

json::Expected<json::Number> ArgReader::read_number(std::string_view expected) {
  if (!is(json::Kind::Number)) return std::unexpected(invalid_type(expected));
  return inner_.read_number(expected);
}

json::Expected<std::string> ArgReader::read_string(std::string_view expected) {
  if (!is(json::Kind::String)) return std::unexpected(invalid_type(expected));
  return inner_.read_string(expected);
}

json::Status ArgReader::begin_array(std::string_view expected) {
  if (!is(json::Kind::Array)) return std::unexpected(invalid_type(expected));
  return inner_.begin_array(expected);
}

json::Status ArgReader::begin_object(std::string_view expected) {
  if (!is(json::Kind::Object)) return std::unexpected(invalid_type(expected));
  return inner_.begin_object(expected);
}

// Strings are read here so that their content can be quoted with escapes: the value a"b is
// described as string "a\"b". If that read fails, an empty string is described. Other kinds, and a
// failed peek, keep the inner reader's own wording.
json::Error ArgReader::invalid_type(std::string_view expected) {
  if (is(json::Kind::String)) {
    auto s = inner_.read_string({});
    return json::Error{json::invalid_type_text(describe_string(s ? *s : std::string()), expected)};
  }
  return inner_.invalid_type(expected);
}

}  // namespace kesp::mcp::tools

namespace kesp::core::json {

Status Codec<mcp::tools::Usize>::read(Reader& r, mcp::tools::Usize& out) {
  return SizeCodec::read(r, out.value);
}

// Text is stored as it stands with no range check, so "300" is accepted here while the number 300
// is refused.
Status Codec<mcp::tools::ProtocolArg>::read(Reader& r, mcp::tools::ProtocolArg& out) {
  using mcp::tools::kProtocolExpected;
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::String) {
    auto s = r.read_string(kProtocolExpected);
    if (!s) return std::unexpected(s.error());
    out.value = std::move(*s);
    return {};
  }
  if (*kind != Kind::Number) return std::unexpected(r.invalid_type(kProtocolExpected));
  auto n = r.read_number(kProtocolExpected);
  if (!n) return std::unexpected(n.error());
  // A floating-point number such as 6.5 is reported as a wrong type, whereas an integer out of
  // range is reported below as a wrong value.
  if (n->type == Number::Type::F64)
    return std::unexpected(r.error(invalid_type_text(describe(*n), kProtocolExpected)));
  // The bound makes the narrowing cast lossless: 255 is stored, 256 falls through to the error.
  if (n->type == Number::Type::U64 && n->u <= 255) {
    out.value = static_cast<std::uint8_t>(n->u);
    return {};
  }
  return std::unexpected(
      r.error("invalid value: " + describe(*n) + ", expected " + std::string(kProtocolExpected)));
}

// Each alternative keeps its JSON kind, so the text "6" is not turned into the number 6.
void Codec<mcp::tools::ProtocolArg>::write(Writer& w, const mcp::tools::ProtocolArg& v) {
  if (const auto* number = std::get_if<std::uint8_t>(&v.value)) {
    w.u64(*number);
  } else {
    w.string(std::get<std::string>(v.value));
  }
}

}  // namespace kesp::core::json
