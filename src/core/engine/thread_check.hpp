#pragma once

// Debug check of a one-thread rule: the object remembers the thread that owns it, and the
// operations that only that thread may call say so with KESP_CHECK_THREAD. Release builds compile
// the check away.

#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <thread>

namespace kesp::core::engine {

// The thread that built the object owns it until another thread claims it (as the engine thread
// does when it takes the engine over).
class OwningThread {
 public:
  OwningThread() = default;

  void claim() { id_ = std::this_thread::get_id(); }
  [[nodiscard]] bool is_current() const { return id_ == std::this_thread::get_id(); }

  // Ends the process, naming the operation, when called on any other thread: a second thread in
  // the engine is a defect that must not pass silently in a debug build.
  void check(const std::source_location& where) const {
    if (is_current()) [[likely]]
      return;
    std::fprintf(stderr, "%s:%u: %s called off its owning thread\n", where.file_name(),
                 static_cast<unsigned>(where.line()), where.function_name());
    std::abort();
  }

 private:
  std::thread::id id_ = std::this_thread::get_id();
};

}  // namespace kesp::core::engine

#ifdef NDEBUG
#define KESP_CHECK_THREAD(owner) static_cast<void>(0)
#else
#define KESP_CHECK_THREAD(owner) (owner).check(std::source_location::current())
#endif
