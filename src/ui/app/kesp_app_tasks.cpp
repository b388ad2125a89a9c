// The main window's own loops, its blocking jobs and the rules loader.
#include <chrono>
#include <memory>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/text/format.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/logic/rule_form.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/program_store/program_store.hpp"
#include "ui/row_menu/file_sha256.hpp"

namespace kesp::ui::app {

namespace api = core::api;
using bridge::CallResult;
using core::text::format;
using namespace std::chrono_literals;

// Reads rules.list a thousand at a time into one list. It holds the Bridge itself and does not
// look at the window between pages; the window gets the whole list, or the error, at the end.
// Rules that change between two pages shift the offsets: an id already read is not taken again,
// and when the total differs from the first page's, the load starts over once.
class RulesLoad : public std::enable_shared_from_this<RulesLoad> {
 public:
  static constexpr std::size_t kPage = 1000;

  RulesLoad(std::shared_ptr<bridge::Bridge> bridge, runtime::WeakLife app_life, KespApp* app)
      : bridge_(std::move(bridge)), app_life_(std::move(app_life)), app_(app) {}

  void next() {
    api::RulesListParams params;
    params.owner = core::model::OwnerFilter::All;
    params.limit = kPage;
    params.offset = offset_;
    auto self = shared_from_this();
    bridge_->call_rules_list(
        params, {self, [self](CallResult<api::RulesListResult>&& r) { self->on_page(r); }});
  }

 private:
  void on_page(CallResult<api::RulesListResult>& r) {
    if (!r) return finish(r);
    if (first_total_ && r->total != *first_total_ && !restarted_) {
      restarted_ = true;
      collected_.clear();
      seen_.clear();
      offset_ = 0;
      first_total_.reset();
      return next();
    }
    if (!first_total_) first_total_ = r->total;
    offset_ += r->items.size();
    const bool more = !r->items.empty() && offset_ < r->total;
    for (auto& rule : r->items) {
      if (seen_.insert(rule.id).second) collected_.push_back(std::move(rule));
    }
    if (more) return next();
    r->items = std::move(collected_);
    finish(r);
  }

  void finish(CallResult<api::RulesListResult>& result) {
    if (app_life_.lock()) app_->on_rules_loaded(result);
  }

  std::shared_ptr<bridge::Bridge> bridge_;
  runtime::WeakLife app_life_;
  KespApp* app_;
  std::vector<api::RuleView> collected_;
  std::unordered_set<std::string> seen_;
  std::size_t offset_ = 0;
  std::optional<std::uint64_t> first_total_;
  bool restarted_ = false;
};

void KespApp::load_rules() {
  if (rules_loading_) {
    rules_reload_pending_ = true;
    return;
  }
  rules_loading_ = true;
  std::make_shared<RulesLoad>(bridge_, life_, this)->next();
  emit changed();  // the count reads "loading…"
}

template <class R, class Job, class Apply>
void KespApp::run_job(Job job, Apply apply) {
  services_.background->run([job = std::move(job), post = services_.dispatcher->poster(),
                             life = runtime::WeakLife(life_), apply = std::move(apply)]() mutable {
    R result = job();
    post([life, apply, result = std::move(result)]() mutable {
      if (life.lock()) apply(std::move(result));
    });
  });
}

void KespApp::check_file(const std::string& path) {
  const auto* entry = program_store::ProgramStore::global().lookup(path);
  if (entry != nullptr && entry->details && entry->details->sha256) {
    open_lookup(lookups::LookupKind::Sha256, *entry->details->sha256);
    return;
  }
  set_status_message(
      format("Computing the SHA-256 of {}…", logic::safe_text(logic::file_name_of(path))), false);
  run_job<std::optional<std::string>>(
      [path] { return row_menu::file_sha256(path); },
      [this, path](std::optional<std::string> sha256) {
        if (sha256) {
          open_lookup(lookups::LookupKind::Sha256, *sha256);
        } else {
          set_status_message(
              format("No SHA-256 for {}: the file is missing, unreadable or larger than 256 MB.",
                     logic::safe_text(path)),
              true);
        }
        emit changed();
      });
}

void KespApp::refresh_service_info() {
  // A slow older query must not overwrite what a newer one (after a restart, say) found.
  const std::uint64_t serial = ++service_queries_started_;
  run_job<service::QueryAnswer>(services_.query_service,
                                [this, serial](service::QueryAnswer answer) {
                                  if (serial != service_queries_started_) return;
                                  service_info_ = std::move(answer);
                                  emit changed();
                                });
}

void KespApp::status_loop() {
  bridge_->call_status({life_, [this](CallResult<api::StatusResult>&& r) {
                          set_status(r);
                          services_.scheduler->after(
                              3s, runtime::while_alive(life_, [this] { status_loop(); }));
                        }});
}

void KespApp::service_state_loop() {
  auto again = [this] {
    services_.scheduler->after(2s, runtime::while_alive(life_, [this] { service_state_loop(); }));
  };
  const bool due = !service_info_ || page_ == Page::System ||
                   std::holds_alternative<logic::StatusFailed>(status_);
  if (!due) return again();
  const std::uint64_t serial = ++service_queries_started_;
  run_job<service::QueryAnswer>(services_.query_service,
                                [this, again, serial](service::QueryAnswer answer) {
                                  if (serial != service_queries_started_) return again();
                                  if (!service_info_ || *service_info_ != answer) {
                                    service_info_ = std::move(answer);
                                    emit changed();
                                  }
                                  again();
                                });
}

}  // namespace kesp::ui::app
