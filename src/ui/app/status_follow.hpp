// What a new status says of the lists the window shows: a count or revision that moved means the
// list changed elsewhere (the command line, an agent, the service itself), and the page that
// lists it loads again, so that one window never contradicts itself.
#pragma once

#include "core/api/status_records.hpp"

namespace kesp::ui::app {

class KespApp;

struct StatusChange {
  bool rules = false;          // the rule counts
  bool guard = false;          // the guard's switch or its reviews
  bool wildcards = false;      // the wildcards, or the rules they derive
  bool alerts = false;         // the open alerts
  bool notifications = false;  // the waiting decisions (and the blocked programs behind them)
  bool audit = false;          // anything but the time of the last drift pass

  friend bool operator==(const StatusChange&, const StatusChange&) = default;
};

[[nodiscard]] StatusChange status_change(const core::api::StatusResult& before,
                                         const core::api::StatusResult& after);

// Loads again what the window's current page lists when `change` touches it; the lists page, the
// overview and the blocked page follow every status.
void follow_status(KespApp& app, const StatusChange& change);

}  // namespace kesp::ui::app
