// The filter-lists and settings pages of kesp-ui in this process against a real kesp-service on
// the memory backend without downloads: list content comes from `kesp dev list-content`, hash
// matches from a hash list holding the SHA-256 of a program file under KESP_DRIVES that a blocked
// attempt names. What the window sends is read off the pipe; a QML warning fails the test.

#include <gtest/gtest.h>

#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QQuickItem>
#include <QQuickWindow>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/client/pipe_stream.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/lookups/lookups.hpp"
#include "ui/pages/lists/lists_state.hpp"
#include "ui/pages/settings/settings_state.hpp"
#include "ui/window/palette.hpp"
#include "ui/window/testing/item_tree.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

namespace tree = window::testing;
namespace api = core::api;
using namespace std::chrono_literals;
using Input = app::KespApp::Input;

using e2e::pause_for;
using e2e::wait_until;

using e2e::RecordingStream;
using e2e::Sent;

// Shared ground for the list and settings tests. SetUp starts the service, start() opens the
// window on a page, and the helpers then set inputs, click items by name and wait for what the
// service's answers bring. start() has to come before the other window helpers, since they go
// through app_ and the data it waited for.
class UiLists : public e2e::AppTest {
 protected:
  // The service and the window are both given this name; with two different ones they would not
  // meet.
  static constexpr const char* kPipe = "kl";

  // C:\Tools\app.exe exists under KESP_DRIVES.
  void SetUp() override {
    // The bytes need not be a program: the hash test reads this file back and takes the SHA-256 of
    // whatever stands in it.
    start_service(
        {.pipe = kPipe, .programs = {"Tools/app.exe"}, .program_bytes = "MZ not really a program"});
  }
  // KESP_DRIVES belongs to the whole test process, so it is taken away here; otherwise a later
  // test would still find this test's drive directory in it.
  void TearDown() override {
    AppTest::TearDown();
    qunsetenv("KESP_DRIVES");
  }

  // The window on `page`; `loaded_when` says when its first data is in.
  void start(Page page, const std::function<bool()>& loaded_when = {}) {
    // The bridge writes into sent_, which the fixture keeps too, so the tests can read the
    // requests while the window is running.
    launch(kPipe, page, {.bridge = recording_bridge(sent_)});
    ASSERT_NE(app_, nullptr);
    // Sampled before the wait below, because the loading text is expected to be gone once the
    // first reply is in.
    loading_seen_ = shown("lists-loading");
    ASSERT_TRUE(wait_until(
        [&] {
          // Without a condition of its own a test waits for the filter lists. The settings tests
          // pass one for the notifications and the hash test one for the hash data.
          return loaded() && (loaded_when ? loaded_when() : app_->lists_page().lists().has_value());
        },
        10s));
    // The data may have arrived after the last frame; another one lets the items that the test
    // reads next catch up with it.
    frame();
  }
  // `kesp dev list-content` with these lines as the list's download.
  int content(const QString& id, const QString& lines) {
    // Returns -1 if the file cannot be written, which fails the callers' comparison with 0 just as
    // a refused command does.
    const QString file = service_->path("content-" + id + ".txt");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return -1;
    f.write(lines.toUtf8());
    // Closed before the command runs: QFile buffers what is written, and the command could
    // otherwise read an incomplete file.
    f.close();
    return service_->kesp({"dev", "list-content", id, file});
  }
  // A missing item gives a default QColor. That one is invalid and differs from every valid
  // colour, so the comparison fails instead of a null pointer being followed.
  [[nodiscard]] QColor color(const std::string& name, const char* property = "color") const {
    QQuickItem* i = item(name);
    return i ? i->property(property).value<QColor>() : QColor();
  }
  // Puts the text in through the app, without key events. Tests that depend on keys use fill() and
  // press(), and one that depends on the focus sets it itself.
  void set(Input which, std::string_view value) { app_->set_input_text(app_->input(which), value); }
  [[nodiscard]] std::string input(Input which) const {
    return app_->input_text(app_->input(which));
  }
  // Clicks `name` and waits for the status message `want`.
  void click_for(const std::string& name, const std::string& want) {
    // An earlier message with the same text would end the wait before this click had any effect.
    // "Settings saved in …", for example, is expected twice in one test.
    app_->dismiss_status_message();
    (void)scroll_to(name);  // the page is taller than the window
    ASSERT_TRUE(click(name)) << name;
    ASSERT_TRUE(wait_until([&] { return message() == want; })) << name << ": " << message();
    frame();
  }
  // Asks for the page's data until `done` holds.
  bool reload_until(const std::function<bool()>& done) {
    // Polls `done` and asks for the data again whenever more than 300 ms have passed since the
    // last request. A condition that already holds costs no request; one that comes true after 700
    // ms has seen two, just after 300 and 600 ms. Returns false if the wait runs out.
    QElapsedTimer since;
    since.start();
    const bool ok = wait_until([&] {
      if (since.elapsed() > 300) {
        app_->load_page_data();
        // Restarted with each request, so the polls in between do not send one each.
        since.restart();
      }
      return done();
    });
    // Drawn whether or not the wait succeeded, so the checks that follow read items that match the
    // latest data.
    frame();
    return ok;
  }
  // Null while no lists are loaded and for an unknown id. The pointer leads into the page's view,
  // which a reload replaces, so look the list up again after each reload instead of keeping it.
  const api::ListView* list(std::string_view id) const {
    if (!app_->lists_page().lists()) return nullptr;
    for (const auto& l : app_->lists_page().lists()->items)
      if (l.id == id) return &l;
    return nullptr;
  }
  // The index is the number at the end of item names such as "list-state-2". The lists must be
  // loaded, as they are not checked here. 99 stands for "not found" and matches none of the rows
  // the tests expect.
  [[nodiscard]] std::size_t row_of(std::string_view id) const {
    const auto& items = app_->lists_page().lists()->items;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].id == id) return i;
    return 99;
  }

  // Shared with the recording bridge that start() passes to launch().
  std::shared_ptr<Sent> sent_ = std::make_shared<Sent>();
  // Written once by start(), as the page may show its loading text too briefly for a test to look
  // for it afterwards.
  bool loading_seen_ = false;
  // Colour checks compare with the theme's palette, so a changed theme colour needs no change
  // here.
  const window::Palette palette_ = window::Palette::from_theme();
};

