// How the views show a program's path (or a folder, or a pattern of paths) in a space too small
// for it: on one line its file name stays whole, and in a box of several lines it breaks after
// its separators rather than inside a folder's or the file's name.
#pragma once

#include <QFontMetricsF>
#include <QString>

namespace kesp::ui::window {

// `path` on one line of at most `width` px: whole when it fits; else the middle of its folder
// part gives way to "…" and the last part (the file name, with what follows it) stays whole. A
// last part too wide on its own is cut in its middle, which keeps its start and its extension.
[[nodiscard]] QString elide_path(const QString& path, const QFontMetricsF& metrics, qreal width);

// `path` for a text that wraps at word boundaries: a break may follow each "\" or "/" and comes
// nowhere else, so that a folder's or the file's name stays on one line unless it is longer than
// the line.
[[nodiscard]] QString breakable_path(const QString& path);

}  // namespace kesp::ui::window
