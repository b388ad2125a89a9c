#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "cli/console.hpp"
#include "cli/entry.hpp"

namespace kesp::cli {

// Values are checked as UTF-8 by the parser, where the refusal can name the argument.
std::optional<std::vector<std::string>> process_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void prepare_console() {}

namespace {

// The terminal settings before the echo went off, for the signal handler.
termios g_saved{};
volatile std::sig_atomic_t g_hidden = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restore_and_reraise(int sig) {
  if (g_hidden != 0) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
  g_hidden = 0;
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

HiddenInput::HiddenInput() {
  if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
  termios quiet = g_saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  g_hidden = 1;
  for (int sig : kSignals) std::signal(sig, restore_and_reraise);
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
    g_hidden = 0;
    for (int sig : kSignals) std::signal(sig, SIG_DFL);
    return;
  }
  terminal_ = true;
}

HiddenInput::~HiddenInput() {
  if (!terminal_) return;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
  g_hidden = 0;
  for (int sig : kSignals) std::signal(sig, SIG_DFL);
}

}  // namespace kesp::cli
