/*
 * Writes results and errors as aligned, escaped text or as JSON. In JSON mode print_message,
 * print_json and print_list hand their value to put_document, which writes it at once or keeps it
 * in g_held while g_holding is set. Both release_documents and print_error empty that store
 * through take_held, so either one closes a run begun with hold_documents. In text mode, lines are
 * padded by character count after escaping, because escapes make a text longer.
 */
#include "cli/output.hpp"

#include <algorithm>
#include <iostream>

#include "core/json/writer.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::cli::output {

namespace json = core::json;
namespace text = core::text;

namespace {

// Borrowed pointers: a stream given to redirect must live until the next redirect or
// restore_streams.
std::ostream* g_out = &std::cout;
std::ostream* g_err = &std::cerr;
bool g_holding = false;
std::vector<json::Value> g_held;

void line(std::ostream& os, std::string_view s) { os << s << '\n'; }

bool array_holds_object(const json::Value& v) {
  return std::any_of(v.begin(), v.end(), [](const json::Value& e) { return e.is_object(); });
}

// Counts characters, not bytes: "é" padded to 4 gets three blanks although it takes two bytes.
// Longer text is returned whole.
std::string pad_right(std::string_view s, std::size_t width) {
  std::string r(s);
  const std::size_t n = text::char_count(s);
  if (n < width) r.append(width - n, ' ');
  return r;
}

void put_document(const json::Value& v) {
  if (g_holding) {
    g_held.push_back(v);
  } else {
    out() << pretty(v);
  }
}

// What the run kept, as one value; null when it kept nothing.
json::Value take_held() {
  // Ends the holding even if nothing was kept, so whatever is printed next goes straight out.
  g_holding = false;
  std::vector<json::Value> held = std::move(g_held);
  g_held.clear();
  if (held.empty()) return json::Value();
  if (held.size() == 1) return std::move(held.front());
  // Objects merge member by member: {"a":1,"b":2} and then {"b":3} give {"a":1,"b":3}.
  if (std::all_of(held.begin(), held.end(), [](const json::Value& d) { return d.is_object(); })) {
    json::Value merged = json::Value::object();
    for (json::Value& d : held)
      for (auto it = d.begin(); it != d.end(); ++it) merged[it.key()] = std::move(it.value());
    return merged;
  }
  // One document that is not an object is enough to land here: ["x"] and {"b":2} become
  // [["x"],{"b":2}].
  json::Value all = json::Value::array();
  for (json::Value& d : held) all.push_back(std::move(d));
  return all;
}

}  // namespace

std::ostream& out() { return *g_out; }
std::ostream& err() { return *g_err; }

void redirect(std::ostream* o, std::ostream* e) {
  g_out = o;
  g_err = e;
}

void restore_streams() {
  g_out = &std::cout;
  g_err = &std::cerr;
}

// Applying this twice does no harm: escaped text holds no controls any more, so the second call
// returns it unchanged and does not double its backslashes.
std::string safe(std::string_view s) {
  if (text::needs_escaping(s) || !text::is_valid_utf8(s)) return text::escape_controls(s);
  return std::string(s);
}

std::string pretty(const json::Value& v) {
  std::string s = json::dump(v, json::Layout::Pretty);
  s += '\n';
  return s;
}

void hold_documents() { g_holding = true; }

void release_documents() {
  // Read before take_held clears the flag. After print_error has ended the holding, a call here
  // writes nothing.
  const bool held = g_holding;
  json::Value doc = take_held();
  if (held && !doc.is_null()) out() << pretty(doc);
}

void print_error(bool json_mode, const CliError& e) {
  // Taken in both modes, so that no document stays behind for a later run.
  json::Value printed = take_held();
  if (json_mode) {
    // A copy, since the error is const and "partial" may have to be added. Null details become an
    // object first; details that are an array or already have a "partial" stay as they are, and
    // the kept documents are then not written.
    json::Value details = e.details();
    if (!printed.is_null() &&
        (details.is_null() || (details.is_object() && !details.contains("partial")))) {
      if (details.is_null()) details = json::Value::object();
      details["partial"] = std::move(printed);
    }
    // Written member by member: the document's key order is part of the interface.
    std::string doc;
    json::Writer w(doc, json::Layout::Pretty);
    w.begin_object();
    w.key("error");
    w.begin_object();
    w.key("code");
    w.string(e.code_text());
    w.key("message");
    w.string(e.message());
    w.key("details");
    w.value(details);
    w.end_object();
    w.end_object();
    out() << doc << '\n';
    out().flush();
    return;
  }
  err() << "error: " << safe(e.message()) << " (" << e.code_text() << ")\n";
  if (const json::Value& d = e.details(); !d.is_null()) {
    if (d.is_object()) {
      auto it = d.find("hint");
      // Null when there is no hint or it is no string; the details are then shown in another form
      // below. A hint stands alone: {"hint":"h","x":1} prints just "hint: h".
      const std::string* hint = it == d.end() ? nullptr : it->get_ptr<const std::string*>();
      if (hint != nullptr) {
        err() << "hint: " << safe(*hint) << '\n';
        err().flush();
        return;
      }
      // A field the command line set from an option is named as the option.
      auto option = d.find("option");
      // The size check makes sure that exactly "option" and "field" are there; with a third member
      // the whole details are printed, so nothing is dropped unseen.
      if (option != d.end() && option->is_string() && d.size() == 2 && d.contains("field")) {
        err() << "option: " << safe(option->get<std::string>()) << '\n';
        err().flush();
        return;
      }
    }
    // JSON escapes only C0 controls; the rest of what the service sent is shown as any text.
    if (!d.is_null()) err() << "details: " << safe(json::dump(d)) << '\n';
  }
  err().flush();
}