// Follows row 2 from off, through enabled, filled by command, refused update and held download,
// back to off. Each step starts from the state the one before it left.
TEST_F(UiLists, TheBuiltInListsSwitchOnAndFollowTheirDownload) {
  start(Page::Lists);
  EXPECT_TRUE(loading_seen_) << "no \"Loading…\" before the first reply";
  EXPECT_FALSE(shown("lists-loading"));
  // An ASSERT, since the loop below reads rows 0 to 4 by number.
  ASSERT_EQ(app_->lists_page().lists()->items.size(), 5u);
  EXPECT_EQ(text("lists-intro"),
            "Public block lists, downloaded and kept current by the service. An enabled IP list "
            "blocks its addresses for every program, in and out; a hash list blocks programs whose "
            "file is known malware.");
  // What holds for a built-in list that is off: no way to remove it, no update, and no key row,
  // not even on row 4, which shows one once it is enabled. That row is also the one hash list
  // among the five.
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(text("list-state-" + n), "off") << i;
    EXPECT_EQ(text("list-kind-" + n), i == 4 ? "Hash" : "IP") << i;
    EXPECT_EQ(text("list-status-" + n), "every 24 h") << i;
    EXPECT_FALSE(shown("list-remove-" + n)) << i;
    EXPECT_FALSE(shown("list-key-row-" + n)) << i;
    EXPECT_FALSE(enabled("list-update-" + n)) << i;
  }
  EXPECT_EQ(text("list-name-2"), "FireHOL Level 1");
  EXPECT_FALSE(enabled("lists-update-all"));

  click_for("list-enabled-2",
            "'FireHOL Level 1' enabled; no download: filter list downloads are switched off "
            "(kesp-service runs with --no-downloads); 'kesp dev list-content' supplies a list's "
            "content.");
  // Compared as text, so the order of the fields and the reason are fixed along with the values.
  EXPECT_EQ(sent_->last_params_text("lists.set_enabled"),
            R"({"id":"firehol-level1","enabled":true,"reason":"via kesp-ui"})");
  // The service runs without downloads: the list says so, and no update can be asked for.
  ASSERT_TRUE(reload_until([&] { return text("list-state-2") == "downloads off"; }))
      << text("list-state-2");
  EXPECT_FALSE(enabled("list-update-2"));
  EXPECT_FALSE(enabled("lists-update-all"));
  EXPECT_TRUE(item("list-enabled-2")->property("checked").toBool());

  // Two lines with one network each: they have to come back as "2 entries · 2 rules". Both
  // networks are reserved for documentation.
  ASSERT_EQ(content("firehol-level1", "198.51.100.0/24\n203.0.113.0/24\n"), 0);
  // Without downloads no next update is ever due, so none is shown.
  ASSERT_TRUE(reload_until([&] {
    return text("list-status-2") == "2 entries · 2 rules · updated just now";
  })) << text("list-status-2");
  const api::ListView* firehol = list("firehol-level1");
  ASSERT_NE(firehol, nullptr);
  // Content supplied by command is enough for Ok, although the service still downloads nothing;
  // the update button therefore stays disabled below.
  EXPECT_EQ(firehol->state, core::model::ListState::Ok);

  // An update is sent as such; a service without downloads refuses it and says why.
  const std::string no_downloads =
      "filter list downloads are switched off (kesp-service runs with --no-downloads); "
      "'kesp dev list-content' supplies a list's content";
  EXPECT_FALSE(enabled("list-update-2"));
  app_->dismiss_status_message();
  // The button is disabled and a click would send nothing, so the page is asked directly. That is
  // how the service's own refusal gets tested.
  app_->lists_page().update_lists(std::string("firehol-level1"));
  ASSERT_TRUE(wait_until([&] { return message() == no_downloads; })) << message();
  EXPECT_TRUE(app_->status_message_is_error());
  EXPECT_EQ(sent_->last_params_text("lists.update"),
            R"({"id":"firehol-level1","reason":"via kesp-ui"})");
  // The next request is refused with the same sentence. Were the old one left standing, the wait
  // would end at once and the last recorded request could still be the first.
  app_->dismiss_status_message();
  // No id means all lists and goes out as a JSON null, not as a missing field.
  app_->lists_page().update_lists(std::nullopt);
  ASSERT_TRUE(wait_until([&] { return message() == no_downloads; })) << message();
  EXPECT_EQ(sent_->last_params_text("lists.update"), R"({"id":null,"reason":"via kesp-ui"})");
  // While a download is under way (held here: none runs), "Update now" waits.
  core::api::ListsView busy = *app_->lists_page().lists();
  // The held view is a copy of the service's with this one flag changed, so a different label can
  // come from nothing else.
  for (auto& l : busy.items)
    if (l.id == "firehol-level1") l.updating = true;
  // The page reads its lists at every status: one that comes between the hold and the frame
  // replaces the held view, which is then held again.
  ASSERT_TRUE(wait_until([&] {
    // Held, drawn and read within one poll, so that a reply has as little room as possible to come
    // in between.
    app_->lists_page().hold_lists_view(busy);
    frame();
    return text("list-state-2") == "updating\u2026" && !enabled("list-update-2");
  })) << text("list-state-2");
  // Asking for the data again brings the service's own view back in place of the held one, and
  // with it the state "active".
  ASSERT_TRUE(reload_until([&] { return text("list-state-2") == "active"; }))
      << text("list-state-2");

  click_for("list-enabled-2", "'FireHOL Level 1' disabled; its rules were removed.");
  ASSERT_TRUE(reload_until([&] { return text("list-state-2") == "off"; }));
  EXPECT_FALSE(enabled("lists-update-all"));
}

