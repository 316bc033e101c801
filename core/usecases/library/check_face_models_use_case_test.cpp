/*
 * Runs the check against real files laid out in a temporary folder, with a digest table computed
 * from those same files, so only the last test depends on the digests the build pins. The tests
 * remove, alter or unpin files, then compare the answer, the exact warnings in order and the paths
 * that were hashed. Hash calls pass through a wrapper around the real file-system adapter, which
 * also lets one test hold a call in place. A check takes its own copy of the table and decides
 * once, so the table must be changed before the check is made.
 */
#include "core/usecases/library/check_face_models_use_case.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "hollvane/build_config.h"
#include "testing/face_log_recorder.h"
#include "testing/face_models.h"
#include "testing/fs_forwarding_adapter.h"
#include "testing/sha256_hex.h"
#include "testing/temp_dir.h"

namespace hollvane::usecases {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An empty read can mean an empty file or no file at all, so the file type settles it: an empty
// regular file still gets a digest, anything else gives nullopt. A nullopt never equals a string,
// so comparing the result with a pinned digest fails when the file is absent.
std::optional<std::string> Sha256(const std::string& path) {
  const std::string data = hollvane::testing::ReadFile(path);
  if (data.empty() && !fs::is_regular_file(path)) return std::nullopt;
  return hollvane::testing::Sha256Hex(data);
}

// The real file-system adapter, with every FileHash call seen by `on_hash`
// first (to count calls, or to hold one in place).
class ObservedFs final : public testing::ForwardingFsAdapter {
 public:
  explicit ObservedFs(std::function<void(const std::string&)> on_hash) : on_hash_(std::move(on_hash)) {}

  // The callback runs on the caller's thread before the real hash. The check hashes under its own
  // lock, so a callback that blocks keeps that lock held.
  std::optional<models::FileHash> FileHash(const std::string& path) override {
    on_hash_(path);
    return inner().FileHash(path);
  }

 private:
  std::function<void(const std::string&)> on_hash_;
};

// A folder laid out as beside the executable: "models" with the two model
// files and the runtime library, pinned by a table of their digests.
class CheckFaceModelsTest : public ::testing::Test {
 protected:
  // The files must be laid out first: the digests are taken from them, and Sha256 is dereferenced
  // without a test.
  void SetUp() override {
    LayOut();
    table_.Detection = {"face_detection_yunet_2023mar_dynamic.onnx", *Sha256(yunet())};
    table_.Recognition = {"face_recognition_sface_2021dec_int8.onnx", *Sha256(sface())};
    table_.Runtimes = {{"linux/amd64", {"libonnxruntime.so.1.30.0", *Sha256(lib())}},
                       {"darwin/arm64", {"libonnxruntime.1.30.0.dylib", ""}}};
    table_.Platform = "linux/amd64";
  }

  // The three files in place, as an installation leaves them.
  void LayOut() {
    // Clearing first lets a test call this again after damaging or removing files, because
    // copy_file without an overwrite option fails on an existing target. Removing something
    // already gone is no error.
    fs::remove_all(models());
    fs::remove(lib());
    fs::create_directory(models());
    for (const char* name : {"face_detection_yunet_2023mar_dynamic.onnx", "face_recognition_sface_2021dec_int8.onnx"}) {
      fs::copy_file(hollvane::testing::TestFaceModelsDir() / name, dir_.path() / "models" / name);
    }
    // Only digests matter here: a small library stands in for the runtime.
    fs::copy_file(hollvane::testing::FakeRuntimeOtherVersion(), lib());
  }

  std::string models() const { return (dir_.path() / "models").string(); }
  std::string yunet() const { return models() + "/face_detection_yunet_2023mar_dynamic.onnx"; }
  std::string sface() const { return models() + "/face_recognition_sface_2021dec_int8.onnx"; }
  std::string lib() const { return (dir_.path() / "libonnxruntime.so.1.30.0").string(); }

  // The check holds a mutex and cannot be moved, so it has to be returned straight from the
  // constructor call. It gets a copy of table_ as it stands now, while hashed_ and log_ are shared
  // by every check made here and keep growing. The callback captures the fixture, so a check must
  // not outlive it.
  CheckFaceModelsUseCase Make(std::string models_dir, std::string lib_path) {
    return CheckFaceModelsUseCase(std::make_shared<ObservedFs>([this](const std::string& p) { hashed_.push_back(p); }),
                                  std::move(models_dir), std::move(lib_path), log_.logger(), table_);
  }

