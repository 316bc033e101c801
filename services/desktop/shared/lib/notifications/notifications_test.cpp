/*
 * Fills one history past its cap, then reads, refills and clears it, checking the list and the
 * unread count along the way.
 */
#include "services/desktop/shared/lib/notifications/notifications.h"

#include <gtest/gtest.h>

namespace hollvane::notifications {
namespace {

TEST(Notifications, KeepsTheNewestFifty) {
  Notifications n;
  // 51 adds are one past the cap, so n1 falls off the end and n2 becomes the last item.
  for (int i = 1; i <= 51; ++i) n.Add("n" + std::to_string(i), FromUnixSeconds(i));
  ASSERT_EQ(n.Items().size(), 50u);
  EXPECT_EQ(n.Items().front().Text, "n51");
  EXPECT_EQ(n.Items().front().At, FromUnixSeconds(51));
  EXPECT_EQ(n.Items().back().Text, "n2") << "the first added is gone";
  EXPECT_EQ(n.Unread(), 50u);
  n.MarkRead();
  EXPECT_EQ(n.Unread(), 0u);
  EXPECT_EQ(n.Items().size(), 50u);
  n.Add("again", FromUnixSeconds(60));
  EXPECT_EQ(n.Unread(), 1u);
  n.Clear();
  EXPECT_TRUE(n.Items().empty());
  EXPECT_EQ(n.Unread(), 0u);
  n.Add("", FromUnixSeconds(1));
  EXPECT_EQ(n.Unread(), 1u);
}

}  // namespace
}  // namespace hollvane::notifications
