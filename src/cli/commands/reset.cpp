#include "cli/commands/reset.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/audit/audit_log.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/json/writer.hpp"
#include "core/store/firewall_intent.hpp"
#include "core/store/state_store.hpp"
#include "core/store/write_atomic.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ipc/client/client.hpp"
#include "windows/firewall/windows_firewall.hpp"
#include "windows/misc/data_dir_lock.hpp"
#include "windows/misc/data_trust.hpp"
#include "windows/misc/misc.hpp"
#include "windows/reset/reset.hpp"

namespace kesp::cli::commands::reset {

namespace fs = std::filesystem;
namespace json = core::json;
namespace text = core::text;
namespace wr = windows::reset;

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += "; ";
    s += p;
  }
  return s;
}

// What happened on the way: the notes printed before the report, and the failures that make the
// reset end with an error after it.
struct Outcome {
  std::vector<std::string> notes;
  std::vector<std::string> failures;
  std::string refusal;  // the service's answer to the disable, when it refused

  void failed(std::string text) {
    notes.push_back(text);
    failures.push_back(std::move(text));
  }
};

// What the service steps found the service to be. `Absent`: nothing answers on the pipe.
// `Lost`: it closed the connection during a call, as a service does that is killed.
enum class ServiceSeen : std::uint8_t { Disabled, Absent, Refused, Silent, Lost };

// A call that outlived kServiceCallLimit: the service is there but does not answer.
bool did_not_answer(const CliError& e) {
  return e.kind() == CliError::Kind::Service && ipc::is_transport_error(e.service_error()) &&
         e.service_error().message == ipc::did_not_answer_text(kServiceCallLimit);
}

std::string silent_note() {
  return text::format("the service did not answer within {} s; the reset goes on without it",
                      kServiceCallLimit.count());
}

bool connection_lost(const CliError& e) {
  return e.kind() == CliError::Kind::Service && ipc::is_transport_error(e.service_error()) &&
         !did_not_answer(e);
}

std::string lost_note(const CliError& e) {
  return text::format("the service closed the connection ({}); the reset goes on without it",
                      e.message());
}

// A service that went away during a call lets its lock go as it ends.
core::Result<std::optional<windows::misc::DataDirLock>> lock_after(ServiceSeen seen,
                                                                   const fs::path& dir) {
  auto taken = windows::misc::DataDirLock::try_acquire(dir);
  for (int tries = 0; seen == ServiceSeen::Lost && taken && !*taken && tries < 50; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    taken = windows::misc::DataDirLock::try_acquire(dir);
  }
  return taken;
}

ServiceSeen service_steps(const CliContext& ctx, const ResetEnv& env, Outcome& o) {
  auto released = env.call("profile.release", with_reason(json::Value::object(), ctx));
  if (released) {
    o.notes.emplace_back("profile released via IPC; original firewall state restored");
  } else if (did_not_answer(released.error())) {
    // Asking again would only wait as long once more.
    o.notes.push_back(silent_note());
    return ServiceSeen::Silent;
  } else if (connection_lost(released.error())) {
    // What it did not release, the local steps give back from its state file.
    o.notes.push_back(lost_note(released.error()));
    return ServiceSeen::Lost;
  } else if (released.error().kind() == CliError::Kind::Service &&
             released.error().service_error().code == core::api::ErrorCode::NotManaged) {
    o.notes.emplace_back("profile not managed");
  } else if (released.error().kind() != CliError::Kind::Unavailable) {
    // The service kept its snapshot; the reset must not look like a full success.
    o.notes.push_back(
        text::format("could not release the profile via IPC: {}", diagnostic(released.error())));
    o.failures.push_back(
        text::format("the profile could not be released via IPC: {}", released.error().message()));
  }
  json::Value off = json::Value::object();
  off["enabled"] = false;
  auto disabled = env.call("service.set_enabled", with_reason(std::move(off), ctx));
  if (disabled) {
    o.notes.emplace_back("service disabled via IPC");
    return ServiceSeen::Disabled;
  }
  if (did_not_answer(disabled.error())) {
    o.notes.push_back(silent_note());
    return ServiceSeen::Silent;
  }
  if (connection_lost(disabled.error())) {
    o.notes.push_back(lost_note(disabled.error()));
    return ServiceSeen::Lost;
  }
  if (disabled.error().kind() == CliError::Kind::Unavailable) {
    o.notes.emplace_back("service not running");
    return ServiceSeen::Absent;
  }
  o.notes.push_back(
      text::format("could not disable service via IPC: {}", diagnostic(disabled.error())));
  o.refusal = disabled.error().message();
  return ServiceSeen::Refused;
}