// Goes through a refused add, an accepted one and the removal. The timing of the two clicks is
// driven by advancing clock_ instead of sleeping.
TEST_F(UiLists, OwnListsAreAddedAndRemovedWithASecondClick) {
  start(Page::Lists);
  // A refused add keeps what was typed.
  set(Input::ListName, "   ");
  set(Input::ListAddress, "https://lists.example.org/x.txt");
  click_for("list-add", "Name and https:// address are required.");
  EXPECT_TRUE(app_->status_message_is_error());
  // A blank name is refused in the window itself, before a request is made.
  EXPECT_TRUE(sent_->lines("lists.add").empty());
  EXPECT_EQ(input(Input::ListName), "   ");
  EXPECT_EQ(input(Input::ListAddress), "https://lists.example.org/x.txt");

  set(Input::ListName, "My list");
  set(Input::ListAddress, "http://lists.example.org/x.txt");
  app_->dismiss_status_message();
  // The service's notice that downloads are off stands above the lists now: the form moved down.
  ASSERT_TRUE(scroll_to("list-add"));
  // The steps of click_for() by hand, because that helper compares the whole message and here just
  // a part of it is fixed.
  ASSERT_TRUE(click("list-add"));
  ASSERT_TRUE(wait_until([&] { return app_->status_message_is_error() && !message().empty(); }))
      << message();
  EXPECT_NE(message().find("only https:// addresses are allowed"), std::string::npos) << message();
  EXPECT_EQ(input(Input::ListName), "My list");
  EXPECT_EQ(input(Input::ListAddress), "http://lists.example.org/x.txt");

  set(Input::ListAddress, "  https://lists.example.org/x.txt ");
  // The spaces around the address are there to be trimmed: the request below carries it without
  // them. The inputs are emptied this time, unlike after the refusals above.
  click_for("list-add",
            "List 'My list' added; no download: filter list downloads are switched off "
            "(kesp-service runs with --no-downloads); 'kesp dev list-content' supplies a list's "
            "content.");
  EXPECT_EQ(sent_->last_params_text("lists.add"),
            R"({"name":"My list","url":"https://lists.example.org/x.txt","kind":"ip",)"
            R"("reason":"via kesp-ui"})");
  EXPECT_EQ(input(Input::ListName), "");
  EXPECT_EQ(input(Input::ListAddress), "");
  ASSERT_TRUE(reload_until([&] { return app_->lists_page().lists()->items.size() == 6; }));
  // The id "my-list" comes from the name "My list". A sixth list stands behind the five built-in
  // ones, hence row 5.
  const std::string r = std::to_string(row_of("my-list"));
  ASSERT_EQ(r, "5");
  EXPECT_EQ(text("list-name-" + r), "My list");
  ASSERT_TRUE(shown("list-remove-" + r));
  EXPECT_EQ(text("list-remove-" + r), "Remove");

  // 4.2 s apart: each click only arms.
  ASSERT_TRUE(click("list-remove-" + r));
  frame();
  EXPECT_EQ(text("list-remove-" + r), "Confirm remove");
  EXPECT_EQ(item("list-remove-" + r)->property("kind").toString(), "danger");
  // The armed state lasts 4 s. At 4.2 s the next click counts as a first one again: the label
  // still asks for confirmation and nothing is sent.
  clock_.advance(4200ms);
  ASSERT_TRUE(click("list-remove-" + r));
  frame();
  EXPECT_EQ(text("list-remove-" + r), "Confirm remove");
  // "Update now" between two clicks disarms.
  app_->lists_page().update_lists(std::string("my-list"));
  // Without the disarming this click would follow the last one at once and remove the list.
  // Instead it arms once more.
  ASSERT_TRUE(click("list-remove-" + r));
  frame();
  // Covers all three clicks so far: none of them was a second click in time.
  EXPECT_TRUE(sent_->lines("lists.remove").empty());
  // The label falls back by itself once the 4 s are over.
  clock_.advance(4100ms);
  // No click or reply redraws the row here, so each poll draws a frame before it reads the label.
  // The 4 s are already over on clock_; the 8 s only limit the wait.
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return text("list-remove-" + r) == "Remove";
      },
      8s));
  ASSERT_TRUE(click("list-remove-" + r));
  // 3.5 s lie within the 4 s, so the next click is the confirming one.
  clock_.advance(3500ms);
  click_for("list-remove-" + r, "List removed.");
  EXPECT_EQ(sent_->last_params_text("lists.remove"), R"({"id":"my-list","reason":"via kesp-ui"})");
  ASSERT_TRUE(reload_until([&] { return app_->lists_page().lists()->items.size() == 5; }));

  // The kind stays as chosen.
  ASSERT_TRUE(click("list-kind-hash"));
  frame();
  // The chosen kind is the button drawn as "primary", the other one falls back to "default".
  EXPECT_EQ(item("list-kind-hash")->property("kind").toString(), "primary");
  EXPECT_EQ(item("list-kind-ip")->property("kind").toString(), "default");
  set(Input::ListName, "Hashes");
  set(Input::ListAddress, "https://lists.example.org/h.txt");
  click_for("list-add",
            "List 'Hashes' added; no download: filter list downloads are switched off "
            "(kesp-service runs with --no-downloads); 'kesp dev list-content' supplies a list's "
            "content.");
  EXPECT_EQ(sent_->params("lists.add").back()["kind"], "hash");
  // The add empties the name and the address but leaves the kind, so several hash lists can be
  // added in a row.
  EXPECT_EQ(app_->lists_page().add_kind(), 1);
}

