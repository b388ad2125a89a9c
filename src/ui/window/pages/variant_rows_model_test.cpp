// A new list of rows tells the view only what changed, so that its delegates stay: the rows that
// differ, and the rows added or dropped at the end; never a reset.
#include "ui/window/pages/variant_rows_model.hpp"

#include <gtest/gtest.h>

#include <QVariantMap>
#include <string>
#include <vector>

namespace kesp::ui::window::pages {
namespace {

QVariantList rows_of(const std::vector<std::string>& texts) {
  QVariantList out;
  for (const std::string& t : texts)
    out.push_back(QVariantMap{{"text", QString::fromStdString(t)}});
  return out;
}

// What the view heard, as "changed 1", "inserted 2-3", "removed 1-1", "reset".
std::vector<std::string> heard(VariantRowsModel& model, const QVariantList& rows) {
  std::vector<std::string> out;
  const auto range = [](const char* what, int first, int last) {
    return std::string(what) + " " + std::to_string(first) + "-" + std::to_string(last);
  };
  QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                   [&](const QModelIndex& a, const QModelIndex& b) {
                     out.push_back(range("changed", a.row(), b.row()));
                   });
  QObject::connect(
      &model, &QAbstractItemModel::rowsInserted, &model,
      [&](const QModelIndex&, int a, int b) { out.push_back(range("inserted", a, b)); });
  QObject::connect(
      &model, &QAbstractItemModel::rowsRemoved, &model,
      [&](const QModelIndex&, int a, int b) { out.push_back(range("removed", a, b)); });
  QObject::connect(&model, &QAbstractItemModel::modelReset, &model,
                   [&] { out.emplace_back("reset"); });
  model.set_rows(rows);
  model.disconnect(&model);
  return out;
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