  std::vector<std::string> warnings() const { return log_.Messages(models::LogLevel::kWarn); }

  hollvane::testing::TempDir dir_;
  models::FaceModelTable table_;
  hollvane::testing::LogRecorder log_;
  std::vector<std::string> hashed_;
};

TEST_F(CheckFaceModelsTest, ExactCopiesPassAndStayPassed) {
  auto check = Make(models(), lib());
  EXPECT_TRUE(check.Execute());
  EXPECT_THAT(warnings(), IsEmpty());
  // One hash for each of the two models and one for the runtime library.
  EXPECT_EQ(hashed_.size(), 3u);

  // With two of the files gone, a second look could only fail, so a repeated "yes" proves the
  // first answer was kept.
  fs::remove(yunet());
  fs::remove(lib());
  EXPECT_TRUE(check.Execute());
  EXPECT_EQ(hashed_.size(), 3u);  // not looked at again
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(CheckFaceModelsTest, MissingModelsFolder) {
  // The runtime library stays in place, so exactly two warnings are expected, detection before
  // recognition.
  fs::remove_all(models());
  auto check = Make(models(), lib());
  EXPECT_FALSE(check.Execute());
  const std::string advice = " \u2014 faces stay off until it is there (README.md, \"Face detection files\")";
  EXPECT_THAT(warnings(), ElementsAre(yunet() + ": not found" + advice, sface() + ": not found" + advice));
  for (const auto& r : log_.records()) EXPECT_EQ(r.attrs, "{}") << "warnings carry no value";
  // The count is remembered rather than fixed at a number: the test does not prescribe whether a
  // missing file reaches the hash call, only that the second Execute adds none.
  const size_t hashed = hashed_.size();
  EXPECT_FALSE(check.Execute());  // decided: no file is looked at or reported again
  EXPECT_EQ(hashed_.size(), hashed);
  EXPECT_EQ(warnings().size(), 2u);
}

TEST_F(CheckFaceModelsTest, ChangedByteIsRefusedForTheLifeOfTheCheck) {
  std::string bytes = hollvane::testing::ReadFile(sface());
  const std::string good = bytes;
  // Flipping the lowest bit of the middle byte leaves the size and name as they were, so only the
  // content can give the file away.
  bytes[bytes.size() / 2] ^= 0x01;
  dir_.Write("models/face_recognition_sface_2021dec_int8.onnx", bytes);
  // Taken from the damaged file, because the warning must quote the digest found as well as the
  // one expected.
  const std::string bad_digest = *Sha256(sface());

  auto check = Make(models(), lib());
  EXPECT_FALSE(check.Execute());
  EXPECT_THAT(warnings(), ElementsAre(sface() + ": sha256 " + bad_digest + ", expected " + table_.Recognition.SHA256 +
                                     " \u2014 not used"));

  dir_.Write("models/face_recognition_sface_2021dec_int8.onnx", good);
  // Cleared so that the emptiness below speaks for the second Execute alone. The good bytes are
  // back by then, yet the refusal must stand.
  hashed_.clear();
  EXPECT_FALSE(check.Execute());
  EXPECT_THAT(hashed_, IsEmpty());
  EXPECT_EQ(warnings().size(), 1u);
  // The next process (a new check) takes the right file.
  EXPECT_TRUE(Make(models(), lib()).Execute());
}

TEST_F(CheckFaceModelsTest, RuntimeOfAnotherBuildIsRefused) {
  // SetUp has already put a library at this path, so the copy has to be allowed to overwrite it.
  fs::copy_file(hollvane::testing::FakeRuntimeWithoutEntry(), lib(), fs::copy_options::overwrite_existing);
  auto check = Make(models(), lib());
  EXPECT_FALSE(check.Execute());
  ASSERT_EQ(warnings().size(), 1u);
  // This prefix shows the library was found, hashed and refused for its digest, not reported as
  // missing.
  EXPECT_THAT(warnings()[0], ::testing::StartsWith(lib() + ": sha256 "));
}

TEST_F(CheckFaceModelsTest, PlatformWithoutPinnedRuntime) {
  // The fixture's table has runtimes for linux/amd64 and darwin/arm64 only, so the lookup for this
  // platform finds nothing. There is no library name to report either, which is why the warning
  // carries no path. The models are intact and pinned, yet they are not hashed.
  table_.Platform = "linux/arm64";
  auto check = Make(models(), lib());
  EXPECT_FALSE(check.Execute());
  EXPECT_FALSE(check.Execute());
  EXPECT_THAT(warnings(), ElementsAre("onnx runtime: no pinned shared library for this platform"));
  EXPECT_THAT(hashed_, IsEmpty());
}

// A file without a pinned digest can never be used, so the answer is known
// before anything is read, whichever file it is, and it is given once.
TEST_F(CheckFaceModelsTest, UnpinnedFileIsNeverUsedAndNothingIsRead) {
  struct Case {
    const char* name;
    std::function<void(models::FaceModelTable&)> unpin;
    std::string path;
  };
  const Case cases[] = {
      {"detection", [](auto& t) { t.Detection.SHA256 = ""; }, yunet()},
      {"recognition", [](auto& t) { t.Recognition.SHA256 = ""; }, sface()},
      {"runtime", [](auto& t) { t.Runtimes["linux/amd64"].SHA256 = ""; }, lib()},
  };
  // Every case starts again from this copy. Without it the second case would run with two files
  // unpinned and log a warning too many.
  const models::FaceModelTable pinned = table_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_ = pinned;
    c.unpin(table_);
    hashed_.clear();
    // Each case needs a recorder of its own to expect exactly one warning, so the check is built
    // here and not by Make, which logs to the shared log_.
    hollvane::testing::LogRecorder log;
    CheckFaceModelsUseCase check(std::make_shared<ObservedFs>([this](const std::string& p) { hashed_.push_back(p); }),
                                 models(), lib(), log.logger(), table_);
    EXPECT_FALSE(check.Execute());
    EXPECT_FALSE(check.Execute());
    EXPECT_THAT(hashed_, IsEmpty());
    EXPECT_THAT(log.Messages(models::LogLevel::kWarn), ElementsAre(c.path + ": no pinned sha256 \u2014 not used"));
  }
}

TEST_F(CheckFaceModelsTest, UnknownLocationReadsNothingFromTheWorkingFolder) {
  // The working folder holds good copies under the expected names.
  const fs::path old = fs::current_path();
  // The working folder belongs to the whole process, so it is put back before the results are
  // compared. The checks in between are EXPECTs, which carry on after a failure and so still reach
  // that line.
  fs::current_path(dir_.path());
  auto check = Make("", "");
  EXPECT_FALSE(check.Execute());
  // Resolved against the working folder, these paths would lead to the good copies. Both checks
  // log to the same recorder, hence six warnings, three from each.
  auto relative = Make("models", "libonnxruntime.so.1.30.0");
  EXPECT_FALSE(relative.Execute());
  fs::current_path(old);
  EXPECT_THAT(hashed_, IsEmpty());
  EXPECT_THAT(warnings(), ElementsAre("face_detection_yunet_2023mar_dynamic.onnx: location unknown \u2014 not used",
                                     "face_recognition_sface_2021dec_int8.onnx: location unknown \u2014 not used",
                                     "libonnxruntime.so.1.30.0: location unknown \u2014 not used",
                                     "models/face_detection_yunet_2023mar_dynamic.onnx: location unknown \u2014 not used",
                                     "models/face_recognition_sface_2021dec_int8.onnx: location unknown \u2014 not used",
                                     "libonnxruntime.so.1.30.0: location unknown \u2014 not used"));
}

// What the user is told depends on which file kept faces off: the
// recognition model alone is theirs to put in place; any file the
// installation brings points at the installation.
TEST_F(CheckFaceModelsTest, TroubleSaysWhichKindOfFileKeptFacesOff) {
  // Needs a non-empty file. The stream is a temporary that closes at the end of the statement, so
  // the altered bytes are written out before the check reads them.
  auto damage = [](const std::string& path) {
    std::string bytes = hollvane::testing::ReadFile(path);
    bytes[bytes.size() / 2] ^= 0x01;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    FaceModelsTrouble want;
  };
  // The two combined cases set the precedence: when the recognition model and a file of the
  // installation are both at fault, the installation is blamed.
  const Case cases[] = {
      {"all in place", [] {}, FaceModelsTrouble::kNone},
      {"recognition missing", [this] { fs::remove(sface()); }, FaceModelsTrouble::kRecognitionModel},
      {"recognition damaged", [&] { damage(sface()); }, FaceModelsTrouble::kRecognitionModel},
      {"detection missing", [this] { fs::remove(yunet()); }, FaceModelsTrouble::kInstallation},
      {"detection damaged", [&] { damage(yunet()); }, FaceModelsTrouble::kInstallation},
      {"runtime missing", [this] { fs::remove(lib()); }, FaceModelsTrouble::kInstallation},
      {"both models missing", [this] { fs::remove_all(models()); }, FaceModelsTrouble::kInstallation},
      {"recognition missing, runtime damaged",
       [&] {
         fs::remove(sface());
         damage(lib());
       },
       FaceModelsTrouble::kInstallation},
      {"recognition unpinned", [this] { table_.Recognition.SHA256 = ""; }, FaceModelsTrouble::kNotInBuild},
      {"platform without a runtime", [this] { table_.Platform = "linux/arm64"; },
       FaceModelsTrouble::kNotInBuild},
  };
  const models::FaceModelTable pinned = table_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Order matters: the files and the table are restored from the previous case, then changed,
    // and only then does Make copy the table.
    LayOut();
    table_ = pinned;
    c.change();
    auto check = Make(models(), lib());
    // Asking for the trouble must not start the check by itself.
    EXPECT_EQ(check.Trouble(), FaceModelsTrouble::kNone) << "nothing decided yet";
    EXPECT_EQ(check.Execute(), c.want == FaceModelsTrouble::kNone);
    EXPECT_EQ(check.Trouble(), c.want);
  }
}

