// A main window's shell draws again for every read the run's program store finishes.
#include <gtest/gtest.h>

#include <QObject>

#include "ui/app/kesp_app.hpp"
#include "ui/program_store/program_store.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"

namespace kesp::ui::app {
namespace {

TEST(ProgramStoreObservers, EveryNoticeRedrawsAMainWindow) {
  runtime::testing::StateFixture f;
  KespApp window(f.services, f.bridge, Page::Overview);
  int changes = 0;
  QObject::connect(&window, &KespApp::changed, [&] { ++changes; });
  emit program_store::ProgramStore::global().changed();
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace kesp::ui::app