// The notes of a restore of the original firewall state.
void note_restore(const core::Result<std::optional<wr::RestoreSummary>>& restored, Outcome& o) {
  if (!restored) {
    o.failed(text::format("cannot restore the original state: {}", restored.error().message));
  } else if (*restored && !(*restored)->failed.empty()) {
    o.failed(
        text::format("original firewall state restored partly: {}", joined((*restored)->failed)));
  } else if (*restored) {
    o.notes.push_back(
        text::format("original firewall state restored ({} policies, {} profile "
                     "rules removed)",
                     (*restored)->policies_restored, (*restored)->rules_removed));
  }
}

// An entry of the data folder as the reset may use it. One it passes over (what the service's
// start would set aside) is named in the notes with why; the reset neither reads nor writes it.
enum class Entry : std::uint8_t { Missing, Present, PassedOver };

Entry entry(const fs::path& path, bool folder, Outcome& o) {
  const wr::EntryLook look = wr::look_at(path, folder);
  if (!look.exists) return Entry::Missing;
  if (!look.refused) return Entry::Present;
  o.notes.push_back(text::format("{} passed over: {}; the reset neither reads nor writes it",
                                 core::store::path_text(path), *look.refused));
  return Entry::PassedOver;
}

// The state file as the reset may use it: passed over along with its temporary file, through
// which it is written.
Entry state_entry(const fs::path& dir, Outcome& o) {
  const fs::path state_file = dir / core::store::kStateFile;
  const Entry state = entry(state_file, false, o);
  if (state == Entry::Present &&
      entry(core::store::temp_path(state_file), false, o) == Entry::PassedOver)
    return Entry::PassedOver;
  return state;
}

// How a service that holds the folder and cannot be disabled is stopped, installed or not.
constexpr std::string_view kStopIt =
    "stop it ('kesp service stop', or Ctrl+C where it runs in a console) and reset again";

// Written before the reset changes anything, and removed once it has done all: a reset cut off
// on the way is finished by the next start of the service, which disables itself, keeping its
// rules stored, and takes kesp's rules off the firewall, or by the next reset. Beside a service
// that does not answer, it is the service's to honour when it answers again. Not written over
// an entry the reset passes over.
core::Status request_reset(const fs::path& dir, const CliContext& ctx, const ResetEnv& env,
                           Outcome& o) {
  const fs::path request = dir / core::store::kResetRequestFile;
  const bool usable = entry(request, false, o) != Entry::PassedOver;
  if (entry(core::store::temp_path(request), false, o) == Entry::PassedOver || !usable)
    return core::err(core::api::ErrorCode::Internal, "it is passed over");
  json::Value value = json::Value::object();
  value["requested_at"] = env.now().to_string();
  value["pid"] = env.pid;
  if (ctx.reason) value["reason"] = *ctx.reason;
  return core::store::write_atomic(request, json::dump(value, json::Layout::Compact) + "\n");
}

// What the state steps found and did.
struct LocalSteps {
  bool found_state = false;  // a state file is there, usable or not
  bool disabled = false;     // kesp stays off: enabled=false is saved, or the request keeps it so
  bool requested = false;    // this reset's request lies in the folder
};