// Thread a is stopped inside its first hash, which means inside the check's lock. Thread b then
// calls Execute and must stay blocked until a is let go, after which it takes the decided answer.
TEST_F(CheckFaceModelsTest, ConcurrentCallWaitsAndDoesNotHashAgain) {
  std::mutex mu;
  std::condition_variable cv;
  bool first_inside = false, release = false;
  std::atomic<int> hashes = 0;
  CheckFaceModelsUseCase check(std::make_shared<ObservedFs>([&](const std::string&) {
                                 // The old value of the counter is 0 for the first hash only, so
                                 // the other two run straight through. Waiting gives up mu but not
                                 // the check's own lock, so the test can set release while b
                                 // remains shut out.
                                 if (hashes++ == 0) {
                                   std::unique_lock<std::mutex> lock(mu);
                                   first_inside = true;
                                   cv.notify_all();
                                   cv.wait(lock, [&] { return release; });
                                 }
                               }),
                               models(), lib(), log_.logger(), table_);

  bool first = false, second = false;
  // Atomic because it is read while b may still be running; first and second are read only after
  // the joins.
  std::atomic<bool> second_done = false;
  std::thread a([&] { first = check.Execute(); });
  {
    std::unique_lock<std::mutex> lock(mu);
    // Thread b starts only once a is known to be hashing, so b cannot become the deciding call.
    cv.wait(lock, [&] { return first_inside; });
  }
  std::thread b([&] {
    second = check.Execute();
    second_done = true;
  });
  // Gives b time to return wrongly. If b is slow to start, the expectation still holds, so a busy
  // machine cannot make it fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second_done);  // waits for the first call
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  // Three files hashed once each by a. A second round by b would bring this to 6.
  EXPECT_EQ(hashes, 3);
}

