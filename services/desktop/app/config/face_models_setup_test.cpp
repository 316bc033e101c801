// The set-up's fetch of the face recognition model
// (scripts/fetch-face-recognition.sh) from a list of sources on 127.0.0.1
// serving a generated file, and its placing of the file beside the program
// of earlier builds; the build's step that places the model beside the
// executable (cmake/PlaceIfPinned.cmake), and the detection model's digest
// setting in build folders old and new (cmake/FaceDetectionDigest.cmake).
// None ever reaches the network.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/app_container.h"
#include "testing/fake_http_server.h"
#include "testing/sha256_hex.h"
#include "testing/spawn_process.h"
#include "testing/stand_in_build.h"
#include "testing/temp_dir.h"
#include "testing/ui_xvfb.h"

namespace hollvane::config {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using hollvane::testing::ClosedPort;
using hollvane::testing::Sha256Hex;

const std::string kName = "face_recognition_sface_2021dec_int8.onnx";

// The lines a run printed, without their line breaks.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A stand-in for a clone of this tree: the fetch script, and a third-party
// folder whose SHA256SUMS pins a generated model beside its licence. The
// sources are a server on 127.0.0.1; the content server they redirect to, as
// the real hosts do, speaks https with a certificate that only the script's
// runs trust.
class FetchRecognitionModel : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("scripts/fetch-face-recognition.sh",
                hollvane::testing::ReadFile(fs::path(HOLLVANE_SOURCE_DIR) / "scripts/fetch-face-recognition.sh"));
    tree_.Write("third_party/sface/LICENSE", "licence text");
    Pin("generated stand-in for the recognition model\n" + std::string(70000, 'x'));
    ca_ = scratch_.Write("ca.pem", content_.CertificatePem()).string();
  }

  // `model` becomes the file SHA256SUMS pins.
  void Pin(const std::string& model) {
    model_ = model;
    tree_.Write("third_party/sface/SHA256SUMS", Sha256Hex(model_) + "  " + kName + "\n");
  }

  // A source that answers `reply` itself.
  std::string Source(const std::string& path, hollvane::testing::CannedReply reply) {
    server_.Reply("GET", path, std::move(reply));
    return server_.URL(path);
  }
  // A source that redirects to the content server, which answers `body`.
  std::string Redirected(const std::string& path, const std::string& body) {
    content_.Reply("GET", path, hollvane::testing::CannedReply(200, body).ContentType("application/octet-stream"));
    server_.Reply("GET", path, hollvane::testing::CannedReply(302).Header("Location", content_.URL(path)));
    return server_.URL(path);
  }

  hollvane::testing::ProcessResult Fetch(const std::vector<std::string>& sources) {
    std::string list;
    for (const std::string& s : sources) list += (list.empty() ? "" : " ") + s;
    hollvane::testing::ProcessOptions opts;
    opts.env["HOLLVANE_FACE_RECOGNITION_SOURCES"] = list;
    opts.env["CURL_CA_BUNDLE"] = ca_;
    opts.timeout = std::chrono::seconds(60);
    return hollvane::testing::RunProcess({"bash", (tree_.path() / "scripts/fetch-face-recognition.sh").string()},
                                         opts);
  }

  fs::path Kept() const { return tree_.path() / "third_party/sface" / kName; }
  // Everything in the folder but what the tree brings: a refused or failed
  // fetch leaves nothing.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tree_.path() / "third_party/sface")) {
      const std::string name = e.path().filename().string();
      if (name != "SHA256SUMS" && name != "LICENSE") out.push_back(name);
    }
    return out;
  }
  // A build folder of the tree whose cache pins `digest`.
  fs::path Build(const std::string& folder, const std::string& digest) {
    return tree_.Write(folder + "/CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\n"
                                                   "HOLLVANE_FACE_RECOGNITION_MODEL_SHA256:STRING=" +
                                                       digest + "\n")
        .parent_path();
  }

  std::string NotFetched(const std::string& source) const {
    return "face recognition model not fetched from " + source + ": ";
  }
  std::string Fetched(const std::string& source) const {
    return "face recognition model: fetched from " + source + " into third_party/sface/" + kName +
           ", SHA-256 checked";
  }

  hollvane::testing::TempDir tree_;
  hollvane::testing::TempDir scratch_;
  hollvane::testing::FakeHttpServer server_;
  hollvane::testing::FakeHttpServer content_{true};
  std::string model_;
  std::string ca_;
};

