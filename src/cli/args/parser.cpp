// The command tree on top of CLI11. CLI11 matches words to commands and options and renders help;
// every check of values, requirements and relations is ours, so its messages and exit codes are
// the same for every command.
#include <CLI/CLI.hpp>
#include <limits>
#include <memory>
#include <set>

#include "cli/args/tree.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/time/time_arg.hpp"

namespace kesp::cli::args {

namespace text = core::text;

ValueCheck whole_number_from(std::uint64_t low, std::uint64_t high) {
  return [low, high](std::string_view v) -> std::optional<std::string> {
    if (auto n = parse_unsigned(v, high); n && *n >= low) return std::nullopt;
    return text::format("expected a whole number from {} to {}", low, high);
  };
}

Arg time_option(std::string id, std::string_view what, std::string_view more) {
  std::string help = text::format("{} ({}", what, core::time::kTimeArgForms);
  if (!more.empty()) help += text::format("; {}", more);
  return Arg::option(std::move(id), Kind::Text, help + ")");
}

Arg Arg::flag(std::string id, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.help = std::move(help);
  a.kind = Kind::Flag;
  return a;
}

Arg Arg::option(std::string id, Kind kind, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.help = std::move(help);
  a.kind = kind;
  return a;
}

Arg Arg::positional_arg(std::string id, Kind kind, std::string help) {
  Arg a = option(std::move(id), kind, std::move(help));
  a.positional = true;
  return a;
}

std::string Arg::flag_name() const {
  std::string n = long_name.empty() ? id : long_name;
  for (char& c : n) {
    if (c == '_') c = '-';
  }
  return "--" + n;
}

std::string Arg::shown_value_name() const {
  return value_name.empty() ? text::ascii_upper(id) : value_name;
}

// ---- matches ---------------------------------------------------------------------------------

namespace {

ReadError missing_argument(std::string_view id) {
  return ReadError{text::format("the following required argument was not provided: {}", id)};
}

}  // namespace

bool Matches::flag(std::string_view id) const {
  auto it = flags_.find(id);
  return it != flags_.end() && it->second;
}

bool Matches::present(std::string_view id) const {
  if (flag(id)) return true;
  auto it = values_.find(id);
  return it != values_.end() && !it->second.empty();
}

std::optional<std::string> Matches::value(std::string_view id) const {
  auto it = values_.find(id);
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

std::vector<std::string> Matches::values(std::string_view id) const {
  auto it = values_.find(id);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

std::optional<std::uint64_t> Matches::u64(std::string_view id) const {
  auto v = value(id);
  if (!v) return std::nullopt;
  return parse_unsigned(*v, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::int64_t> Matches::i64(std::string_view id) const {
  auto v = value(id);
  if (!v) return std::nullopt;
  return parse_signed(*v, std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max());
}

std::expected<std::string, ReadError> Matches::required(std::string_view id) const {
  auto v = value(id);
  if (!v) return std::unexpected(missing_argument(id));
  return *v;
}

std::expected<bool, ReadError> Matches::required_flag(std::string_view id) const {
  auto it = flags_.find(id);
  if (it == flags_.end()) return std::unexpected(missing_argument(id));
  return it->second;
}

std::expected<std::optional<std::uint64_t>, ReadError> Matches::optional_unsigned(
    std::string_view id, std::uint64_t max) const {
  auto v = value(id);
  if (!v) return std::optional<std::uint64_t>{};
  auto n = parse_unsigned(*v, max);
  // Only a declaration of another kind than the reader expects gets here.
  if (!n) return std::unexpected(ReadError{text::format("invalid value '{}' for '{}'", *v, id)});
  return n;
}

std::expected<std::uint64_t, ReadError> Matches::required_unsigned(std::string_view id,
                                                                   std::uint64_t max) const {
  auto n = optional_unsigned(id, max);
  if (!n) return std::unexpected(std::move(n.error()));
  if (!*n) return std::unexpected(missing_argument(id));
  return **n;
}

const std::string* Matches::subcommand_name() const { return sub_name_ ? &*sub_name_ : nullptr; }
const Matches* Matches::subcommand() const { return sub_.get(); }

void Matches::set_subcommand(std::string name, Matches m) {
  sub_name_ = std::move(name);
  sub_ = std::make_shared<Matches>(std::move(m));
}

namespace {

// Texts typed by the user come back in messages; nothing in them may reach a terminal raw.
std::string shown(std::string_view s) { return text::escape_controls(s); }

std::string display(const Arg& a) {
  if (a.positional) return "<" + a.shown_value_name() + ">";
  if (a.kind == Kind::Flag) return a.flag_name();
  return a.flag_name() + " <" + a.shown_value_name() + ">";
}

// "possible values: a, b, c", in declaration order; both the help and the refusal show it.
std::string possible_values(const Arg& a) {
  std::string list;
  for (const auto& c : a.choices) list += (list.empty() ? "" : ", ") + c;
  return "possible values: " + list;
}

// The help line of an argument: its text, then the values a choice admits.
std::string described(const Arg& a) {
  if (a.kind != Kind::Choice) return a.help;
  return a.help + (a.help.empty() ? "" : " ") + "[" + possible_values(a) + "]";
}

std::optional<std::string> kind_refusal(const Arg& a, std::string_view v) {
  constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
  switch (a.kind) {
    case Kind::Flag:
    case Kind::Text:
      return std::nullopt;
    case Kind::U64:
    case Kind::Usize:
      if (parse_unsigned(v, kU64)) return std::nullopt;
      return text::format("expected a whole number from 0 to {}", kU64);
    case Kind::U32:
      if (parse_unsigned(v, std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
      return text::format("expected a whole number from 0 to {}",
                          std::numeric_limits<std::uint32_t>::max());
    case Kind::U16:
      if (parse_unsigned(v, std::numeric_limits<std::uint16_t>::max())) return std::nullopt;
      return text::format("expected a whole number from 0 to {}",
                          std::numeric_limits<std::uint16_t>::max());
    case Kind::I32:
      if (parse_signed(v, std::numeric_limits<std::int32_t>::min(),
                       std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
      }
      return text::format("expected a whole number from {} to {}",
                          std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int32_t>::max());
    case Kind::Choice: {
      for (const auto& c : a.choices) {
        if (c == v) return std::nullopt;
      }
      return possible_values(a);
    }
    case Kind::Custom:
      return a.check ? a.check(v) : std::nullopt;
  }
  return std::nullopt;
}

// CLI11's help with our presence rules: the parser checks required arguments itself, so CLI11
// takes every argument for optional; this formatter shows the required ones as required, in the
// usage line and in the list of options.
class RequiredAwareFormatter final : public CLI::Formatter {
 public:
  std::set<const CLI::Option*> required;
  // Commands that cannot run without a subcommand: their usage line shows it unbracketed.
  std::set<const CLI::App*> needs_subcommand;

  // A positional's usage: "name", "name..." for a list, in brackets when it may be left out.
  std::string make_option_usage(const CLI::Option* opt) const override {
    std::string s = make_option_name(opt, true);
    if (opt->get_expected_max() > 1) s += "...";
    return required.contains(opt) ? s : "[" + s + "]";
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    std::string s = CLI::Formatter::make_option_opts(opt);
    if (required.contains(opt) && opt->nonpositional()) s += " REQUIRED";
    return s;
  }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string s = CLI::Formatter::make_usage(app, std::move(name));
    std::string named;
    for (const CLI::Option* opt : app->get_options(
             [this](const CLI::Option* o) { return o->nonpositional() && required.contains(o); })) {
      named += " " + opt->get_name(false, true) + " " + opt->get_type_name();
    }
    constexpr std::string_view kOptions = " [OPTIONS]";
    if (const auto at = s.find(kOptions); !named.empty() && at != std::string::npos)
      s.insert(at + kOptions.size(), named);
    constexpr std::string_view kOptionalSub = "[SUBCOMMAND]";
    if (const auto at = s.find(kOptionalSub);
        needs_subcommand.contains(app) && at != std::string::npos)
      s.replace(at, kOptionalSub.size(), "SUBCOMMAND");
    return s;
  }
};

struct Node {
  const Command* decl = nullptr;
  CLI::App* app = nullptr;
  Node* parent = nullptr;
  std::vector<std::pair<const Arg*, CLI::Option*>> options;
  std::vector<std::unique_ptr<Node>> children;
  CLI::App* help_app = nullptr;
  std::vector<std::string> help_words;
  CLI::Option* version = nullptr;
};

void declare(Node& node, RequiredAwareFormatter& shown, std::vector<const Arg*>& hidden) {
  CLI::App& app = *node.app;
  for (const Arg& a : node.decl->args) {
    CLI::Option* opt = nullptr;
    if (a.kind == Kind::Flag) {
      // "--flag=false" would still count as given; a switch takes no value at all.
      opt = app.add_flag(a.flag_name())->description(a.help)->disable_flag_override();
    } else if (a.positional) {
      opt = app.add_option(a.id)->description(described(a));
      opt->type_name(a.shown_value_name());
      opt->expected(1, a.multiple ? 1 << 20 : 1);
      opt->allow_extra_args(a.multiple);
    } else {
      opt = app.add_option(a.flag_name())->description(described(a));
      opt->type_name(a.shown_value_name());
      opt->expected(1);
      opt->allow_extra_args(false);
      if (a.default_value) opt->default_str(*a.default_value);
    }
    opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    if (a.hidden) {
      opt->group("");
      if (a.kind != Kind::Flag) hidden.push_back(&a);
    }
    if (a.required) shown.required.insert(opt);
    node.options.emplace_back(&a, opt);
  }
  for (const Command& c : node.decl->subcommands) {
    auto child = std::make_unique<Node>();
    child->decl = &c;
    child->parent = &node;
    child->app = app.add_subcommand(c.name, c.about);
    // Options of the levels above (the global ones) are accepted after this command too.
    child->app->fallthrough();
    declare(*child, shown, hidden);
    // Hidden only after its own subcommands exist: CLI11 hands a parent's group on to the
    // subcommands added later, which would hide them in the hidden command's own help.
    if (c.hidden) child->app->group("");
    node.children.push_back(std::move(child));
  }
  if (!node.decl->subcommands.empty()) {
    app.require_subcommand(0, 1);
    if (node.decl->subcommand_required) shown.needs_subcommand.insert(&app);
    node.help_app =
        app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    node.help_app->add_option("subcommand", node.help_words)
        ->type_name("COMMAND")
        ->expected(0, 1 << 20)
        ->allow_extra_args(true);
  }
}

std::string help_of(const Node& n) {
  std::string prefix;
  for (const Node* p = n.parent; p != nullptr; p = p->parent) {
    if (!prefix.empty()) prefix.insert(0, 1, ' ');
    prefix.insert(0, p->decl->name);
  }
  std::string out = n.app->help(prefix);
  if (n.parent == nullptr) return out;
  // The root's options apply at every level, so every subcommand's help lists them too.
  const Node* root = &n;
  while (root->parent != nullptr) root = root->parent;
  std::string globals;
  for (const auto& [a, opt] : root->options) {
    if (a->hidden) continue;
    std::string name = "  " + a->flag_name();
    if (a->kind != Kind::Flag) name += " " + a->shown_value_name();
    if (a->default_value) name += " [" + *a->default_value + "]";
    if (name.size() < 30) name.resize(30, ' ');
    globals += name + described(*a) + "\n";
  }
  if (!globals.empty()) out += "\nGlobal options:\n" + globals;
  return out;
}

// CLI11 names a hidden option by an empty text (": 1 required DATA_DIR missing"); the option is
// the hidden one whose value name the message carries.
std::string named_error(std::string message, const std::vector<const Arg*>& hidden) {
  if (!message.starts_with(": ")) return message;
  for (const Arg* a : hidden) {
    if (message.ends_with(" " + a->shown_value_name() + " missing"))
      return a->flag_name() + message;
  }
  return message;
}

// CLI11 lists the words it did not expect last first, as it was handed them; the user typed them
// the other way round.
std::string extras_error(const CLI::App& app) {
  const std::vector<std::string> words = app.remaining(true);
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
  return text::format("The following {} not expected: {}",
                      words.size() > 1 ? "arguments were" : "argument was", joined);
}

ParseExit refuse(std::string_view message) {
  // Each line escaped on its own, so the message keeps its line breaks but no control bytes.
  std::string out = "error: ";
  std::string_view rest = message;
  for (;;) {
    const auto nl = rest.find('\n');
    out += shown(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    out += '\n';
    rest.remove_prefix(nl + 1);
  }
  out += "\n\nFor more information, try '--help'.\n";
  return ParseExit{2, "", std::move(out), std::string(message)};
}

// Checks one level after CLI11 has matched the words; fills `m`.
std::optional<ParseExit> check_level(const Node& n, Matches& m) {
  for (const auto& [a, opt] : n.options) {
    const std::size_t count = opt->count();
    if (a->kind == Kind::Flag) {
      if (count > 1) {
        return refuse(text::format("the argument '{}' cannot be used multiple times", display(*a)));
      }
      m.set_flag(a->id, count > 0);
      continue;
    }
    std::vector<std::string> vals = opt->results();
    if (!a->multiple && vals.size() > 1) {
      if (a->positional) {
        return refuse(text::format("unexpected argument '{}' found", shown(vals[1])));
      }
      return refuse(text::format("the argument '{}' cannot be used multiple times", display(*a)));
    }
    for (const auto& v : vals) {
      if (!text::is_valid_utf8(v)) {
        return refuse("invalid UTF-8 was detected in one or more arguments");
      }
      if (auto why = kind_refusal(*a, v)) {
        return refuse(
            text::format("invalid value '{}' for '{}': {}", shown(v), display(*a), shown(*why)));
      }
    }
    if (vals.empty() && a->default_value) vals.push_back(*a->default_value);
    m.set_values(a->id, std::move(vals));
  }
  auto given = [&](const std::string& id) {
    for (const auto& [a, opt] : n.options) {
      if (a->id == id) return opt->count() > 0;
    }
    return false;
  };
  auto display_of = [&](const std::string& id) {
    for (const auto& [a, opt] : n.options) {
      if (a->id == id) return display(*a);
    }
    return id;
  };
  for (const auto& [a, opt] : n.options) {
    const bool here = opt->count() > 0;
    if (here) {
      for (const auto& other : a->conflicts_with) {
        if (given(other)) {
          return refuse(text::format("the argument '{}' cannot be used with '{}'", display(*a),
                                     display_of(other)));
        }
      }
      // The refusal names what was typed: it is this argument that needs the other one.
      for (const auto& other : a->requires_ids) {
        if (!given(other)) {
          return refuse(text::format("the argument '{}' can only be used with '{}'", display(*a),
                                     display_of(other)));
        }
      }
    } else {
      if (a->required) {
        return refuse(
            text::format("the following required arguments were not provided:\n  {}", display(*a)));
      }
      // The argument that would do instead is named with it.
      if (a->required_unless && !given(*a->required_unless)) {
        return refuse(
            text::format("the following required arguments were not provided:\n  {} or {}",
                         display(*a), display_of(*a->required_unless)));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

ParseExit usage_exit(const Command& root, std::string_view message) {
  (void)root;
  return refuse(message);
}

ParseResult parse(const Command& root, const std::vector<std::string>& args) {
  try {
    Node top;
    top.decl = &root;
    CLI::App app(root.about, root.name);
    // Options are "--name" everywhere: on Windows the library would also take a word that begins
    // with "/" for one, so that a path such as /tmp/x could not be given.
    app.allow_windows_style_options(false);
    top.app = &app;
    // Set before the subcommands exist: each takes its parent's formatter when it is added.
    auto formatter = std::make_shared<RequiredAwareFormatter>();
    app.formatter(formatter);
    std::vector<const Arg*> hidden;
    declare(top, *formatter, hidden);
    if (root.version) {
      top.version = app.add_flag("-V,--version")->description("Print version");
    }

    // CLI11 wants the words last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
      app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
      // The help of the deepest command that was named.
      const Node* n = &top;
      for (;;) {
        const Node* next = nullptr;
        for (const auto& c : n->children) {
          if (c->app->parsed()) next = c.get();
        }
        if (next == nullptr) break;
        n = next;
      }
      return ParseResult{std::nullopt, ParseExit{0, help_of(*n), "", ""}};
    } catch (const CLI::ExtrasError&) {
      return ParseResult{std::nullopt, refuse(extras_error(app))};
    } catch (const CLI::ParseError& e) {
      return ParseResult{std::nullopt, refuse(named_error(e.what(), hidden))};
    }

    // Walk the chain of chosen commands from the root.
    const Node* n = &top;
    std::vector<const Node*> nodes;
    for (;;) {
      nodes.push_back(n);
      if (n->help_app != nullptr && n->help_app->parsed()) {
        // "help WORDS": the help of the command the words name, below this level.
        const Node* target = n;
        for (const auto& w : n->help_words) {
          const Node* found = nullptr;
          for (const auto& c : target->children) {
            if (c->decl->name == w) found = c.get();
          }
          if (found == nullptr) {
            return ParseResult{std::nullopt,
                               refuse(text::format("unrecognized subcommand '{}'", shown(w)))};
          }
          target = found;
        }
        return ParseResult{std::nullopt, ParseExit{0, help_of(*target), "", ""}};
      }
      const Node* next = nullptr;
      for (const auto& c : n->children) {
        if (c->app->parsed()) next = c.get();
      }
      if (next == nullptr) break;
      n = next;
    }

    if (top.version != nullptr && top.version->count() > 0) {
      if (nodes.size() > 1) {
        return ParseResult{std::nullopt, refuse("unexpected argument '--version' found")};
      }
      return ParseResult{std::nullopt,
                         ParseExit{0, root.name + " " + *root.version + "\n", "", ""}};
    }

    const Node* last = nodes.back();
    if (last->decl->subcommand_required) {
      const bool alone = nodes.size() == 1 ? args.empty() : args.back() == last->decl->name;
      constexpr std::string_view kNoSubcommand =
          "a subcommand is required but one was not provided";
      // The help says what the subcommands are; the line before it says why it is shown.
      if (alone) {
        return ParseResult{
            std::nullopt,
            ParseExit{2, "", text::format("error: {}\n\n{}", kNoSubcommand, help_of(*last)),
                      std::string(kNoSubcommand)}};
      }
      return ParseResult{std::nullopt, refuse(kNoSubcommand)};
    }

    std::vector<Matches> per_level(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (auto stop = check_level(*nodes[i], per_level[i])) {
        return ParseResult{std::nullopt, std::move(*stop)};
      }
    }
    for (std::size_t i = nodes.size() - 1; i > 0; --i) {
      per_level[i - 1].set_subcommand(nodes[i]->decl->name, std::move(per_level[i]));
    }
    return ParseResult{std::move(per_level.front()), {}};
  } catch (const std::exception& e) {
    // A tree CLI11 refuses to build is our defect; still an exit, never an escaping exception.
    return ParseResult{std::nullopt,
                       ParseExit{2, "", text::format("error: {}\n", e.what()), e.what()}};
  }
}

}  // namespace kesp::cli::args
