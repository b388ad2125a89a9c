// The kesp-ui program.
#include "ui/main/main.hpp"
#include "ui/tray/tray.hpp"

// Passes make_tray in, so ui::main need not name the tray module.
int main(int argc, char** argv) { return kesp::ui::main(argc, argv, kesp::ui::tray::make_tray); }
