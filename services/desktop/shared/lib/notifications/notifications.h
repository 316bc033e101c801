// The in-app notification history that the main toolbar shows: newest
// first, at most 50 kept, with an unread count.
//
// No lock: used on the UI thread only. The zero value is an empty history.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/lib/time.h"

namespace hollvane::notifications {

struct Notification {
  std::string Text;
  Time At;
};

class Notifications {
 public:
  static constexpr size_t kMaxItems = 50;

  // Puts a notification first and drops the oldest beyond 50; the unread
  // count grows by one, never past the number of items.
  void Add(std::string text, Time at);
  // Newest first; valid until the next Add or Clear.
  const std::vector<Notification>& Items() const { return items_; }
  size_t Unread() const { return unread_; }
  void MarkRead() { unread_ = 0; }
  void Clear();

 private:
  std::vector<Notification> items_;  // newest first
  size_t unread_ = 0;                // never above items_.size()
};

}  // namespace hollvane::notifications
