// kesp-ui from its command line to its exit code: the arguments, the Bridge, the single-instance
// check and the hand-over to Qt. Exit codes: 0 a normal end, a hand-over to the running
// instance or a background start beside it, --help and --version; 1 the Bridge could not be
// made; 2 a usage error.
#pragma once

#include <memory>

#include "ui/controller/ports.hpp"
#include "ui/instance/instance.hpp"
#include "ui/launch/run.hpp"

namespace kesp::ui {

// The show requests of later starts, as the Controller's tick takes them.
[[nodiscard]] std::unique_ptr<controller::InstanceChannel> show_requests(
    std::shared_ptr<instance::ShowChannel> channel);

[[nodiscard]] int main(int argc, char** argv, launch::TrayFactory make_tray);

}  // namespace kesp::ui
