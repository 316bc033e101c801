/*
 * Turns a path into a display image or a stated reason for failure, and separately holds a short
 * list of images decoded ahead. Decode opens and checks the file, then gives its descriptor to the
 * image adapter; it neither reads nor fills the list, so a caller that wants a result kept passes
 * it to Keep. The list methods all take mu_, while Decode runs without it, so a slow decode does
 * not hold up lookups.
 */
#include "services/desktop/widgets/photo_panel/photo_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/data/adapters/fs/fs_adapter.h"

namespace hollvane::widgets::photo_panel {
namespace {

// The regular file at `path` open for reading, with its size; nothing (with
// the reason) otherwise. The decoder reads it as far as it needs.
std::optional<adapters::OpenedFile> OpenRegularFile(const std::string& path, std::int64_t* size, std::string* reason) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the file is
  // refused below before anything is read from it.
  adapters::OpenedFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.Descriptor() < 0) {
    *reason = std::strerror(errno);
    return std::nullopt;
  }
  // Asks about the open descriptor, not the path, so the file checked is the one later read even
  // if the path is replaced in between.
  struct stat st {};
  if (::fstat(file.Descriptor(), &st) != 0) {
    *reason = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
    return std::nullopt;
  }
  *size = static_cast<std::int64_t>(st.st_size);
  return file;
}

// Why a photo file did not decode, as far as its header tells: the adapter
// itself only answers with nothing.
std::string DecodeFailure(const adapters::IImageAdapter& images, const adapters::ImageData& data,
                          std::int64_t file_size) {
  // Tested first because an empty file has no header either and would otherwise be reported as an
  // unknown format.
  if (file_size == 0) return "the file is empty";
  const std::optional<adapters::ImageSize> size = images.Dimensions(data);
  if (!size) return "not an image of a known format, or its header is damaged";
  // Widened before multiplying: 50000 x 50000 is 2.5 billion, more than a 32-bit int can hold.
  const std::int64_t pixels = static_cast<std::int64_t>(size->Width) * size->Height;
  if (pixels > adapters::ImageAdapter::kMaxPixels) {
    return std::to_string(size->Width) + " x " + std::to_string(size->Height) + " pixels is more than the limit of " +
           std::to_string(adapters::ImageAdapter::kMaxPixels / 1'000'000) + " megapixels";
  }
  // What remains is a readable header with a size within the limit, so the fault lies in the data
  // after it.
  return "the image data is damaged or cut short";
}

}  // namespace

PhotoDecoder::PhotoDecoder(std::shared_ptr<adapters::IImageAdapter> images) : images_(std::move(images)) {}

PhotoDecoder::Decoded PhotoDecoder::Decode(const std::string& path, const adapters::DisplayRequest& request) const {
  Decoded out;
  std::int64_t size = 0;
  std::optional<adapters::OpenedFile> file = OpenRegularFile(path, &size, &out.reason);
  if (!file) {
    out.failed = "open";
    return out;
  }
  // The data is built from the bare descriptor, so `file` has to stay in scope until both the
  // decode and DecodeFailure are done with it.
  const adapters::ImageData data = adapters::ImageData::File(file->Descriptor());
  out.image = images_->DecodeDisplay(data, request);
  // An image without pixels counts as a failure; the reset lets callers rely on `image` being set
  // only on success.
  if (!out.image || out.image->Pixels.Empty()) {
    out.image.reset();
    out.failed = "decode";
    out.reason = DecodeFailure(*images_, data, size);
  }
  return out;
}

void PhotoDecoder::Keep(int64_t photo_id, const std::string& path, int max_w, int max_h,
                        adapters::DisplayImage image) {
  auto shared = std::make_shared<const adapters::DisplayImage>(std::move(image));
  std::lock_guard<std::mutex> lock(mu_);
  // At most one entry per photo: a new picture replaces the old one whatever its path or bound,
  // even if the old one was larger.
  kept_.remove_if([&](const Entry& e) { return e.photo_id == photo_id; });
  kept_.push_front(Entry{photo_id, path, max_w, max_h, std::move(shared)});
  while (kept_.size() > kKept) kept_.pop_back();
}

std::optional<adapters::DisplayImage> PhotoDecoder::Kept(int64_t photo_id, const std::string& path, int max_w,
                                                         int max_h) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Entry& e : kept_) {
    // Both sides must be covered: an entry kept for 100 x 80 serves 50 x 50 but not 200 x 80. A
    // hit does not move the entry, so age counts from Keep, not from last use.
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
  // Counts pixel buffers only, not paths or the entries themselves.
  for (const Entry& e : kept_) n += e.image->Pixels.Pix.size();
  return n;
}

}  // namespace hollvane::widgets::photo_panel