TEST_F(FetchRecognitionModel, AMatchingFileIsKeptAndNotFetchedAgain) {
  const std::string source = Redirected("/zoo/" + kName, model_);
  auto run = Fetch({source});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(hollvane::testing::ReadFile(Kept()), model_);
  EXPECT_THAT(Leftovers(), ::testing::ElementsAre(kName));
  EXPECT_THAT(Lines(run.out), ::testing::ElementsAre(Fetched(source))) << run.err;

  const size_t requests = server_.Requests().size() + content_.Requests().size();
  run = Fetch({source});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.out, HasSubstr("is in place"));
  EXPECT_EQ(server_.Requests().size() + content_.Requests().size(), requests)
      << "a file in place is not fetched again";
}

TEST_F(FetchRecognitionModel, AMismatchIsRefusedAndRemoved) {
  const std::string source = Source("/zoo/" + kName, hollvane::testing::CannedReply(200, model_ + "changed")
                                                         .ContentType("application/octet-stream"));
  auto run = Fetch({source});
  EXPECT_EQ(run.exit_code, 0) << "the set-up goes on";
  EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_THAT(lines[0], ::testing::StartsWith(NotFetched(source)));
  EXPECT_THAT(lines[0], HasSubstr("refused"));
  EXPECT_THAT(lines[0], HasSubstr(Sha256Hex(model_ + "changed")));
  EXPECT_THAT(lines[1], HasSubstr("faces stay off"));
}

// A file left from before that is not the pinned one is replaced.
TEST_F(FetchRecognitionModel, AStaleFileIsReplacedByTheMatchingOne) {
  tree_.Write("third_party/sface/" + kName, "an older, other file");
  auto run = Fetch({Redirected("/zoo/" + kName, model_)});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(hollvane::testing::ReadFile(Kept()), model_);
}

// The publisher's hosts in the order the set-up asks them: the first gives
// a Git LFS pointer (its budget spent), the second refuses, the third has
// the file. Each refusal is one line saying what the source gave.
TEST_F(FetchRecognitionModel, TheFirstSourceThatGivesThePinnedFileIsKept) {
  const std::string pointer = "version https://git-lfs.github.com/spec/v1\noid sha256:" + Sha256Hex(model_) +
                              "\nsize " + std::to_string(model_.size()) + "\n";
  const std::string hub = Redirected("/hub/" + kName, pointer);
  const std::string media = Source("/media/" + kName, hollvane::testing::CannedReply(429, "This repository exceeded "
                                                                                          "its LFS budget.")
                                                          .ContentType("text/plain"));
  const std::string zoo = Redirected("/zoo/" + kName, model_);
  auto run = Fetch({hub, media, zoo});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(hollvane::testing::ReadFile(Kept()), model_);
  EXPECT_THAT(Leftovers(), ::testing::ElementsAre(kName));
  EXPECT_THAT(Lines(run.out),
              ::testing::ElementsAre(NotFetched(hub) + "a Git LFS pointer, not the file",
                                     NotFetched(media) +
                                         "HTTP 429 (too many requests): \"This repository exceeded its LFS budget.\"",
                                     Fetched(zoo)))
      << run.err;
  // Both redirects were followed to the content server.
  std::vector<std::string> followed;
  for (const auto& r : content_.Requests()) followed.push_back(r.path);
  EXPECT_THAT(followed, ::testing::ElementsAre("/hub/" + kName, "/zoo/" + kName));
}