void print_message(bool json_mode, const json::Value& value, std::string_view t) {
  if (json_mode) {
    put_document(value);
  } else {
    line(out(), safe(t));
  }
}

void print_json(bool json_mode, const json::Value& value) {
  if (json_mode) {
    put_document(value);
  } else {
    print_text(value, 0);
  }
}

void print_list(bool json_mode, const json::Value& value, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows) {
  if (json_mode) {
    put_document(value);
    return;
  }
  if (rows.empty()) {
    line(out(), "(none)");
    return;
  }
  // Escaped before measuring, so the widths fit what print_row writes; its own call of safe leaves
  // these cells alone.
  std::vector<std::vector<std::string>> shown_rows;
  shown_rows.reserve(rows.size());
  for (const auto& r : rows) {
    std::vector<std::string> cells;
    cells.reserve(r.size());
    for (const auto& c : r) cells.push_back(safe(c));
    shown_rows.push_back(std::move(cells));
  }
  std::vector<std::size_t> widths;
  widths.reserve(headers.size());
  for (const auto& h : headers) widths.push_back(text::char_count(h));
  for (const auto& r : shown_rows) {
    // Rows may be shorter or longer than the headers. Cells beyond the last header get no width
    // and are written unpadded.
    for (std::size_t i = 0; i < r.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], text::char_count(r[i]));
    }
  }
  print_row(headers, widths);
  for (const auto& r : shown_rows) print_row(r, widths);
}

void print_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string l;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) l += "  ";
    const std::string cell = safe(cells[i]);
    // The last cell needs no padding. Blanks left by empty cells at the end of a row are trimmed
    // below.
    l += i + 1 < cells.size() && i < widths.size() ? pad_right(cell, widths[i]) : cell;
  }
  while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
  line(out(), l);
}

void print_text(const json::Value& v, std::size_t indent) {
  const std::string pad(indent, ' ');
  if (!v.is_object()) {
    line(out(), pad + safe(value_text(v)));
    return;
  }
  std::size_t w = 0;
  // The widest key sets the value column for this level, counting keys that only head a nested
  // block. With "enabled" as the widest (7), "groups" is followed by one blank of padding and the
  // two-blank gap.
  for (auto it = v.begin(); it != v.end(); ++it) w = std::max(w, text::char_count(safe(it.key())));
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string key = safe(it.key());
    const json::Value& m = it.value();
    // A single object among the elements selects the block form; elements that are not objects
    // then get a line of their own from print_text. An empty line closes each element.
    if (m.is_array() && array_holds_object(m)) {
      line(out(), pad + key + ":");
      for (const auto& e : m) {
        print_text(e, indent + 2);
        line(out(), "");
      }
    } else if (m.is_array()) {
      std::string joined;
      for (const auto& e : m) {
        if (!joined.empty()) joined += ", ";
        joined += value_text(e);
      }
      // An empty array shows "-", like null. The elements are joined raw and escaped here in one
      // go.
      line(out(), pad + pad_right(key, w) + "  " + safe(joined.empty() ? "-" : joined));
    } else if (m.is_object() && !m.empty()) {
      line(out(), pad + key + ":");
      print_text(m, indent + 2);
    } else {
      // Plain values and the empty object, which would otherwise leave a heading with nothing
      // under it; it shows as {}.
      line(out(), pad + pad_right(key, w) + "  " + safe(value_text(m)));
    }
  }
}

std::string value_text(const json::Value& v) {
  if (v.is_null()) return "-";
  if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
  if (v.is_string()) return v.get<std::string>();
  return json::dump(v);
}

// A missing member, a null one and a value that is no object all give "-", so a table cell is not
// left blank for them.
std::string field_text(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return "-";
  auto it = object.find(key);
  if (it == object.end()) return "-";
  return value_text(*it);
}

// Stricter than field_text: a number here gives "-", not its digits.
std::string yes_no_field(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return "-";
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return "-";
  return it->get<bool>() ? "yes" : "no";
}

std::vector<json::Value> reply_items(const json::Value& reply) {
  if (!reply.is_object()) return {};
  auto it = reply.find("items");
  if (it == reply.end() || !it->is_array()) return {};
  // Copied so that the rows stay valid after the reply is gone.
  return std::vector<json::Value>(it->begin(), it->end());
}

std::string time_field(const json::Value& object, std::string_view key) {
  std::string t = field_text(object, key);
  // The service keeps its times in UTC; the reader is told so.
  if (auto at = core::time::Timestamp::parse_rfc3339(t)) return core::time::utc_time_string(*at);
  // Also lets the "-" of a missing member and a bare date such as "2024-03-05" through unchanged.
  if (text::char_count(t) < 19) return t;
  // Cut at a character boundary, so a multi-byte character is not split. "2024-03-05T10:20:30 and
  // more" becomes "2024-03-05 10:20:30", without "UTC" because no zone was recognised.
  t.resize(text::byte_index_of_char(t, 19));
  std::replace(t.begin(), t.end(), 'T', ' ');
  return t;
}

json::Value with_time_texts(json::Value object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return object;
  for (std::string_view key : keys) {
    // Members that are missing or no string are skipped: get_ref below needs a string in place,
    // and no member is to be added.
    if (!object.contains(key) || !object.at(key).is_string()) continue;
    std::string shown = time_field(object, key);
    object.at(key).get_ref<std::string&>() = std::move(shown);
  }
  return object;
}

}  // namespace kesp::cli::output
