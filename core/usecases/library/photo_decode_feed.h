// Reads and decodes the photos of a face search ahead of their detection,
// on a thread of its own, so that the next photo is decoded while the one
// before it is searched: a search costs about the larger of the two per
// photo instead of their sum. Detection itself stays on the caller's
// thread, one photo at a time, in the list's order.
//
// Memory is bounded: at most `held` decoded photos exist at once, the one
// the caller was given last counting among them until it asks for the next
// (with 2: one being searched, one being read and decoded).
//
// Thread safety: Next is called from one thread (the scan's); the decode
// function runs on the feed's own thread and must touch nothing the caller
// uses meanwhile (no database: it reads files and decodes). The destructor
// stops the feed after the photo it is decoding, if any, and joins it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/data/adapters/image.h"
#include "core/lib/error.h"

namespace hollvane::usecases {

// One photo read and decoded, or why not.
struct DecodedPhoto {
  std::optional<adapters::Image> image;  // set unless err is
  int orientation = 1;                   // EXIF orientation of the file
  Error err;
};

class PhotoDecodeFeed {
 public:
  using Decode = std::function<DecodedPhoto(std::size_t index)>;

  // Decodes photos 0 to count - 1 in order; `held` is at least 1.
  PhotoDecodeFeed(std::size_t count, std::size_t held, Decode decode);
  ~PhotoDecodeFeed();
  PhotoDecodeFeed(const PhotoDecodeFeed&) = delete;
  PhotoDecodeFeed& operator=(const PhotoDecodeFeed&) = delete;

  // The next photo, in order, once it is decoded; the photo the previous
  // call gave is done with from here on. Not called more than count times.
  DecodedPhoto Next();

 private:
  void Run();

  const std::size_t count_;
  const std::size_t held_;
  const Decode decode_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<DecodedPhoto> ready_;  // guarded by mu_
  std::size_t alive_ = 0;           // decoded or being decoded, not yet done with; guarded by mu_
  bool given_ = false;              // the caller holds one; guarded by mu_
  bool stop_ = false;               // guarded by mu_
  std::thread thread_;              // last: starts once the rest is ready
};

}  // namespace hollvane::usecases
