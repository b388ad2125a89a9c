/*
 * Carries out the `kesp service` subcommands against a service manager and turns their outcomes
 * into text or a CliError. `run` fills a Machine with the real manager, prompt, paths and reset,
 * and `run_command` works on whatever Machine it is given. Status is answered first and prints by
 * itself; the other commands pass the rights check, and their handlers return a text that
 * `print_done` prints at the end. Failures that pass through `from_manager` keep the manager's
 * codes, while most raw handle failures in install and uninstall get the wording of
 * `winapi_error`. `uninstall` does not run the reset; `run_command` does that before calling it.
 */
#include "cli/commands/service.hpp"

#include <system_error>
#include <utility>
#include <variant>

#include "cli/commands/reset.hpp"
#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/os/error.hpp"
#include "core/path/path.hpp"
#include "core/store/state_store.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "windows/misc/misc.hpp"
#include "windows/service/control.hpp"

namespace kesp::cli::commands::service {

namespace json = core::json;
namespace text = core::text;

namespace {

// How install and uninstall word any failed call of the manager.
constexpr std::string_view kWinapiText = "IO error in winapi call";

CliError winapi_error(std::string_view context) {
  return CliError::local(text::format("{}: {}", context, kWinapiText));
}

// A message of several lines is printed line by line, each made safe on its own.
void print_done(bool json_mode, const std::string& message) {
  json::Value v = json::Value::object();
  v["message"] = message;
  if (json_mode) {
    // In JSON the message stays one string, line breaks included, so a script reads a single
    // object.
    output::print_message(true, v, message);
    return;
  }
  std::string_view rest = message;
  for (;;) {
    // Without a further line break `nl` is npos, and substr(0, npos) below takes the whole rest.
    const auto nl = rest.find('\n');
    output::print_message(false, v, rest.substr(0, nl));
    // The second test drops a line break at the very end: "a\nb\n" prints "a", then "b", and no
    // empty third line. An empty message still prints one empty line.
    if (nl == std::string_view::npos || nl + 1 == rest.size()) break;
    rest.remove_prefix(nl + 1);
  }
}

std::string path_text(const std::filesystem::path& p) {
  // The string needs a name of its own, because the view built below points into it.
  const std::u8string u8 = p.u8string();
  return text::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
}

// The manager's failures keep their codes: a script tells a missing service from the rest.
template <class T>
CliResult<T> from_manager(std::expected<T, ws::Failure> r) {
  // Only the error changes its type here; a bool or an optional inside the result reaches the
  // caller as it was.
  if (!r) return std::unexpected(CliError::service(std::move(r.error())));
  return std::move(*r);
}

// The overload for calls that have nothing to return but success or failure.
CliStatus from_manager(ws::Outcome r) {
  if (!r) return std::unexpected(CliError::service(std::move(r.error())));
  return {};
}

// Replaces only the text, so the failure's code, and with it what a script sees, stays the same.
CliError with_message(ws::Failure f, std::string message) {
  f.message = std::move(message);
  return CliError::service(std::move(f));
}

// After a reset the service runs but changes nothing until kesp is enabled again; a start or an
// install that leaves it so says it, or the user takes the silence for protection.
bool kesp_disabled(const std::filesystem::path& data_dir) {
  // A pending reset request counts before the stored state, since the state may still say enabled
  // until the reset is carried out. A state that cannot be loaded counts as not disabled, so a
  // fresh install gets no note.
  core::store::FileStore store(data_dir);
  if (store.reset_requested()) return true;
  auto state = store.load_state();
  return state && !state->settings.enabled;
}

// `when` is appended right after the closing quote of 'kesp enable', so a caller that passes text
// must begin it with a space, as install does; the others pass an empty one.
std::string with_disabled_note(std::string message, const Machine& m, std::string_view when) {
  if (kesp_disabled(m.data_dir)) {
    message +=
        text::format("; kesp is disabled (after a reset): turn it on with 'kesp enable'{}", when);
  }
  return message;
}

}  // namespace

CliResult<std::string> start(ws::ServiceSystem& sys) {
  auto started = from_manager(ws::start(sys));
  if (!started) return std::unexpected(std::move(started.error()));
  // The manager's bool tells whether this call started the service; finding it already running is
  // a success too, with its own wording.
  return std::string(*started ? "service started" : "service is already running");
}

CliResult<std::string> stop(ws::ServiceSystem& sys) {
  auto stopped = from_manager(ws::stop(sys));
  if (!stopped) return std::unexpected(std::move(stopped.error()));
  return std::string(*stopped ? "service stopped" : "service is not running");
}

CliStatus print_status(bool json_mode, ws::ServiceSystem& sys) {
  // The result has three cases: a failed query, a successful query that found no service (an empty
  // optional), and a status.
  auto status = from_manager(ws::status(sys));
  if (!status) return std::unexpected(std::move(status.error()));
  if (!*status) {
    json::Value v = json::Value::object();
    v["installed"] = false;
    output::print_message(json_mode, v,
                          text::format("service '{}' is not installed", ws::kServiceName));
    // A service that is not installed is a valid answer to the question, not an error.
    return {};
  }
  const ws::ServiceStatus& s = **status;
  if (json_mode) {
    json::Value v = ws::to_value(s);
    v["installed"] = true;
    output::print_json(true, v);
    return {};
  }
  // The binary text comes from the manager's record and not from this program, so it is passed
  // through output::safe before it reaches the terminal.
  output::out() << "service:    " << ws::kServiceName << "\n"
                << "state:      " << ws::state_text(s.state) << "\n"
                << "start type: " << ws::start_type_text(s.start_type) << "\n"
                << "binary:     " << output::safe(s.binary) << "\n";
  // The line is left out when the status carries no process id, as for a stopped service.
  if (s.pid) output::out() << "pid:        " << *s.pid << "\n";
  return {};
}

// Steps 1 to 3 only read, so a wrong path is refused before anything is created. The data
// directory and the event source come before the service itself: if either fails, no service is
// registered.
CliResult<std::string> install(const std::optional<std::string>& binary, const Machine& m) {
  // 1. The program file.
  std::filesystem::path program;
  if (binary) {
    program = std::filesystem::path(*binary);
  } else {
    auto exe = m.current_exe();
    if (!exe)
      return std::unexpected(CliError::local("cannot find the path of the running program"));
    // Only the folder of the running program matters here; its own file name is dropped.
    program = std::filesystem::path(*exe).parent_path() / ws::kServiceFileName;
  }
  // 2.-3. Its final path, as text.
  std::error_code ec;
  // canonical follows links and needs the file to exist, so the manager records the real target
  // and a missing file ends here. With `ec` passed it reports failure through the code instead of
  // throwing.
  const auto resolved = std::filesystem::canonical(program, ec);
  if (ec) {
    return std::unexpected(CliError::usage(text::format(
        "{}: {}", path_text(program), core::os::with_os_error(ec.message(), ec.value()))));
  }
  const std::string path = core::path::strip_verbatim_prefix(path_text(resolved));
  if (auto why = not_a_program(resolved)) {
    // Errors about the file name the path as the user gave it, not the resolved one.
    return std::unexpected(CliError::usage(text::format("{}: {}", path_text(program), *why)));
  }
  // The command line holds the path between double quotes, so a quote inside it would end the path
  // early.
  if (path.find('"') != std::string::npos) {
    return std::unexpected(
        CliError::usage(text::format("{}: a program path cannot hold a double quote", path)));
  }
  // 4.-5. The data directory, protected from the start.
  auto made = windows::misc::create_data_dir(m.data_dir);
  if (!made) {
    return std::unexpected(CliError::local(
        text::format("cannot protect {}: {}", path_text(m.data_dir), made.error().message)));
  }
  // 6.
  if (auto registered = ws::register_event_source(*m.sys); !registered) {
    return std::unexpected(CliError::local(text::format(
        "cannot register event source: {}",
        core::os::with_os_error(registered.error().message, registered.error().code))));
  }
  // 7.-9.
  auto manager = m.sys->open_manager(ws::kManagerConnect | ws::kManagerCreateService);
  if (!manager) return std::unexpected(winapi_error("cannot open the service manager"));
  ws::CreateSpec spec;
  spec.name = std::string(ws::kServiceName);
  spec.display_name = std::string(ws::kDisplayName);
  spec.command_line = ws::service_command_line(path);
  spec.start_type = ws::kAutoStart;
  auto created = (*manager)->create_service(spec);
  // Must come before the general check below, which would otherwise catch this case too and hide
  // the conflict code behind the IO wording.
  if (!created && created.error().code == ws::kErrorServiceExists) {
    return std::unexpected(CliError::service(ws::already_installed()));
  }
  if (!created) return std::unexpected(winapi_error("cannot create service"));
  (void)(*created)->set_description(ws::kDescription);
  // 10.
  // The short form: an entry a line, or a large batch as its count and folder. The service's
  // first start raises the alerts and logs each entry.
  std::string out;
  // Each alert ends with a line break and the closing sentence has none, which gives `print_done`
  // one line per alert and then the sentence.
  for (const auto& line : windows::misc::set_aside_report(*made).alerts) out += line + "\n";
  return out + with_disabled_note(
                   text::format("installed service '{}' ({}); start it with 'kesp service start'",
                                ws::kServiceName, path),
                   m, " once the service runs");
}

CliResult<std::string> uninstall(const Machine& m) {
  // The outcome is held back rather than returned, so that a service that will not stop can still
  // be deleted.
  auto stopped = ws::stop(*m.sys);
  // A service that is not installed is the open's failure below, not a failed stop.
  const bool stop_failed = !stopped && stopped.error().code != core::api::ErrorCode::NotFound;
  auto manager = m.sys->open_manager(ws::kManagerConnect);
  if (!manager) return std::unexpected(winapi_error("cannot open the service manager"));
  auto service = (*manager)->open_service(ws::kServiceName, ws::kDelete);
  if (!service && service.error().code == ws::kErrorServiceDoesNotExist) {
    return std::unexpected(CliError::service(ws::not_installed()));
  }
  if (!service) return std::unexpected(winapi_error("cannot open service"));
  if (auto removed = (*service)->remove(); !removed) {
    return std::unexpected(winapi_error("cannot delete service"));
  }
  // Reached only once the deletion succeeded; a service that could not be deleted keeps its event
  // source.
  ws::remove_event_source(*m.sys);
  // The removal is complete by now, yet the command still fails, so that the user learns the old
  // process may still be running.
  if (stop_failed) {
    return std::unexpected(CliError::local(text::format(
        "the service is deleted, but it could not be stopped first: {}", stopped.error().message)));
  }
  return text::format("service removed; data stays in {}", path_text(m.data_dir));
}

CliStatus run_command(const CliContext& ctx, const ServiceCommand& command, const Machine& m) {
  using C = ServiceCommand;
  // Status only reads and therefore comes before the rights check; everything after that check may
  // change the manager.
  if (std::holds_alternative<C::Status>(command.value)) return print_status(ctx.json, *m.sys);
  if (auto admin = m.require_admin("kesp service"); !admin) return admin;

  CliResult<std::string> message = std::visit(
      [&](const auto& c) -> CliResult<std::string> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, C::Install>) {
          return install(c.binary, m);
        } else if constexpr (std::is_same_v<T, C::Uninstall>) {
          // Before the question and the reset: without a service there is nothing to remove,
          // and the reset would have disabled kesp for nothing.
          auto installed = from_manager(ws::status(*m.sys));
          if (!installed) return std::unexpected(std::move(installed.error()));
          if (!*installed) {
            return std::unexpected(
                with_message(ws::not_installed(),
                             text::format("service '{}' is not installed; nothing was changed",
                                          ws::kServiceName)));
          }
          // With `yes` set the question is skipped altogether, because the right side of && is not
          // evaluated.
          if (!c.yes && !m.confirm("Remove all kesp firewall rules, disable kesp and uninstall "
                                   "the service?")) {
            return std::unexpected(CliError::usage("aborted"));
          }
          // The report comes first; a failed reset leaves the service in place.
          if (auto reset = m.reset(ctx); !reset) return std::unexpected(std::move(reset.error()));
          return uninstall(m);
        } else if constexpr (std::is_same_v<T, C::Start>) {
          auto started = commands::service::start(*m.sys);
          if (!started) return started;
          return with_disabled_note(std::move(*started), m, "");
        } else if constexpr (std::is_same_v<T, C::Stop>) {
          return commands::service::stop(*m.sys);
        } else if constexpr (std::is_same_v<T, C::Restart>) {
          // A service that was not running gives false, not a failure, so restart starts it as
          // well.
          if (auto s = from_manager(ws::stop(*m.sys)); !s)
            return std::unexpected(std::move(s.error()));
          if (auto s = from_manager(ws::start(*m.sys)); !s)
            return std::unexpected(std::move(s.error()));
          return with_disabled_note("service restarted", m, "");
        } else if constexpr (std::is_same_v<T, C::Enable>) {
          // The type changes first because a disabled service cannot be started. If the start then
          // fails, the type stays automatic.
          if (auto st = from_manager(ws::set_start_type(ws::StartType::Automatic, *m.sys)); !st) {
            return std::unexpected(std::move(st.error()));
          }
          auto started = commands::service::start(*m.sys);
          if (!started) return std::unexpected(std::move(started.error()));
          return with_disabled_note(text::format("start type automatic; {}", *started), m, "");
        } else if constexpr (std::is_same_v<T, C::Disable>) {
          // The reverse order of enable: when the stop fails, the start type is left as it was.
          auto stopped = commands::service::stop(*m.sys);
          if (!stopped) return std::unexpected(std::move(stopped.error()));
          if (auto st = from_manager(ws::set_start_type(ws::StartType::Disabled, *m.sys)); !st) {
            return std::unexpected(std::move(st.error()));
          }
          return text::format("{}; start type disabled (it no longer starts with Windows)",
                              *stopped);
        } else if constexpr (std::is_same_v<T, C::Startup>) {
          auto type = parse_start_type(c.kind);
          if (!type) {
            // The word is echoed through output::safe because it is raw user input.
            return std::unexpected(
                CliError::usage(text::format("unknown start type '{}'", output::safe(c.kind))));
          }
          if (auto st = from_manager(ws::set_start_type(*type, *m.sys)); !st) {
            return std::unexpected(std::move(st.error()));
          }
          return text::format("start type {}", ws::start_type_text(*type));
        } else {
          // std::visit needs a result of the same type for each alternative, so this branch must
          // exist although Status returned earlier.
          return std::string();  // status, handled above
        }
      },
      command.value);
  if (!message) return std::unexpected(std::move(message.error()));
  print_done(ctx.json, *message);
  return {};
}

CliStatus run(const CliContext& ctx, const args::Matches& matches) {
  auto command = ServiceCommand::from_matches(matches);
  if (!command) return std::unexpected(CliError::usage(command.error().message));
  Machine m;
  // A plain pointer that Machine does not own; the manager must outlive the command.
  m.sys = &ws::system_manager();
  m.require_admin = [](std::string_view name) { return require_admin(name); };
  m.confirm = [](std::string_view q) { return confirm(q); };
  m.current_exe = [] { return windows::misc::current_exe_path(); };
  m.data_dir = windows::misc::data_dir();
  m.reset = [](const CliContext& c) { return reset::run_before_uninstall(c); };
  return run_command(ctx, *command, m);
}

}  // namespace kesp::cli::commands::service
