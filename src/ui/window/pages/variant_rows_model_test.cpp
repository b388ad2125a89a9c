// A new list of rows tells the view only what changed, so that its delegates stay: the rows that
// differ, and the rows added or dropped at the end; never a reset.
#include "ui/window/pages/variant_rows_model.hpp"

#include <gtest/gtest.h>

#include <QVariantMap>
#include <string>
#include <vector>

#include "ui/window/testing/model_signals.hpp"

namespace kesp::ui::window::pages {
namespace {

QVariantList rows_of(const std::vector<std::string>& texts) {
  QVariantList out;
  for (const std::string& t : texts)
    out.push_back(QVariantMap{{"text", QString::fromStdString(t)}});
  return out;
}

// What the view heard of the new rows.
std::vector<std::string> heard(VariantRowsModel& model, const QVariantList& rows) {
  return testing::heard_while(model, [&] { model.set_rows(rows); });
}

TEST(VariantRows, ANewListTellsOnlyWhatChanged) {
  const struct {
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::vector<std::string> heard;
  } cases[] = {
      {{"a", "b", "c"}, {"a", "b", "c"}, {}},
      {{"a", "b", "c"}, {"a", "x", "c"}, {"changed 1-1"}},
      {{"a", "b"}, {"a", "b", "c", "d"}, {"inserted 2-3"}},
      {{"a", "b", "c"}, {"x", "b"}, {"changed 0-0", "removed 2-2"}},
      {{"a", "b"}, {}, {"removed 0-1"}},
      {{}, {"a"}, {"inserted 0-0"}},
      // A new first row moves the others down: each changes in place, one more at the end.
      {{"b", "c"}, {"a", "b", "c"}, {"changed 0-0", "changed 1-1", "inserted 2-2"}},
  };
  for (const auto& c : cases) {
    VariantRowsModel model;
    model.set_rows(rows_of(c.before));
    EXPECT_EQ(heard(model, rows_of(c.after)), c.heard) << c.before.size() << "->" << c.after.size();
    EXPECT_EQ(model.rows(), rows_of(c.after));
    EXPECT_EQ(model.rowCount(), static_cast<int>(c.after.size()));
  }
}

}  // namespace
}  // namespace kesp::ui::window::pages
