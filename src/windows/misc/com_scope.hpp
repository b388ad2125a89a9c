// COM set up for the calling thread (apartment-threaded, OLE1 DDE off) for the life of the
// object, and undone when the set-up succeeded, also when COM was set up on the thread before.
#pragma once

#if defined(_WIN32)
namespace kesp::windows::misc {

class ComScope {
 public:
  ComScope();
  ~ComScope();
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

  [[nodiscard]] bool initialised() const { return initialised_; }

 private:
  bool initialised_ = false;
};

}  // namespace kesp::windows::misc
#endif
