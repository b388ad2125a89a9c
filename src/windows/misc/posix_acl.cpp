/*
 * Decides from an ACL's raw bytes whether an outside account may write. The value is checked for
 * shape, decoded into entries, and then judged entry by entry against the mask and the accounts
 * passed in. Whatever cannot be understood answers true.
 */
#include "windows/misc/posix_acl.hpp"

#include <vector>

namespace kesp::windows::misc {

namespace {

constexpr std::uint32_t kVersion = 2;
constexpr std::uint16_t kUserObj = 0x01;
constexpr std::uint16_t kUser = 0x02;
constexpr std::uint16_t kGroupObj = 0x04;
constexpr std::uint16_t kGroup = 0x08;
constexpr std::uint16_t kMask = 0x10;
constexpr std::uint16_t kOther = 0x20;
constexpr std::uint16_t kWrite = 0x02;

// Goes from the last byte to the first: 02 00 00 00 gives 2.
std::uint32_t little_endian(std::string_view bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8U) | static_cast<unsigned char>(bytes[i]);
  return v;
}

struct Entry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};

}  // namespace

bool acl_lets_others_write(std::string_view value, const AclAccounts& service) {
  if (value.empty()) return false;
  // 13 bytes fail here, as 9 after the version is no multiple of 8.
  if (value.size() < 4 || (value.size() - 4) % 8 != 0 ||
      little_endian(value.substr(0, 4)) != kVersion)
    return true;
  std::vector<Entry> entries;
  std::uint16_t mask = 07;
  for (std::size_t at = 4; at < value.size(); at += 8) {
    const Entry e{static_cast<std::uint16_t>(little_endian(value.substr(at, 2))),
                  static_cast<std::uint16_t>(little_endian(value.substr(at + 2, 2))),
                  little_endian(value.substr(at + 4, 4))};
    // The mask can follow entries it limits, so judging waits for a second pass.
    if (e.tag == kMask) mask = e.perm;
    entries.push_back(e);
  }
  for (const Entry& e : entries) {
    // Rights 7 under mask 5 leave no write bit: 7 & 5 & 2 is 0.
    const bool writes = (e.perm & mask & kWrite) != 0;
    switch (e.tag) {
      case kUserObj:
      case kMask:
        break;
      case kUser:
        if (writes && e.id != 0 && e.id != service.service_uid) return true;
        break;
      case kGroupObj:
        if (writes && service.entry_group != 0 && service.entry_group != service.service_gid)
          return true;
        break;
      case kGroup:
        if (writes && e.id != 0 && e.id != service.service_gid) return true;
        break;
      case kOther:
        // The mask does not limit this entry, so its own bits decide.
        if ((e.perm & kWrite) != 0) return true;
        break;
      default:
        return true;
    }
  }
  return false;
}

}  // namespace kesp::windows::misc
