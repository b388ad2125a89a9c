// A path cut to a width keeps its file name and fits; a path that wraps breaks after its
// separators only, never inside a folder's or the file's name.
#include "ui/window/path_text.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <QTextLayout>
#include <QTextOption>
#include <string>
#include <vector>

namespace kesp::ui::window {
namespace {

QFont font() {
  QFont f;
  f.setPixelSize(14);
  return f;
}

std::string s(const QString& text) { return text.toStdString(); }

TEST(PathText, ACutPathKeepsItsFileNameAndFits) {
  const QFontMetricsF m(font());
  const auto w = [&](const char* text) { return m.horizontalAdvance(QString::fromUtf8(text)); };
  const char* const agent =
      "C:\\Program Files\\Contoso Enterprise Suite\\Background Agents\\contoso-sync-agent.exe";
  const struct {
    const char* path;
    qreal width;
    const char* starts;  // what the shown text begins with
    const char* ends;    // and ends with
  } cases[] = {
      // Room enough: whole.
      {agent, w(agent), agent, agent},
      // Narrower: the folders' middle goes, the drive and the file name stay.
      {agent, w(agent) - 40, "C:\\Program Files\\Contoso", "Agents\\contoso-sync-agent.exe"},
      {agent, w("C:\\Pro…ents\\contoso-sync-agent.exe"), "C:\\", "\\contoso-sync-agent.exe"},
      // Only the name and "…\" fit: the whole name still.
      {agent, w("…\\contoso-sync-agent.exe") + 1, "…\\contoso", "\\contoso-sync-agent.exe"},
      // What follows the name stays with it.
      {"C:\\Windows\\System32\\svchost.exe (service Dnscache)",
       w("C:\\Wi…\\svchost.exe (service Dnscache)"), "C:", "\\svchost.exe (service Dnscache)"},
      // Forward slashes, a pattern, a folder with its trailing separator.
      {"D:/builds/nightly/target/debug/deps/integration-runner.exe",
       w("D:/bu…/integration-runner.exe"), "D:", "/integration-runner.exe"},
      {"C:\\Users\\dev\\source\\repos\\contoso\\target\\debug\\**\\*.exe",
       w("C:\\Users\\dev\\source…\\*.exe"), "C:\\Users\\", "\\**\\*.exe"},
      {"C:\\Program Files\\Contoso Enterprise Suite\\", w("C:\\Pro…\\Contoso Enterprise Suite\\"),
       "C:\\", "\\Contoso Enterprise Suite\\"},
      // A name wider than the room alone: its start and its extension.
      {agent, w("contoso-sync-agent.exe") - 20, "con", ".exe"},
      {"contoso-sync-agent-for-the-enterprise.exe", w("contoso-sync-agent.exe"), "contoso", ".exe"},
  };
  for (const auto& c : cases) {
    const QString path = QString::fromUtf8(c.path);
    const QString shown = elide_path(path, m, c.width);
    SCOPED_TRACE(s(path) + " in " + std::to_string(c.width) + " px: " + s(shown));
    EXPECT_LE(m.horizontalAdvance(shown), c.width + 1);
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.starts)));
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8(c.ends)));
    EXPECT_EQ(shown == path, m.horizontalAdvance(path) <= c.width);
    EXPECT_LE(shown.count(QChar(0x2026)), 1);
  }
}

TEST(PathText, AWrappedPathBreaksAfterItsSeparatorsOnly) {
  const std::vector<QString> paths = {
      "C:\\Program Files\\Common Files\\Adobe\\Adobe Desktop Common\\ADS\\Adobe Desktop "
      "Service.exe",
      "C:\\Program Files\\Contoso Enterprise Suite\\Background Agents\\contoso-sync-agent.exe",
      "C:\\Windows\\System32\\svchost.exe (service Dnscache)",
      "D:/builds/nightly/target/debug/deps/integration-runner.exe",
  };
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  for (const QString& path : paths) {
    const QString shown = breakable_path(path);
    // Nothing but the marks that allow and hold back breaks is added.
    QString back = shown;
    back.remove(QChar(0x200B)).remove(QChar(0x2060)).replace(QChar(0x00A0), u' ');
    EXPECT_EQ(s(back), s(path));
    // Each segment here fits in 260 px, so no line starts inside one.
    for (int width = 260; width <= 620; width += 7) {
      QTextLayout layout(shown, font());
      layout.setTextOption(option);
      layout.beginLayout();
      int lines = 0;
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
        const qsizetype start = line.textStart();
        if (start == 0) continue;
        const QChar before =
            shown[start - 1] == QChar(0x200B) ? shown[start - 2] : shown[start - 1];
        EXPECT_TRUE(before == u'\\' || before == u'/')
            << s(path) << " at " << width << " px: a line starts with " << s(shown.mid(start, 12));
      }
      layout.endLayout();
      EXPECT_GE(lines, 1);
    }
  }
}

}  // namespace
}  // namespace kesp::ui::window
