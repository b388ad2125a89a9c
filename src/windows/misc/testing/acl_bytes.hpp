#pragma once

// Test support: POSIX ACLs in the form the kernel keeps them in extended attributes, as setfacl
// leaves them, without the acl tools.

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kesp::windows::misc::fixture {

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;  // 4 read, 2 write, 1 search
  std::uint32_t id;
};

inline constexpr std::uint16_t kAclUserObj = 0x01;
inline constexpr std::uint16_t kAclUser = 0x02;
inline constexpr std::uint16_t kAclGroupObj = 0x04;
inline constexpr std::uint16_t kAclGroup = 0x08;
inline constexpr std::uint16_t kAclMask = 0x10;
inline constexpr std::uint16_t kAclOther = 0x20;
inline constexpr std::uint32_t kAclNoId = 0xffffffffU;

inline std::string acl_bytes(std::initializer_list<AclEntry> entries, std::uint32_t version = 2) {
  std::string out;
  auto put = [&out](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xffU);
  };
  put(version, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

// "u::rwx,u:UID:rwx,g::r-x,m::rwx,o::r-x": what `setfacl -m u:UID:rwx` leaves on a 0755 folder.
inline std::string acl_granting(std::uint32_t uid, std::uint16_t perm = 7) {
  return acl_bytes({{kAclUserObj, 7, kAclNoId},
                    {kAclUser, perm, uid},
                    {kAclGroupObj, 5, kAclNoId},
                    {kAclMask, 7, kAclNoId},
                    {kAclOther, 5, kAclNoId}});
}

}  // namespace kesp::windows::misc::fixture
