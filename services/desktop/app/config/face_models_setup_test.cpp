// The set-up's fetch of the face recognition model
// (scripts/fetch-face-recognition.sh) against a server on 127.0.0.1 serving
// a generated file, the build's step that places the model beside the
// executable (cmake/PlaceIfPinned.cmake), and the detection model's digest
// setting in build folders old and new (cmake/FaceDetectionDigest.cmake).
// None ever reaches the network.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/fake_http_server.h"
#include "testing/sha256_hex.h"
#include "testing/spawn_process.h"
#include "testing/temp_dir.h"

namespace hollvane::config {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using hollvane::testing::Sha256Hex;

const std::string kName = "face_recognition_sface_2021dec_int8.onnx";

// A port on 127.0.0.1 that nobody listens on: bound, then closed again.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return 1;
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// A third-party folder of its own whose SHA256SUMS pins `model`, and a
// server that serves `served` (a different file for the mismatch).
class FetchRecognitionModel : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = "generated stand-in for the recognition model\n" + std::string(70000, 'x');
    dir_.Write("SHA256SUMS", Sha256Hex(model_) + "  " + kName + "\n");
  }

  void Serve(const std::string& body) {
    server_.Handle("GET", "/zoo/" + kName, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
  }

  hollvane::testing::ProcessResult Fetch(const std::string& url) {
    hollvane::testing::ProcessOptions opts;
    opts.env["HOLLVANE_FACE_RECOGNITION_URL"] = url;
    opts.env["HOLLVANE_FACE_RECOGNITION_DIR"] = dir_.str();
    opts.timeout = std::chrono::seconds(60);
    return hollvane::testing::RunProcess({"bash", std::string(HOLLVANE_SOURCE_DIR) + "/scripts/fetch-face-recognition.sh"},
                                         opts);
  }

  std::string Kept() const { return (dir_.path() / kName).string(); }
  // Everything in the folder but SHA256SUMS: a refused or failed fetch leaves nothing.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      if (e.path().filename() != "SHA256SUMS") out.push_back(e.path().filename().string());
    }
    return out;
  }

  hollvane::testing::TempDir dir_;
  hollvane::testing::FakeHttpServer server_;
  std::string model_;
};

TEST_F(FetchRecognitionModel, AMatchingFileIsKeptAndNotFetchedAgain) {
  Serve(model_);
  auto run = Fetch(server_.URL("/zoo/" + kName));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(hollvane::testing::ReadFile(Kept()), model_);
  EXPECT_THAT(Leftovers(), ::testing::ElementsAre(kName));
  EXPECT_THAT(run.out, HasSubstr("SHA-256 checked"));
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;

  const size_t requests = server_.Requests().size();
  run = Fetch(server_.URL("/zoo/" + kName));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.out, HasSubstr("is in place"));
  EXPECT_EQ(server_.Requests().size(), requests) << "a file in place is not fetched again";
}

TEST_F(FetchRecognitionModel, AMismatchIsRefusedAndRemoved) {
  Serve(model_ + "changed");
  auto run = Fetch(server_.URL("/zoo/" + kName));
  EXPECT_EQ(run.exit_code, 0) << "the set-up goes on";
  EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
  EXPECT_THAT(run.out, HasSubstr("refused"));
  EXPECT_THAT(run.out, HasSubstr(Sha256Hex(model_ + "changed")));
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
}

// A file left from before that is not the pinned one is replaced.
TEST_F(FetchRecognitionModel, AStaleFileIsReplacedByTheMatchingOne) {
  dir_.Write(kName, "an older, other file");
  Serve(model_);
  auto run = Fetch(server_.URL("/zoo/" + kName));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(hollvane::testing::ReadFile(Kept()), model_);
}

// Whatever keeps the file away, the set-up says so in one line that tells
// how to put it there by hand, and goes on.
TEST_F(FetchRecognitionModel, NoFileIsOneLineAndExitZero) {
  server_.Reply("GET", "/zoo/" + kName, hollvane::testing::CannedReply(404, "no"));
  const std::string missing = server_.URL("/zoo/" + kName);
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/zoo/" + kName;
  for (const std::string& url : {missing, unreachable}) {
    SCOPED_TRACE(url);
    auto run = Fetch(url);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_THAT(run.out, HasSubstr("not fetched"));
    EXPECT_THAT(run.out, HasSubstr("faces stay off until " + Kept() + " is there"));
    EXPECT_THAT(run.out, HasSubstr("sha256sum -c SHA256SUMS"));
    EXPECT_THAT(run.out, HasSubstr("\"Face detection files\""));
    EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
  }
}