// Besides the request itself, this checks the places where the key could turn up by mistake: the
// input's visible text, the diagnostics and the status message.
TEST_F(UiLists, TheProvidersKeyIsSentTrimmedAndNeverShown) {
  // Enabled before the window starts, so the first data already has the row that asks for a key; a
  // list that is off does not show it.
  ASSERT_EQ(service_->kesp({"lists", "enable", "malwarebazaar"}), 0);
  start(Page::Lists);
  const std::string r = std::to_string(row_of("malwarebazaar"));
  ASSERT_EQ(r, "4");
  ASSERT_TRUE(shown("list-key-row-4"));
  EXPECT_EQ(text("list-key-4"), "Save key");
  EXPECT_EQ(text("list-key-hint-4"), "free at https://auth.abuse.ch/");
  QQuickItem* field = item("list-key-input-4");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("placeholderText").toString(), "abuse.ch Auth-Key");
  EXPECT_EQ(field->property("echoMode").toInt(), 2);  // password echo

  // Nothing for a blank key.
  set(Input::ListKey, "   ");
  ASSERT_TRUE(click("list-key-4"));
  // There is no event to wait for when nothing should happen. The pause gives a request sent by
  // mistake time to show up in the record.
  pause_for(200ms);
  EXPECT_TRUE(sent_->lines("lists.configure").empty());

  const std::string key = "s3cret-key-0123456789";
  set(Input::ListKey, "  " + key + "\t");
  frame();
  // The input holds the key at this point, but the text the item shows must not contain it.
  EXPECT_EQ(tree::item_text(field).find(key), std::string::npos);
  click_for("list-key-4", "Key saved; the download starts now.");
  // Emptied after saving, so the key does not stay in the window. The request below has it without
  // the spaces and the tab typed around it.
  EXPECT_EQ(input(Input::ListKey), "");
  EXPECT_EQ(sent_->last_params_text("lists.configure"),
            R"({"id":"malwarebazaar","auth_key":")" + key + R"(","reason":"via kesp-ui"})");
  ASSERT_TRUE(reload_until([&] {
    const api::ListView* l = list("malwarebazaar");
    // The service reports that a key is stored by a flag. Once it is set, the row that asks for
    // the key goes away.
    return l != nullptr && l->has_auth_key;
  }));
  EXPECT_FALSE(shown("list-key-row-4"));
  EXPECT_EQ(diagnostics_.str().find(key), std::string::npos);
  EXPECT_EQ(message().find(key), std::string::npos);
}

// The input has two sources, the service's list and the user's typing. The steps go through the
// cases in which the typed text has to win: after a save, after a refusal and while the input has
// the focus.
TEST_F(UiLists, NeverBlockExceptionsKeepWhatTheUserTyped) {
  ASSERT_EQ(service_->kesp({"lists", "except", "10.1.2.3", "198.51.100.0/24"}), 0);
  start(Page::Lists);
  EXPECT_EQ(input(Input::ListExceptions), "10.1.2.3, 198.51.100.0/24");

  // Written with mixed separators on purpose. The empty part between the two semicolons and the
  // white space at the end are dropped, which leaves three entries, and the hyphen keeps its range
  // together as one.
  const std::string typed = "203.0.113.7, 198.51.100.0/24;;192.0.2.1-192.0.2.9\n ";
  set(Input::ListExceptions, typed);
  click_for("lists-exceptions-save", "Exceptions saved.");
  const auto saved = sent_->params("lists.set_exceptions");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["exceptions"].toArray(),
            (QJsonArray{"203.0.113.7", "198.51.100.0/24", "192.0.2.1-192.0.2.9"}));
  EXPECT_EQ(saved[0]["reason"], "via kesp-ui");
  // The reloaded list is the one saved: the text stays as typed.
  ASSERT_TRUE(reload_until([&] { return app_->lists_page().lists()->exceptions.size() == 3; }));
  EXPECT_EQ(input(Input::ListExceptions), typed);

  // A refused entry: the service's sentence, and the text stays.
  set(Input::ListExceptions, "203.0.113.7, not-an-address");
  ASSERT_TRUE(click("lists-exceptions-save"));
  ASSERT_TRUE(wait_until([&] { return app_->status_message_is_error(); }));
  // The hyphen makes "not-an-address" read as a range, so the service complains about "not", the
  // part before the first hyphen.
  EXPECT_NE(message().find("'not' is not an IP address"), std::string::npos) << message();
  pause_for(300ms);
  // A reload after the refusal brings the service's unchanged list. The pause after it lets the
  // reply arrive, so the check below would notice if that list had replaced the typed text.
  app_->load_page_data();
  pause_for(300ms);
  EXPECT_EQ(input(Input::ListExceptions), "203.0.113.7, not-an-address");

  // Someone else changes the list while the user types: the typed text stays while the input
  // has the focus, and the service's list comes in once it has not.
  app_->keyboard().note_focus(app::KespApp::Focus::on(Input::ListExceptions));
  set(Input::ListExceptions, "192.0.2.77");
  // The command adds to the list instead of replacing it: the three saved entries become four.
  ASSERT_EQ(service_->kesp({"lists", "except", "192.0.2.50"}), 0);
  ASSERT_TRUE(reload_until([&] { return app_->lists_page().lists()->exceptions.size() == 4; }));
  EXPECT_EQ(input(Input::ListExceptions), "192.0.2.77");
  // Once the input has lost the focus, the next change of the service's list comes in.
  app_->keyboard().note_focus(app::KespApp::Focus::main_view());
  ASSERT_EQ(service_->kesp({"lists", "except", "192.0.2.51"}), 0);
  ASSERT_TRUE(reload_until([&] {
    return input(Input::ListExceptions).find("192.0.2.51") != std::string::npos;
  })) << input(Input::ListExceptions);
  EXPECT_EQ(input(Input::ListExceptions).find("192.0.2.77"), std::string::npos);

  // Commas alone clear the list.
  set(Input::ListExceptions, " , ,");
  click_for("lists-exceptions-save", "Exceptions saved.");
  // Only empty parts are left of " , ,". The request is still sent, with an empty array, and that
  // is what clears the list.
  EXPECT_EQ(sent_->last_params_text("lists.set_exceptions"),
            R"({"exceptions":[],"reason":"via kesp-ui"})");
  ASSERT_TRUE(reload_until([&] { return app_->lists_page().lists()->exceptions.empty(); }));
}

