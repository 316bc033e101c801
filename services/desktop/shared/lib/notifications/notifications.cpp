/*
 * Keeps a bounded list with the latest addition first, and an unread count that Add caps at the
 * list's length.
 */
#include "services/desktop/shared/lib/notifications/notifications.h"

#include <algorithm>

namespace hollvane::notifications {

void Notifications::Add(std::string text, Time at) {
  items_.insert(items_.begin(), Notification{std::move(text), at});
  // New items enter at the front, so the cut drops the earliest added.
  if (items_.size() > kMaxItems) items_.resize(kMaxItems);
  unread_ = std::min(unread_ + 1, items_.size());
}

void Notifications::Clear() {
  items_.clear();
  unread_ = 0;
}

}  // namespace hollvane::notifications
