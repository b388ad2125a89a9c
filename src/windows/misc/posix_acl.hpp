#pragma once

// POSIX ACLs as the kernel keeps them in extended attributes: a 4-byte version (2), then 8-byte
// entries of a tag, the rights (4 read, 2 write, 1 search) and a user or group id, all little
// endian. Read here without libacl, which only the system's own tools bring.

#include <cstdint>
#include <string_view>

namespace kesp::windows::misc {

inline constexpr const char* kAccessAcl = "system.posix_acl_access";
// What a folder hands down to the entries made in it.
inline constexpr const char* kDefaultAcl = "system.posix_acl_default";

// The accounts besides the owner that may write what the service keeps: root and the service's
// own user and group; `entry_group` is the group the entry (or what is made in it) belongs to.
struct AclAccounts {
  std::uint32_t service_uid = 0;
  std::uint32_t service_gid = 0;
  std::uint32_t entry_group = 0;
};

// Whether the ACL `value` (empty: none) lets an account other than the owner, root or the
// service write, once its mask applies. An ACL that does not read is taken to let them.
[[nodiscard]] bool acl_lets_others_write(std::string_view value, const AclAccounts& service);

}  // namespace kesp::windows::misc
