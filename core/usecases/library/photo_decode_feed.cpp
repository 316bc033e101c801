/*
 * The feed's thread takes a place in alive_, decodes without the lock and queues the result, while
 * Next pops from the front, so index order holds; both sides sleep on one condition variable,
 * hence notify_all.
 */
#include "core/usecases/library/photo_decode_feed.h"

#include <algorithm>
#include <exception>

namespace hollvane::usecases {

PhotoDecodeFeed::PhotoDecodeFeed(std::size_t count, std::size_t held, Decode decode)
    : count_(count), held_(std::max<std::size_t>(1, held)), decode_(std::move(decode)), thread_([this] { Run(); }) {}

PhotoDecodeFeed::~PhotoDecodeFeed() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

DecodedPhoto PhotoDecodeFeed::Next() {
  std::unique_lock<std::mutex> lock(mu_);
  // The last photo's place is freed before the wait below. With held_ 1 the decoder cannot start
  // the next photo until alive_ drops from 1 to 0, so freeing it later would leave both threads
  // waiting.
  if (given_) {
    given_ = false;
    --alive_;
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return !ready_.empty(); });
  DecodedPhoto photo = std::move(ready_.front());
  ready_.pop_front();
  given_ = true;
  return photo;
}

void PhotoDecodeFeed::Run() {
  for (std::size_t i = 0; i < count_; ++i) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait(lock, [this] { return stop_ || alive_ < held_; });
      if (stop_) return;
      ++alive_;
    }
    DecodedPhoto photo;
    try {
      photo = decode_(i);
    } catch (const std::exception& e) {
      // std::bad_alloc for a raster this machine cannot hold: that photo fails.
      photo = DecodedPhoto{std::nullopt, 1, errors::New(e.what())};
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      ready_.push_back(std::move(photo));
    }
    changed_.notify_all();
  }
}

}  // namespace hollvane::usecases
