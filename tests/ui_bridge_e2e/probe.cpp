// ui-bridge-probe: one desktop launcher against a running service, from the command line.
//
//   ui-bridge-probe --pipe P [--limit-ms N] [--method M] LAUNCHER [PARAMS_JSON]
//   ui-bridge-probe --pipe P [--limit-ms N] --stdin
//
// Prints one line: the result record as its writer writes it, or
// {"error":{"code":...,"message":...,"unavailable":...}}; exit 0 or 1 (2 for a wrong command
// line). With --stdin, every input line is {"launcher":...,"method":...,"params":...} (or
// {"launcher":"server_version"}) and gets its output line; one Bridge serves them all.

#include <chrono>
#include <cstdio>
#include <expected>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/bridge/step_queue.hpp"

namespace {

namespace api = kesp::core::api;
namespace json = kesp::core::json;
using namespace kesp::ui::bridge;

// One call as asked for, filled by main from the command line or by input_from_line from an input
// line. Absent params differ from an empty object: plain() refuses any params that are present,
// while params_record() reads absent ones as {}.
struct Input {
  std::string launcher;
  std::optional<std::string> method;
  std::optional<json::Value> params;
};

// The call's printed result or its error; a wrong input is the outer error.
using Printed = CallResult<std::string>;
using Outcome = std::expected<Printed, std::string>;

// Holds references only, so the Bridge and StepQueue in main must outlive it.
struct Env {
  Bridge& bridge;
  StepQueue& queue;
};

// Passes a call's error through untouched and turns a typed result into text, so rows with
// different result types can share one Outcome type.
template <class T>
Printed printed(CallResult<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json::to_text(*r);
}

// T must be named by the caller, since it can't be deduced from a lambda passed as a
// std::function. The queue awaited here is the one whose poster main gave to the Bridge.
template <class T>
Outcome run(Env& env, const std::function<void(Completion<T>)>& launch) {
  return printed(await_call<T>(env.queue, launch));
}

template <class P>
std::expected<P, std::string> params_record(const Input& in) {
  // Absent params are read as an empty object, so from_value decides for each P whether that is
  // enough.
  auto p = json::from_value<P>(in.params ? *in.params : json::Value::object());
  if (!p) return std::unexpected("invalid params: " + p.error().message);
  return std::move(*p);
}

// Launchers without params.
template <class T>
Outcome plain(Env& env, const Input& in, void (Bridge::*launcher)(Completion<T>)) {
  // The test is for presence, not content: "call_status {}" is refused as well, and on the command
  // line that ends in usage and exit 2.
  if (in.params) return std::unexpected(in.launcher + " takes no params");
  return run<T>(env, [&](Completion<T> d) { (env.bridge.*launcher)(std::move(d)); });
}

// Launchers of a params record.
template <class P, class T>
Outcome record(Env& env, const Input& in, void (Bridge::*launcher)(const P&, Completion<T>)) {
  // P and T are both deduced from the launcher's signature, so a row names only the member
  // function. The record stays in this frame until run returns, which lets the lambda capture it
  // by reference.
  auto p = params_record<P>(in);
  if (!p) return std::unexpected(p.error());
  return run<T>(env, [&](Completion<T> d) { (env.bridge.*launcher)(*p, std::move(d)); });
}

// Only the call_value and call_delete rows ask for this; the other rows don't read the method at
// all.
std::expected<std::string, std::string> method_of(const Input& in) {
  if (!in.method) return std::unexpected(in.launcher + " needs --method");
  return *in.method;
}

using Row = std::function<Outcome(Env&, const Input&)>;

// Maps each launcher name to the code that calls it; the table is built once, on the first call. A
// new Bridge launcher needs a row here, or perform reports it as unknown. Rows that go through
// plain or record get their types from the member pointer; the ones written out in full name the
// result type themselves.
const std::map<std::string, Row, std::less<>>& rows() {
  static const std::map<std::string, Row, std::less<>> table = {
      {"call_value",
       [](Env& env, const Input& in) -> Outcome {
         auto m = method_of(in);
         if (!m) return std::unexpected(m.error());
         json::Value p = in.params ? *in.params : json::Value::object();
         return run<json::Value>(
             env, [&](Completion<json::Value> d) { env.bridge.call_value(*m, p, std::move(d)); });
       }},
      {"call_wildcards_list",
       [](Env& e, const Input& in) { return plain(e, in, &Bridge::call_wildcards_list); }},
      {"call_hashes_list",
       [](Env& e, const Input& in) { return plain(e, in, &Bridge::call_hashes_list); }},
      {"call_status", [](Env& e, const Input& in) { return plain(e, in, &Bridge::call_status); }},
      {"call_guard_decide",
       [](Env& env, const Input& in) -> Outcome {
         // The params go on as raw JSON without a params_record step, so their shape isn't checked
         // here and can't come back as an input error.
         json::Value p = in.params ? *in.params : json::Value::object();
         return run<api::GuardDecideResult>(env, [&](Completion<api::GuardDecideResult> d) {
           env.bridge.call_guard_decide(p, std::move(d));
         });
       }},
      {"call_notifications_list",
       [](Env& e, const Input& in) { return plain(e, in, &Bridge::call_notifications_list); }},
      {"call_lists_list",
       [](Env& e, const Input& in) { return plain(e, in, &Bridge::call_lists_list); }},
      {"call_decide_popup",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_decide_popup); }},
      {"call_decide", [](Env& e, const Input& in) { return record(e, in, &Bridge::call_decide); }},
      {"call_delete",
       [](Env& env, const Input& in) -> Outcome {
         // Method and params are both checked before run, so a wrong input launches nothing.
         auto m = method_of(in);
         if (!m) return std::unexpected(m.error());
         auto p = params_record<api::DeleteParams>(in);
         if (!p) return std::unexpected(p.error());
         return run<json::Value>(
             env, [&](Completion<json::Value> d) { env.bridge.call_delete(*m, *p, std::move(d)); });
       }},
      {"call_set_notifications",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_set_notifications); }},
      {"call_alerts_ack",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_alerts_ack); }},
      {"call_rules_list",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_rules_list); }},
      {"call_alerts_list",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_alerts_list); }},
      {"call_profile_set",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_profile_set); }},
      {"call_rules_create",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_rules_create); }},
      {"call_rules_create_quick",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_rules_create_quick); }},
      {"call_rules_update",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_rules_update); }},
      {"call_rules_update_quick",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_rules_update_quick); }},
      {"call_blocked_list",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_blocked_list); }},
      {"call_traffic_live",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_traffic_live); }},
      {"call_blocked_stats",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_blocked_stats); }},
      {"call_traffic_stats",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_traffic_stats); }},
      {"call_wildcards_create",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_wildcards_create); }},
      {"call_wildcards_update",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_wildcards_update); }},
      {"call_wildcards_update_quick",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_wildcards_update_quick); }},
      {"call_connections_list",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_connections_list); }},
      {"call_wildcards_preview",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_wildcards_preview); }},
      {"call_audit_list",
       [](Env& e, const Input& in) { return record(e, in, &Bridge::call_audit_list); }},
  };
  return table;
}