// The state steps, with the data directory's lock held: the request, enabled=false, then the
// restore.
LocalSteps state_steps(const fs::path& dir, core::backend::FirewallBackend& fw,
                       const CliContext& ctx, const ResetEnv& env, Outcome& o) {
  LocalSteps r;
  const Entry state = state_entry(dir, o);
  if (state == Entry::Missing) return r;
  r.found_state = true;
  const fs::path state_file = dir / core::store::kStateFile;
  const std::string shown = core::store::path_text(state_file);
  const fs::path request = dir / core::store::kResetRequestFile;
  const std::string shown_request = core::store::path_text(request);
  const bool earlier = wr::look_at(request, false).exists;
  const core::Status asked = request_reset(dir, ctx, env, o);
  r.requested = asked.has_value();
  if (earlier && r.requested) {
    o.notes.push_back(text::format(
        "an earlier kesp reset was cut off before it finished ({}); this one finishes it",
        shown_request));
  }

  if (state == Entry::PassedOver) {
    // The service's next start sets the file aside; the request makes that start disable kesp.
    const std::string why = text::format(
        "{} was not read: no snapshot in it was applied, and it was not disabled", shown);
    if (r.requested) {
      r.disabled = true;
      o.failed(
          text::format("{}; kesp-service sets it aside and stays disabled from its next start ({})",
                       why, shown_request));
    } else {
      o.failed(text::format("{}, nor could the reset request be written: {}", why,
                            asked.error().message));
    }
    return r;
  }
  if (!r.requested) {
    o.notes.push_back(
        text::format("{} not written: {}; a reset cut off from here on is finished only by the "
                     "next 'kesp reset'",
                     shown_request, asked.error().message));
  }
  // A state left as it was is not disabled: the request this reset made goes again.
  const auto left_unchanged = [&](const std::string& message) {
    o.failed(text::format("{} left unchanged: {}", shown, message));
    if (!r.requested || earlier) return;
    std::error_code ec;
    r.requested = !fs::remove(request, ec);
    if (r.requested) {
      r.disabled = true;
      o.notes.push_back(
          text::format("{} not removed ({}): kesp-service disables itself at its next start",
                       shown_request, ec.message()));
    }
  };
  core::store::FileStore store(dir);
  auto loaded = store.load_state();
  if (!loaded) {
    left_unchanged(loaded.error().message);
    return r;
  }
  loaded->settings.enabled = false;
  if (auto saved = store.save_state(*loaded); !saved) {
    left_unchanged(saved.error().message);
    return r;
  }
  r.disabled = true;
  o.notes.push_back(text::format("{} set to enabled=false", shown));
  note_restore(
      wr::restore_original_state(store, fw, core::backend::kRuleGroup, env.set_audit_policy), o);
  return r;
}

// Beside a service that holds its state file and does not answer: the policies its profile
// changed go back from a read of that file, which stays the service's to write. The service
// forgets the profile itself when it honours the reset request.
void restore_beside_service(const fs::path& dir, core::backend::FirewallBackend& fw,
                            const ResetEnv& env, Outcome& o) {
  if (state_entry(dir, o) != Entry::Present) return;
  auto state = core::store::FileStore(dir).load_state();
  if (!state) {
    note_restore(std::unexpected(std::move(state.error())), o);
    return;
  }
  if (!state->settings.profile && !state->snapshot) return;
  wr::RestoreSummary summary;
  if (state->snapshot) {
    summary = core::backend::profile::restore_policies(
        fw, *state->snapshot, core::backend::kRuleGroup, env.set_audit_policy);
  } else {
    summary.rules_removed =
        core::backend::profile::restore_rules(fw, core::backend::kRuleGroup, summary.failed);
  }
  note_restore(std::optional<wr::RestoreSummary>(std::move(summary)), o);
}

