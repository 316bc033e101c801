// libvips' own warnings (a damaged photo's "VipsJpeg: Premature end of JPEG
// file", "error in tile 0 x 8" when its pixels run out) go into the
// program's log instead of standard error, capped as a scan's warnings are:
// the first kVipsWarningsPerKind of each kind are logged one by one as
// "libvips: <text>", and the rest counted, one line per kind
// ("libvips: <kind>: <n> more not logged one by one") when the route ends.
// A kind is the text with its numbers left out, so "error in tile 0 x 8"
// and "error in tile 0 x 16" are one kind; after 64 kinds, any further
// share the kind "other".
//
// libvips speaks through GLib's log under the domain "VIPS", for the whole
// process: the route made last takes its warnings while it lives; with none
// they go to GLib's default handler (standard error) as before.
//
// Thread safety: libvips warns from its worker threads; the route takes
// them on any thread, and may be made and ended on any thread.
#pragma once

#include <memory>

#include "core/data/adapters/log/logger_adapter.h"

namespace hollvane::adapters::imaging {

// As many warnings of one kind as a scan logs one by one.
inline constexpr int kVipsWarningsPerKind = 20;

class VipsWarningRoute {
 public:
  explicit VipsWarningRoute(std::shared_ptr<ILoggerAdapter> log);
  // Logs the counts held back, and takes the warnings off this route.
  ~VipsWarningRoute();
  VipsWarningRoute(const VipsWarningRoute&) = delete;
  VipsWarningRoute& operator=(const VipsWarningRoute&) = delete;
};

}  // namespace hollvane::adapters::imaging
