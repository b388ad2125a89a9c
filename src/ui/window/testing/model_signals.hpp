// What a view of a list model hears while something runs: "changed 1-1", "inserted 2-3",
// "removed 1-1" and "reset", in order; what tests of the models compare.
#pragma once

#include <QAbstractItemModel>
#include <QModelIndex>
#include <QObject>
#include <functional>
#include <string>
#include <vector>

namespace kesp::ui::window::testing {

inline std::vector<std::string> heard_while(QAbstractItemModel& model,
                                            const std::function<void()>& act) {
  std::vector<std::string> out;
  const auto range = [](const char* what, int first, int last) {
    return std::string(what) + " " + std::to_string(first) + "-" + std::to_string(last);
  };
  QObject context;
  QObject::connect(&model, &QAbstractItemModel::dataChanged, &context,
                   [&](const QModelIndex& a, const QModelIndex& b) {
                     out.push_back(range("changed", a.row(), b.row()));
                   });
  QObject::connect(
      &model, &QAbstractItemModel::rowsInserted, &context,
      [&](const QModelIndex&, int a, int b) { out.push_back(range("inserted", a, b)); });
  QObject::connect(
      &model, &QAbstractItemModel::rowsRemoved, &context,
      [&](const QModelIndex&, int a, int b) { out.push_back(range("removed", a, b)); });
  QObject::connect(&model, &QAbstractItemModel::modelReset, &context,
                   [&] { out.emplace_back("reset"); });
  act();
  return out;
}

}  // namespace kesp::ui::window::testing
