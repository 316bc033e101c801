/*
 * Turns thumbnail files into textures and keeps the recently used ones within a byte budget. Get
 * answers from textures_ or queues the path; Pump hands queued paths to the background starter,
 * and the decoded image comes back through the poster to Delivered, which inserts it and pumps
 * again. Nothing is locked, so posted work must run on the thread that calls Get and EndFrame.
 * EndFrame belongs after a frame's Get calls, as it drops queued paths that were not asked for.
 */
#include "services/desktop/widgets/photo_grid/thumb_cache.h"

#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include <GL/gl.h>

namespace hollvane::widgets::photo_grid {

ImTextureID GlTextureUploader::Upload(const adapters::Image& image) {
  if (image.Empty()) return nullptr;
  GLuint tex = 0;
  glGenTextures(1, &tex);
  if (tex == 0) return nullptr;
  glBindTexture(GL_TEXTURE_2D, tex);
  // The default filter expects mipmaps, and with just level 0 uploaded the texture would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.Width, image.Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.Pix.data());
  // OpenGL does not hand out the name 0, so a null handle can stand for failure.
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
}

void GlTextureUploader::Release(ImTextureID texture) {
  const auto tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture));
  if (tex != 0) glDeleteTextures(1, &tex);
}

// Gives the part of the image that fills the box without distortion, cropped evenly on both sides.
// A 200x100 image in a square box has aspects 2 and 1, so keep is 0.5 and u runs from 0.25 to
// 0.75. Sizes of zero or less give the whole image.
std::pair<ImVec2, ImVec2> CoverUv(int width, int height, ImVec2 box) {
  if (width <= 0 || height <= 0 || box.x <= 0 || box.y <= 0) return {ImVec2(0, 0), ImVec2(1, 1)};
  const float image_aspect = static_cast<float>(width) / static_cast<float>(height);
  const float box_aspect = box.x / box.y;
  if (image_aspect > box_aspect) {
    const float keep = box_aspect / image_aspect;
    return {ImVec2((1 - keep) / 2, 0), ImVec2((1 + keep) / 2, 1)};
  }
  const float keep = image_aspect / box_aspect;
  return {ImVec2(0, (1 - keep) / 2), ImVec2(1, (1 + keep) / 2)};
}

ThumbCache::Decoder ThumbCache::FileDecoder(std::shared_ptr<adapters::IImageAdapter> images) {
  return [images = std::move(images)](const std::string& path) -> std::optional<adapters::Image> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return images->Decode(data);
  };
}

ThumbCache::ThumbCache(Decoder decode, std::shared_ptr<ITextureUploader> uploader, std::size_t budget_bytes,
                       lib::BackgroundStarter start, Poster post)
    : decode_(std::move(decode)),
      uploader_(std::move(uploader)),
      budget_(budget_bytes),
      start_(std::move(start)),
      post_(std::move(post)) {}

ThumbCache::~ThumbCache() {
  // Must come first: results still on their way then find the flag expired and leave this object
  // alone.
  alive_.reset();
  Clear();
}

std::optional<Thumb> ThumbCache::Get(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto it = textures_.find(path);
  if (it != textures_.end()) {
    // Splicing moves the list node without invalidating the iterator stored in the entry.
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return it->second.thumb;
  }
  // A failed path is not tried again until Forget or Clear.
  if (failed_.count(path) > 0) return std::nullopt;
  asked_.insert(path);
  // A path already queued or decoding is not queued twice.
  if (pending_.insert(path).second) {
    waiting_.push_back(path);
    Pump();
  }
  return std::nullopt;
}

void ThumbCache::EndFrame() {
  std::deque<std::string> keep;
  for (std::string& path : waiting_) {
    if (asked_.count(path) > 0) {
      keep.push_back(std::move(path));
    } else {
      // Leaving pending_ as well lets a later Get queue the path again. Decodes already running
      // are not in waiting_ and carry on.
      pending_.erase(path);
    }
  }
  waiting_ = std::move(keep);
  asked_.clear();
}

void ThumbCache::Pump() {
  while (running_ < kMaxDecoding && !waiting_.empty()) {
    std::string path = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    std::weak_ptr<bool> alive = alive_;
    // The background part uses its own copies of the decoder and poster, as the cache may be gone
    // by then.
    start_([this, alive, path, decode = decode_, post = post_]() {
      std::optional<adapters::Image> image = decode(path);
      post([this, alive, path, image = std::move(image)]() mutable {
        if (alive.expired()) return;
        Delivered(path, std::move(image));
      });
    });
  }
}

void ThumbCache::Delivered(const std::string& path, std::optional<adapters::Image> image) {
  // Counted down even for an unwanted result, or its decoding slot would stay taken.
  --running_;
  // A Forget or Clear while the file was decoding means it is no longer wanted.
  if (pending_.erase(path) > 0) {
    if (!image || image->Empty()) {
      failed_.insert(path);
    } else {
      Insert(path, *image);
    }
  }
  Pump();
}

void ThumbCache::Insert(const std::string& path, const adapters::Image& image) {
  const std::size_t bytes = image.Pix.size();
  // One thumbnail larger than the whole budget is never kept; it would
  // evict everything and break the bound anyway.
  if (bytes > budget_) return;
  Drop(textures_.find(path));
  // Room is made before the upload, so bytes_ stays within the budget.
  EvictFor(bytes);
  const ImTextureID tex = uploader_->Upload(image);
  if (tex == nullptr) {
    failed_.insert(path);
    return;
  }
  lru_.push_front(path);
  textures_[path] = Entry{Thumb{tex, image.Width, image.Height}, bytes, lru_.begin()};
  bytes_ += bytes;
}

// With a budget of 100, 90 in use and 30 to come, the least recently used go until 70 or less
// remain.
void ThumbCache::EvictFor(std::size_t bytes) {
  while (!lru_.empty() && bytes_ + bytes > budget_) Drop(textures_.find(lru_.back()));
}

void ThumbCache::Drop(std::unordered_map<std::string, Entry>::iterator it) {
  if (it == textures_.end()) return;
  uploader_->Release(it->second.thumb.Texture);
  bytes_ -= it->second.bytes;
  // The list node is erased first, because its iterator lives in the map entry.
  lru_.erase(it->second.lru);
  textures_.erase(it);
}

void ThumbCache::Forget(const std::string& path) {
  Drop(textures_.find(path));
  failed_.erase(path);
  pending_.erase(path);
  std::erase(waiting_, path);
}

// running_ is left alone: decodes under way still report to Delivered, which counts them down.
void ThumbCache::Clear() {
  while (!lru_.empty()) Drop(textures_.find(lru_.back()));
  failed_.clear();
  pending_.clear();
  waiting_.clear();
  asked_.clear();
}

}  // namespace hollvane::widgets::photo_grid
