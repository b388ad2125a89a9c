#include "ui/window/path_text.hpp"

#include <QStringView>
#include <QTextBoundaryFinder>

namespace kesp::ui::window {

namespace {

constexpr QChar kZeroWidthSpace(0x200B);
constexpr QChar kNoBreakSpace(0x00A0);
constexpr QChar kWordJoiner(0x2060);

bool separator(QChar c) { return c == u'\\' || c == u'/'; }

// Where the last part begins: after the last separator that is not the text's last character
// (a folder's own trailing one belongs to its name); 0 without a separator.
qsizetype last_part(const QString& path) {
  for (qsizetype i = path.size() - 2; i >= 0; --i)
    if (separator(path[i])) return i + 1;
  return 0;
}

}  // namespace

QString elide_path(const QString& path, const QFontMetricsF& metrics, qreal width) {
  if (metrics.horizontalAdvance(path) <= width) return path;
  const qsizetype at = last_part(path);
  const QString name = path.mid(at);
  const qreal room = width - metrics.horizontalAdvance(name);
  if (at == 0 || room < metrics.horizontalAdvance(QStringLiteral("\u2026") + path[at - 1]))
    return metrics.elidedText(name, Qt::ElideMiddle, width);
  // The folder keeps its separator before the name, so "…" never stands for it.
  return metrics.elidedText(path.left(at - 1), Qt::ElideMiddle,
                            room - metrics.horizontalAdvance(path[at - 1])) +
         path.mid(at - 1);
}

QString breakable_path(const QString& path) {
  // Qt's layout breaks at any space, so a space becomes a no-break one; a break that the text's
  // own rules allow elsewhere (after a hyphen, say) is held back by a word joiner; a zero-width
  // space after each separator allows one there.
  QString joined = path;
  joined.replace(u' ', kNoBreakSpace);
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, joined);
  QString out;
  out.reserve(joined.size() + joined.size() / 2);
  for (qsizetype i = 0; i < joined.size(); ++i) {
    out += joined[i];
    if (i + 1 == joined.size()) break;
    if (separator(joined[i])) {
      out += kZeroWidthSpace;
    } else {
      breaks.setPosition(i + 1);
      if (breaks.isAtBoundary()) out += kWordJoiner;
    }
  }
  return out;
}

}  // namespace kesp::ui::window