// The build's step: the model goes beside the executable only when it is
// there and pinned; otherwise the build goes on without it.
TEST(PlaceRecognitionModel, OnlyAPinnedFileIsPlaced) {
  hollvane::testing::TempDir dir;
  const std::string model = "generated model bytes";
  const fs::path src = dir.Write("third_party/" + kName, model);
  const fs::path licence = dir.Write("third_party/LICENSE", "licence text");
  const fs::path out = dir.path() / "build/models" / kName;
  const fs::path licence_out = dir.path() / "build/models/LICENSE-sface-Apache-2.0.txt";
  auto place = [&](const std::string& sha256) {
    return hollvane::testing::RunProcess({"cmake", "-DSRC=" + src.string(), "-DOUT=" + out.string(),
                                          "-DSHA256=" + sha256, "-DLICENCE=" + licence.string(),
                                          "-DLICENCE_OUT=" + licence_out.string(), "-P",
                                          std::string(HOLLVANE_SOURCE_DIR) + "/cmake/PlaceIfPinned.cmake"});
  };

  auto run = place(std::string(64, '0'));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("SHA-256 is"));
  EXPECT_FALSE(fs::exists(out));

  run = place(Sha256Hex(model));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(hollvane::testing::ReadFile(out), model);
  EXPECT_EQ(hollvane::testing::ReadFile(licence_out), "licence text");

  fs::remove(src);
  run = place(Sha256Hex(model));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out + run.err, HasSubstr("is not there"));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("Error")));
}

// A project of its own that takes the digest setting as the build does,
// configured in folders of its own; a folder "from before" is one whose
// cache holds no settings version.
class DetectionDigestSetting : public ::testing::Test {
 protected:
  static constexpr const char* kShipped = "daede24002cc8590f457998cc5e6c9e8b82f45f6bd969506a8913cd4ed10a2d3";
  static constexpr const char* kSetting = "HOLLVANE_FACE_DETECTION_MODEL_SHA256";

  void SetUp() override {
    dir_.Write("src/CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nproject(digest NONE)\ninclude(" +
                                         std::string(HOLLVANE_SOURCE_DIR) + "/cmake/FaceDetectionDigest.cmake)\n");
  }

  // Configures `folder`, with `-D` settings when given.
  void Configure(const std::string& folder, const std::vector<std::string>& settings = {}) {
    std::vector<std::string> argv = {"cmake", "-S", (dir_.path() / "src").string(), "-B",
                                     (dir_.path() / folder).string(), "-G", "Ninja"};
    for (const std::string& s : settings) argv.push_back("-D" + s);
    auto run = hollvane::testing::RunProcess(argv);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }

  std::string Cache(const std::string& folder) const {
    std::ifstream in(dir_.path() / folder / "CMakeCache.txt");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // The cached digest; "<none>" when the cache has no such entry.
  std::string Digest(const std::string& folder) const {
    std::istringstream lines(Cache(folder));
    const std::string key = std::string(kSetting) + ":STRING=";
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(key, 0) == 0) return line.substr(key.size());
    }
    return "<none>";
  }

  // The folder as a configure from before the settings version left it.
  void MakeOld(const std::string& folder) {
    std::istringstream lines(Cache(folder));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("HOLLVANE_BUILD_SETTINGS_VERSION:", 0) != 0) kept += line + "\n";
    }
    ASSERT_NE(kept, Cache(folder)) << "the cache held a settings version";
    std::ofstream(dir_.path() / folder / "CMakeCache.txt") << kept;
  }

  hollvane::testing::TempDir dir_;
};

TEST_F(DetectionDigestSetting, ANewFolderTakesTheDefaultOrWhatItIsGiven) {
  Configure("plain");
  EXPECT_EQ(Digest("plain"), kShipped);
  // Empty on the first configure is a build without face detection, and
  // stays one.
  Configure("off", {std::string(kSetting) + "="});
  EXPECT_EQ(Digest("off"), "");
  Configure("off");
  EXPECT_EQ(Digest("off"), "");
}

TEST_F(DetectionDigestSetting, AnOldFolderWithAnEmptyDigestTakesTheShippedOneOnce) {
  Configure("old", {std::string(kSetting) + "="});
  MakeOld("old");
  Configure("old");
  EXPECT_EQ(Digest("old"), kShipped);
  // Emptied again after the upgrade, it is what its owner asked for.
  Configure("old", {std::string(kSetting) + "="});
  EXPECT_EQ(Digest("old"), "");
  Configure("old");
  EXPECT_EQ(Digest("old"), "");
}

TEST_F(DetectionDigestSetting, AnOldFolderKeepsADigestSomeoneSet) {
  const std::string other(64, 'a');
  Configure("other", {std::string(kSetting) + "=" + other});
  MakeOld("other");
  Configure("other");
  EXPECT_EQ(Digest("other"), other);
}

}  // namespace
}  // namespace hollvane::config