// The steps beside a service that holds the folder's lock and does not answer: the request, and
// the policies back; state.json stays the service's. True when the request keeps kesp off.
bool steps_beside_service(const fs::path& dir, core::backend::FirewallBackend& fw,
                          const CliContext& ctx, const ResetEnv& env, Outcome& o) {
  const std::string shown_state = core::store::path_text(dir / core::store::kStateFile);
  const std::string shown_dir = core::store::path_text(dir);
  const core::Status asked = request_reset(dir, ctx, env, o);
  if (!asked) {
    o.failed(text::format(
        "{} left unchanged: kesp-service holds {} and does not answer, and the reset request "
        "cannot be written: {}; {}",
        shown_state, shown_dir, asked.error().message, kStopIt));
    return false;
  }
  o.failed(text::format(
      "{} left unchanged: kesp-service holds {} and does not answer; it disables itself, "
      "keeping its rules, when it answers again ({})",
      shown_state, shown_dir, core::store::path_text(dir / core::store::kResetRequestFile)));
  restore_beside_service(dir, fw, env, o);
  return true;
}

void write_audit(const CliContext& ctx, const fs::path& dir, std::string_view group,
                 const wr::ResetReport& report, const ResetEnv& env, Outcome& o) {
  const fs::path folder = dir / "audit";
  core::audit::AuditEntry record;
  record.time = env.now();
  const Entry found = entry(folder, true, o);
  if (found == Entry::PassedOver ||
      (found == Entry::Present &&
       entry(folder / core::audit::day_file_name(record.time), false, o) == Entry::PassedOver)) {
    o.notes.emplace_back("audit entry not written");
    return;
  }
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (ec) {
    o.notes.push_back(text::format("audit entry not written: {}",
                                   core::api::KespError::from_io_error(ec.message()).message));
    return;
  }
  auto log = core::audit::FileAuditLog::open(folder);
  if (!log) {
    o.notes.push_back(text::format("audit entry not written: {}", log.error().message));
    return;
  }
  record.client =
      core::model::ClientRef{core::model::ClientKind::Cli, std::string(ctx.client_name), env.pid};
  record.action = "reset";
  record.object = core::model::ObjectRef{core::model::ObjectType::System, std::string(group)};
  record.reason = ctx.reason;
  record.details = json::Value::object();
  record.details["removed"] = report.removed.size();
  record.details["failed"] = report.failed;
  if (auto st = (*log)->append(record); !st) {
    o.notes.push_back(text::format("audit entry not written: {}", st.error().message));
  }
}

// `disabled`: kesp stays off, as the last line says.
void print_report(const CliContext& ctx, bool disabled, std::string_view group,
                  const wr::ResetReport& report, const Outcome& o) {
  if (ctx.json) {
    json::Value v = json::Value::object();
    v["report"] = report.to_value();
    v["notes"] = o.notes;
    output::print_json(true, v);
    return;
  }
  auto& out = output::out();
  for (const auto& n : o.notes) out << "- " << output::safe(n) << "\n";
  out << text::format("removed {} rule(s) of group '{}'; foreign rules before/after: {}/{}\n",
                      report.removed.size(), group, report.foreign_before, report.foreign_after);
  for (const auto& f : report.failed) out << "  failed: " << output::safe(f) << "\n";
  if (disabled) out << "kesp stays disabled until 'kesp enable'.\n";
}

}  // namespace

std::string diagnostic(const CliError& e) {
  switch (e.kind()) {
    case CliError::Kind::Service: {
      const auto& s = e.service_error();
      const std::string details =
          s.details.is_null()
              ? std::string("None")
              : text::format("Some({})", json::dump(s.details, json::Layout::Compact));
      return text::format("Service(KespError {{ code: {}, message: {}, details: {} }})",
                          core::api::error_code_name(s.code), text::debug_quoted(s.message),
                          details);
    }
    case CliError::Kind::Usage:
      return text::format("Usage({})", text::debug_quoted(e.message()));
    case CliError::Kind::Unavailable:
      return text::format("Unavailable({})", text::debug_quoted(e.message()));
    case CliError::Kind::Admin:
      return text::format("Admin({})", text::debug_quoted(e.message()));
    case CliError::Kind::Local:
      break;
  }
  return text::format("Local({})", text::debug_quoted(e.message()));
}

