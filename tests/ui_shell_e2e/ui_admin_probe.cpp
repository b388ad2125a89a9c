// Test tool: one elevated run of the kesp beside this program, as the desktop makes it.
//   ui-admin-probe [--pipe NAME] WORD...
// prints {"outcome":"success"}, {"outcome":"cancelled"} or {"outcome":"failed","message":...}.
#include <iostream>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "ui/admin/admin.hpp"
#include "ui/cli/locate.hpp"

// Splits an optional pipe name from the command words, finds the program, runs it elevated through
// the system ports and prints how that ended as one JSON object.
int main(int argc, char** argv) {
  namespace admin = kesp::ui::admin;
  namespace json = kesp::core::json;
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string pipe = "kesp";
  // Recognised only as the first word: "--pipe p1 status" gives pipe p1 and the words {status},
  // while a later --pipe stays among the words.
  if (words.size() >= 2 && words[0] == "--pipe") {
    pipe = words[1];
    words.erase(words.begin(), words.begin() + 2);
  }
  const auto& program = kesp::ui::cli::locate();
  if (!program) {
    std::cerr << "ui-admin-probe: no kesp beside this program\n";
    return 1;
  }
  const admin::AdminOutcome outcome =
      admin::run_elevated(*program, admin::command_args(pipe, words), admin::system_ports());
  json::Value out = json::Value::object();
  switch (outcome.kind) {
    case admin::AdminOutcome::Kind::Success:
      out["outcome"] = "success";
      break;
    case admin::AdminOutcome::Kind::Cancelled:
      out["outcome"] = "cancelled";
      break;
    case admin::AdminOutcome::Kind::Failed:
      out["outcome"] = "failed";
      out["message"] = outcome.message;
      break;
  }
  std::cout << json::dump(out) << '\n';
  // Cancelled and failed runs also exit with 0, so a caller must read "outcome"; 1 means the
  // program wasn't found.
  return 0;
}
