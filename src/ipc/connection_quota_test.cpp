#include "ipc/connection_quota.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ipc {
namespace {

// Ten instances (nine connections and the waiting one), three per user, the last two for
// elevated callers: users may hold seven connections together.
constexpr QuotaLimits kLimits{10, 3, 2};

struct Step {
  bool elevated;
  std::string user;
  QuotaVerdict expected;
};

void admit_all(ConnectionQuota& q, const std::vector<Step>& steps, const char* what) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(q.admit(steps[i].elevated, steps[i].user), steps[i].expected)
        << what << ", step " << i;
  }
}

TEST(ConnectionQuota, SharesTheInstancesBetweenUsersAndKeepsTheLastForAdministrators) {
  {
    ConnectionQuota q(kLimits);
    admit_all(
        q,
        {{false, "uid 1", QuotaVerdict::Admitted},
         {false, "uid 1", QuotaVerdict::Admitted},
         {false, "uid 1", QuotaVerdict::Admitted},
         {false, "uid 1", QuotaVerdict::UserAtLimit},
         {false, "uid 2", QuotaVerdict::Admitted},  // another user is not held back by the first
         {true, "", QuotaVerdict::Admitted}},
        "per user");
    EXPECT_EQ(q.held_by("uid 1"), 3U);
    EXPECT_EQ(q.total(), 5U);
    q.release(false, "uid 1");
    EXPECT_EQ(q.admit(false, "uid 1"), QuotaVerdict::Admitted);  // a place of its own came free
  }
  {
    ConnectionQuota q(kLimits);
    admit_all(q,
              {{false, "uid 1", QuotaVerdict::Admitted},
               {false, "uid 1", QuotaVerdict::Admitted},
               {false, "uid 1", QuotaVerdict::Admitted},
               {false, "uid 2", QuotaVerdict::Admitted},
               {false, "uid 2", QuotaVerdict::Admitted},
               {false, "uid 2", QuotaVerdict::Admitted},
               {false, "uid 3", QuotaVerdict::Admitted},
               {false, "uid 4", QuotaVerdict::Reserved},  // seven taken by users: the rest is kept
               {true, "", QuotaVerdict::Admitted},
               {true, "", QuotaVerdict::Admitted},
               {true, "", QuotaVerdict::Full},  // the waiting instance must stay
               {false, "uid 4", QuotaVerdict::Full}},
              "reserve");
    EXPECT_EQ(q.total(), 9U);
    q.release(true, "");
    EXPECT_EQ(q.admit(false, "uid 4"), QuotaVerdict::Reserved);
    EXPECT_EQ(q.admit(true, ""), QuotaVerdict::Admitted);
  }
  {
    // Elevated callers are not counted per user.
    ConnectionQuota q(kLimits);
    admit_all(q,
              {{true, "uid 0", QuotaVerdict::Admitted},
               {true, "uid 0", QuotaVerdict::Admitted},
               {true, "uid 0", QuotaVerdict::Admitted},
               {true, "uid 0", QuotaVerdict::Admitted},
               {false, "uid 1", QuotaVerdict::Admitted}},
              "elevated");
    EXPECT_EQ(q.held_by("uid 0"), 0U);
    q.release(false, "uid 1");
    EXPECT_EQ(q.held_by("uid 1"), 0U);
    EXPECT_EQ(q.total(), 4U);
  }
}

}  // namespace
}  // namespace kesp::ipc