CliStatus run_with(const CliContext& ctx, const ResetArgs& args, const ResetEnv& env) {
  const std::string_view group =
      args.test ? core::backend::kTestRuleGroup : core::backend::kRuleGroup;
  const fs::path dir = args.data_dir ? fs::path(*args.data_dir) : env.default_data_dir;
  Outcome o;

  auto opened = env.open_firewall();
  if (!opened) return std::unexpected(CliError::service(std::move(opened.error())));
  core::backend::FirewallBackend& fw = **opened;

  // What the folder holds of kesp's; a folder another account owns or may change is not the
  // service's until the service takes it over, and nothing in it is read or written.
  wr::EntryLook folder = wr::look_at(dir, true);
  // A folder whose way another account may change can be swapped for theirs at any moment, as
  // the service's start refuses it.
  if (folder.exists && !folder.refused)
    if (auto way = windows::misc::check_way_to_data_dir(dir); !way)
      folder.refused = std::move(way.error().message);
  const fs::path state_file = dir / core::store::kStateFile;
  const std::string shown_state = core::store::path_text(state_file);
  // Only looked at, never read: whether there is a state file tells what the reset found.
  const bool has_state = folder.exists && wr::look_at(state_file, false).exists;
  const bool kesp_folder =
      folder.exists && !folder.refused &&
      (has_state || wr::look_at(dir / windows::misc::kLockFileName, false).exists);

  // Never edit state.json behind a running service: a service on this directory holds its lock.
  std::optional<windows::misc::DataDirLock> lock;
  LocalSteps local;
  // Whether kesp is off after the reset: disabled through the pipe or in the state file, or
  // asked to disable itself.
  bool disabled = false;
  // The state file that was looked for and not found, when that is why nothing was disabled.
  std::optional<std::string> missing_state;
  if (!args.test) {
    const ServiceSeen seen = service_steps(ctx, env, o);
    disabled = seen == ServiceSeen::Disabled;
    if (kesp_folder) {
      auto taken = lock_after(seen, dir);
      if (taken && *taken) {
        lock.emplace(std::move(**taken));
        local = state_steps(dir, fw, ctx, env, o);
      } else if (seen == ServiceSeen::Silent && taken) {
        // A service that holds the directory but does not answer keeps its state file; its
        // rules still go, and the reset ends with an error that says what is left. The request
        // beside the file is written before the rules go, so a drift pass that lists the firewall
        // without them finds it.
        local.found_state = true;
        local.disabled = steps_beside_service(dir, fw, ctx, env, o);
      } else if (seen != ServiceSeen::Disabled) {
        if (!taken) return std::unexpected(CliError::local(std::move(taken.error().message)));
        const std::string shown_dir = core::store::path_text(dir);
        return std::unexpected(CliError::local(
            seen == ServiceSeen::Absent
                ? text::format("kesp-service is running on {} but not on pipe '{}': name its "
                               "pipe with --pipe ('kesp --pipe NAME reset'), or {}",
                               shown_dir, ctx.pipe, kStopIt)
                : text::format("kesp-service is running on {} and could not be disabled{}; {}",
                               shown_dir, o.refusal.empty() ? "" : " (" + o.refusal + ")",
                               kStopIt)));
      }
      // Else a running service disabled itself: it saved enabled=false and keeps its state.
    }
    disabled = disabled || local.disabled;
    if (!disabled && env.needs_state) {
      if (folder.refused && has_state) {
        o.failed(
            text::format("{} passed over ({}): nothing in it was read or written, and nothing "
                         "was disabled",
                         core::store::path_text(dir), *folder.refused));
      } else if (!local.found_state) {
        // A service on another folder starts enabled, and takes its rules, gone now, as deleted.
        missing_state = shown_state;
        o.failed(text::format(
            "no state file at {}: nothing was disabled (name the service's data folder with "
            "--data-dir)",
            shown_state));
      }
    }
  }

  if (folder.refused && has_state && (args.test || disabled || !env.needs_state)) {
    o.notes.push_back(text::format("{} passed over ({}): nothing in it was read or written",
                                   core::store::path_text(dir), *folder.refused));
  }

  const std::vector<std::string> groups{std::string(group)};
  auto removal = wr::remove_group_rules(fw, groups);
  if (!removal) return std::unexpected(CliError::service(std::move(removal.error())));
  const wr::ResetReport& report = removal->report;
  if (removal->recount_error) {
    o.failed(
        text::format("cannot list the rules after the removal: {}; foreign rules after it "
                     "are counted as before",
                     removal->recount_error->message));
  }
  // What an interrupted write of the service named there would put back at its next start.
  const fs::path intent = dir / core::store::kFirewallIntentFile;
  if (lock && local.disabled && entry(intent, false, o) != Entry::PassedOver) {
    if (auto emptied = core::store::FileIntent(dir).clear(); !emptied)
      o.notes.push_back(text::format("{} not emptied: {}", core::store::path_text(intent),
                                     emptied.error().message));
  }
  if (kesp_folder) write_audit(ctx, dir, group, report, env, o);
  // Done: the request has nothing left for a start to finish. What failed stays asked for.
  if (lock && local.requested && o.failures.empty() && report.failed.empty()) {
    const fs::path request = dir / core::store::kResetRequestFile;
    std::error_code ec;
    fs::remove(request, ec);
    if (ec) {
      o.notes.push_back(
          text::format("{} not removed ({}): kesp-service removes it at its next start",
                       core::store::path_text(request), ec.message()));
    }
  }
  print_report(ctx, disabled || (!args.test && !env.needs_state), group, report, o);

  std::vector<std::string> failures;
  if (!report.failed.empty()) {
    failures.push_back(text::format("{} rule(s) could not be removed", report.failed.size()));
  }
  failures.insert(failures.end(), o.failures.begin(), o.failures.end());
  // A missing state file alone has a code of its own: the rules went, only nothing was disabled.
  if (failures.size() == 1 && missing_state) {
    json::Value details = json::Value::object();
    details["kind"] = "state file";
    details["id"] = *missing_state;
    return std::unexpected(CliError::service(core::api::KespError(
        core::api::ErrorCode::NotFound, std::move(failures.front()), std::move(details))));
  }
  if (!failures.empty()) return std::unexpected(CliError::local(joined(failures)));
  return {};
}

