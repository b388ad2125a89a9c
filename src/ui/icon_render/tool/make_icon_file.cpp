// Writes kesp-ui's icon file (src/ui/main/kesp-ui.ico) from the program's icon drawing; the
// desktop tests check that the file in the tree is what this writes now.
#include <QByteArray>
#include <QGuiApplication>
#include <cstdio>
#include <vector>

#include "ui/icon_render/icon_file.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kesp-ui-icon-file OUTPUT.ico\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  int qt_argc = 1;
  QGuiApplication app(qt_argc, argv);
  const std::vector<std::uint8_t> bytes = kesp::ui::icon::icon_file(kesp::ui::icon::kIconFileSizes);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "kesp-ui-icon-file: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
