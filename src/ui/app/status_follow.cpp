#include "ui/app/status_follow.hpp"

#include "ui/app/kesp_app.hpp"
#include "ui/pages/alerts/alerts_state.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/pages/change_log/change_log_state.hpp"
#include "ui/pages/lists/lists_state.hpp"
#include "ui/pages/overview/overview_state.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/pages/wildcards/wildcards_state.hpp"

namespace kesp::ui::app {

StatusChange status_change(const core::api::StatusResult& before,
                           const core::api::StatusResult& after) {
  StatusChange c;
  const auto& b = before.counts;
  const auto& a = after.counts;
  c.rules = b != a;
  c.guard =
      before.guard_enabled != after.guard_enabled || before.guard_pending != after.guard_pending;
  c.wildcards = b.wildcards != a.wildcards || b.derived != a.derived ||
                b.derived_conflict != a.derived_conflict;
  c.alerts = before.open_alerts != after.open_alerts;
  c.notifications = before.open_notifications != after.open_notifications ||
                    before.notifications_enabled != after.notifications_enabled;
  core::api::StatusResult same_pass = after;
  same_pass.last_reconcile = before.last_reconcile;
  c.audit = same_pass != before;
  return c;
}

void follow_status(KespApp& app, const StatusChange& change) {
  switch (app.page()) {
    case Page::Rules:
      // New counts may come with new wildcards, whose names the rules show.
      if (change.rules) return app.load_page_data();
      if (change.guard) app.rules_page().load();
      return;
    case Page::Wildcards:
      if (change.wildcards) app.wildcards_page().load();
      return;
    case Page::Blocked:
      // No count of the status moves with a blocked connection that raises no notification, nor
      // with another program's rule: the page reads both at every status, so that a new record
      // and the decision in force show within one interval.
      app.blocked_page().load();
      app.blocked_page().load_rules();
      if (change.wildcards) app.wildcards_page().load();
      if (change.notifications) app.load_notifications();
      return;
    case Page::Alerts:
      if (change.alerts) app.alerts_page().load();
      return;
    case Page::Audit:
      if (change.audit) app.change_log_page().load();
      return;
    case Page::Lists:
      app.lists_page().load();
      return;
    case Page::Overview:
      app.overview_page().load();
      return;
    case Page::Network:
    case Page::System:
    case Page::Settings:
      return;
  }
}

}  // namespace kesp::ui::app