// Whatever keeps the file away, each source is one line saying what it
// gave, and a last line tells how to put the file there by hand; the
// set-up goes on. A redirect to plain http is not followed, even to the
// file itself.
TEST_F(FetchRecognitionModel, NoSourceGivingTheFileIsOneLineEachAndTheWayByHand) {
  server_.Reply("GET", "/model", hollvane::testing::CannedReply(200, model_).ContentType("application/octet-stream"));
  struct Case {
    std::string source;
    std::string said;
  };
  const Case cases[] = {
      {Source("/page", hollvane::testing::CannedReply(200, "\n<!DOCTYPE html>\n<html><body>Sign in</body></html>")
                           .ContentType("text/html")),
       "a web page, not the file"},
      {Source("/quota", hollvane::testing::CannedReply(403, "This repository is over its data quota.\n")
                            .ContentType("text/plain")),
       "HTTP 403 (forbidden): \"This repository is over its data quota.\""},
      {Source("/gone", hollvane::testing::CannedReply(404, "<html><body>Not Found</body></html>")
                           .ContentType("text/html")),
       "HTTP 404 (not found), a web page"},
      {Source("/plain", hollvane::testing::CannedReply(302).Header("Location", server_.URL("/model"))),
       "redirected away from https, not followed"},
      {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/zoo/" + kName, "no answer (Failed to connect"},
  };
  std::vector<std::string> sources;
  for (const Case& c : cases) sources.push_back(c.source);
  auto run = Fetch(sources);
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), std::size(cases) + 1) << run.out;
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_THAT(lines[i], ::testing::StartsWith(NotFetched(cases[i].source) + cases[i].said));
  }
  const std::string& by_hand = lines.back();
  EXPECT_THAT(by_hand, ::testing::StartsWith("face recognition model: faces stay off until third_party/sface/" +
                                             kName + " is there: "));
  size_t at = 0;
  for (const std::string& source : sources) {
    const size_t found = by_hand.find(source, at);
    EXPECT_NE(found, std::string::npos) << "the way by hand names " << source << " in its place: " << by_hand;
    at = found == std::string::npos ? at : found + source.size();
  }
  EXPECT_THAT(by_hand, HasSubstr("sha256sum -c SHA256SUMS"));
  EXPECT_THAT(by_hand, HasSubstr("bash scripts/setup.sh"));
  EXPECT_THAT(by_hand, HasSubstr("\"Face detection files\""));
  EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
  for (const auto& r : server_.Requests()) EXPECT_NE(r.path, "/model") << "a redirect to plain http was followed";
}

// The addresses of `text` that name the model, in order.
std::vector<std::string> ModelAddresses(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; (at = text.find("https://", at)) != std::string::npos;) {
    const size_t end = text.find_first_of(" `\"\n)", at);
    std::string address = text.substr(at, end - at);
    at = end;
    // The script writes the name through its variable.
    if (const size_t v = address.find("$name"); v != std::string::npos) address.replace(v, 5, kName);
    if (address.ends_with(kName)) out.push_back(address);
  }
  return out;
}

// A family that downloads the file by hand tries the places the set-up
// tries, in its order.
TEST(FetchRecognitionSources, TheReadmeNamesTheSetUpsSourcesInOrder) {
  const std::string script =
      hollvane::testing::ReadFile(fs::path(HOLLVANE_SOURCE_DIR) / "scripts/fetch-face-recognition.sh");
  const std::string readme = hollvane::testing::ReadFile(fs::path(HOLLVANE_SOURCE_DIR) / "README.md");
  const size_t section = readme.find("## Face detection files");
  ASSERT_NE(section, std::string::npos);
  const std::vector<std::string> sources = ModelAddresses(script);
  ASSERT_EQ(sources.size(), 3u) << "the script's list of sources";
  EXPECT_EQ(sources[0].rfind("https://huggingface.co/opencv/", 0), 0u) << "the publisher's own home comes first";
  EXPECT_EQ(ModelAddresses(readme.substr(section, readme.find("\n## ", section + 1) - section)), sources);
}

