// The editor dialog as QML sees it (`app.editor`): whether the rule editor is open, its title,
// choices, error and save button; its actions. The texts are the window's inputs (app.input).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/logic/field_error.hpp"

namespace kesp::ui::app {
class KespApp;
}

namespace kesp::ui::window {

class EditorModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString saveLabel READ save_label NOTIFY changed)
  Q_PROPERTY(bool saveEnabled READ save_enabled NOTIFY changed)
  // 0 In, 1 Out; 0 Allow, 1 Block.
  Q_PROPERTY(int direction READ direction NOTIFY changed)
  Q_PROPERTY(int action READ action NOTIFY changed)
  // The errors under the form's fields: field name ("name", ..., "description") to message.
  Q_PROPERTY(QVariantMap fieldErrors READ field_errors NOTIFY changed)
  // An error that names no field of the form: shown below the last one.
  Q_PROPERTY(QString formError READ form_error NOTIFY changed)
  // Grows with each opening, so the dialog starts afresh.
  Q_PROPERTY(int opening READ opening NOTIFY changed)
  // ---- the wildcard editor ----
  Q_PROPERTY(bool wildcard READ wildcard NOTIFY changed)
  Q_PROPERTY(bool wildcardEnabled READ wildcard_enabled NOTIFY changed)
  Q_PROPERTY(bool broadShown READ broad_shown NOTIFY changed)
  Q_PROPERTY(bool broadChecked READ broad_checked NOTIFY changed)
  // The message of a "confirm_broad" error; empty without one.
  Q_PROPERTY(QString broadError READ broad_error NOTIFY changed)
  // The label of the check box "wc-broad": what the pattern allows.
  Q_PROPERTY(QString broadLabel READ broad_label NOTIFY changed)
  // The preview block: "error", "hint" or "list", with what each shows.
  Q_PROPERTY(QString previewState READ preview_state NOTIFY changed)
  Q_PROPERTY(QString previewError READ preview_error NOTIFY changed)
  // The hint: what to type, or that a faulty pattern has no preview.
  Q_PROPERTY(QString previewHint READ preview_hint NOTIFY changed)
  Q_PROPERTY(QString previewCount READ preview_count NOTIFY changed)
  Q_PROPERTY(QString previewBase READ preview_base NOTIFY changed)
  Q_PROPERTY(bool previewBroad READ preview_broad NOTIFY changed)
  Q_PROPERTY(QStringList previewMatches READ preview_matches NOTIFY changed)
  Q_PROPERTY(bool previewTruncated READ preview_truncated NOTIFY changed)

 public:
  EditorModel(app::KespApp& app, QObject* parent);

  [[nodiscard]] bool open() const;
  [[nodiscard]] QString title() const;
  [[nodiscard]] QString save_label() const;
  [[nodiscard]] bool save_enabled() const;
  [[nodiscard]] int direction() const;
  [[nodiscard]] int action() const;
  [[nodiscard]] QVariantMap field_errors() const;
  [[nodiscard]] QString form_error() const;
  [[nodiscard]] int opening() const;
  [[nodiscard]] bool wildcard() const;
  [[nodiscard]] bool wildcard_enabled() const;
  [[nodiscard]] bool broad_shown() const;
  [[nodiscard]] bool broad_checked() const;
  [[nodiscard]] QString broad_error() const;
  [[nodiscard]] QString broad_label() const;
  [[nodiscard]] QString preview_state() const;
  [[nodiscard]] QString preview_error() const;
  [[nodiscard]] QString preview_hint() const;
  [[nodiscard]] QString preview_count() const;
  [[nodiscard]] QString preview_base() const;
  [[nodiscard]] bool preview_broad() const;
  [[nodiscard]] QStringList preview_matches() const;
  [[nodiscard]] bool preview_truncated() const;

  // The dialog's width and greatest height ("width", "maxHeight") in this viewport.
  Q_INVOKABLE QVariantMap size(int viewport_width, int viewport_height) const;
  Q_INVOKABLE void save();
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void setDirection(int direction);
  Q_INVOKABLE void setAction(int action);
  // The wildcard editor's check boxes "wc-enabled" and "wc-broad".
  Q_INVOKABLE void setWildcardEnabled(bool checked);
  Q_INVOKABLE void setBroad(bool checked);
  // A toggle or button of the dialog took the focus: Tab starts from the first input again.
  Q_INVOKABLE void focusElsewhere();

 signals:
  void changed();

 private:
  // The open editor's errors; null while none is open.
  [[nodiscard]] const std::vector<logic::FieldError>* errors() const;
  // The field shows its error under it in the open editor's form.
  [[nodiscard]] bool form_field(std::string_view field) const;

  app::KespApp& app_;
};

}  // namespace kesp::ui::window
