// The notification popup's content: the blocked programs that wait for a decision, one shown at
// a time. The Controller decides when the popup exists and feeds it every changed list; the
// popup's own actions reach the Controller afterwards, as a step of their own, and do nothing
// once it is gone. Lives on the UI thread; the window reads it through its properties.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/api/notification.hpp"
#include "core/model/enums.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/controller/ports.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/window_request/window_request.hpp"

namespace kesp::ui::popup {

// The durations a decision can take, in the order the popup shows them. The key is the tail of
// the button's element id ("popup-dur-5 min").
struct DurationChoice {
  std::string_view key;
  std::string_view label;
  core::model::RuleDuration duration;
};
inline constexpr std::array<DurationChoice, 4> kDurations = {{
    {"permanent", "Permanent", core::model::RuleDuration::Permanent},
    {"5 min", "5 min", core::model::RuleDuration::FiveMinutes},
    {"1 hour", "1 hour", core::model::RuleDuration::OneHour},
    {"until restart", "Until restart", core::model::RuleDuration::UntilRestart},
}};

class Popup final : public QObject, public controller::PopupPort {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(int index READ shown_index NOTIFY changed)
  // Every program the popup holds, by its path, in the service's order.
  Q_PROPERTY(QStringList paths READ paths NOTIFY changed)
  Q_PROPERTY(QString programName READ program_name NOTIFY changed)
  Q_PROPERTY(QString programPath READ program_path NOTIFY changed)
  // "2 of 3"; empty with fewer than two.
  Q_PROPERTY(QString counter READ counter NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  // The shown notification's texts; empty without one.
  Q_PROPERTY(QString publisher READ publisher NOTIFY changed)
  Q_PROPERTY(bool hasPublisher READ has_publisher NOTIFY changed)
  Q_PROPERTY(QString servicesText READ services NOTIFY changed)
  Q_PROPERTY(bool severalServices READ several_services NOTIFY changed)
  // "Out 203.0.113.5:443 TCP".
  Q_PROPERTY(QString endpoint READ endpoint NOTIFY changed)
  // "1 attempt · last just now", at the time it is read: a tick each second redraws it when it
  // reads otherwise.
  Q_PROPERTY(QString attempts READ attempts NOTIFY changed)
  // The shown notification's decision is on its way.
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(int duration READ duration_index NOTIFY changed)
  Q_PROPERTY(QStringList durationKeys READ duration_keys CONSTANT)
  Q_PROPERTY(QStringList durationLabels READ duration_labels CONSTANT)

 public:
  static constexpr std::string_view kCloseTooltip = "Hide until a new program is blocked";
  static constexpr std::string_view kEmptyHint = "No open notifications.";
  static constexpr std::string_view kIgnoreTooltip =
      "No new notification for this program for a while";
  static constexpr std::string_view kServicesHint =
      "Several services share this process: choose one in the rule editor.";
  static constexpr int kTickMs = 1000;

  // `visible` as the Controller filtered it; the actions go through `dispatcher` to the
  // application's Controller.
  Popup(std::vector<core::api::Notification> visible, const runtime::Dispatcher* dispatcher,
        QObject* parent = nullptr);

  // A changed list: the shown notification stays shown while it is listed; when it went, the
  // one that moved into its place shows, or the last one.
  void set_notifications(const std::vector<core::api::Notification>& visible) override;
  void decision_failed(const core::uuid::Uuid& id, const std::string& sentence) override;
  void decision_done(const core::uuid::Uuid& id) override;

  // Hides every notification the popup holds, not only the shown one, until the service drops
  // them; the Controller then closes the popup.
  Q_INVOKABLE void hideAll();
  Q_INVOKABLE void showPrevious();
  Q_INVOKABLE void showNext();
  // The duration of the next decision, by its place in kDurations; nothing is sent. It holds for
  // every notification of this popup.
  Q_INVOKABLE void chooseDuration(int index);
  // "allow", "block" or "ignore" on the shown notification, with the chosen duration.
  Q_INVOKABLE void decide(const QString& decision);
  // Hands the shown notification to the rule editor, or its folder to the wildcard editor (when
  // the path has a folder), and hides it from the popup.
  Q_INVOKABLE void openInEditor(bool wildcard);

  void choose_duration(std::size_t index);
  void decide(core::model::Decision decision);
  void open_in_editor(window_request::EditorKind kind);

  [[nodiscard]] const std::vector<core::api::Notification>& notifications() const {
    return notifications_;
  }
  [[nodiscard]] std::size_t index() const { return index_; }
  // Every notification whose decision is on its way.
  [[nodiscard]] const std::unordered_set<core::uuid::Uuid>& deciding() const { return deciding_; }
  [[nodiscard]] core::model::RuleDuration chosen_duration() const {
    return kDurations[duration_].duration;
  }
  [[nodiscard]] const std::optional<std::string>& error_message() const { return message_; }
  // The shown notification; null when there is none.
  [[nodiscard]] const core::api::Notification* shown() const;

  [[nodiscard]] int count() const;
  [[nodiscard]] int shown_index() const;
  [[nodiscard]] QStringList paths() const;
  [[nodiscard]] QString program_name() const;
  [[nodiscard]] QString program_path() const;
  [[nodiscard]] QString counter() const;
  [[nodiscard]] QString message() const;
  [[nodiscard]] QString publisher() const;
  [[nodiscard]] bool has_publisher() const;
  [[nodiscard]] QString services() const;
  [[nodiscard]] bool several_services() const;
  [[nodiscard]] QString endpoint() const;
  [[nodiscard]] QString attempts() const;
  [[nodiscard]] bool busy() const;
  [[nodiscard]] int duration_index() const { return static_cast<int>(duration_); }
  [[nodiscard]] static QStringList duration_keys();
  [[nodiscard]] static QStringList duration_labels();

 signals:
  void changed();

 private:
  void step(std::ptrdiff_t by);

  std::vector<core::api::Notification> notifications_;
  std::size_t index_ = 0;
  std::optional<std::string> message_;
  // A set: two decisions can be on their way at once, and each answer clears only its own mark.
  std::unordered_set<core::uuid::Uuid> deciding_;
  std::size_t duration_ = 0;
  const runtime::Dispatcher* dispatcher_;
  QTimer tick_;
  // The attempts line as the tick last saw it.
  QString attempts_drawn_;
};

}  // namespace kesp::ui::popup
