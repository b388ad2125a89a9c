/*
 * Turns one parsed `kesp dev` form into a single service request, sends it and prints the outcome.
 * The variant inside the command picks the builder, and whatever can be wrong on this side (a
 * period, a file, a port list) is found there, before the call. The clock, the file reader and the
 * caller are passed in, and the last overload supplies the real ones. A failed build or call is
 * returned to the caller without printing.
 */
#include "cli/commands/dev.hpp"

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <type_traits>
#include <utility>

#include "cli/commands/monitor.hpp"
#include "cli/commands/rules_params.hpp"
#include "cli/output.hpp"
#include "core/api/rule_bodies.hpp"
#include "core/json/codec.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"

namespace kesp::cli::commands::dev {

namespace json = core::json;
namespace model = core::model;
namespace text = core::text;

namespace {

// What a made-up traffic sample says about this machine's end.
constexpr std::uint64_t kSamplePid = 4242;
constexpr std::string_view kLocalAddress = "192.168.1.10";
constexpr std::uint64_t kEphemeralPort = 50000;

// Gives the path as UTF-8 on every platform; on Windows, path::string() would convert to the
// narrow code page instead. u8string() returns char8_t text, which does not convert to
// std::string, hence the copy.
std::string typed_path(const std::filesystem::path& p) {
  const std::u8string u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// Builds the event of a blocked outgoing attempt. The time is settled first, so an invalid period
// ends the form before anything else is built.
CliResult<Request> inject(const DevCommand::Inject& a, core::time::Timestamp now) {
  core::time::Timestamp at = now;
  if (a.ago) {
    // Fails both for text that is no duration and for a period that reaches back too far to have a
    // time. With now at 12:00:00, 90s gives 11:58:30.
    auto t = time_before(now, *a.ago);
    if (!t) return std::unexpected(std::move(t.error()));
    at = *t;
  }
  params::Params event = params::empty();
  params::put_opt_time(event, "time", at);
  params::put_u64(event, "count", a.count);
  params::put_text(event, "program", a.program);
  // Without a pid the member is still sent, as null, so the event has the same members in the same
  // order either way.
  if (a.pid) {
    params::put_u64(event, "pid", *a.pid);
  } else {
    event["pid"] = nullptr;
  }
  params::put_text(event, "direction", "out");
  params::put_protocol(event, "protocol", a.protocol);
  params::put_text(event, "remote_address", a.remote_address);
  params::put_u64(event, "remote_port", a.remote_port);
  params::Params p = params::empty();
  params::put_object(p, "event", std::move(event));
  return Request{"dev.inject_blocked", std::move(p)};
}

Request traffic(const DevCommand::Traffic& a, core::time::Timestamp now) {
  // An accepted connection has the given port on this side and an ephemeral one remotely.
  const std::uint64_t local_port = a.inbound ? a.remote_port : kEphemeralPort;
  // Typed port 8080 with --inbound gives local 8080 and remote 50000; typed port 443 without it
  // gives local 50000 and remote 443.
  const std::uint64_t remote_port = a.inbound ? kEphemeralPort : a.remote_port;
  params::Params sample = params::empty();
  params::put_opt_time(sample, "time", now);
  params::put_u64(sample, "pid", kSamplePid);
  params::put_text(sample, "program", a.program);
  params::put_text(sample, "protocol", a.udp ? "udp" : "tcp");
  params::put_text(sample, "local_address", kLocalAddress);
  params::put_u64(sample, "local_port", local_port);
  params::put_text(sample, "remote_address", a.remote_address);
  params::put_u64(sample, "remote_port", remote_port);
  params::put_u64(sample, "sent", a.sent);
  params::put_u64(sample, "received", a.received);
  // An outgoing TCP sample counts as one opened connection. An outgoing UDP sample counts as
  // neither opened nor accepted, and an inbound one counts as accepted for both protocols.
  params::put_u64(sample, "opened", !a.inbound && !a.udp ? 1 : 0);
  params::put_u64(sample, "accepted", a.inbound ? 1 : 0);
  json::Value samples = json::Value::array();
  samples.push_back(std::move(sample));
  params::Params p = params::empty();
  params::put_object(p, "samples", std::move(samples));
  // Ties the host name to the same remote address as the sample, so the service can relate the
  // two. Without a host the member is an empty array.
  params::put_object(p, "dns", monitor::dns_answers(a.host, a.remote_address));
  return Request{"dev.traffic", std::move(p)};
}

// Sends a local file as the content of a list. An empty file is valid and is sent as an empty
// text.
CliResult<Request> list_content(const DevCommand::ListContent& a, const FileReader& read) {
  auto content = read(a.file);
  // The content travels as a JSON string, which has to be valid UTF-8. Replacing it with an error
  // here lets the branch below report bad bytes and an unreadable file in the same way.
  if (content && !text::is_valid_utf8(*content)) {
    content = std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  if (!content) {
    return std::unexpected(
        CliError::usage(text::format("cannot read {}: {}", typed_path(a.file), content.error())));
  }
  params::Params p = params::empty();
  params::put_text(p, "id", a.id);
  params::put_text(p, "content", *content);
  return Request{"lists.update", std::move(p)};
}

CliResult<Request> foreign(const DevCommand::ForeignRule& a) {
  params::Params p = params::empty();
  // A removal needs just the name. It returns before the port check, so --ports has no influence
  // on it.
  if (a.remove) {
    params::put_text(p, "remove", a.name);
    return Request{"dev.foreign_rule", std::move(p)};
  }
  // The firewall takes the rule as it comes; the ports are checked as for a rule of kesp.
  auto ports = core::api::normalize_ports("ports", a.ports, model::Protocol::tcp());
  if (!ports) {
    return std::unexpected(CliError::usage(text::format("--ports: {}", ports.error().message)));
  }
  // The checked copy carries the normalized ports, for example "80,443-445" for " 80, 443-445 ".
  // The rule must be built from this copy, as foreign_rule takes the ports over as they are.
  DevCommand::ForeignRule checked = a;
  checked.ports = std::move(*ports);
  params::put_object(p, "add", json::to_value(foreign_rule(checked)));
  return Request{"dev.foreign_rule", std::move(p)};
}

std::string done_line(const DevCommand& command) {
  if (const auto* rule = std::get_if<DevCommand::ForeignRule>(&command.value)) {
    return text::format("{} rule '{}' of another program; the next reconcile sees it",
                        rule->remove ? "removed" : "added", rule->name);
  }
  if (std::holds_alternative<DevCommand::ListContent>(command.value)) return "applied";
  return "queued";
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto reason = [](std::errc e) { return std::make_error_code(e).message(); };
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Covers a missing file as well as a failed query with no known status. The error code may be
  // unset for a missing file, so a standard text stands in for it.
  if (!std::filesystem::exists(status)) {
    return std::unexpected(ec ? ec.message() : reason(std::errc::no_such_file_or_directory));
  }
  // The file can be known to exist although its attributes could not be read; the error code then
  // still holds the reason.
  if (ec) return std::unexpected(ec.message());
  // Checked before opening, because opening a directory as a stream succeeds on some platforms and
  // fails with an unrelated reason on others.
  if (std::filesystem::is_directory(status))
    return std::unexpected(reason(std::errc::is_a_directory));
  // Streams do not clear errno, so a value left by an earlier call would be reported as the
  // reason. They need not set it either, hence the fallback below.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  // The C library behind the stream says why it could not open the file.
  if (!in) {
    return std::unexpected(errno != 0 ? std::generic_category().message(errno)
                                      : reason(std::errc::permission_denied));
  }
  std::string content;
  std::array<char, 65536> block{};
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and puts the stream into a failed state, but gcount()
    // still tells how many bytes arrived. A file of 70000 bytes takes 65536 and then 4464, so the
    // append has to come before the loop tests the stream again.
    content.append(block.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets the eof and fail bits, which is the normal way out of the loop. The bad
  // bit alone marks a real read error, and the partial content is then dropped.
  if (in.bad()) return std::unexpected(reason(std::errc::io_error));
  return content;
}

// Takes the ports without checking them; build_request normalizes them before it gets here.
model::FwRule foreign_rule(const DevCommand::ForeignRule& a) {
  model::FwRule rule;
  rule.name = a.name;
  rule.description = "added by kesp dev foreign-rule";
  rule.grouping = a.group;
  rule.application = a.program;
  rule.service = std::nullopt;
  rule.direction = a.outbound ? model::Direction::Out : model::Direction::In;
  rule.action = a.block ? model::Action::Block : model::Action::Allow;
  // Ports are TCP ports; without them the rule matches any protocol.
  rule.protocol = a.ports.empty() ? model::Protocol::kAnyNumber : model::Protocol::tcp().number();
  rule.local_ports = a.ports;
  rule.remote_ports.clear();
  rule.remote_addresses.clear();
  rule.enabled = !a.disabled;
  rule.profiles = model::FwRule::kAllProfiles;
  return rule;
}

CliResult<Request> build_request(const DevCommand& command, core::time::Timestamp now,
                                 const FileReader& read) {
  return std::visit(
      [&](const auto& c) -> CliResult<Request> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, DevCommand::Inject>) {
          return inject(c, now);
        } else if constexpr (std::is_same_v<T, DevCommand::Traffic>) {
          return traffic(c, now);
        } else if constexpr (std::is_same_v<T, DevCommand::ListContent>) {
          return list_content(c, read);
        } else {
          // A new form added to the variant stops the build here until it gets its own branch,
          // instead of being taken for a foreign rule.
          static_assert(std::is_same_v<T, DevCommand::ForeignRule>, "every dev form is built");
          return foreign(c);
        }
      },
      command.value);
}

CliStatus run(const CliContext& ctx, const DevCommand& command, const lists::Caller& call,
              const Clock& now, const FileReader& read) {
  auto req = build_request(command, now(), read);
  // A form that could not be built ends here, so the service never sees a partial request.
  if (!req) return std::unexpected(std::move(req.error()));
  // The dev forms never pass through the reason step.
  auto reply = call(req->method, req->params);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // In JSON mode the service's reply is printed; otherwise the fixed line for the form is.
  output::print_message(ctx.json, *reply, done_line(command));
  return {};
}

CliStatus run(const CliContext& ctx, const args::Matches& dev) {
  auto command = DevCommand::from_matches(dev);
  // Cannot happen after a successful parse; still a usage error, never a call.
  if (!command) return std::unexpected(CliError::usage(command.error().message));
  // The lambda holds the context by reference, which is fine because run uses it before returning
  // and does not keep it. The call inside it is the shared function; in the other overload that
  // name is the parameter.
  return run(
      ctx, *command,
      [&ctx](std::string_view method, const json::Value& p) { return call(ctx, method, p); },
      core::time::Timestamp::now, read_file);
}

}  // namespace kesp::cli::commands::dev
