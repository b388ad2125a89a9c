// Typing a secret on the terminal of standard input.
#pragma once

namespace kesp::cli {

// While alive, what is typed on the terminal of standard input is not shown. Does nothing when
// standard input is no terminal. An interrupt meanwhile puts the echo back before the program
// ends, so the shell is not left without it.
class HiddenInput {
 public:
  HiddenInput();
  ~HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

  // Standard input is a terminal (its echo is off now).
  [[nodiscard]] bool terminal() const { return terminal_; }

 private:
  bool terminal_ = false;
};

}  // namespace kesp::cli
