/*
 * Turns a photo into a list of faces, each with a box in the stored raster and an embedding scaled
 * to unit length. Detect drives it all under mu_: it loads both models on first use, has Locate
 * search the upright photo at one or two sizes through LocateAt, then cuts an aligned crop for
 * each box and passes it to Describe. Boxes and landmarks travel in upright full-size coordinates
 * and are mapped back to the stored raster only in Detect. The input tensors of both models are
 * leased from buffer pools. Close drops the sessions, and the next Detect loads them again.
 */
#include "core/data/adapters/facedetector/onnx/face_detector_adapter.h"


#include <algorithm>
#include <cmath>

#include "core/data/adapters/allowed_cpus.h"
#include "core/data/adapters/facedetector/onnx/align.h"
#include "core/data/adapters/imaging/exif_orientation.h"
#include "core/data/adapters/imaging/resample.h"
#include "core/data/consts/quote.h"

namespace hollvane::adapters::onnx {
namespace {

// Three colour planes of one square crop: at a side of 112 that is 3 * 112 * 112 = 37632 floats.
constexpr std::size_t kCropValues = 3 * kCropSide * kCropSide;

Error YunetNotFloat(const std::string& name) { return errors::New("yunet output " + name + " is not float32"); }
Error SfaceNotFloat(const std::string&) { return errors::New("sface output is not float32"); }

// Looks only at the leading slash, so an empty path is refused too; whether the file exists shows
// up when it is opened.
Error RequireAbsolute(const std::string& path, const char* what) {
  if (!path.empty() && path.front() == '/') return Error();
  return errors::New(std::string(what) + " path " + consts::Quote(path) + " is not absolute");
}

// A pooled buffer returned to its pool on every way out.
class Lease {
 public:
  Lease(FloatBufferPool& pool, std::size_t n) : pool_(pool), buf_(pool.Take(n)) {}
  ~Lease() { pool_.Give(std::move(buf_)); }
  // Valid only while the lease lives; afterwards the buffer may belong to another caller.
  std::span<float> span() { return buf_; }

 private:
  FloatBufferPool& pool_;
  std::vector<float> buf_;
};

// The affine map from the upright photo (uw x uh) back to the stored raster.
imaging::Affine UprightToStored(int uw, int uh, int orientation) {
  // An affine map is fixed by the images of three points. The image of (0, 0) is the shift, and
  // the differences from it at (1, 0) and (0, 1) are the two columns, so no table of the eight
  // orientations is needed here.
  const int back = imaging::InverseOrientation(orientation);
  const imaging::PixelPoint o = imaging::OrientPoint({0, 0}, uw, uh, back);
  const imaging::PixelPoint x = imaging::OrientPoint({1, 0}, uw, uh, back);
  const imaging::PixelPoint y = imaging::OrientPoint({0, 1}, uw, uh, back);
  return {x.X - o.X, y.X - o.X, o.X, x.Y - o.Y, y.Y - o.Y, o.Y};
}

}  // namespace

// The division rounds down before clamping: 1 CPU gives 0, raised to 1; 6 give 3; 64 give 32, cut
// to 4.
int DetectionThreadsFor(int cpus) { return std::clamp(cpus / 2, 1, 4); }

int AvailableCpus() { return std::max(1, AllowedCpus()); }

std::vector<float> FloatBufferPool::Take(std::size_t n) {
  std::vector<float> buf;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The first fit is taken, not the best one. Capacity is compared because size only tells how
    // the buffer was last used.
    auto it = std::find_if(free_.begin(), free_.end(), [n](const auto& b) { return b.capacity() >= n; });
    if (it != free_.end()) {
      buf = std::move(*it);
      free_.erase(it);
    }
  }
  // Outside the lock, so clearing a large buffer holds up nobody. A pooled buffer is not
  // reallocated here; an empty one gets its memory now.
  buf.assign(n, 0.0f);
  return buf;
}

