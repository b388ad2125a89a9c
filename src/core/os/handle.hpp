#pragma once

// An owned Win32 kernel handle (a HANDLE is a void*), closed once. Only Windows builds define
// the members, so the header stays free of <windows.h>.

namespace kesp::core::os {

class OwnedHandle {
 public:
  explicit OwnedHandle(void* h) noexcept : h_(h) {}
  ~OwnedHandle();
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  // Neither null nor INVALID_HANDLE_VALUE.
  [[nodiscard]] bool valid() const noexcept;
  [[nodiscard]] void* get() const noexcept { return h_; }

 private:
  void* h_;
};

}  // namespace kesp::core::os
