// The C++ side of the shared program elements of the views (icon, hover card, signature badge,
// path buttons): what the program store knows of a path, as texts the views draw, and the two
// path actions. A read that ends in the store bumps `revision`, so every binding that passes it
// along draws again with the details.
#pragma once

#include <QFont>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <ostream>

#include "ui/program_store/program_store.hpp"
#include "ui/shell/shell.hpp"

namespace kesp::ui::window {

class ProgramElements final : public QObject {
  Q_OBJECT
  Q_PROPERTY(int revision READ revision NOTIFY changed)

 public:
  // The views find it under this name.
  static constexpr const char* kContextName = "kespPrograms";

  explicit ProgramElements(program_store::ProgramStore& store, QObject* parent = nullptr);

  // Each asks the store for the path's entry, which starts its read the first time.
  Q_INVOKABLE QString iconText(const QString& name) const;
  // Whether the store holds icon pixels for the path, and those pixels (a null image when not).
  Q_INVOKABLE bool hasIcon(const QString& path, int revision) const;
  Q_INVOKABLE QImage icon(const QString& path, int revision) const;
  Q_INVOKABLE QString summary(const QString& path, int revision) const;
  // [text, "success" | "warning"].
  Q_INVOKABLE QStringList signature(const QString& path, const QString& reportedSigner,
                                    bool hasSigner, int revision) const;
  // [[label, value], ...] of the details card.
  Q_INVOKABLE QVariantList cardLines(const QString& path, bool compact, int revision) const;
  // A path on one line of `width` px in `font`, and a path for a wrapping text (path_text.hpp).
  Q_INVOKABLE QString elidePath(const QString& path, const QFont& font, qreal width) const;
  Q_INVOKABLE QString breakablePath(const QString& path) const;
  Q_INVOKABLE void showInExplorer(const QString& path) const;
  Q_INVOKABLE void copyPath(const QString& path) const;

  [[nodiscard]] int revision() const { return revision_; }
  [[nodiscard]] program_store::ProgramStore& store() const { return store_; }

  // Test support: where Explorer goes and where its failures are written.
  void use_launcher(shell::Launcher* launcher, shell::ExistsProbe exists,
                    std::ostream* diagnostics);

 signals:
  void changed();

 private:
  [[nodiscard]] const program_store::ProgramStore::Entry* entry(const QString& path) const;

  program_store::ProgramStore& store_;
  int revision_ = 0;
  shell::Launcher* launcher_ = nullptr;
  shell::ExistsProbe exists_;
  std::ostream* diagnostics_ = nullptr;
};

}  // namespace kesp::ui::window
