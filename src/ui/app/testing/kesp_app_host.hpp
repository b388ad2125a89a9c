// Test support: the Controller's fake window host whose main windows are real window shells
// (KespApp), built from the Controller's setup without a window.
#pragma once

#include "ui/app/kesp_app.hpp"
#include "ui/controller/testing/fakes.hpp"

namespace kesp::ui::app::testing {

using KespAppHost = controller::testing::FakeHost<KespApp>;

}  // namespace kesp::ui::app::testing
