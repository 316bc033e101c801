// PhotoDecoder: the viewer's door to photo files. It opens only regular
// files (never a FIFO or a device, which could block or never end) and
// decodes them upright through the image adapter, which reads the file as
// far as it needs (never whole into memory), within its pixel limit, at no
// more than the size asked for. It also keeps the last
// few photos decoded ahead of time (the neighbours of the shown one), so
// stepping finds them ready.
//
// Thread safety: every method may be called from any thread; the kept
// photos are guarded by mu_. Decode blocks on the disk and the decoder and
// must not run on the UI thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/data/adapters/image_adapter.h"

namespace hollvane::widgets::photo_panel {

class PhotoDecoder {
 public:
  // At most this many photos are kept decoded ahead.
  static constexpr std::size_t kKept = 3;

  explicit PhotoDecoder(std::shared_ptr<adapters::IImageAdapter> images);

  struct Decoded {
    std::optional<adapters::DisplayImage> image;
    // Set when it failed: "open" (not a regular file, unreadable) or
    // "decode", with the reason.
    std::string failed;
    std::string reason;
  };
  Decoded Decode(const std::string& path, const adapters::DisplayRequest& request) const;

  // Keeps a photo decoded for a bound of max_w x max_h (the oldest kept one
  // goes when there are too many).
  void Keep(int64_t photo_id, const std::string& path, int max_w, int max_h, adapters::DisplayImage image);
  // The kept picture of the photo decoded for at least that bound, if any
  // (from that file; any file when `path` is empty).
  std::optional<adapters::DisplayImage> Kept(int64_t photo_id, const std::string& path, int max_w, int max_h) const;
  bool Holds(int64_t photo_id) const;
  std::size_t KeptCount() const;
  std::size_t KeptBytes() const;

 private:
  struct Entry {
    int64_t photo_id = 0;
    std::string path;
    int max_w = 0, max_h = 0;
    std::shared_ptr<const adapters::DisplayImage> image;
  };
  std::shared_ptr<adapters::IImageAdapter> images_;
  mutable std::mutex mu_;
  std::list<Entry> kept_;  // guarded by mu_; newest first
};

}  // namespace hollvane::widgets::photo_panel