// Takes a buffer of any size with its old contents, since Take clears it before handing it out
// again.
void FloatBufferPool::Give(std::vector<float> buffer) {
  std::lock_guard<std::mutex> lock(mu_);
  free_.push_back(std::move(buffer));
}

// Only stores its arguments: bad paths and unloadable models are reported by Detect. The slot is
// held by reference and must outlive the adapter.
FaceDetectorAdapter::FaceDetectorAdapter(std::string lib_path, std::string yunet_path, std::string sface_path,
                                         ort::RuntimeSlot& runtime)
    : lib_path_(std::move(lib_path)),
      yunet_path_(std::move(yunet_path)),
      sface_path_(std::move(sface_path)),
      runtime_slot_(runtime) {}

FaceDetectorAdapter::~FaceDetectorAdapter() { Close(); }

// Waits for a running Detect, which holds the same mutex for its whole length. Resetting yunet_ is
// what makes the next LoadSessions load again.
void FaceDetectorAdapter::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  yunet_.reset();
  sface_.reset();
  yunet_outputs_.clear();
}

// The caller holds mu_. A set yunet_ stands for everything being loaded, because the members below
// are filled together. The library path is checked before the slot is asked, since the slot
// remembers a failure for good.
Error FaceDetectorAdapter::LoadSessions() {
  if (yunet_) return Error();
  HV_RETURN_IF_ERROR(RequireAbsolute(lib_path_, "onnx runtime library"));
  HV_ASSIGN_OR_RETURN(rt_, runtime_slot_.Get(lib_path_));
  HV_RETURN_IF_ERROR(RequireAbsolute(yunet_path_, "face detection model"));
  HV_RETURN_IF_ERROR(RequireAbsolute(sface_path_, "face recognition model"));

  const int threads = DetectionThreadsFor(AvailableCpus());
  HV_ASSIGN_OR_RETURN(std::unique_ptr<ort::Session> yunet, ort::Session::Create(rt_, yunet_path_, threads));
  HV_ASSIGN_OR_RETURN(std::vector<std::string> yunet_outputs, yunet->OutputNames());
  // The detection session is dropped with this scope if the recognition
  // model fails to load. One crop is too small a run to share out.
  HV_ASSIGN_OR_RETURN(std::unique_ptr<ort::Session> sface, ort::Session::Create(rt_, sface_path_, 1));
  HV_ASSIGN_OR_RETURN(std::vector<std::string> sface_inputs, sface->InputNames());
  HV_ASSIGN_OR_RETURN(std::vector<std::string> sface_outputs, sface->OutputNames());
  // Without these two checks, front() below would be called on an empty list.
  if (sface_inputs.empty()) return errors::New("face recognition model " + sface_path_ + " declares no input");
  if (sface_outputs.empty()) return errors::New("face recognition model " + sface_path_ + " declares no output");

  // Nothing from here on can return an error, so a failed load never leaves one session without
  // the other.
  yunet_ = std::move(yunet);
  sface_ = std::move(sface);
  yunet_outputs_ = std::move(yunet_outputs);
  sface_input_ = sface_inputs.front();
  sface_output_ = sface_outputs.front();
  return Error();
}