// A failed call still yields a normal output line; perform pairs it with false, from which main
// makes exit code 1.
std::string error_line(const CallError& e) {
  json::Value inner = json::Value::object();
  inner["code"] = e.code;
  inner["message"] = e.message;
  inner["unavailable"] = e.unavailable;
  json::Value outer = json::Value::object();
  outer["error"] = std::move(inner);
  return json::dump(outer);
}

// The output line and whether the call succeeded; the outer error for a wrong input.
std::expected<std::pair<std::string, bool>, std::string> perform(Env& env, const Input& in) {
  // This one has no row because it returns its value directly instead of through a Completion, so
  // the queue isn't involved.
  if (in.launcher == "server_version") {
    json::Value out = json::Value::object();
    auto v = env.bridge.server_version();
    // A missing version is printed as a default Value and still counts as success.
    out["server_version"] = v ? json::Value(*v) : json::Value();
    return std::pair{json::dump(out), true};
  }
  auto row = rows().find(in.launcher);
  if (row == rows().end()) return std::unexpected("unknown launcher '" + in.launcher + "'");
  // Two levels of failure follow: the outer error means the input was wrong, the inner one that
  // the call itself failed. Only the inner one becomes an error record.
  auto outcome = row->second(env, in);
  if (!outcome) return std::unexpected(outcome.error());
  if (!*outcome) return std::pair{error_line(outcome->error()), false};
  return std::pair{std::move(**outcome), true};
}

