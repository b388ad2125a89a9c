// The main window's own loops and its blocking jobs.
#include <chrono>
#include <memory>
#include <unordered_set>
#include <utility>
#include <variant>

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::app {

namespace api = core::api;
using bridge::CallResult;
using namespace std::chrono_literals;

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
  // A service that stops answering holds the call until the bridge gives up (a minute or more
  // with calls queued behind it): the window says so once the answer is one interval late.
  const std::uint64_t call = ++status_calls_;
  status_call_open_ = true;
  services_.scheduler->after(kStatusInterval, runtime::while_alive(life_, [this, call] {
                               if (call != status_calls_ || !status_call_open_ || status_overdue_)
                                 return;
                               status_overdue_ = true;
                               emit changed();
                             }));
  bridge_->call_status({life_, [this](CallResult<api::StatusResult>&& r) {
                          status_call_open_ = false;
                          set_status(r);
                          services_.scheduler->after(
                              kStatusInterval,
                              runtime::while_alive(life_, [this] { status_loop(); }));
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