// Sets up a match from a real file, a list with its hash and an attempt that names it, then allows
// the file and takes that back.
TEST_F(UiLists, AFileOnAHashListIsAllowedWithASecondClickAndTakenBack) {
  QFile program(service_->path("drives/C/Tools/app.exe"));
  ASSERT_TRUE(program.open(QIODevice::ReadOnly));
  // Computed from the file on disk, so the list holds the right hash whatever bytes SetUp wrote.
  const std::string sha =
      QCryptographicHash::hash(program.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
  // The list has to exist before its content can be supplied; its id "my-hashes" again comes from
  // the name.
  ASSERT_EQ(service_->kesp({"lists", "add", "--name", "My hashes", "--kind", "hash",
                            "https://lists.example.org/h.txt"}),
            0);
  ASSERT_EQ(content("my-hashes", QString::fromStdString(sha + "\n")), 0);
  // The blocked attempt names the program by its Windows path, C:\Tools\app.exe, which is the file
  // under drives/C opened above. It accounts for the "1 file checked" below.
  ASSERT_EQ(service_->kesp({"dev", "inject", "C:\\Tools\\app.exe", "203.0.113.5", "443"}), 0);
  start(Page::Lists, [&] { return app_->lists_page().hashes().has_value(); });
  // start() is content with the first hash data, which may come before the match is in it, so the
  // data is asked for until the match is there.
  ASSERT_TRUE(reload_until([&] {
    return app_->lists_page().hashes() && app_->lists_page().hashes()->matches.size() == 1;
  }));
  EXPECT_EQ(text("hash-summary"), "Malware hash checks · 1 hash · 1 file checked");
  EXPECT_FALSE(shown("hash-none"));
  EXPECT_EQ(text("hash-badge-0"), "blocked: malware hash");
  EXPECT_EQ(text("hash-path-text-0"), "C:\\Tools\\app.exe");
  // The row shows the first 12 of the 64 hex digits; the request to allow the file carries all of
  // them.
  EXPECT_EQ(text("hash-detail-0"),
            "SHA-256 " + sha.substr(0, 12) + "… · my-hashes · found just now");
  EXPECT_TRUE(shown("hash-path-0-explorer"));
  EXPECT_TRUE(shown("hash-path-0-copy"));

  EXPECT_EQ(text("hash-allow-0"), "Allow this file");
  ASSERT_TRUE(click("hash-allow-0"));
  frame();
  EXPECT_EQ(text("hash-allow-0"), "Confirm: allow this file");
  EXPECT_EQ(item("hash-allow-0")->property("kind").toString(), "danger");
  EXPECT_TRUE(sent_->lines("hashes.allow").empty());
  // Soon enough after the first click for the second one to confirm.
  clock_.advance(3s);
  click_for("hash-allow-0", "Exception added; the program is no longer blocked.");
  EXPECT_EQ(sent_->last_params_text("hashes.allow"),
            R"({"sha256":")" + sha + R"(","reason":"via kesp-ui"})");
  ASSERT_TRUE(reload_until([&] { return app_->lists_page().hashes()->exceptions.size() == 1; }));
  // The exception takes the file off the list of matches, and the page shows its text for no
  // matches again.
  EXPECT_TRUE(app_->lists_page().hashes()->matches.empty());
  EXPECT_TRUE(shown("hash-none"));
  const std::string row = text("hash-exception-text-0");
  // rfind with position 0 tests whether the row starts with this text. What follows the separator
  // is left open.
  EXPECT_EQ(row.rfind(sha.substr(0, 12) + "… · ", 0), 0u) << row;

  // Taking the exception back needs a single click, unlike allowing the file.
  click_for("hash-disallow-0", "Exception removed.");
  EXPECT_EQ(sent_->last_params_text("hashes.disallow"),
            R"({"sha256":")" + sha + R"(","reason":"via kesp-ui"})");
  ASSERT_TRUE(reload_until([&] { return app_->lists_page().hashes()->exceptions.empty(); }));
}

TEST_F(UiLists, NoticesAndAFailedDownloadShowAsTheViewSays) {
  start(Page::Lists);
  // A copy of the real view, so whatever is not set below stays as the service sent it, among it
  // the notice that downloads are off.
  api::ListsView canned = *app_->lists_page().lists();
  canned.paused = "the computer is on a metered connection";
  canned.conflict = true;
  canned.items[0].enabled = true;
  canned.items[0].state = core::model::ListState::Error;
  canned.items[0].status.error = "HTTP 503 from www.spamhaus.org";
  canned.items[2].enabled = true;
  canned.items[2].state = core::model::ListState::Waiting;
  canned.items[3].enabled = true;
  canned.items[3].state = core::model::ListState::Ok;
  canned.items[1].enabled = false;
  canned.items[1].updating = true;  // a disabled list being updated shows its state
  app_->lists_page().hold_lists_view(canned);
  frame();
  // The service runs without downloads, and its view says so first.
  EXPECT_EQ(text("lists-notice-0"),
            "Filter list downloads are switched off (kesp-service runs with --no-downloads); "
            "'kesp dev list-content' supplies a list's content.");
  // The notices have a fixed order: downloads off, then paused, then the conflict.
  EXPECT_EQ(text("lists-notice-1"), "Updates are paused: the computer is on a metered connection.");
  EXPECT_EQ(text("lists-notice-2"),
            "Another program keeps changing the list rules; kesp stopped restoring them. Update or "
            "re-enable a list to retry.");
  EXPECT_EQ(text("list-state-0"), "error");
  ASSERT_TRUE(shown("list-error-0"));
  EXPECT_EQ(text("list-error-0"), "HTTP 503 from www.spamhaus.org");
  EXPECT_EQ(color("list-error-0"), palette_.danger);
  // The state badge is compared with a tint of the palette colour, the error text above with the
  // colour itself.
  EXPECT_EQ(color("list-state-0"), window::tint(palette_.danger));
  EXPECT_EQ(color("list-state-1"), palette_.muted);
  // Row 1 is disabled and marked as updating at once; being off wins over the update.
  EXPECT_EQ(text("list-state-1"), "off");
  // The state set above is Waiting. With downloads off it reads as such, while Ok in row 3 still
  // reads "active".
  EXPECT_EQ(text("list-state-2"), "downloads off");
  EXPECT_EQ(text("list-state-3"), "active");
  EXPECT_EQ(color("list-state-3"), window::tint(palette_.success));
  EXPECT_EQ(text("list-status-2"), "0 rules");
  EXPECT_FALSE(enabled("list-update-2"));
  EXPECT_FALSE(shown("list-error-1"));
  // A service that downloads: the list waits for its download, which can be asked for.
  canned.downloads_off.reset();
  app_->lists_page().hold_lists_view(canned);
  frame();
  // The same Waiting state as before; only the reason for the missing downloads is gone from the
  // view.
  EXPECT_EQ(text("list-state-2"), "waiting for download");
  EXPECT_TRUE(enabled("list-update-2"));
  // The view still says that updates are paused and that there is a conflict. Neither keeps the
  // user from asking for an update.
  EXPECT_TRUE(enabled("lists-update-all"));
}

TEST_F(UiLists, WithDownloadsOffThePageSaysSoAndOffersNoUpdate) {
  start(Page::Lists);
  click_for("list-enabled-2",
            "'FireHOL Level 1' enabled; no download: filter list downloads are switched off "
            "(kesp-service runs with --no-downloads); 'kesp dev list-content' supplies a list's "
            "content.");
  ASSERT_TRUE(reload_until([&] { return text("list-state-2") == "downloads off"; }))
      << text("list-state-2");
  const std::string why =
      "Downloads are off: filter list downloads are switched off (kesp-service runs with "
      "--no-downloads); 'kesp dev list-content' supplies a list's content";
  // A disabled button has to say why in its tip, and both give the same reason.
  for (const char* button : {"list-update-2", "lists-update-all"}) {
    EXPECT_FALSE(enabled(button)) << button;
    EXPECT_EQ(item(button)->property("tip").toString().toStdString(), why) << button;
  }
  // The row's menu offers no update either.
  ASSERT_TRUE(scroll_to("list-row-2"));
  right_click("list-row-2");
  ASSERT_NE(open_menu(), nullptr);
  // In this text "(off)" marks an entry that cannot be chosen. "Disable" stands without it, so the
  // list can still be switched off from the menu.
  EXPECT_NE(menu_text().find("Update now(off)"), std::string::npos) << menu_text();
  EXPECT_NE(menu_text().find("Disable |"), std::string::npos) << menu_text();
  open_menu()->close();
  // Saving does not create directories, so this one is made first. The picture is for looking at:
  // whether it was saved does not decide the test.
  QDir().mkpath(e2e::kBin + "/../ui-shots");
  main_window()->grabWindow().save(e2e::kBin + "/../ui-shots/lists-downloads-off.png");
  EXPECT_TRUE(sent_->lines("lists.update").empty());
}

// The same fixture under a suite name of its own. Its tests pass start() a condition, as they wait
// for the notifications and not for the filter lists.
class UiSettingsPage : public UiLists {};

TEST_F(UiSettingsPage, TemplatesAreCheckedSavedAndReset) {
  start(Page::Settings, [&] { return app_->notifications().has_value(); });
  ASSERT_TRUE(shown("settings-page"));
  EXPECT_NE(text("lookups-description").find("{0} is replaced by"), std::string::npos);
  // Labels and inputs stand in the order of lookups::kAllKinds, so one index fits both, the
  // default template and the item names.
  const std::vector<std::string> labels = {"Check an IP address", "Check a file by its SHA-256",
                                           "WHOIS query", "Read about a port"};
  const std::vector<Input> inputs = {Input::LookupIp, Input::LookupSha256, Input::LookupWhois,
                                     Input::LookupPort};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(text("lookup-label-" + std::to_string(i)), labels[i]);
    EXPECT_EQ(text("lookup-input-" + std::to_string(i)),
              lookups::default_template(lookups::kAllKinds[i]));
    EXPECT_FALSE(shown("lookup-error-" + std::to_string(i)));
  }
  const QString file = service_->path("appdata/kesp/ui-settings.json");
  EXPECT_EQ(text("settings-file"), "Stored for your user in " + file.toStdString());

  // A marker: a save refused for a bad template must leave the status message alone, which shows
  // below by "before" still standing there.
  app_->set_status_message("before", false);
  set(Input::LookupWhois, "https://whois.example.org/");
  set(Input::LookupIp, "  https://ip.example.org/{0}  ");
  ASSERT_TRUE(click("settings-save"));
  frame();
  // Index 2 is the WHOIS template, the one without {0}. One bad template holds back the whole
  // save: the valid IP template is not written either, and no file appears.
  EXPECT_EQ(text("lookup-error-2"), "Must contain {0} where the value goes.");
  for (int i : {0, 1, 3}) EXPECT_FALSE(shown("lookup-error-" + std::to_string(i))) << i;
  EXPECT_EQ(message(), "before");
  EXPECT_FALSE(QFile::exists(file));

  set(Input::LookupWhois, "https://whois.example.org/{0}");
  click_for("settings-save", "Settings saved in " + file.toStdString() + ".");
  frame();
  EXPECT_FALSE(shown("lookup-error-2"));
  QFile saved(file);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QJsonObject written = QJsonDocument::fromJson(saved.readAll()).object();
  // Closed so that the same QFile can be opened again after the reset and read from the start.
  saved.close();
  EXPECT_EQ(written["lookups"].toObject()["ip"], "https://ip.example.org/{0}");
  EXPECT_EQ(written["lookups"].toObject()["whois"], "https://whois.example.org/{0}");
  EXPECT_EQ(input(Input::LookupIp), "  https://ip.example.org/{0}  ");  // as typed
  // The spaces are trimmed in the settings and in the file, while the input keeps them.
  EXPECT_EQ(app_->ui_settings().lookups.ip, "https://ip.example.org/{0}");

  // Reset: the defaults, no errors, no stored sorts, written.
  app_->set_sort(sorting::SortTable::Blocked, sorting::SortSpec{"time", true});
  set(Input::LookupPort, "nope");
  // Leaves an error on the page, next to the sort stored above, so that the reset has both to
  // clear.
  ASSERT_TRUE(click("settings-save"));
  frame();
  ASSERT_TRUE(shown("lookup-error-3"));
  click_for("settings-reset", "Settings saved in " + file.toStdString() + ".");
  EXPECT_FALSE(shown("lookup-error-3"));
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(input(inputs[i]), lookups::default_template(lookups::kAllKinds[i]));
  EXPECT_TRUE(app_->ui_settings().sort.empty());
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QJsonObject reset = QJsonDocument::fromJson(saved.readAll()).object();
  // With no stored sorts the key is left out of the file altogether, not written empty.
  EXPECT_FALSE(reset.contains("sort"));
  // Built from pointer and length, since the constant's text is not assumed to end in a null
  // character.
  EXPECT_EQ(reset["lookups"].toObject()["ip"],
            QString::fromUtf8(lookups::kDefaultIpTemplate.data(),
                              static_cast<qsizetype>(lookups::kDefaultIpTemplate.size())));
}

