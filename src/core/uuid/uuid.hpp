#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kesp::core::uuid {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil UUID.
  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  static constexpr Uuid nil() { return Uuid{}; }
  // A random (version 4) UUID from the system's random source.
  static Uuid new_v4();
  // Hyphenated, simple (32 digits), braced or "urn:uuid:" form, digits in either case. The error
  // is the reason only, e.g. "invalid group count: expected 5, found 4".
  static std::expected<Uuid, std::string> parse(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  bool is_nil() const;

  // 36 characters, lower-case hyphenated.
  std::string to_string() const;
  void append_to(std::string& out) const;

  // Byte order, which is also the order of the texts. Spelled out because not every standard
  // library we build with has <=> for std::array.
  friend constexpr std::strong_ordering operator<=>(const Uuid& a, const Uuid& b) {
    for (std::size_t i = 0; i < a.bytes_.size(); ++i)
      if (a.bytes_[i] != b.bytes_[i]) return a.bytes_[i] <=> b.bytes_[i];
    return std::strong_ordering::equal;
  }
  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

// The refusal of a text given where the ids of `what` are `forms`, naming where they are listed:
// "'nope' is not an alert id (the ids are UUIDs, as 'kesp alerts' lists them)" for "an alert id"
// and "kesp alerts". Control characters and ill-formed UTF-8 in the text are shown escaped.
[[nodiscard]] std::string not_an_id_text(std::string_view given, std::string_view what,
                                         std::string_view listed_by,
                                         std::string_view forms = "UUIDs");

}  // namespace kesp::core::uuid

template <>
struct std::hash<kesp::core::uuid::Uuid> {
  std::size_t operator()(const kesp::core::uuid::Uuid& id) const noexcept;
};
