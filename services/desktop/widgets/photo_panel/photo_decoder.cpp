#include "services/desktop/widgets/photo_panel/photo_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace hollvane::widgets::photo_panel {
namespace {

// The whole regular file at `path`; nothing (with the reason) otherwise.
std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path, std::string* reason) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the file is
  // refused below before anything is read from it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  std::optional<std::vector<std::uint8_t>> out;
  if (::fstat(fd, &st) != 0) {
    *reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
  } else {
    std::vector<std::uint8_t> data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *reason = std::strerror(errno);
        break;
      }
      if (n == 0) {
        out = std::move(data);
        break;
      }
      data.insert(data.end(), buf, buf + n);
    }
  }
  ::close(fd);
  return out;
}

// Why bytes that were read whole did not decode, as far as their header
// tells: the adapter itself only answers with nothing.
std::string DecodeFailure(const adapters::IImageAdapter& images, std::span<const std::uint8_t> data) {
  if (data.empty()) return "the file is empty";
  const std::optional<adapters::ImageSize> size = images.Dimensions(data);
  if (!size) return "not an image of a known format, or its header is damaged";
  const std::int64_t pixels = static_cast<std::int64_t>(size->Width) * size->Height;
  if (pixels > adapters::ImageAdapter::kMaxPixels) {
    return std::to_string(size->Width) + " x " + std::to_string(size->Height) + " pixels is more than the limit of " +
           std::to_string(adapters::ImageAdapter::kMaxPixels / 1'000'000) + " megapixels";
  }
  return "the image data is damaged or cut short";
}

}  // namespace

PhotoDecoder::PhotoDecoder(std::shared_ptr<adapters::IImageAdapter> images) : images_(std::move(images)) {}

PhotoDecoder::Decoded PhotoDecoder::Decode(const std::string& path, const adapters::DisplayRequest& request) const {
  Decoded out;
  std::optional<std::vector<std::uint8_t>> data = ReadRegularFile(path, &out.reason);
  if (!data) {
    out.failed = "open";
    return out;
  }
  out.image = images_->DecodeDisplay(*data, request);
  if (!out.image || out.image->Pixels.Empty()) {
    out.image.reset();
    out.failed = "decode";
    out.reason = DecodeFailure(*images_, *data);
  }
  return out;
}

void PhotoDecoder::Keep(int64_t photo_id, const std::string& path, int max_w, int max_h,
                        adapters::DisplayImage image) {
  auto shared = std::make_shared<const adapters::DisplayImage>(std::move(image));
  std::lock_guard<std::mutex> lock(mu_);
  kept_.remove_if([&](const Entry& e) { return e.photo_id == photo_id; });
  kept_.push_front(Entry{photo_id, path, max_w, max_h, std::move(shared)});
  while (kept_.size() > kKept) kept_.pop_back();
}

std::optional<adapters::DisplayImage> PhotoDecoder::Kept(int64_t photo_id, const std::string& path, int max_w,
                                                         int max_h) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Entry& e : kept_) {
    if (e.photo_id == photo_id && (path.empty() || e.path == path) && e.max_w >= max_w && e.max_h >= max_h) return *e.image;
  }
  return std::nullopt;
}

bool PhotoDecoder::Holds(int64_t photo_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Entry& e : kept_) {
    if (e.photo_id == photo_id) return true;
  }
  return false;
}

std::size_t PhotoDecoder::KeptCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return kept_.size();
}

std::size_t PhotoDecoder::KeptBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t n = 0;
  for (const Entry& e : kept_) n += e.image->Pixels.Pix.size();
  return n;
}

}  // namespace hollvane::widgets::photo_panel