ResetEnv system_env(const CliContext& ctx) {
  ResetEnv env;
  env.open_firewall = [] {
    return windows::firewall::open_system_firewall([](std::string_view message) {
      output::err() << "warning: " << output::safe(message) << "\n";
    });
  };
  env.call = [&ctx](std::string_view method, const json::Value& params) {
    return call_within(ctx, method, params, kServiceCallLimit);
  };
  env.set_audit_policy = wr::system_audit_setter();
  env.default_data_dir = windows::misc::data_dir();
  env.now = [] { return core::time::Timestamp::now(); };
  env.pid = windows::misc::current_process_id();
  return env;
}

CliStatus run(const CliContext& ctx, const ResetArgs& args) {
  wr::use_service_modes();
  return run_with(ctx, args, system_env(ctx));
}

CliStatus run_before_uninstall(const CliContext& ctx) {
  wr::use_service_modes();
  ResetEnv env = system_env(ctx);
  env.needs_state = false;
  return run_with(ctx, ResetArgs{.test = false, .yes = true, .data_dir = std::nullopt}, env);
}

CliStatus run_command(const CliContext& ctx, const args::Matches& matches) {
  auto args = ResetArgs::from_matches(matches);
  if (!args) return std::unexpected(CliError::usage(args.error().message));
  if (auto admin = require_admin("kesp reset"); !admin) return admin;
  if (!args->yes) {
    const std::string_view group =
        args->test ? core::backend::kTestRuleGroup : core::backend::kRuleGroup;
    if (!confirm(
            text::format("Remove all firewall rules of group '{}' and disable kesp?", group))) {
      return std::unexpected(CliError::usage("aborted"));
    }
  }
  return run(ctx, *args);
}

}  // namespace kesp::cli::commands::reset