Result<std::vector<models::DetectedFace>> FaceDetectorAdapter::Detect(const Context& ctx, const Image& image,
                                                                     int orientation) {
  std::lock_guard<std::mutex> lock(mu_);
  HV_RETURN_IF_ERROR(ctx.Err());
  // Comes before the check for an empty image, so unusable models are reported even then.
  HV_RETURN_IF_ERROR(LoadSessions());
  if (image.Empty()) return std::vector<models::DetectedFace>{};
  // Four bytes a pixel. The cast makes the whole product std::size_t, so large sizes do not
  // overflow int.
  if (image.Pix.size() != static_cast<std::size_t>(image.Width) * image.Height * 4) {
    return errors::New("face detection: image buffer does not match its size");
  }
  // An orientation outside 1 to 8 is treated as already upright.
  if (orientation < 1 || orientation > 8) orientation = 1;
  const bool swap = imaging::SwapsSides(orientation);
  const int uw = swap ? image.Height : image.Width, uh = swap ? image.Width : image.Height;
  HV_ASSIGN_OR_RETURN(std::vector<Candidate> candidates, Locate(image, orientation));
  const imaging::Affine to_stored = UprightToStored(uw, uh, orientation);

  std::vector<models::DetectedFace> faces;
  for (const Candidate& c : candidates) {
    // The box goes back into the stored raster, where faces are kept.
    const imaging::PixelRect box = imaging::OrientRect({c.box[0], c.box[1], c.box[2], c.box[3]}, uw, uh,
                                                       imaging::InverseOrientation(orientation));
    // Clipped in floating point first, so boxes of any size convert safely.
    const double x0 = std::max(0.0, std::round(box.X));
    const double y0 = std::max(0.0, std::round(box.Y));
    // The edges are rounded, not the width: X 10.4 with W 20.4 runs from 10 to 31 and becomes 21
    // wide.
    const double x1 = std::min(static_cast<double>(image.Width), std::round(box.X + box.W));
    const double y1 = std::min(static_cast<double>(image.Height), std::round(box.Y + box.H));
    // A box wholly outside crosses over when clipped: -64 to -32 gives x0 = 0 and x1 = -32, and is
    // skipped before any recognition is run.
    if (!(x0 < x1 && y0 < y1)) continue;
    HV_RETURN_IF_ERROR(ctx.Err());
    // Aligned as on the upright photo, read straight from the stored one.
    const Image crop = AlignFace(image, FitSimilarity(c.landmarks, kReferenceLandmarks), to_stored);
    // An error for one face fails the whole call; the faces gathered so far are not returned.
    HV_ASSIGN_OR_RETURN(models::Embedding embedding, Describe(crop));
    models::DetectedFace face;
    face.X = static_cast<int>(x0);
    face.Y = static_cast<int>(y0);
    face.W = static_cast<int>(x1 - x0);
    face.H = static_cast<int>(y1 - y0);
    face.Embedding = embedding;
    faces.push_back(face);
  }
  return faces;
}

Result<std::vector<Candidate>> FaceDetectorAdapter::Locate(const Image& stored, int orientation) {
  const bool swap = imaging::SwapsSides(orientation);
  const int uw = swap ? stored.Height : stored.Width, uh = swap ? stored.Width : stored.Height;
  // Fitted first, then turned: a raster of at most 1280 pixels a side is
  // cheap to turn, and the scaling is the same either way round.
  const DetectionInput fitted = FitDetectionInput(uw, uh);
  // Points at whichever image is current. The images it may move to are declared at function level
  // so that they outlive the blocks below.
  const Image* upright = &stored;
  Image scaled, turned;
  if (fitted.scale < 1) {
    // A photo many times the detector's size is first halved by 2 x 2
    // averages, a fraction of the widened kernel's cost a pixel, as long as
    // the kernel is left a reduction of at least 1.5 to smooth.
    const int longer = std::max(fitted.width, fitted.height);
    // Scaling happens before turning, so the target is given in the stored raster's sides: an
    // upright 960 x 1280 stored on its side is scaled to 1280 x 960.
    const int fit_w = swap ? fitted.height : fitted.width, fit_h = swap ? fitted.width : fitted.height;
    Image halved;
    const Image* from = &stored;
    // With longer = 1280, a side of 16000 is halved to 8000 and, still at least 7680, to 4000.
    // That is at least 3840, so one more halving to 2000 follows below, leaving a reduction of
    // about 1.56.
    while (std::max(from->Width, from->Height) >= 6 * longer) {
      Image half = imaging::HalveBox(*from);
      halved = std::move(half);
      from = &halved;
    }
    scaled = std::max(from->Width, from->Height) >= 3 * longer ? imaging::HalveThenScaleBilinear(*from, fit_w, fit_h)
                                                               : imaging::ScaleBilinear(*from, fit_w, fit_h);
    upright = &scaled;
  }
  if (orientation != 1) {
    turned = imaging::OrientImage(*upright, orientation);
    upright = &turned;
  }
  HV_ASSIGN_OR_RETURN(std::vector<Candidate> candidates, LocateAt(*upright, fitted));

  const DetectionInput reduced = FitDetectionInput(uw, uh, kReducedDetectionSide);
  // Skips the second run when the photo is already small enough that both sizes would be the same.
  if (std::max(reduced.width, reduced.height) < std::max(fitted.width, fitted.height)) {
    // Made from the image already scaled and turned, but reduced.scale refers to the full photo,
    // so LocateAt still returns full-size coordinates.
    const Image small = imaging::ScaleBilinear(*upright, reduced.width, reduced.height);
    HV_ASSIGN_OR_RETURN(std::vector<Candidate> more, LocateAt(small, reduced));
    candidates.insert(candidates.end(), more.begin(), more.end());
  }
  // Overlap does not depend on the scale, so the candidates of both sizes,
  // all in the photo's own coordinates now, are suppressed together.
  return SuppressOverlaps(std::move(candidates), kIouThreshold);
}