TEST_F(UiSettingsPage, WithoutAppdataTheTemplatesHoldOnlyUntilTheEnd) {
  // Taken away before the window starts, so no settings path from an earlier value can be in use.
  qunsetenv("APPDATA");
  start(Page::Settings, [&] { return app_->notifications().has_value(); });
  EXPECT_EQ(text("settings-file"), "Stored for your user in (APPDATA is not set)");
  set(Input::LookupPort, "https://ports.example.org/{0}");
  click_for("settings-save", "Cannot save the settings: APPDATA is not set.");
  EXPECT_TRUE(app_->status_message_is_error());
  // The failed save does not undo the change: the new template is in effect for as long as the
  // window runs.
  EXPECT_EQ(app_->ui_settings().lookups.port, "https://ports.example.org/{0}");
}

// The text goes in with fill() and the add is made by a key press, so the way from the key to the
// request is tested, which set() would pass by.
TEST_F(UiSettingsPage, EnterInTheExceptionInputAddsAsTheButtonDoes) {
  start(Page::Settings, [&] { return app_->notifications().has_value(); });
  // Blank: Enter sends nothing, as the button would not.
  fill("exception-input", "  ");
  press(Qt::Key_Return);
  pause_for(200ms);
  EXPECT_TRUE(sent_->lines("notifications.set_exceptions").empty());

  fill("exception-input", "C:\\Games\\**");
  press(Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] {
    return text("notice") == "No more notifications for C:\\Games\\**.";
  })) << text("notice");
  EXPECT_EQ(sent_->last_params_text("notifications.set_exceptions"),
            R"({"exceptions":["C:\\Games\\**"],"reason":"via kesp-ui"})");
  ASSERT_TRUE(wait_until([&] { return shown("exception-row-0"); }));
  EXPECT_EQ(text("exception-text-0"), "C:\\Games\\**");
  EXPECT_EQ(input(Input::ExceptionNew), "");
  // Enter on the keypad is the same key.
  ASSERT_TRUE(wait_until([&] { return enabled("exception-add"); }));
  fill("exception-input", "C:\\Tools\\app.exe");
  // Qt reports the keypad's Enter as Key_Enter, a different code from Key_Return on the main keys,
  // so each needs its own check.
  press(Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(wait_until([&] { return shown("exception-row-1"); }));
  EXPECT_EQ(text("exception-text-1"), "C:\\Tools\\app.exe");
}

