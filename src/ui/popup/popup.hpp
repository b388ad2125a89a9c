// The notification popup's content: the blocked programs that wait for a decision, one shown at
// a time. The Controller decides when the popup exists and feeds it every changed list; the
// popup's own actions reach the Controller afterwards, as a step of their own, and do nothing
// once it is gone. Lives on the UI thread; the window reads it through its properties.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/api/notification.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/controller/ports.hpp"
#include "ui/runtime/dispatcher.hpp"

namespace kesp::ui::popup {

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

 public:
  static constexpr std::string_view kCloseTooltip = "Hide until a new program is blocked";
  static constexpr std::string_view kEmptyHint = "No open notifications.";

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

  [[nodiscard]] const std::vector<core::api::Notification>& notifications() const {
    return notifications_;
  }
  [[nodiscard]] std::size_t index() const { return index_; }
  [[nodiscard]] const std::optional<core::uuid::Uuid>& deciding() const { return deciding_; }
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

 signals:
  void changed();

 private:
  void step(std::ptrdiff_t by);

  std::vector<core::api::Notification> notifications_;
  std::size_t index_ = 0;
  std::optional<std::string> message_;
  std::optional<core::uuid::Uuid> deciding_;
  const runtime::Dispatcher* dispatcher_;
};

}  // namespace kesp::ui::popup
