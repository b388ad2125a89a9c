// Test tool: the desktop shell's system steps one at a time, for the end-to-end tests and the
// checks on Windows.
//   ui-shell-probe instance PIPE [--page NAME] [--background] [--wait SECONDS]
//       the start check; prints "first" (then each request taken within the wait, one a line:
//       "show" or "show PAGE"), "exit", or "alone" (the warning on standard error)
//   ui-shell-probe open-location PATH     prints "ok", or "error: MESSAGE" (exit 1)
//   ui-shell-probe icon-size              the tray icon's size for the display scaling
//   ui-shell-probe program-icon PATH      "WIDTHxHEIGHT alpha" or "none"
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ui/args/page.hpp"
#include "ui/details/program_icon.hpp"
#include "ui/icon/icon.hpp"
#include "ui/instance/instance.hpp"
#include "ui/shell/shell.hpp"

namespace {

using namespace kesp::ui;

int usage() {
  std::cerr << "usage: ui-shell-probe instance PIPE [--page NAME] [--background] [--wait S] | "
               "open-location PATH | icon-size | program-icon PATH\n";
  return 2;
}

int run_instance(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  instance::StartRequest request;
  int wait_s = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--background") {
      request.background = true;
    } else if (args[i] == "--page" && i + 1 < args.size()) {
      request.page = page_named(args[++i]);
      if (!request.page) return usage();
    } else if (args[i] == "--wait" && i + 1 < args.size()) {
      wait_s = std::atoi(args[++i].c_str());
    } else {
      return usage();
    }
  }
  instance::Claim claim = instance::claim(args[0], request);
  switch (claim.kind) {
    case instance::Claim::Kind::Exit:
      std::cout << "exit" << std::endl;
      return 0;
    case instance::Claim::Kind::RunAlone:
      std::cerr << claim.warning;
      std::cout << "alone" << std::endl;
      return 0;
    case instance::Claim::Kind::First:
      break;
  }
  std::cout << "first" << std::endl;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
  while (std::chrono::steady_clock::now() < deadline) {
    // As the window's 100 ms tick takes them.
    while (auto taken = claim.receiver->try_take()) {
      std::cout << instance::show_message(taken->page) << std::flush;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "instance") return run_instance(rest);
  if (args[0] == "open-location" && rest.size() == 1) {
    auto opened = shell::open_file_location(rest[0]);
    if (!opened) {
      std::cout << "error: " << opened.error().message << '\n';
      return 1;
    }
    std::cout << "ok\n";
    return 0;
  }
  if (args[0] == "icon-size" && rest.empty()) {
    std::cout << icon::tray_icon_size() << '\n';
    return 0;
  }
  if (args[0] == "program-icon" && rest.size() == 1) {
    const auto icon = details::program_icon(rest[0], details::kStoreIconSize);
    if (!icon) {
      std::cout << "none\n";
      return 0;
    }
    std::cout << icon->width << 'x' << icon->height
              << (details::has_alpha(icon->pixels) ? " alpha" : " no alpha") << '\n';
    return 0;
  }
  return usage();
}
