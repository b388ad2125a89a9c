/*
 * Takes a start of the program through its stages: parse the arguments, create the bridge, claim
 * the pipe's single instance, then give everything to launch::run. Each of the first three can end
 * the run with its own exit code. ShowRequests adapts the instance channel to the interface the
 * controller polls.
 */
#include "ui/main/main.hpp"

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/args/args.hpp"
#include "ui/instance/instance.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/ui_settings/ui_settings.hpp"

namespace kesp::ui {

namespace {

class ShowRequests final : public controller::InstanceChannel {
 public:
  explicit ShowRequests(std::shared_ptr<instance::ShowChannel> channel)
      : channel_(std::move(channel)) {}
  // The outer optional is empty when no request waits; an empty inner one is a request that names
  // no page.
  std::optional<std::optional<Page>> try_take() override {
    auto request = channel_->try_take();
    if (!request) return std::nullopt;
    return std::optional<std::optional<Page>>(request->page);
  }

 private:
  std::shared_ptr<instance::ShowChannel> channel_;
};

}  // namespace

std::unique_ptr<controller::InstanceChannel> show_requests(
    std::shared_ptr<instance::ShowChannel> channel) {
  return std::make_unique<ShowRequests>(std::move(channel));
}

int main(int argc, char** argv, launch::TrayFactory make_tray) {
  // Before any thread runs: it may set the environment.
  ui_settings::use_config_home_as_appdata();

  const std::vector<std::string> words(argv, argv + argc);
  ParseOutcome parsed = parse_args(words);
  // No arguments means parsing already settled the run: print its texts and leave with its code.
  if (!parsed.args) {
    std::cout << parsed.out << std::flush;
    std::cerr << parsed.err << std::flush;
    return parsed.exit_code;
  }
  Args args = std::move(*parsed.args);

  // Made before the application; it posts nothing until the first call is made.
  runtime::Dispatcher dispatcher;
  auto bridge = bridge::Bridge::create(args.pipe, dispatcher.poster());
  if (!bridge) {
    std::cerr << "Error: " << bridge.error() << '\n';
    return 1;
  }

  instance::StartRequest start;
  start.background = args.background;
  start.page = args.page;
  // Claimed only after the bridge exists, so a start that fails there has not contacted a running
  // instance.
  instance::Claim claim = instance::claim(args.pipe, start);
  if (claim.kind == instance::Claim::Kind::Exit) return 0;
  // A warning does not stop the start.
  if (!claim.warning.empty()) std::cerr << claim.warning << '\n' << std::flush;

  launch::LaunchData data;
  data.bridge = std::move(*bridge);
  // Only a claim of kind First also receives the show requests of later starts.
  data.start_page = args.page.value_or(Page::Overview);
  if (claim.kind == instance::Claim::Kind::First)
    data.instance_requests = show_requests(claim.receiver);
  data.background = args.background;
  data.make_tray = std::move(make_tray);
  return launch::run(argc, argv, std::move(data), dispatcher);
}

}  // namespace kesp::ui
