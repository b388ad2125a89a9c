/*
 * Feeds hand-built ACL values to acl_lets_others_write and compares the answer with a table. Most
 * rows start from the same owner, group and other entries and change one thing, so a failure
 * points at one rule. The last rows hold values that do not read properly, for which the expected
 * answer is true.
 */
#include "windows/misc/posix_acl.hpp"

#include <gtest/gtest.h>

#include <string>

#include "windows/misc/testing/acl_bytes.hpp"

namespace kesp::windows::misc {
namespace {

using namespace kesp::windows::misc::fixture;  // NOLINT(google-build-using-namespace)

TEST(PosixAcl, WhoElseMayWrite) {
  constexpr std::uint32_t kNobody = 65534;
  // The fields are the service's user, its group and the entry's own group. With all three 0, root
  // is the only account besides the owner that may write.
  const AclAccounts root{0, 0, 0};
  // Here id 1000 is allowed as well, which the two rows about the service's own user and group
  // rely on.
  const AclAccounts service{1000, 1000, 1000};
  struct Case {
    const char* what;
    std::string value;
    AclAccounts accounts;
    bool others_write;
  };
  // The owner has write in each row that uses this, yet many expect false: the owner's entry must
  // not count.
  const AclEntry owner{kAclUserObj, 7, kAclNoId};
  const AclEntry group_reads{kAclGroupObj, 5, kAclNoId};
  const AclEntry other_reads{kAclOther, 5, kAclNoId};
  // In the row cut to 13 bytes, 4 are the version and 8 the first entry, which leaves one stray
  // byte.
  const Case cases[] = {
      {"no ACL", "", root, false},
      {"the mode's three entries only", acl_bytes({owner, group_reads, other_reads}), root, false},
      {"u:nobody:rwx, as setfacl -m u:nobody:rwx leaves it",
       acl_bytes(
           {owner, {kAclUser, 7, kNobody}, group_reads, {kAclMask, 7, kAclNoId}, other_reads}),
       root, true},
      {"u:nobody:rwx under a mask without write",
       acl_bytes(
           {owner, {kAclUser, 7, kNobody}, group_reads, {kAclMask, 5, kAclNoId}, other_reads}),
       root, false},
      {"u:nobody:r-x",
       acl_bytes(
           {owner, {kAclUser, 5, kNobody}, group_reads, {kAclMask, 5, kAclNoId}, other_reads}),
       root, false},
      {"u:root:rwx",
       acl_bytes({owner, {kAclUser, 7, 0}, group_reads, {kAclMask, 7, kAclNoId}, other_reads}),
       root, false},
      {"the service's own user may write",
       acl_bytes({owner, {kAclUser, 7, 1000}, group_reads, {kAclMask, 7, kAclNoId}, other_reads}),
       service, false},
      {"g:nobody:rw-",
       acl_bytes(
           {owner, group_reads, {kAclGroup, 6, kNobody}, {kAclMask, 7, kAclNoId}, other_reads}),
       root, true},
      {"the service's group may write",
       acl_bytes({owner, group_reads, {kAclGroup, 6, 1000}, {kAclMask, 7, kAclNoId}, other_reads}),
       service, false},
      {"the owning group writes and is another's",
       acl_bytes({owner, {kAclGroupObj, 7, kAclNoId}, other_reads}), AclAccounts{0, 0, kNobody},
       true},
      {"the owning group writes and is root's",
       acl_bytes({owner, {kAclGroupObj, 7, kAclNoId}, other_reads}), root, false},
      {"others write", acl_bytes({owner, group_reads, {kAclOther, 7, kAclNoId}}), root, true},
      {"another version", acl_bytes({owner, group_reads, other_reads}, 3), root, true},
      {"cut short", acl_bytes({owner, group_reads, other_reads}).substr(0, 13), root, true},
      {"an unknown tag", acl_bytes({owner, group_reads, {0x40, 0, 0}, other_reads}), root, true},
  };
  for (const Case& c : cases) {
    // Adds the row's description to a failure, since the expectation's line is the same for all
    // rows.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(acl_lets_others_write(c.value, c.accounts), c.others_write);
  }
}

}  // namespace
}  // namespace kesp::windows::misc
