// ThumbCache: the textures of the grid's thumbnail files.
//
// Files are read and decoded on background tasks (lib::StartInBackground),
// a few at a time, and handed back through the UI thread's post function,
// where they are uploaded; the textures live in a least-recently-used table
// whose pixel bytes never exceed the budget, so scrolling through a large
// album keeps memory flat. A file that cannot be read or decoded is
// remembered as failed and not tried again until Clear.
//
// Every method runs on the UI thread. Background tasks hold only a weak
// reference to the shared queue, so destroying the cache while decodes are
// running is safe: their results are dropped. The background tasks touch
// nothing but the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <imgui.h>

#include "core/data/adapters/image.h"
#include "core/data/adapters/image_adapter.h"
#include "services/desktop/shared/lib/background.h"

namespace hollvane::widgets::photo_grid {

// Turns decoded pixels into GPU textures and back. UI thread only.
class ITextureUploader {
 public:
  virtual ~ITextureUploader() = default;
  // Null when the upload failed.
  virtual ImTextureID Upload(const adapters::Image& image) = 0;
  virtual void Release(ImTextureID texture) = 0;
};

// OpenGL textures (RGBA, linear filtering); needs the window's GL context.
class GlTextureUploader final : public ITextureUploader {
 public:
  ImTextureID Upload(const adapters::Image& image) override;
  void Release(ImTextureID texture) override;
};

// Texture coordinates that show a w x h picture covering `box`: cropped
// evenly on the long side, never stretched. The whole picture for sizes
// that are not positive.
std::pair<ImVec2, ImVec2> CoverUv(int width, int height, ImVec2 box);

struct Thumb {
  ImTextureID Texture = nullptr;
  int Width = 0;
  int Height = 0;
};

class ThumbCache {
 public:
  // Room for about a thousand 256-pixel thumbnails: far more than a screen
  // shows, so the visible tiles never evict one another.
  static constexpr std::size_t kDefaultBudget = 256u << 20;
  static constexpr int kMaxDecoding = 2;

  using Decoder = std::function<std::optional<adapters::Image>(const std::string& path)>;
  using Poster = std::function<bool(std::function<void()>)>;

  // `decode` runs on background tasks; `post` hands work to the UI thread
  // (lib RunOnUiThread in the program, a queue in tests).
  ThumbCache(Decoder decode, std::shared_ptr<ITextureUploader> uploader, std::size_t budget_bytes,
             lib::BackgroundStarter start, Poster post);
  ~ThumbCache();  // releases every texture
  ThumbCache(const ThumbCache&) = delete;
  ThumbCache& operator=(const ThumbCache&) = delete;

  // The texture of the file when it is uploaded (and marks it recently
  // used); otherwise queues its decode once and answers none.
  std::optional<Thumb> Get(const std::string& path);
  // Drops queued decodes nobody asked for since the last EndFrame, so a fast
  // scroll does not decode every row it passed.
  void EndFrame();
  // Releases the file's texture, if any, and forgets a failure.
  void Forget(const std::string& path);
  // Releases everything and forgets failures.
  void Clear();

  std::size_t Bytes() const { return bytes_; }
  std::size_t Count() const { return textures_.size(); }
  std::size_t Waiting() const { return waiting_.size(); }
  bool Failed(const std::string& path) const { return failed_.count(path) > 0; }

  // Reads the file and decodes it with `images`.
  static Decoder FileDecoder(std::shared_ptr<adapters::IImageAdapter> images);

 private:
  struct Entry {
    Thumb thumb;
    std::size_t bytes = 0;
    std::list<std::string>::iterator lru;
  };
  void Pump();
  void Delivered(const std::string& path, std::optional<adapters::Image> image);
  void Insert(const std::string& path, const adapters::Image& image);
  void EvictFor(std::size_t bytes);
  void Drop(std::unordered_map<std::string, Entry>::iterator it);

  Decoder decode_;
  std::shared_ptr<ITextureUploader> uploader_;
  std::size_t budget_;
  lib::BackgroundStarter start_;
  Poster post_;
  // Results posted back check it, so they are dropped once the cache is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::deque<std::string> waiting_;
  int running_ = 0;

  std::unordered_map<std::string, Entry> textures_;
  std::list<std::string> lru_;  // most recent first
  std::size_t bytes_ = 0;
  std::unordered_set<std::string> pending_;   // queued or decoding
  std::unordered_set<std::string> asked_;     // asked for since the last EndFrame
  std::unordered_set<std::string> failed_;
};

}  // namespace hollvane::widgets::photo_grid
