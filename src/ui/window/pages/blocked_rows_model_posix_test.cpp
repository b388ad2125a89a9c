// Blocked connections that come and go around the rows shown are told to the view as rows
// inserted and removed (what the rows read is told in place), so that the delegates of the rows
// that stay (the one under the pointer among them) stay too; only a list of which none stays
// starts over. A main window's
// KespApp against a scripted service on a manual clock.
#include <gtest/gtest.h>

#include <QAbstractListModel>
#include <string>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/json/codec.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"
#include "ui/window/pages/blocked_model.hpp"
#include "ui/window/pages/blocked_rows_model.hpp"
#include "ui/window/testing/model_signals.hpp"

namespace kesp::ui::window::pages {
namespace {

namespace api = core::api;
namespace json = core::json;
namespace model = core::model;
using runtime::testing::StateFixture;
using namespace std::chrono_literals;

// One record per name, newest first; each name's record is the same in every list ("y" the
// newest, "c" the oldest).
std::string blocked_list(const std::vector<std::string>& names) {
  static const std::string kOrder = "yxabc";
  api::BlockedListResult list;
  list.available = true;
  const auto now = runtime::ManualClock().now();
  for (const std::string& name : names) {
    model::BlockedConnection b;
    b.time = now.minus(std::chrono::minutes(static_cast<int>(kOrder.find(name)) + 1));
    b.program = "C:\\Apps\\" + name + ".exe";
    b.remote_address = "203.0.113.5";
    list.items.push_back(b);
  }
  return json::to_text(list);
}

TEST(BlockedRows, RowsThatComeAndGoLeaveTheRowsThatStay) {
  const struct {
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::vector<std::string> heard;
  } cases[] = {
      {{"a", "b", "c"}, {"a", "b", "c"}, {}},
      {{"a", "b", "c"}, {"x", "a", "b", "c"}, {"inserted 0-0"}},
      // Two newer ones, and the oldest gone past the end.
      {{"a", "b", "c"}, {"y", "x", "a", "b"}, {"removed 2-2", "inserted 0-1"}},
      {{"a", "b", "c"}, {"a", "b"}, {"removed 2-2"}},
      // Another sort puts newer rows between older ones; a decided one goes from the middle.
      {{"y", "a", "c"}, {"y", "x", "a", "b", "c"}, {"inserted 1-1", "inserted 3-3"}},
      {{"y", "x", "a", "b"}, {"y", "b"}, {"removed 1-2"}},
      {{"x", "a", "c"},
       {"y", "a", "b"},
       {"removed 2-2", "removed 0-0", "inserted 0-0", "inserted 2-2"}},
      // None stays: the list starts over.
      {{"a", "b"}, {"y", "x"}, {"reset"}},
      {{}, {"a"}, {"reset"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before.size()) + " -> " + std::to_string(c.after.size()));
    StateFixture f;
    f.service.set("blocked.list", blocked_list(c.before));
    app::KespApp app(f.services, f.bridge, Page::Blocked);
    BlockedModel page(app.blocked_page());
    f.settle();
    auto* rows = static_cast<QAbstractListModel*>(page.rows());
    ASSERT_EQ(rows->rowCount(), static_cast<int>(c.before.size()));

    f.service.set("blocked.list", blocked_list(c.after));
    std::vector<std::string> heard = testing::heard_while(*rows, [&] {
      app.load_page_data();
      f.settle();
    });
    // What the rows read is told in place; which rows came and went is what counts here.
    std::erase_if(heard, [](const std::string& h) { return h.starts_with("changed"); });
    EXPECT_EQ(heard, c.heard);
    ASSERT_EQ(rows->rowCount(), static_cast<int>(c.after.size()));
    for (std::size_t i = 0; i < c.after.size(); ++i)
      EXPECT_EQ(rows->data(rows->index(static_cast<int>(i)), BlockedRowsModel::NameRole)
                    .toString()
                    .toStdString(),
                c.after[i] + ".exe")
          << i;
  }
}

}  // namespace
}  // namespace kesp::ui::window::pages