TEST_F(UiSettingsPage, NotificationExceptionsAreAddedAndRemovedWithTheirCaseVariants) {
  start(Page::Settings, [&] { return app_->notifications().has_value(); });
  EXPECT_EQ(text("exceptions-empty"), "No exceptions: every blocked program without a rule asks.");
  EXPECT_EQ(item("exception-input")->property("placeholderText").toString(), "C:\\Games\\**");
  EXPECT_TRUE(enabled("exception-add"));

  // Blank: nothing at all.
  set(Input::ExceptionNew, "  ");
  ASSERT_TRUE(click("exception-add"));
  pause_for(200ms);
  EXPECT_TRUE(sent_->lines("notifications.set_exceptions").empty());

  set(Input::ExceptionNew, "C:\\Games\\**");
  click_for("exception-add", "No more notifications for C:\\Games\\**.");
  EXPECT_EQ(sent_->last_params_text("notifications.set_exceptions"),
            R"({"exceptions":["C:\\Games\\**"],"reason":"via kesp-ui"})");
  ASSERT_TRUE(wait_until([&] { return shown("exception-row-0"); }));
  EXPECT_FALSE(shown("exceptions-empty"));
  EXPECT_EQ(text("exception-text-0"), "C:\\Games\\**");
  EXPECT_EQ(input(Input::ExceptionNew), "");
  // The focus is in the emptied input after an add, so the next exception can be typed straight
  // away.
  EXPECT_EQ(app_->keyboard().focus(), app::KespApp::Focus::on(Input::ExceptionNew));

  // Equal but for ASCII case: the unchanged list, the text as typed.
  ASSERT_TRUE(wait_until([&] { return enabled("exception-add"); }));
  set(Input::ExceptionNew, "c:\\games\\**");
  // The message repeats what was typed, in lower case, while the request below has the entry as it
  // is already stored.
  click_for("exception-add", "No more notifications for c:\\games\\**.");
  EXPECT_EQ(sent_->last_params_text("notifications.set_exceptions"),
            R"({"exceptions":["C:\\Games\\**"],"reason":"via kesp-ui"})");

  // Every case variant goes with the one removed.
  ASSERT_EQ(service_->kesp({"notifications", "exceptions", "add", "c:\\GAMES\\**"}), 0);
  ASSERT_EQ(service_->kesp({"notifications", "exceptions", "add", "C:\\Tools\\app.exe"}), 0);
  // At least two, because how many entries the service keeps for the variants does not matter
  // here: the removal below has to leave just the other program.
  ASSERT_TRUE(reload_until([&] { return app_->notifications()->exceptions.size() >= 2; }));
  // The buttons are disabled while a change is under way, so a click before this could be lost.
  ASSERT_TRUE(wait_until([&] { return enabled("exception-remove-0"); }));
  click_for("exception-remove-0", "C:\\Games\\** notifies again.");
  const auto removed = sent_->params("notifications.set_exceptions").back();
  // The list is sent whole. Both spellings of the Games pattern are missing from it, although only
  // the row of one was clicked.
  EXPECT_EQ(removed["exceptions"].toArray(), (QJsonArray{"C:\\Tools\\app.exe"}));
}