std::expected<Input, std::string> input_from_line(const std::string& line) {
  auto v = json::parse(line);
  if (!v) return std::unexpected("input line: " + v.error().message);
  // The tests stop at the first that fails, so the launcher is looked up only in an object that
  // has it: [1] fails at is_object, {"launcher":5} at is_string.
  if (!v->is_object() || !v->contains("launcher") || !(*v)["launcher"].is_string()) {
    return std::unexpected("input line: an object with a \"launcher\" text is expected");
  }
  Input in;
  in.launcher = (*v)["launcher"].get<std::string>();
  if (v->contains("method")) in.method = (*v)["method"].get<std::string>();
  if (v->contains("params")) in.params = (*v)["params"];
  return in;
}

// Returns the exit code so that main can leave with "return usage(...)".
int usage(const std::string& why) {
  std::cerr << "ui-bridge-probe: " << why
            << "\nusage: ui-bridge-probe --pipe P [--limit-ms N] [--method M] LAUNCHER "
               "[PARAMS_JSON]\n       ui-bridge-probe --pipe P [--limit-ms N] --stdin\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pipe = std::string(kesp::core::api::kDefaultPipeName);
  BridgeOptions options;
  bool from_stdin = false;
  Input in;
  std::optional<std::string> params_text;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument and moves the loop's own i past it. With "--limit-ms 500
    // call_status", i goes from 1 to 2 here, and the loop's ++i then lands on call_status.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--pipe" || arg == "--method" || arg == "--limit-ms") {
      auto v = value();
      if (!v) return usage(std::string(arg) + " needs a value");
      if (arg == "--pipe") {
        pipe = *v;
      } else if (arg == "--method") {
        in.method = *v;
      } else {
        // std::stoll throws both for text that isn't a number and for one out of range; either
        // ends in usage.
        try {
          options.exchange_limit = std::chrono::milliseconds(std::stoll(*v));
        } catch (const std::exception&) {
          return usage("--limit-ms needs a number");
        }
      }
    } else if (arg == "--stdin") {
      from_stdin = true;
    } else if (in.launcher.empty()) {
      in.launcher = std::string(arg);
    } else if (!params_text) {
      params_text = std::string(arg);
    } else {
      return usage("unexpected argument '" + std::string(arg) + "'");
    }
  }
  if (!from_stdin && in.launcher.empty()) return usage("no launcher given");
  // Parsed before the Bridge is created, so malformed JSON ends with exit 2 whatever the state of
  // the service.
  if (params_text) {
    auto p = json::parse(*params_text);
    if (!p) return usage("PARAMS_JSON: " + p.error().message);
    in.params = std::move(*p);
  }

  // Declared before the bridge and therefore destroyed after it, so the queue is still there for
  // as long as the Bridge holds its poster.
  StepQueue queue;
  auto bridge = Bridge::create(pipe, queue.poster(), options);
  // Here standard output stays empty, unlike a failed call, which also exits with 1 but prints an
  // error record.
  if (!bridge) {
    std::cerr << "ui-bridge-probe: " << bridge.error() << "\n";
    return 1;
  }
  Env env{**bridge, queue};

  if (!from_stdin) {
    auto out = perform(env, in);
    // Wrong input that only perform can detect, such as an unknown launcher, exits with 2 like a
    // wrong command line.
    if (!out) return usage(out.error());
    std::cout << out->first << '\n' << std::flush;
    return out->second ? 0 : 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    // An empty line gets no output line, so a caller that pairs answers with requests by position
    // must not count it.
    if (line.empty()) continue;
    auto parsed = input_from_line(line);
    // Both branches of the conditional need the same type, hence the spelled-out expected around
    // the parse error.
    auto out = parsed ? perform(env, *parsed)
                      : std::expected<std::pair<std::string, bool>, std::string>(
                            std::unexpected(parsed.error()));
    if (!out) {
      // Wrong input is reported under "usage" instead of "error", which keeps it apart from a
      // failed call, and the loop goes on to the next line.
      json::Value bad = json::Value::object();
      bad["usage"] = out.error();
      std::cout << json::dump(bad) << '\n' << std::flush;
      continue;
    }
    // Flushed per line so that a caller on the other end of a pipe can read this answer before it
    // sends the next request.
    std::cout << out->first << '\n' << std::flush;
  }
  // Reaching the end of input gives 0 even if calls failed; with --stdin the failures show only in
  // the output lines.
  return 0;
}
