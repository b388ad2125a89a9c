// The filter-lists page's operations through a window against a scripted service: what goes
// out and what the inputs keep when the service refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/pages/lists/lists_state.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"

namespace kesp::ui::app {
namespace {

namespace api = core::api;
namespace json = core::json;
using runtime::testing::Reply;
using runtime::testing::Request;
using runtime::testing::StateFixture;
using Input = KespApp::Input;

// Runs the lists page inside a real window against scripted replies, and checks the requests sent,
// the input texts and the status message. SetUp() scripts the first replies before the window is
// made, then opens the inputs, so each test starts with two exceptions already written in. Replies
// are handled in settle(): a check before it sees the state at sending, a check after it the state
// once the reply and the reload are done.
class KespAppLists : public ::testing::Test {
 protected:
  void SetUp() override {
    api::ListsView view;
    view.exceptions = {"10.1.2.3", "198.51.100.0/24"};
    f.service.set("lists.list", json::to_text(view));
    f.service.set("hashes.list", json::to_text(api::HashesView{}));
    app = std::make_unique<KespApp>(f.services, f.bridge, Page::Lists);
    f.settle();
    app->lists_page().open_inputs();
  }
  [[nodiscard]] std::string text(Input which) const { return app->input(which).text(); }
  std::vector<Request> sent(const std::string& method) const { return f.service.requests(method); }

  // Declared before the window, so it is destroyed after it: the window is built on this fixture's
  // services and bridge.
  StateFixture f;
  std::unique_ptr<KespApp> app;
};

TEST_F(KespAppLists, TheReasonIsSetOnceAndLast) {
  struct Case {
    const char* params;
    const char* sent;
  };
  const std::vector<Case> cases = {
      {R"({"id":"a"})", R"({"id":"a","reason":"via kesp-ui"})"},
      {R"({"reason":"mine","id":"a","enabled":true})",
       R"({"id":"a","enabled":true,"reason":"via kesp-ui"})"},
  };
  for (const Case& c : cases) {
    // The cases share one service whose requests add up, so each case counts from where the last
    // one ended.
    const std::size_t before = sent("lists.set_enabled").size();
    app->lists_page().send_with_reason("lists.set_enabled", *json::parse(c.params), "done");
    f.settle();
    const auto all = sent("lists.set_enabled");
    ASSERT_EQ(all.size(), before + 1) << c.params;
    // Compared as text, not as parsed objects, because the order of the keys is what is tested.
    EXPECT_EQ(all.back().params, c.sent);
  }
}

TEST_F(KespAppLists, ARefusedKeyIsNeitherShownNorKept) {
  f.service.set_reply("lists.configure",
                      Reply::error("E_INVALID_ARGUMENT", "key 'k3y-very-secret' was refused"));
  // The spaces around the key check the trimming too: the scripted error repeats the key without
  // them, and masking must still match it.
  app->set_input_text(app->input(Input::ListKey), " k3y-very-secret ");
  app->lists_page().configure_list_key("malwarebazaar");
  EXPECT_EQ(text(Input::ListKey), "");  // out of the input as it is sent
  f.settle();
  ASSERT_TRUE(app->status_message());
  EXPECT_TRUE(app->status_message_is_error());
  EXPECT_EQ(app->status_message()->find("k3y-very-secret"), std::string::npos)
      << *app->status_message();
  // The rest of the service's sentence must survive the masking.
  EXPECT_NE(app->status_message()->find("was refused"), std::string::npos);
}

TEST_F(KespAppLists, ExceptionsStayAsTypedUntilTheServiceChangesThem) {
  EXPECT_EQ(text(Input::ListExceptions), "10.1.2.3, 198.51.100.0/24");
  // Refused: the reloaded (unchanged) list does not overwrite the typed text.
  f.service.set_reply("lists.set_exceptions",
                      Reply::error("E_INVALID_ARGUMENT", "'x' is not an IP address"));
  app->set_input_text(app->input(Input::ListExceptions), "10.1.2.3 x");
  app->lists_page().save_list_exceptions();
  f.settle();
  // lists.list still gives the two entries of SetUp(), which equal the held copy, so the reload
  // after the refusal writes nothing.
  EXPECT_EQ(text(Input::ListExceptions), "10.1.2.3 x");
  EXPECT_TRUE(app->status_message_is_error());

  // Saved: the service's answer is the new copy, so its list coming back changes nothing.
  f.service.set("lists.set_exceptions", R"({"exceptions":["10.0.0.1"]})");
  api::ListsView saved;
  saved.exceptions = {"10.0.0.1"};
  f.service.set("lists.list", json::to_text(saved));
  app->set_input_text(app->input(Input::ListExceptions), "10.0.0.1/32;");
  app->lists_page().save_list_exceptions();
  f.settle();
  EXPECT_EQ(sent("lists.set_exceptions").back().params,
            R"({"exceptions":["10.0.0.1/32"],"reason":"via kesp-ui"})");
  EXPECT_EQ(app->status_message().value_or(""), "Exceptions saved.");
  EXPECT_EQ(text(Input::ListExceptions), "10.0.0.1/32;");

  // Changed elsewhere: written in.
  api::ListsView changed;
  changed.exceptions = {"10.0.0.1", "192.0.2.9"};
  f.service.set("lists.list", json::to_text(changed));
  app->lists_page().load();
  f.settle();
  // The list now differs from the saved copy of one entry, so the user's own spelling gives way to
  // the joined list.
  EXPECT_EQ(text(Input::ListExceptions), "10.0.0.1, 192.0.2.9");
}

}  // namespace
}  // namespace kesp::ui::app