// The set-up run again once the file can be had places it beside the
// program of every build folder of the tree that pins it, so that a program
// built before needs no rebuild; a folder that pins another file, or
// builds without faces, gets none.
TEST_F(FetchRecognitionModel, ASetUpRunAgainPlacesTheModelBesideEveryBuildThatPinsIt) {
  const fs::path build = Build("build", Sha256Hex(model_));
  const fs::path ci = Build("build-ci", Sha256Hex(model_));
  const fs::path other = Build("build-other", Sha256Hex("another model"));
  const fs::path off = Build("build-off", "");
  tree_.Write("build-bare/hollvane", "a folder without a cache");
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/zoo/" + kName;
  auto run = Fetch({unreachable});
  EXPECT_EQ(run.exit_code, 0);
  for (const fs::path& b : {build, ci}) EXPECT_FALSE(fs::exists(b / "models" / kName)) << b;

  const std::string source = Redirected("/zoo/" + kName, model_);
  run = Fetch({source});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string placed = "face recognition model: placed beside the program in ";
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), Fetched(source));
  lines.erase(lines.begin());
  EXPECT_THAT(lines, ::testing::UnorderedElementsAre(::testing::StartsWith(placed + "build,"),
                                                     ::testing::StartsWith(placed + "build-ci,")));
  for (const fs::path& b : {build, ci}) {
    SCOPED_TRACE(b);
    EXPECT_EQ(hollvane::testing::ReadFile(b / "models" / kName), model_);
    EXPECT_EQ(hollvane::testing::ReadFile(b / "models/LICENSE-sface-Apache-2.0.txt"), "licence text");
  }
  for (const fs::path& b : {other, off, tree_.path() / "build-bare"}) EXPECT_FALSE(fs::exists(b / "models")) << b;

  // Again: nothing left to do. A placed copy that was damaged since is
  // placed again.
  run = Fetch({source});
  EXPECT_THAT(Lines(run.out), ::testing::ElementsAre(::testing::HasSubstr("is in place")));
  tree_.Write("build-ci/models/" + kName, "damaged");
  run = Fetch({source});
  EXPECT_THAT(Lines(run.out), ::testing::ElementsAre(::testing::HasSubstr("is in place"),
                                                     ::testing::StartsWith(placed + "build-ci,")));
  EXPECT_EQ(hollvane::testing::ReadFile(ci / "models" / kName), model_);
}

// The number `sql` counts in the library database at `db`.
int Count(const fs::path& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  int count = -1;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        conn, sql.c_str(),
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = values[0] ? std::atoi(values[0]) : -1;
          return 0;
        },
        &count, nullptr);
  }
  sqlite3_close(conn);
  return count;
}

// A program built before the model came, started again after the set-up
// has fetched it: it searches faces, with no build in between. The program
// is the tests' own build, beside the pinned runtime and the shipped
// detection model in a build folder of the stand-in tree, pinning the
// generated recognition model; the library is one real photograph.
TEST_F(FetchRecognitionModel, AProgramBuiltBeforeTheModelCameSearchesFacesFromItsNextStart) {
  if (std::getenv("DISPLAY") == nullptr) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    hollvane::testing::RerunUnderXvfb(std::string(info->test_suite_name()) + "." + info->name());
    return;
  }
  Pin(hollvane::testing::GeneratedRecognitionModel());
  const fs::path build = Build("build", Sha256Hex(model_));
  hollvane::testing::MakeStandInBuild(build);

  const hollvane::testing::TempDir home, album;
  fs::copy_file(hollvane::testing::RealPhotosDir() / "grace_hopper.jpg", album.path() / "grace_hopper.jpg");
  const fs::path db = home.path() / "library.db";
  {
    hollvane::testing::DbTestLog log;
    hollvane::testing::MigratedContainer library = hollvane::testing::NewMigratedContainer(db, log);
    ASSERT_NE(library.db, nullptr);
    hollvane::testing::RegisterSelectedAlbum(*library.container, album.path());
  }
  auto start = [&] {
    hollvane::testing::ProcessOptions opts;
    for (const auto& [name, value] : hollvane::testing::StandInEnvironment()) opts.env[name] = value;
    opts.env["HOME"] = home.str();
    opts.timeout = std::chrono::seconds(120);
    return hollvane::testing::RunProcess({(build / "hollvane").string(), "-db", db.string(), "-scan-and-exit"},
                                         opts);
  };
  const std::string searched = "SELECT COUNT(*) FROM photos WHERE faces_scanned_at IS NOT NULL";

  // Set up without the network, then started: no faces.
  auto fetch = Fetch({"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/zoo/" + kName});
  ASSERT_EQ(fetch.exit_code, 0);
  auto run = start();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(Count(db, "SELECT COUNT(*) FROM photos"), 1);
  EXPECT_EQ(Count(db, searched), 0);

  // Set up again where the file can be had, then started again.
  fetch = Fetch({Redirected("/zoo/" + kName, model_)});
  ASSERT_EQ(fetch.exit_code, 0) << fetch.err;
  EXPECT_EQ(hollvane::testing::ReadFile(build / "models" / kName), model_) << fetch.out;
  run = start();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Count(db, searched), 1);
  EXPECT_GT(Count(db, "SELECT COUNT(*) FROM faces"), 0) << "the photograph shows a face";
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