TEST(BuiltInFaceModelTableTest, PinsWhatTheBuildShips) {
  const models::FaceModelTable t = models::BuiltInFaceModelTable();
  EXPECT_EQ(t.Platform, "linux/amd64");
  EXPECT_EQ(t.Detection.Name, "face_detection_yunet_2023mar_dynamic.onnx");
  EXPECT_EQ(t.Detection.SHA256, build_config::kFaceDetectionModelSha256);
  EXPECT_EQ(t.Recognition, (models::FaceModelInfo{"face_recognition_sface_2021dec_int8.onnx",
                                                  "2b0e941e6f16cc048c20aee0c8e31f569118f65d702914540f7bfdc14048d78a"}));
  // Stops here when the entry is absent, because at() would throw on the next line.
  ASSERT_EQ(t.Runtimes.count("linux/amd64"), 1u);
  const models::FaceModelInfo& lib = t.Runtimes.at("linux/amd64");
  EXPECT_EQ(lib.Name, "libonnxruntime.so.1.30.0");
  // The digest is that of the library the build placed beside the executable.
  EXPECT_EQ(lib.SHA256, Sha256(hollvane::testing::OnnxRuntimeLibrary().string()));
  // For the other platforms only the library names are compared, not their digests.
  EXPECT_EQ(t.Runtimes.at("darwin/arm64").Name, "libonnxruntime.1.30.0.dylib");
  EXPECT_EQ(t.Runtimes.at("windows/amd64").Name, "onnxruntime.dll");
}

}  // namespace
}  // namespace hollvane::usecases
