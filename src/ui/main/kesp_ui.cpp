// The kesp-ui program.
#include "ui/main/main.hpp"

int main(int argc, char** argv) {
  // TRAY: tray::make_tray takes the place of app::no_tray here.
  return kesp::ui::main(argc, argv, kesp::ui::app::no_tray);
}
