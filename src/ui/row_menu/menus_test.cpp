/*
 * Checks the row menus by flattening a built menu into text lines and comparing them with expected
 * ones, so order, label, enabled mark, nesting and action payload are tested together. Small
 * fixtures supply records that meet the conditions of their menu, and the tests then change fields
 * and flags to see which lines go off. Row numbers in the tests index the flattened lines, where
 * submenu headings, their items and separators count too, so a new entry shifts the numbers after
 * it. The dispatch test mostly compares whole models with the output of the direct builder call.
 * The last test pins the variant numbering that the name table here depends on and the cell shared
 * by the menu state.
 */
#include "ui/row_menu/menus.hpp"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/text/format.hpp"
#include "ui/logic/menu_text.hpp"
#include "ui/row_menu/row_menu_state.hpp"

namespace kesp::ui::row_menu {
namespace {

using core::text::format;
using A = RowAction;
using Lines = std::vector<std::string>;

// One line per entry: "+" enabled, "-" disabled, the label, the action; a submenu's items
// follow it indented; "---" a separator.
std::string action_text(const RowAction& a) {
  // The order must follow the variant's index, since the name is picked by position: index 14
  // gives "Ack" and index 24 "Guard". The array's size comes from kVariants, so a surplus name
  // fails to compile, but a missing one leaves a null pointer at the end, from which a std::string
  // must not be built. A new action therefore needs its name at the matching place.
  static constexpr std::array<const char*, RowAction::kVariants> kNames = {
      "Allow",    "Block",       "AllowFor",  "BlockFor",   "Ignore", "NeverAsk",  "Customize",
      "Wildcard", "Enable",      "Disable",   "Properties", "Edit",   "Duplicate", "Delete",
      "Ack",      "UpdateNow",   "AllowFile", "ShowRule",   "ShowWc", "OpenLoc",   "CheckFile",
      "Lookup",   "SearchRules", "Copy",      "Guard"};
  // An action holds one alternative at a time, so at most one of the checks below appends a
  // payload; an action without one stays a bare name such as "Ignore".
  std::string out = kNames.at(a.index());
  if (const auto* x = a.get<A::AllowFor>()) out += format("({})", duration_label(x->duration));
  if (const auto* x = a.get<A::BlockFor>()) out += format("({})", duration_label(x->duration));
  if (const auto* x = a.get<A::NeverAsk>()) out += format("({})", x->text);
  if (const auto* x = a.get<A::ShowRule>()) out += format("({})", x->id);
  if (const auto* x = a.get<A::ShowWildcard>()) out += format("({})", x->id.to_string());
  if (const auto* x = a.get<A::OpenLocation>()) out += format("({})", x->path);
  if (const auto* x = a.get<A::CheckFile>()) out += format("({})", x->path);
  if (const auto* x = a.get<A::Lookup>()) {
    out += format("({} {})", static_cast<int>(x->kind), x->value);
  }
  if (const auto* x = a.get<A::SearchRules>()) out += format("({})", x->text);
  if (const auto* x = a.get<A::Copy>()) out += format("({})", x->text);
  // Shown as a number: the rule menu test expects 0 for accept, 1 for disable and 2 for enable
  // again.
  if (const auto* x = a.get<A::GuardDecide>()) out += format("({})", static_cast<int>(x->decision));
  return out;
}

void describe(const std::vector<MenuEntry>& entries, const std::string& indent, Lines& out) {
  for (const MenuEntry& e : entries) {
    if (e.is_separator()) {
      out.push_back(indent + "---");
    } else if (const auto* item = e.as_item()) {
      out.push_back(format("{}{} {} = {}", indent, item->enabled ? '+' : '-', item->label,
                           action_text(item->action)));
    } else if (const auto* sub = e.as_submenu()) {
      out.push_back(format("{}{} {} >", indent, sub->enabled ? '+' : '-', sub->label));
      describe(sub->items, indent + "  ", out);
    }
  }
}

// Starts the recursive overload with no indent, so the mark of a top-level entry is the first
// character of its line. Tests that read character 0 rely on this.
Lines describe(const MenuModel& m) {
  Lines out;
  describe(m, "", out);
  return out;
}

// The lines at `rows` are enabled ('+') or disabled ('-').
void expect_marks(const Lines& m, char mark, std::initializer_list<std::size_t> rows) {
  // Works for top-level rows only, because a submenu's items begin with blanks. A separator also
  // begins with '-', so the rows given must be those of items or submenu headings. A row past the
  // end throws from at() and fails the test instead of reading out of range.
  for (const std::size_t i : rows) EXPECT_EQ(m.at(i).at(0), mark) << m.at(i);
}

// A separator or a submenu counts as not enabled, whatever its own flag says; only an item can
// give true.
bool item_enabled(const MenuEntry& e) {
  const auto* item = e.as_item();
  return item != nullptr && item->enabled;
}

// Lookup kinds as numbers: ip 0, sha256 1, whois 2, port 3.
const core::uuid::Uuid kWildcardId =
    core::uuid::Uuid::parse("1b4e28ba-2fa1-41d2-883f-0016d3cca427").value();

// A record that meets the conditions of the blocked menu: a program path with a folder, a public
// address and a port other than 0. Tests change a copy of it, so a line that turns off can be
// traced to the field that was changed.
core::model::BlockedConnection blocked() {
  core::model::BlockedConnection c;
  c.time = core::time::Timestamp::from_unix(1'760'000'000);
  c.program = "C:\\Apps\\x.exe";
  c.direction = core::model::Direction::Out;
  c.protocol = core::model::Protocol::tcp();
  c.remote_address = "8.8.8.8";
  c.remote_port = 443;
  return c;
}

TEST(BlockedMenu, EnabledWithAProgram) {
  const auto c = blocked();
  // Taken from the same function and record instead of being spelled out, so the test checks that
  // the menu copies this text and leaves its format open.
  const std::string line = logic::copy_line_blocked(c);
  EXPECT_EQ(describe(blocked_menu(c, true, false)),
            (Lines{"+ Allow this program = Allow",
                   "+ Allow temporarily >",
                   "  + 5 minutes = AllowFor(5 minutes)",
                   "  + 1 hour = AllowFor(1 hour)",
                   "  + Until restart = AllowFor(Until restart)",
                   "+ Block this program = Block",
                   "+ Block temporarily >",
                   "  + 5 minutes = BlockFor(5 minutes)",
                   "  + 1 hour = BlockFor(1 hour)",
                   "  + Until restart = BlockFor(Until restart)",
                   "+ Customize and create\u2026 = Customize",
                   "+ Wildcard for the folder\u2026 = Wildcard",
                   "---",
                   "+ Open file location = OpenLoc(C:\\Apps\\x.exe)",
                   "+ Check this file = CheckFile(C:\\Apps\\x.exe)",
                   "+ Start a WHOIS query = Lookup(2 8.8.8.8)",
                   "+ Verify this IP address = Lookup(0 8.8.8.8)",
                   "+ Look up port 443 = Lookup(3 443)",
                   "---",
                   "+ Search rules = SearchRules(C:\\Apps\\x.exe)",
                   "+ Copy >",
                   "  + Program path = Copy(C:\\Apps\\x.exe)",
                   "  + Remote address = Copy(8.8.8.8)",
                   "  + Whole line = Copy(" + line + ")"}));
}

// Changes one condition after the other on the same record. The changes to `c` add up from step to
// step, so the order of the blocks matters: the port is removed last, when program and public
// address are already gone.
TEST(BlockedMenu, FlagsProgramAndAddressDecideWhatCanBeChosen) {
  auto c = blocked();
  // kesp disabled: every write and editor item off; the rest keeps its own condition.
  const Lines off = describe(blocked_menu(c, false, false));
  // Rows 0 and 1 are allow and allow temporarily, 5 and 6 the same for block, 10 and 11 the two
  // editor items. Rows 12 and 18 are separators and are left out of both lists.
  expect_marks(off, '-', {0, 1, 5, 6, 10, 11});
  expect_marks(off, '+', {13, 14, 15, 16, 17, 19, 20});

  // An open editor: only the two editor items go off.
  const Lines editing = describe(blocked_menu(c, true, true));
  EXPECT_EQ(editing.at(10), "- Customize and create\u2026 = Customize");
  EXPECT_EQ(editing.at(11), "- Wildcard for the folder\u2026 = Wildcard");
  EXPECT_EQ(editing.at(0), "+ Allow this program = Allow");

  // A program without a folder: no wildcard for it.
  c.program = "x.exe";
  EXPECT_EQ(describe(blocked_menu(c, true, false)).at(11),
            "- Wildcard for the folder\u2026 = Wildcard");

  // No program, a private address, port 0: only the copy items that have a text.
  c.program.reset();
  // A private address turns off both lookups but can still be copied, since a copy item needs
  // nothing but a text. That one item and the whole line keep the "Copy" submenu enabled.
  c.remote_address = "192.168.1.10";
  c.remote_port = 0;
  // Built again because the record has changed; the line for the first record would no longer
  // match.
  const std::string line = logic::copy_line_blocked(c);
  EXPECT_EQ(describe(blocked_menu(c, true, false)),
            (Lines{"- Allow this program = Allow",
                   "- Allow temporarily >",
                   "  - 5 minutes = AllowFor(5 minutes)",
                   "  - 1 hour = AllowFor(1 hour)",
                   "  - Until restart = AllowFor(Until restart)",
                   "- Block this program = Block",
                   "- Block temporarily >",
                   "  - 5 minutes = BlockFor(5 minutes)",
                   "  - 1 hour = BlockFor(1 hour)",
                   "  - Until restart = BlockFor(Until restart)",
                   "- Customize and create\u2026 = Customize",
                   "- Wildcard for the folder\u2026 = Wildcard",
                   "---",
                   "- Open file location = OpenLoc()",
                   "- Check this file = CheckFile()",
                   "- Start a WHOIS query = Lookup(2 192.168.1.10)",
                   "- Verify this IP address = Lookup(0 192.168.1.10)",
                   "- Look up port 0 = Lookup(3 0)",
                   "---",
                   "- Search rules = SearchRules()",
                   "+ Copy >",
                   "  - Program path = Copy()",
                   "  + Remote address = Copy(192.168.1.10)",
                   "  + Whole line = Copy(" + line + ")"}));
  // An absent port differs from port 0: both are disabled, but 0 is shown in label and value
  // ("Look up port 0", "3 0"), while an absent one leaves the label without a number and the value
  // empty.
  c.remote_port.reset();
  EXPECT_EQ(describe(blocked_menu(c, true, false)).at(17), "- Look up port = Lookup(3 )");
}

TEST(LookupEntries, OnlyPublicAddresses) {
  for (const char* local : {"192.168.1.10", "10.1.2.3", "127.0.0.1", "169.254.1.1", "100.64.0.1",
                            "224.0.0.1", "255.255.255.255", "2001:db8::1", "not an address", ""}) {
    for (const MenuEntry& e : lookup_entries(local)) EXPECT_FALSE(item_enabled(e)) << local;
  }
  // Brackets around an IPv6 address and blanks around an address are accepted when judging whether
  // it is public.
  for (const char* open : {"8.8.8.8", "2606:4700::1111", "[2606:4700::1111]", " 1.1.1.1 "}) {
    const auto entries = lookup_entries(open);
    // Must be an ASSERT: entries[1] below is read without a range check, so the test has to stop
    // here if the size is wrong.
    ASSERT_EQ(entries.size(), 2U);
    for (const MenuEntry& e : entries) EXPECT_TRUE(item_enabled(e)) << open;
    // The address goes into the action as it was given.
    EXPECT_EQ(entries[1],
              MenuEntry::item("Verify this IP address", A::Lookup{open, LookupKind::Ip}, true));
  }
}

// Leaves `services` empty; each test sets the services it needs. The path has a folder, so the
// folder exception and the wildcard item are available until a test changes the program.
core::api::Notification notification() {
  core::api::Notification n;
  n.id = core::uuid::Uuid::parse("6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9").value();
  n.program = "C:\\Tools\\x.exe";
  n.program_name = "x";
  n.remote_address = "8.8.4.4";
  n.remote_port = 53;
  n.protocol = core::model::Protocol::udp();
  return n;
}

TEST(NotificationMenu, EnabledWithOneService) {
  auto n = notification();
  // One service still allows the direct allow and block items; the next test shows that two do
  // not.
  n.services = {"Dnscache"};
  const std::string line = logic::copy_line_notification(n);
  EXPECT_EQ(describe(notification_menu(n, true, false)),
            (Lines{"+ Allow this program = Allow",
                   "+ Allow temporarily >",
                   "  + 5 minutes = AllowFor(5 minutes)",
                   "  + 1 hour = AllowFor(1 hour)",
                   "  + Until restart = AllowFor(Until restart)",
                   "+ Block this program = Block",
                   "+ Block temporarily >",
                   "  + 5 minutes = BlockFor(5 minutes)",
                   "  + 1 hour = BlockFor(1 hour)",
                   "  + Until restart = BlockFor(Until restart)",
                   "+ Ignore for a while = Ignore",
                   "+ Never ask for this program = NeverAsk(C:\\Tools\\x.exe)",
                   "+ Never ask for programs in this folder = NeverAsk(C:\\Tools\\**)",
                   "+ Customize and create\u2026 = Customize",
                   "+ Wildcard for the folder\u2026 = Wildcard",
                   "---",
                   "+ Open file location = OpenLoc(C:\\Tools\\x.exe)",
                   "+ Check this file = CheckFile(C:\\Tools\\x.exe)",
                   "+ Start a WHOIS query = Lookup(2 8.8.4.4)",
                   "+ Verify this IP address = Lookup(0 8.8.4.4)",
                   "+ Look up port 53 = Lookup(3 53)",
                   "---",
                   "+ Search rules = SearchRules(C:\\Tools\\x.exe)",
                   "+ Copy >",
                   "  + Program path = Copy(C:\\Tools\\x.exe)",
                   "  + Remote address = Copy(8.8.4.4)",
                   "  + Whole line = Copy(" + line + ")"}));
}

// `m` is filled anew for each case, while `n` keeps its changes, so each block starts from the
// services and program left by the one before.
TEST(NotificationMenu, ServicesFlagsAndFolderPatterns) {
  auto n = notification();
  // With two services the direct and the timed allow and block items go off. Ignoring, the two
  // exceptions and the editor items (rows 10 to 14) do not depend on the number of services.
  n.services = {"A", "B"};
  Lines m = describe(notification_menu(n, true, false));
  expect_marks(m, '-', {0, 1, 5, 6});
  expect_marks(m, '+', {10, 11, 12, 13, 14});

  n.services.clear();
  m = describe(notification_menu(n, false, false));
  // Rows 10 to 12 (ignore and the two exceptions) go off together with the allow, block and editor
  // items, so they count as writes. Rows 16 to 20, the search at 22 and the copy submenu at 23
  // stay on; 15 and 21 are separators.
  expect_marks(m, '-', {0, 1, 5, 6, 10, 11, 12, 13, 14});
  expect_marks(m, '+', {16, 17, 18, 19, 20, 22, 23});

  m = describe(notification_menu(n, true, true));
  EXPECT_EQ(m.at(13), "- Customize and create\u2026 = Customize");
  EXPECT_EQ(m.at(14), "- Wildcard for the folder\u2026 = Wildcard");
  // Adding the folder exception opens no editor, so an open editor leaves it enabled, unlike the
  // two rows after it.
  EXPECT_EQ(m.at(12)[0], '+');

  // The folder exception: blanks removed, only a backslash that is not the first character.
  const std::vector<std::pair<std::string, std::string>> folders = {
      {"  C:\\Apps\\x.exe ", "+ Never ask for programs in this folder = NeverAsk(C:\\Apps\\**)"},
      {"\\x.exe", "- Never ask for programs in this folder = NeverAsk()"},
      {"x.exe", "- Never ask for programs in this folder = NeverAsk()"},
      {"C:/Apps/x.exe", "- Never ask for programs in this folder = NeverAsk()"},
  };
  // The path is trimmed and cut after its last backslash, then "**" is added: "  C:\Apps\x.exe "
  // gives "C:\Apps\**". In "\x.exe" the only backslash is the first character, so there is no
  // folder; the item stays in the menu, disabled and with an empty pattern, and the rows below
  // keep their numbers.
  for (const auto& [program, text] : folders) {
    n.program = program;
    EXPECT_EQ(describe(notification_menu(n, true, false)).at(12), text) << program;
  }
  // A forward-slash path still has a folder for a wildcard (its own rule knows "/").
  n.program = "C:/Apps/x.exe";
  // Row 14 is the wildcard item. For the same path the folder exception in row 12 is off, so the
  // two items must not be made to share one folder test.
  EXPECT_EQ(describe(notification_menu(n, true, false)).at(14)[0], '+');

  // Without a program only "Ignore for a while" remains of rows 10 to 14, as it concerns the
  // notification and carries no path. Row 24 is the first item inside the "Copy" submenu.
  n.program = "";
  m = describe(notification_menu(n, true, false));
  EXPECT_EQ(m.at(10), "+ Ignore for a while = Ignore");
  expect_marks(m, '-', {11, 12, 13, 14, 16, 17, 22});
  EXPECT_EQ(m.at(24), "  - Program path = Copy()");
}

TEST(SmallMenus, ProgramConnectionWildcard) {
  EXPECT_EQ(
      describe(program_menu("C:\\a.exe")),
      (Lines{"+ Open file location = OpenLoc(C:\\a.exe)",
             "+ Check this file = CheckFile(C:\\a.exe)", "+ Search rules = SearchRules(C:\\a.exe)",
             "+ Copy >", "  + Program path = Copy(C:\\a.exe)"}));
  // The submenu's only item has no text, so the submenu itself goes off too; it is still shown,
  // which keeps the menu's shape the same for every path.
  EXPECT_EQ(describe(program_menu("")),
            (Lines{"- Open file location = OpenLoc()", "- Check this file = CheckFile()",
                   "- Search rules = SearchRules()", "- Copy >", "  - Program path = Copy()"}));
  EXPECT_EQ(describe(connection_menu("1.1.1.1")),
            (Lines{"+ Start a WHOIS query = Lookup(2 1.1.1.1)",
                   "+ Verify this IP address = Lookup(0 1.1.1.1)", "---", "+ Copy >",
                   "  + Remote address = Copy(1.1.1.1)"}));
  // The separator and copy rows do not depend on the address being public, so checking the first
  // lookup is enough here.
  EXPECT_EQ(describe(connection_menu("10.0.0.1")).at(0)[0], '-');

  // The wildcard is enabled, so "Enable" is off and "Disable" on: of the pair, only the one that
  // would change something can be chosen.
  core::api::WildcardView w;
  w.spec.name = "Tools";
  w.spec.pattern = "C:\\Tools\\**";
  w.spec.enabled = true;
  w.base = "C:\\Tools";
  EXPECT_EQ(describe(wildcard_menu(w, true, false)),
            (Lines{"+ Edit\u2026 = Edit", "- Enable = Enable", "+ Disable = Disable",
                   "+ Delete = Delete", "---", "+ Open base folder = OpenLoc(C:\\Tools)",
                   "+ Copy >", "  + Name = Copy(Tools)", "  + Pattern = Copy(C:\\Tools\\**)"}));
  // Three changes are tested at once, each showing in its own rows: the disabled wildcard swaps
  // the Enable and Disable marks, the empty base turns off "Open base folder", and the open editor
  // passed below turns off "Edit" but not "Delete".
  w.spec.enabled = false;
  w.base.clear();
  EXPECT_EQ(describe(wildcard_menu(w, true, true)),
            (Lines{"- Edit\u2026 = Edit", "+ Enable = Enable", "- Disable = Disable",
                   "+ Delete = Delete", "---", "- Open base folder = OpenLoc()", "+ Copy >",
                   "  + Name = Copy(Tools)", "  + Pattern = Copy(C:\\Tools\\**)"}));
  // With kesp disabled, Enable and Disable are both off, whatever state the wildcard is in. The
  // copy items stay, as they write nothing through the service.
  EXPECT_EQ(describe(wildcard_menu(w, false, false)),
            (Lines{"- Edit\u2026 = Edit", "- Enable = Enable", "- Disable = Disable",
                   "- Delete = Delete", "---", "- Open base folder = OpenLoc()", "+ Copy >",
                   "  + Name = Copy(Tools)", "  + Pattern = Copy(C:\\Tools\\**)"}));
}

TEST(SharedEntries, RelatedPortAndCopy) {
  using core::model::ObjectType;
  using Ref = core::model::ObjectRef;
  // Wraps the single entry in a model so that describe() can print it. No entry becomes an empty
  // list, which keeps "no entry at all" distinct from an entry that is shown but disabled.
  const auto related = [](const std::optional<Ref>& ref) {
    const auto e = related_entries(ref);
    return e ? describe(MenuModel{*e}) : Lines{};
  };
  EXPECT_EQ(related(std::nullopt), Lines{});
  EXPECT_EQ(related(Ref{ObjectType::Rule, "r-1"}), Lines{"+ Show rule = ShowRule(r-1)"});
  // An id of a rule or derived object is passed on as it stands, so it need not be a UUID; only a
  // wildcard's id is parsed, which is why "not-a-uuid" gives no entry below.
  EXPECT_EQ(related(Ref{ObjectType::Derived, "foreign:0123456789abcdef"}),
            Lines{"+ Show rule = ShowRule(foreign:0123456789abcdef)"});
  EXPECT_EQ(related(Ref{ObjectType::Wildcard, kWildcardId.to_string()}),
            Lines{"+ Show wildcard = ShowWc(" + kWildcardId.to_string() + ")"});
  EXPECT_EQ(related(Ref{ObjectType::Wildcard, "not-a-uuid"}), Lines{});
  EXPECT_EQ(related(Ref{ObjectType::Rule, std::nullopt}), Lines{});
  // Even with an id these types have no entry to show, so the type is decisive and not just the
  // presence of an id.
  for (const ObjectType t :
       {ObjectType::System, ObjectType::Notification, ObjectType::List, ObjectType::Hash}) {
    EXPECT_EQ(related(Ref{t, "x"}), Lines{});
  }

  // The highest value a 16-bit port can hold; it must come out unchanged in label and value.
  EXPECT_EQ(describe(MenuModel{port_entry(65535)}),
            Lines{"+ Look up port 65535 = Lookup(3 65535)"});
  // The heading is enabled if at least one text is not empty; here both are empty, so the heading
  // goes off while its items remain listed.
  const std::vector<CopyPair> none = {{"A", ""}, {"B", ""}};
  EXPECT_EQ(describe(MenuModel{copy_submenu(none)}),
            (Lines{"- Copy >", "  - A = Copy()", "  - B = Copy()"}));
}

// A plain rule: owned by kesp, made by hand, enabled and allowing. Tests turn it into a derived or
// foreign one by changing owner, origin or wildcard id, so these fields must stay as they are
// here.
core::api::RuleView rule() {
  core::api::RuleView r;
  r.id = "r-1";
  r.name = "Browser";
  r.program = "C:\\b.exe";
  r.action = core::model::Action::Allow;
  r.enabled = true;
  r.owner = core::model::Owner::Kesp;
  r.origin = core::model::Origin::Manual;
  return r;
}

TEST(RuleMenu, PlainRule) {
  const auto r = rule();
  const std::string line = logic::copy_line_rule(r);
  // The empty lock means that the rule derives from no wildcard and is not foreign, so it can be
  // changed. "Allow" and "Enable" are off because the rule already allows and is enabled.
  EXPECT_EQ(describe(rule_menu(r, {}, true, false)),
            (Lines{"- Allow = Allow", "+ Block = Block", "- Enable = Enable", "+ Disable = Disable",
                   "---", "+ Properties = Properties", "+ Edit\u2026 = Edit",
                   "+ Create duplicate\u2026 = Duplicate", "+ Delete = Delete", "---",
                   "+ Open file location = OpenLoc(C:\\b.exe)",
                   "+ Check this file = CheckFile(C:\\b.exe)", "---", "+ Copy >",
                   "  + Name = Copy(Browser)", "  + Program path = Copy(C:\\b.exe)",
                   "  + Whole rule = Copy(" + line + ")"}));
  auto blocked_off = r;
  blocked_off.action = core::model::Action::Block;
  blocked_off.enabled = false;
  // Blocking and disabled is the mirror image of the fixture, so the first four marks are
  // reversed. The open editor turns off "Edit" and "Create duplicate" only; "Delete" needs no
  // editor.
  const Lines m = describe(rule_menu(blocked_off, {}, true, true));
  // Only the first nine lines are compared, up to "Delete"; the location and copy rows were
  // covered by the full list above.
  EXPECT_EQ(Lines(m.begin(), m.begin() + 9),
            (Lines{"+ Allow = Allow", "- Block = Block", "+ Enable = Enable", "- Disable = Disable",
                   "---", "+ Properties = Properties", "- Edit\u2026 = Edit",
                   "- Create duplicate\u2026 = Duplicate", "+ Delete = Delete"}));
}

TEST(RuleMenu, GuardReviewsDerivedAndForeignRules) {
  auto r = rule();
  // A pending review puts its decisions and a separator in front of the normal entries, so "Allow"
  // moves from row 0 to row 3. Row numbers used for a rule without a review do not hold here.
  r.review = core::api::RuleReview{"review:1", core::model::ReviewState::Pending};
  Lines m = describe(rule_menu(r, {}, true, false));
  EXPECT_EQ(Lines(m.begin(), m.begin() + 4),
            (Lines{"+ Accept (rule guard) = Guard(0)", "+ Disable (rule guard) = Guard(1)", "---",
                   "- Allow = Allow"}));
  // A review that ended in disabling the rule offers one decision, to enable it again, in place of
  // the two for a pending one. It is a write, so it is off here, where kesp is disabled.
  r.review->state = core::model::ReviewState::Disabled;
  m = describe(rule_menu(r, {}, false, false));
  EXPECT_EQ(Lines(m.begin(), m.begin() + 3),
            (Lines{"- Enable again (rule guard) = Guard(2)", "---", "- Allow = Allow"}));

  // Derived from a wildcard: no change from the menu, but duplicate and show wildcard remain;
  // "Show wildcard" stays enabled even while kesp is disabled.
  r = rule();
  r.origin = core::model::Origin::Wildcard;
  r.wildcard_id = kWildcardId;
  // The lock is passed by hand, because rule_menu takes it as an argument and does not look the
  // wildcard up; menu_for does that lookup, tested further down.
  const logic::RuleLock derived{logic::RuleLock::Kind::Wildcard, "Tools"};
  m = describe(rule_menu(r, derived, true, false));
  EXPECT_EQ(
      Lines(m.begin(), m.begin() + 10),
      (Lines{"- Allow = Allow", "- Block = Block", "- Enable = Enable", "- Disable = Disable",
             "---", "+ Properties = Properties", "- Edit\u2026 = Edit",
             "+ Create duplicate\u2026 = Duplicate",
             "+ Show wildcard = ShowWc(" + kWildcardId.to_string() + ")", "- Delete = Delete"}));
  // Creating a duplicate writes a new rule and so needs kesp enabled, while row 8, "Show
  // wildcard", only leads to another row.
  m = describe(rule_menu(r, derived, false, false));
  EXPECT_EQ(m.at(7), "- Create duplicate\u2026 = Duplicate");
  EXPECT_EQ(m.at(8)[0], '+');

  r = rule();
  r.owner = core::model::Owner::Foreign;
  r.program.reset();
  m = describe(rule_menu(r, logic::RuleLock{logic::RuleLock::Kind::Foreign, ""}, true, false));
  // A foreign rule has no "Show wildcard" entry, so row 8 is "Delete" again, not row 9 as for the
  // derived rule. Rows 0 to 3 and 6 are the changes and "Edit".
  expect_marks(m, '-', {0, 1, 2, 3, 6, 8});
  EXPECT_EQ(m.at(5), "+ Properties = Properties");
  EXPECT_EQ(m.at(10), "- Open file location = OpenLoc()");
  EXPECT_EQ(m.at(11), "- Check this file = CheckFile()");
  EXPECT_EQ(m.at(13), "+ Copy >");
  // The program was reset, and an absent one counts as an empty path: its location, check and copy
  // items are off, but the name keeps the submenu enabled.
  EXPECT_EQ(m.at(15), "  - Program path = Copy()");
}

// `alert`, `list`, `match` and `m` are reused from one step to the next, so a step depends on the
// fields set before it.
TEST(OtherMenus, AlertAuditListHash) {
  core::model::Alert alert;
  alert.message = "rule changed";
  alert.object = {core::model::ObjectType::Rule, "r-1"};
  alert.state = core::model::AlertState::Open;
  const std::string alert_line = logic::copy_line_alert(alert);
  EXPECT_EQ(
      describe(alert_menu(alert, true)),
      (Lines{"+ Acknowledge = Ack", "+ Show rule = ShowRule(r-1)", "---", "+ Copy >",
             "  + Message = Copy(rule changed)", "  + Whole line = Copy(" + alert_line + ")"}));
  alert.state = core::model::AlertState::Acknowledged;
  // The system object has no related entry, so the separator moves up to row 1, where "Show rule"
  // was.
  alert.object = core::model::ObjectRef::system();
  EXPECT_EQ(describe(alert_menu(alert, true)).at(0), "- Acknowledge = Ack");
  EXPECT_EQ(describe(alert_menu(alert, true)).at(1), "---");
  // "Acknowledge" needs both an open alert and kesp enabled. The state is set back to open so that
  // only the flag can turn the item off here.
  alert.state = core::model::AlertState::Open;
  EXPECT_EQ(describe(alert_menu(alert, false)).at(0), "- Acknowledge = Ack");

  core::audit::AuditEntry e;
  e.action = "list.add";
  // A list has no related entry, so the menu starts with "Copy" and has no separator at its head.
  // The object is copied as type and id, "list own".
  e.object = {core::model::ObjectType::List, "own"};
  EXPECT_EQ(describe(audit_menu(e)),
            (Lines{"+ Copy >", "  + Action = Copy(list.add)", "  + Object = Copy(list own)",
                   "  + Whole line = Copy(" + logic::copy_line_audit(e) + ")"}));
  // A wildcard with a UUID brings the related entry and a separator after it; with an id that does
  // not parse, both disappear again and "Copy" is back in row 0.
  e.object = {core::model::ObjectType::Wildcard, kWildcardId.to_string()};
  Lines m = describe(audit_menu(e));
  EXPECT_EQ(
      Lines(m.begin(), m.begin() + 3),
      (Lines{"+ Show wildcard = ShowWc(" + kWildcardId.to_string() + ")", "---", "+ Copy >"}));
  e.object.id = "not-a-uuid";
  EXPECT_EQ(describe(audit_menu(e)).at(0), "+ Copy >");

  core::api::ListView list;
  list.name = "Own";
  list.url = "https://example.org/list.txt";
  list.enabled = true;
  EXPECT_EQ(describe(list_menu(list, true, false)),
            (Lines{"- Enable = Enable", "+ Disable = Disable", "+ Update now = UpdateNow",
                   "+ Remove = Delete", "---", "+ Copy >", "  + Name = Copy(Own)",
                   "  + Address = Copy(https://example.org/list.txt)"}));
  // Without downloads, only the update cannot work.
  m = describe(list_menu(list, true, true));
  // Enabling, disabling and removing the list do not need a download, so they keep their marks.
  EXPECT_EQ(Lines(m.begin(), m.begin() + 4),
            (Lines{"- Enable = Enable", "+ Disable = Disable", "- Update now = UpdateNow",
                   "+ Remove = Delete"}));
  // Two independent reasons are set together: an update already under way turns off row 2, and a
  // built-in list cannot be removed, which turns off row 3.
  list.updating = true;
  list.builtin = true;
  m = describe(list_menu(list, true, false));
  EXPECT_EQ(m.at(2), "- Update now = UpdateNow");
  EXPECT_EQ(m.at(3), "- Remove = Delete");
  // `updating` is cleared as well, so that only the disabled list can be the reason why "Update
  // now" stays off.
  list.enabled = false;
  list.updating = false;
  m = describe(list_menu(list, true, false));
  EXPECT_EQ(Lines(m.begin(), m.begin() + 3),
            (Lines{"+ Enable = Enable", "- Disable = Disable", "- Update now = UpdateNow"}));
  m = describe(list_menu(list, false, false));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(m.at(i)[0], '-') << m[i];

  core::model::HashMatch match;
  match.path = "C:\\bad.exe";
  // A SHA-256 value is 32 bytes, written as 64 hexadecimal digits.
  match.sha256 = std::string(64, 'a');
  // "Check this file" has the same label as in the other menus but another action: it looks up the
  // hash (kind 1) and does not carry the path.
  EXPECT_EQ(
      describe(hash_menu(match, true)),
      (Lines{"+ Allow this file = AllowFile", "---", "+ Open file location = OpenLoc(C:\\bad.exe)",
             "+ Check this file = Lookup(1 " + match.sha256 + ")",
             "+ Search rules = SearchRules(C:\\bad.exe)", "+ Copy >",
             "  + Program path = Copy(C:\\bad.exe)", "  + SHA-256 = Copy(" + match.sha256 + ")"}));
  match.path.clear();
  m = describe(hash_menu(match, false));
  EXPECT_EQ(m.at(0), "- Allow this file = AllowFile");
  EXPECT_EQ(m.at(2), "- Open file location = OpenLoc()");
  // Because that check uses the hash, it stays on without a path and with kesp disabled, while the
  // location and search items need the path and go off.
  EXPECT_EQ(m.at(3)[0], '+');
  EXPECT_EQ(m.at(4), "- Search rules = SearchRules()");
}

// Compares with the direct builder calls, since the wording of the menus is tested above; what
// matters here is that menu_for picks the right builder and passes the flags on in the right
// order.
TEST(MenuFor, DispatchAndTheWildcardLinkOfARule) {
  const std::vector<core::api::WildcardView> none;
  const auto b = blocked();
  EXPECT_EQ(menu_for(RowTarget::BlockedConnection{b}, true, false, none),
            blocked_menu(b, true, false));
  // A monitored connection gets the same menu as a blocked one; its key plays no part in the menu.
  // The open editor is passed to show that this flag arrives too.
  EXPECT_EQ(menu_for(RowTarget::MonitorConnection{"key", b}, true, true, none),
            blocked_menu(b, true, true));
  const auto n = notification();
  EXPECT_EQ(menu_for(RowTarget::Notification{n}, false, false, none),
            notification_menu(n, false, false));
  core::api::WildcardView w;
  w.id = kWildcardId;
  w.spec.name = "Tools";
  EXPECT_EQ(menu_for(RowTarget::Wildcard{w}, true, false, none), wildcard_menu(w, true, false));
  // The flags are set to unfavourable values on purpose: the program and connection menus contain
  // no write or editor item, so the result must not depend on them.
  EXPECT_EQ(menu_for(RowTarget::NetworkProgram{"C:\\a.exe"}, false, true, none),
            program_menu("C:\\a.exe"));
  EXPECT_EQ(menu_for(RowTarget::NetworkConnection{"8.8.8.8"}, false, true, none),
            connection_menu("8.8.8.8"));
  core::model::HashMatch h;
  h.path = "C:\\bad.exe";
  EXPECT_EQ(menu_for(RowTarget::HashMatch{h}, true, false, none), hash_menu(h, true));
  core::api::ListView l;
  EXPECT_EQ(menu_for(RowTarget::FilterList{l}, true, false, none), list_menu(l, true, false));
  // The target's second member arrives as list_menu's `downloads_off`; the target above leaves it
  // out and gets false.
  EXPECT_EQ(menu_for(RowTarget::FilterList{l, true}, true, false, none), list_menu(l, true, true));
  core::model::Alert a;
  EXPECT_EQ(menu_for(RowTarget::Alert{a}, true, false, none), alert_menu(a, true));
  core::audit::AuditEntry e;
  EXPECT_EQ(menu_for(RowTarget::ChangeLogEntry{e}, false, false, none), audit_menu(e));

  // The rule's link: plain, derived (named, or "unknown wildcard"), foreign.
  const std::vector<core::api::WildcardView> wildcards = {w};
  auto r = rule();
  EXPECT_EQ(menu_for(RowTarget::Rule{r}, true, false, wildcards), rule_menu(r, {}, true, false));
  // The id alone makes the rule derived, although its origin is still manual. The name "Tools" is
  // found by matching the id against the window's wildcards.
  r.wildcard_id = kWildcardId;
  const logic::RuleLock tools{logic::RuleLock::Kind::Wildcard, "Tools"};
  EXPECT_EQ(menu_for(RowTarget::Rule{r}, true, false, wildcards), rule_menu(r, tools, true, false));
  EXPECT_FALSE(item_enabled(menu_for(RowTarget::Rule{r}, true, false, wildcards).at(0)));
  // The wildcard id is still set, so this also shows that a foreign owner takes precedence over a
  // wildcard link.
  r.owner = core::model::Owner::Foreign;
  EXPECT_EQ(menu_for(RowTarget::Rule{r}, true, false, wildcards),
            rule_menu(r, logic::RuleLock{logic::RuleLock::Kind::Foreign, ""}, true, false));
  r = rule();
  r.origin = core::model::Origin::Wildcard;  // no id: an unknown wildcard, still not plain
  // "Block" is the telling row: it is enabled for the plain allowing rule, so its being off here
  // proves the lock. "Allow" would be off in either case.
  EXPECT_EQ(describe(menu_for(RowTarget::Rule{r}, true, false, wildcards)).at(1),
            "- Block = Block");
  EXPECT_EQ(logic::wildcard_name_of(r, wildcards).wildcard, "unknown wildcard");
}

TEST(MenuModelTypes, ActionsAndTargetsCompareByVariantAndPayload) {
  // These numbers change when an action or a row kind is added. The name table in action_text and
  // the indices below must then be brought into line.
  EXPECT_EQ(RowAction::kVariants, 25U);
  EXPECT_EQ(RowTarget::kKinds, 11U);
  EXPECT_EQ(RowAction(A::Acknowledge{}).index(), 14U);
  EXPECT_EQ(RowAction(A::GuardDecide{}).index(), 24U);
  EXPECT_EQ(RowAction(A::Enable{}), RowAction(A::Enable{}));
  EXPECT_NE(RowAction(A::Enable{}), RowAction(A::Disable{}));
  EXPECT_NE(RowAction(A::Copy{"a"}), RowAction(A::Copy{"A"}));
  // Both parts of a lookup count in the comparison: the value is the same here and only the kind
  // differs.
  EXPECT_NE(RowAction(A::Lookup{"1", LookupKind::Port}), RowAction(A::Lookup{"1", LookupKind::Ip}));
  // The payloads are equal, so only the variant can tell them apart; comparing payloads alone
  // would confuse allowing with blocking.
  EXPECT_NE(RowAction(A::AllowFor{TimedDuration::OneHour}),
            RowAction(A::BlockFor{TimedDuration::OneHour}));
  EXPECT_EQ(RowTarget(RowTarget::NetworkConnection{"x"}).index(), 9U);
  EXPECT_NE(RowTarget(RowTarget::NetworkConnection{"x"}),
            RowTarget(RowTarget::NetworkProgram{"x"}));

  RowMenuState state = RowMenuState::create();
  EXPECT_FALSE(state.open_menu.has_value());
  EXPECT_FALSE(state.selected.has_value());
  // Must be an ASSERT, as the pointer is dereferenced next. The cell exists from the start but
  // holds no bounds until a row is painted.
  ASSERT_NE(state.row_bounds, nullptr);
  EXPECT_FALSE(state.row_bounds->has_value());
  for (const ScrollState& s : state.lists) EXPECT_EQ(s.offset, 0);
  for (const ScrollState& s : state.plain) EXPECT_EQ(s.offset, 0);
  // The painted row and the state share one cell.
  const auto probe = state.row_bounds;
  *probe = RowBounds{0, 100, 400, 32};
  EXPECT_EQ(*state.row_bounds, (RowBounds{0, 100, 400, 32}));
  // scroll() returns a reference into the state, so writing through it must show up in `lists`.
  // Index 5 ties the Connections value to its place in that array.
  state.scroll(ScrolledList::Connections).offset = 12;
  EXPECT_EQ(state.lists[5].offset, 12);
}

}  // namespace
}  // namespace kesp::ui::row_menu