// The tensor has the padded size, with height before width in the shape: a 90 x 64 image padded to
// 96 x 64 takes 3 * 64 * 96 = 18432 floats.
Result<std::vector<Candidate>> FaceDetectorAdapter::LocateAt(const Image& upright, const DetectionInput& in) {
  Lease buf(locate_pool_, static_cast<std::size_t>(3) * in.padded_width * in.padded_height);
  FillDetectionTensor(upright, in, buf.span());
  const std::int64_t shape[] = {1, 3, in.padded_height, in.padded_width};
  HV_ASSIGN_OR_RETURN(std::vector<ort::FloatTensor> outputs,
                      yunet_->Run("input", buf.span(), shape, yunet_outputs_, YunetNotFloat));
  DetectionOutputs by_name;
  // Outputs are paired with names by position, in the order in which yunet_outputs_ was passed to
  // Run.
  for (std::size_t i = 0; i < outputs.size(); ++i) by_name[yunet_outputs_[i]] = outputs[i].data;
  HV_ASSIGN_OR_RETURN(std::vector<Candidate> candidates, DecodeCandidates(by_name, in.padded_width, kScoreThreshold));
  candidates = SuppressOverlaps(std::move(candidates), kIouThreshold);
  for (Candidate& c : candidates) {
    // Undoes the reduction: at scale 0.32, an x of 320 becomes 1000 in the photo.
    for (double& v : c.box) v /= in.scale;
    for (Point& p : c.landmarks) p.x /= in.scale, p.y /= in.scale;
  }
  return candidates;
}

Result<models::Embedding> FaceDetectorAdapter::Describe(const Image& crop) {
  Lease buf(describe_pool_, kCropValues);
  FillRecognitionTensor(crop, buf.span());
  const std::int64_t shape[] = {1, 3, kCropSide, kCropSide};
  HV_ASSIGN_OR_RETURN(std::vector<ort::FloatTensor> outputs,
                      sface_->Run(sface_input_, buf.span(), shape, {sface_output_}, SfaceNotFloat));
  std::span<const float> v = outputs.front().data;
  // Keeps the copy loop below within the output.
  if (v.size() < models::kEmbeddingSize) {
    return errors::New("sface output has " + std::to_string(v.size()) + " values, want " +
                       std::to_string(models::kEmbeddingSize));
  }
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  // The floor keeps an all-zero output at zero, where 0 / 0 would give NaN. Otherwise the vector
  // is divided by its length, as (3, 4) would become (0.6, 0.8).
  const double d = std::max(std::sqrt(sum), 1e-12);
  models::Embedding e;
  for (std::size_t j = 0; j < models::kEmbeddingSize; ++j) e[j] = static_cast<float>(v[j] / d);
  return e;
}

}  // namespace hollvane::adapters::onnx
