// NetworkNotice: the banner under the toolbar that says when this version
// may no longer, or soon no longer, use the online features. It reads the
// client state in the background, shows one sentence with a button to the
// download page, hides itself when there is nothing to say, and reloads when
// the client state changes and when the state asks to be read again.
//
// One notice serves the whole process: the shell calls Start when it shows
// the main window and Stop when it stops (the library is locked), as often as
// that happens. The client-state listener is registered by the first Start
// and never again, so lock and unlock cycles never add listeners; while
// stopped, the listener and any late result do nothing.
//
// Thread safety: Reload from any thread (the shell, the thread that changed
// the client state, the timer's); Start, Stop, Draw, Visible and Shown on the
// UI thread only. Results reach the banner through the host's
// post-to-UI call; a reload number drops every result older than the latest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/features/network_notice/model/network_notice_presenter.h"
#include "services/desktop/shared/lib/one_shot_timer.h"

namespace hollvane::features::network_notice {

// How the notice reaches the window; filled by the shell, tests give their own.
struct NetworkNoticeHost {
  std::function<void(std::function<void()>)> post_to_ui;  // runs the step on the UI thread
  lib::OneShotTimer timer = lib::BackgroundTimer();
};

class NetworkNotice {
 public:
  NetworkNotice(std::shared_ptr<NetworkNoticePresenter> presenter, std::shared_ptr<adapters::ILoggerAdapter> log,
                NetworkNoticeHost host);
  ~NetworkNotice();  // Stop()
  NetworkNotice(const NetworkNotice&) = delete;
  NetworkNotice& operator=(const NetworkNotice&) = delete;

  // Lets reloads through and reloads once.
  void Start();
  // Cancels the pending reload and drops results under way; the banner hides.
  void Stop();
  // Reads the state again in the background and updates the banner; nothing
  // while stopped.
  void Reload();

  // Draws the banner across `width` when it has a text; nothing otherwise.
  // The button opens the product's download page.
  void Draw(float width);
  // Whether the banner is shown, and its sentence.
  bool Visible() const;
  const std::string& Shown() const;

 private:
  // The notice's state, shared with its background reads, its timer and its
  // change listener, which may outlive the notice.
  struct Core;
  const std::shared_ptr<Core> core_;
};

}  // namespace hollvane::features::network_notice
