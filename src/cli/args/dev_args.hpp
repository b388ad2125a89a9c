// The arguments of `kesp dev …`, the aids that feed made-up events into a service on its
// in-memory backend: inject, list-content, foreign-rule and traffic. Addresses, programs, ports
// and ids stay texts here; the handlers and the service judge them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "cli/args/tree.hpp"
#include "core/model/rule.hpp"

namespace kesp::cli {

struct DevCommand {
  struct Inject {
    std::string program;
    std::string remote_address;
    std::uint16_t remote_port = 0;
    core::model::Protocol protocol = core::model::Protocol::tcp();
    std::optional<std::uint32_t> pid;
    std::optional<std::string> ago;  // a period as typed (3h, 2d); the handler reads it
    std::uint32_t count = 1;

    friend bool operator==(const Inject&, const Inject&) = default;
  };
  struct ListContent {
    std::string id;
    std::filesystem::path file;

    friend bool operator==(const ListContent&, const ListContent&) = default;
  };
  struct ForeignRule {
    std::string name;
    std::optional<std::string> program;
    std::string group;
    std::string ports;
    bool outbound = false;
    bool block = false;
    bool disabled = false;
    bool remove = false;

    friend bool operator==(const ForeignRule&, const ForeignRule&) = default;
  };
  struct Traffic {
    std::string program;
    std::string remote_address;
    std::uint16_t remote_port = 0;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    bool udp = false;
    bool inbound = false;
    std::optional<std::string> host;

    friend bool operator==(const Traffic&, const Traffic&) = default;
  };

  // In declaration order, which is also the help order.
  std::variant<Inject, ListContent, ForeignRule, Traffic> value;

  // Adds inject, list-content, foreign-rule and traffic to the `dev` command.
  static void add_subcommands(args::Command& dev);
  // Reads the level of the `dev` command.
  [[nodiscard]] static std::expected<DevCommand, args::ReadError> from_matches(
      const args::Matches& dev);

  friend bool operator==(const DevCommand&, const DevCommand&) = default;
};

}  // namespace kesp::cli
