/*
 * Answers the views' questions about a program from the store's entry for its path, and carries
 * out the two path actions. Reads that need the store go through one lookup, which requests a path
 * not yet held, so an early answer may be a fallback such as a null image or empty text. When the
 * store reports a change, the revision rises and bindings that pass it ask again, now finding what
 * has arrived.
 */
#include "ui/window/program_elements.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariant>
#include <iostream>
#include <string>

#include "ui/elements/elements.hpp"
#include "ui/programs/summary_line.hpp"
#include "ui/window/pages/qt_text.hpp"
#include "ui/window/path_text.hpp"

namespace kesp::ui::window {

namespace {

std::string s(const QString& text) { return text.toStdString(); }
}  // namespace

ProgramElements::ProgramElements(program_store::ProgramStore& store, QObject* parent)
    : QObject(parent), store_(store) {
  connect(&store_, &program_store::ProgramStore::changed, this, [this] {
    // Raised before the signal, so a binding that runs on changed() already reads the new number.
    ++revision_;
    emit changed();
  });
}

// Null on a miss, even just after the request; each further call requests again until the lookup
// finds an entry.
const program_store::ProgramStore::Entry* ProgramElements::entry(const QString& path) const {
  const std::string p = s(path);
  const auto* found = store_.lookup(p);
  if (found == nullptr) store_.request(p);
  return found;
}

QString ProgramElements::iconText(const QString& name) const {
  return q(program_icon_text(s(name)));
}

// The revision goes unread here: passing it is what ties a QML binding to the property.
bool ProgramElements::hasIcon(const QString& path, int /*revision*/) const {
  const auto* e = entry(path);
  return e != nullptr && e->icon != nullptr;
}

QImage ProgramElements::icon(const QString& path, int /*revision*/) const {
  const auto* e = entry(path);
  return e != nullptr && e->icon != nullptr ? *e->icon : QImage();
}

QString ProgramElements::summary(const QString& path, int /*revision*/) const {
  const auto* e = entry(path);
  // An entry may exist without details, so both are checked.
  if (e == nullptr || e->details == nullptr) return {};
  const auto line = programs::summary_line(*e->details);
  return line ? q(*line) : QString();
}

QStringList ProgramElements::signature(const QString& path, const QString& reportedSigner,
                                       bool hasSigner, int /*revision*/) const {
  const auto* e = entry(path);
  // Keeps "no signer reported" (nullopt) apart from a signer reported with an empty name.
  const auto badge = signature_badge(e != nullptr ? e->details.get() : nullptr,
                                     hasSigner ? std::optional(s(reportedSigner)) : std::nullopt);
  return {q(badge.text), badge.tone == SignatureBadge::Tone::Success ? QStringLiteral("success")
                                                                     : QStringLiteral("warning")};
}

QVariantList ProgramElements::cardLines(const QString& path, bool compact, int /*revision*/) const {
  const auto* e = entry(path);
  QVariantList out;
  // Null details are passed on, so program_details_card decides the rows of an unread path.
  for (const auto& [label, value] :
       program_details_card(e != nullptr ? e->details.get() : nullptr, compact)) {
    out.push_back(QVariant(QStringList{q(label), q(value)}));
  }
  return out;
}

QString ProgramElements::elidePath(const QString& path, const QFont& font, qreal width) const {
  return elide_path(path, QFontMetricsF(font), width);
}

QString ProgramElements::breakablePath(const QString& path) const { return breakable_path(path); }

void ProgramElements::showInExplorer(const QString& path) const {
  if (launcher_ == nullptr) {
    (void)show_in_explorer(s(path));
    return;
  }
  (void)show_in_explorer(s(path), *launcher_, exists_,
                         diagnostics_ != nullptr ? *diagnostics_ : std::cerr);
}

void ProgramElements::copyPath(const QString& path) const {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(path);
}

// Neither pointer is owned, so both must outlive later showInExplorer() calls. A null launcher
// brings back the default route, and null diagnostics mean std::cerr.
void ProgramElements::use_launcher(shell::Launcher* launcher, shell::ExistsProbe exists,
                                   std::ostream* diagnostics) {
  launcher_ = launcher;
  exists_ = std::move(exists);
  diagnostics_ = diagnostics;
}

}  // namespace kesp::ui::window