TEST_F(UiSettingsPage, ExceptionChangesWaitForTheServicesList) {
  start(Page::Settings, [&] { return app_->notifications().has_value(); });
  // While one change is on its way, no second one is built from the list that lacks it: the
  // second add here runs before the first reply can come in.
  set(Input::ExceptionNew, "C:\\One\\**");
  // Called on the page directly: between these calls no events are processed, which clicks and
  // waits for them would do.
  app_->settings_page().add_exception();
  EXPECT_FALSE(app_->settings_page().exception_changes_possible());
  set(Input::ExceptionNew, "C:\\Two\\**");
  app_->settings_page().add_exception();
  // Neither this removal nor the second add may leave a request behind. Each would be built from
  // the list without C:\One\** and could undo the first change.
  app_->settings_page().remove_exception("C:\\One\\**");
  ASSERT_TRUE(wait_until([&] { return app_->settings_page().exception_changes_possible(); }));
  // Checked after changes are possible again, so a request that was merely put off would have had
  // its chance to appear.
  EXPECT_EQ(sent_->lines("notifications.set_exceptions").size(), 1u);
  EXPECT_EQ(app_->notifications()->exceptions, std::vector<std::string>{"C:\\One\\**"});
  // The typed text of the add that did not go stays.
  EXPECT_EQ(input(Input::ExceptionNew), "C:\\Two\\**");
}

}  // namespace
}  // namespace kesp::ui
