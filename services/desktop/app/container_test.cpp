/*
 * Checks the container as a lazy registry: nothing is built before the first request, later and
 * concurrent requests get the same instance, and a service that needs a database is null until the
 * database can be opened, then built on a later request. Other tests cover the rules the wiring
 * brings with it, such as writes only inside a scope, the end of the lifetime releasing a blocked
 * keyring call, and the file system adapter hiding the app's own files. Most tests make a
 * container on the stack over a temporary folder, run the migrations first if they touch tables,
 * and close the database at the end.
 */
#include "services/desktop/app/container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include "services/desktop/app/migrations/runner.h"
#include "services/desktop/app/startup_deps.h"
#include "services/desktop/shared/lib/background.h"
#include "testing/account_fake_keyring.h"
#include "core/data/consts/errors.h"
#include "testing/db_fixtures.h"
#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;

// The container is left to each test, because several need another path, another keyring or a look
// at the state before the first request.
class ContainerTest : public ::testing::Test {
 protected:
  // The default settings with two replacements: a logger that counts how often it is made, and a
  // model search that fails, so the tests do not depend on models installed on the machine. The
  // logger function captures the fixture, so a container made from these settings must not outlive
  // it.
  ContainerSettings Settings() {
    ContainerSettings s = DefaultContainerSettings();
    s.new_logger = [this] {
      ++loggers_;
      return log_.logger();
    };
    s.locate_models = [] { return Result<config::ModelLocation>(errors::New("no executable path")); };
    return s;
  }
  // The folder exists but the file does not, so its appearance marks the moment the database is
  // opened.
  std::string DBPath() const { return (dir_.path() / "lib.db").string(); }

  testing::TempDir dir_;
  testing::DbTestLog log_;
  // Stays at 1 however many services ask for the logger, if its slot builds once.
  int loggers_ = 0;
};

// The checks before the first request have to stay first: any Build call ahead of them could open
// the file or make the logger.
TEST_F(ContainerTest, BuildsNothingUntilAskedAndThenEachServiceOnce) {
  Container c(Context::Background(), DBPath(), Settings());
  EXPECT_EQ(loggers_, 0);
  EXPECT_FALSE(fs::exists(DBPath())) << "the database is opened on the first request only";

  auto albums = c.BuildAlbumRepository();
  ASSERT_NE(albums, nullptr);
  EXPECT_TRUE(fs::exists(DBPath()));
  EXPECT_EQ(c.BuildAlbumRepository(), albums);
  EXPECT_EQ(c.BuildDB(), c.BuildDB());
  EXPECT_EQ(c.BuildLibraryDB(), c.BuildLibraryDB());
  // The two accessors return different pointer types, so the plain adapter is cast to the common
  // interface before the addresses are compared.
  EXPECT_NE(c.BuildLibraryDB(), std::static_pointer_cast<adapters::IDbAdapter>(c.BuildDB()))
      << "the write-checked twin is a database adapter of its own";
  EXPECT_EQ(c.BuildFsAdapter(), c.BuildFsAdapter());
  EXPECT_EQ(c.BuildLibraryAccessReadUseCase(), c.BuildLibraryAccessReadUseCase());
  EXPECT_NE(c.BuildAsyncAdapter(), c.BuildBackupOperationAdapter()) << "two independent one-slot locks";
  EXPECT_EQ(c.BuildAsyncAdapter(), c.BuildAsyncAdapter());
  EXPECT_EQ(loggers_, 1);
  EXPECT_FALSE(c.BuildDB()->Close());
}

TEST_F(ContainerTest, ConcurrentFirstRequestsShareOneInstance) {
  Container c(Context::Background(), DBPath(), Settings());
  // Sized in advance, with one element for each thread: they write to different elements and the
  // vector never grows, so no lock is needed. The joins come before the first read.
  std::vector<std::shared_ptr<repositories::IFaceRepository>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = c.BuildFaceRepository(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  // The face repository pulls in further slots, so this also shows that the nested ones were built
  // once under the race.
  EXPECT_EQ(loggers_, 1);
  EXPECT_FALSE(c.BuildDB()->Close());
}

TEST_F(ContainerTest, DatabaseThatCannotOpenIsTriedAgainOnTheNextRequest) {
  // The folder "later" does not exist yet, and opening a database does not create its parent
  // folder, so the first attempts fail.
  std::string path = (dir_.path() / "later/lib.db").string();
  Container c(Context::Background(), path, Settings());
  EXPECT_EQ(c.BuildDB(), nullptr);
  EXPECT_EQ(c.BuildAlbumRepository(), nullptr) << "no repository over a missing database";
  EXPECT_EQ(c.BuildLibraryAccessReadUseCase(), nullptr);
  fs::create_directory(dir_.path() / "later");
  auto db = c.BuildDB();
  ASSERT_NE(db, nullptr);
  // The repository was null a moment ago. It is built now because a null result is not kept as the
  // slot's instance.
  EXPECT_NE(c.BuildAlbumRepository(), nullptr);
  EXPECT_FALSE(db->Close());
}

// Makes the same write twice, outside and inside a scope, so the scope is the one difference
// between the refusal and the success.
TEST_F(ContainerTest, LibraryRepositoriesRefuseWritesOutsideAScope) {
  Container c(Context::Background(), DBPath(), Settings());
  auto db = c.BuildDB();
  ASSERT_NE(db, nullptr);
  // The migrations run on the plain adapter, since the write-checked one would refuse their
  // statements outside a scope.
  ASSERT_FALSE(migrations::Run(*db, *log_));
  models::AlbumInfo album;
  album.Path = (dir_.path() / "Summer").string();
  album.Title = "Summer";
  Result<int64_t> added = c.BuildAlbumRepository()->Add(Context::Background(), album);
  EXPECT_FALSE(added.ok()) << "the album repository runs over the write-checked adapter";

  // Inside a scope of the container's write use case the same write passes.
  Result<usecases::LibraryWriteScope> scope = c.BuildLibraryWriteUseCase()->Execute(Context::Background(), {}, "");
  ASSERT_TRUE(scope.ok()) << scope.error().Message();
  // The scope travels in the context: passing Context::Background() here would be refused just
  // like the first call.
  Result<int64_t> inside = c.BuildAlbumRepository()->Add(scope.value().ctx, album);
  EXPECT_TRUE(inside.ok()) << inside.error().Message();
  // The scope has to be closed before the database under it, and its close reports an error of its
  // own.
  EXPECT_FALSE(scope.value().close());
  EXPECT_FALSE(db->Close());
}

// An empty library belongs to no account, so reading it gives the mode "guest" and access without
// a sign-in. Granted is asked after Execute, on the same instance that did the read.
TEST_F(ContainerTest, FreshLibraryIsAGuestLibraryAndIsGranted) {
  Container c(Context::Background(), DBPath(), Settings());
  ASSERT_FALSE(migrations::Run(*c.BuildDB(), *log_));
  auto read = c.BuildLibraryAccessReadUseCase();
  Result<models::LibraryAccess> access = read->Execute(Context::Background());
  ASSERT_TRUE(access.ok()) << access.error().Message();
  EXPECT_EQ(access.value().Mode, "guest");
  EXPECT_TRUE(read->Granted());
  EXPECT_FALSE(c.BuildDB()->Close());
}

TEST_F(ContainerTest, FailedModelLocationMeansNoFaceDetection) {
  // Model files and a runtime library in the working folder must not be picked up.
  testing::TempDir work;
  fs::create_directories(work.path() / "models");
  // Decoys under the names of the real files, both in "models" and directly in the folder, so that
  // a search relative to the working folder would find them.
  for (const char* f : {"models/face_detection_yunet_2023mar_dynamic.onnx",
                        "models/face_recognition_sface_2021dec_int8.onnx", "libonnxruntime.so.1.30.0",
                        "face_detection_yunet_2023mar_dynamic.onnx", "face_recognition_sface_2021dec_int8.onnx"}) {
    std::ofstream(work.path() / f) << "not a model";
  }
  // The working folder belongs to the whole process, so it is remembered here and put back before
  // the temporary folder is removed.
  fs::path before = fs::current_path();
  fs::current_path(work.path());
  Container c(Context::Background(), DBPath(), Settings());
  ASSERT_NE(c.BuildFaceDetectorAdapter(), nullptr) << "the detector exists, it just loads nothing";
  EXPECT_FALSE(c.BuildCheckFaceModelsUseCase()->Execute());
  // The log line proves that the search was tried and failed, and that the detector did not just
  // stay idle.
  EXPECT_TRUE(log_.Find("facedetector: locate"));
  fs::current_path(before);
}

// Calls each accessor twice, then saves, previews and deletes one person, which works only if the
// use cases and the repository share one database.
TEST_F(ContainerTest, PeopleAndMissingPhotoServicesAreBuiltOnceOverTheDatabase) {
  Container c(Context::Background(), DBPath(), Settings());
  ASSERT_FALSE(migrations::Run(*c.BuildDB(), *log_));
  // Each accessor keeps its first instance.
  EXPECT_EQ(c.BuildPersonRepository(), c.BuildPersonRepository());
  EXPECT_EQ(c.BuildPersonSuggestUseCase(), c.BuildPersonSuggestUseCase());
  EXPECT_EQ(c.BuildFaceGuessRejectUseCase(), c.BuildFaceGuessRejectUseCase());
  EXPECT_EQ(c.BuildFaceAssignUseCase(), c.BuildFaceAssignUseCase());
  EXPECT_EQ(c.BuildPersonUpdateUseCase(), c.BuildPersonUpdateUseCase());
  EXPECT_EQ(c.BuildPersonDeleteUseCase(), c.BuildPersonDeleteUseCase());
  EXPECT_EQ(c.BuildPhotoMissingDeleteUseCase(), c.BuildPhotoMissingDeleteUseCase());
  EXPECT_EQ(c.BuildPhotoMissingDeleteAlbumPreviewUseCase(), c.BuildPhotoMissingDeleteAlbumPreviewUseCase());

  // A person saved through the use case is the one the repository reads, and
  // its deletion preview and deletion run over the same tables.
  models::PersonInfo person;
  person.FirstName = "Anna";
  person.LastName = "Lind";
  Result<usecases::PersonCreated> created = c.BuildPersonCreateUseCase()->Execute(Context::Background(), person);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  ASSERT_GT(created.value().ID, 0);
  Result<models::PersonInfo> read = c.BuildPersonRepository()->ByID(Context::Background(), created.value().ID);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read.value().FirstName, models::Name("Anna"));
  Result<usecases::PersonDeletion> preview =
      c.BuildPersonDeletionReadUseCase()->Execute(Context::Background(), created.value().ID);
  ASSERT_TRUE(preview.ok()) << preview.error().Message();
  // The deletion takes the preview as its input, so what is deleted is what the preview read, and
  // the preview has to come first.
  ASSERT_TRUE(c.BuildPersonDeleteUseCase()->Execute(Context::Background(), preview.value()).ok());
  EXPECT_FALSE(c.BuildPersonRepository()->ByID(Context::Background(), created.value().ID).ok());

  // Nothing missing: an empty preview and nothing removed.
  Result<usecases::MissingPhotosDeletion> missing =
      c.BuildPhotoMissingDeletePreviewUseCase()->Execute(Context::Background(), {});
  ASSERT_TRUE(missing.ok()) << missing.error().Message();
  // Nothing missing is a success with an empty result, not an error.
  EXPECT_TRUE(missing.value().Empty());
  EXPECT_FALSE(c.BuildDB()->Close());
}

TEST_F(ContainerTest, PeopleAndMissingPhotoServicesWaitForTheDatabase) {
  std::string path = (dir_.path() / "later/lib.db").string();
  Container c(Context::Background(), path, Settings());
  // The use cases are asked as well as the repository: each must pass the missing database on as
  // null and not wrap a null repository.
  EXPECT_EQ(c.BuildPersonRepository(), nullptr);
  EXPECT_EQ(c.BuildFaceAssignUseCase(), nullptr);
  EXPECT_EQ(c.BuildPersonDeleteUseCase(), nullptr);
  EXPECT_EQ(c.BuildPhotoMissingDeleteUseCase(), nullptr);
  EXPECT_EQ(c.BuildPhotoMissingDeletePreviewUseCase(), nullptr);
  fs::create_directory(dir_.path() / "later");
  EXPECT_NE(c.BuildFaceAssignUseCase(), nullptr) << "tried again once the database opens";
  EXPECT_NE(c.BuildPersonDeleteUseCase(), nullptr);
  EXPECT_NE(c.BuildPhotoMissingDeleteUseCase(), nullptr);
  EXPECT_FALSE(c.BuildDB()->Close());
}

// A keyring prompt can stay open for as long as the user leaves it, so the end of the lifetime
// must break off the wait. Otherwise the process could not finish.
TEST_F(ContainerTest, EndingTheLifetimeReleasesAKeyringCallWaitingOnAPrompt) {
  auto keyring = std::make_shared<testing::PromptingKeyring>();
  ContainerSettings s = Settings();
  s.new_keyring = [keyring] { return keyring; };
  Container c(Context::Background(), DBPath(), s);
  auto repo = c.BuildAccountKeyringRepository();
  ASSERT_NE(repo, nullptr);
  std::optional<models::AuthSession> got;
  // The loop after this waits until the thread is inside the keyring call; ending the lifetime
  // earlier would test a call that had not begun to wait. The result is read only after the join.
  std::thread reader([&] { got = repo->Session(); });
  while (keyring->waiting.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  c.EndLifetime();
  reader.join();  // hangs here if the repository ignored the lifetime
  EXPECT_FALSE(got.has_value());
  EXPECT_TRUE(c.Lifetime().Done());
  c.EndLifetime();  // a second end is harmless
}

// Compares each field with the container's accessor, since a second instance behind a screen would
// not share state with the first.
TEST_F(ContainerTest, BuildDepsHandsTheScreensTheContainersOwnInstances) {
  ContainerSettings s = Settings();
  s.new_keyring = [] { return std::make_shared<testing::FakeKeyring>(); };
  Container c(Context::Background(), DBPath(), s);
  ASSERT_FALSE(migrations::Run(*c.BuildDB(), *log_));
  Deps deps = NewBuildDeps(c)(Context::Background());
  lib::ProcessTasks().Wait();  // the legacy-key cleanup it started
  EXPECT_EQ(deps.People, c.BuildPersonRepository());
  EXPECT_EQ(deps.Suggest, c.BuildPersonSuggestUseCase());
  EXPECT_EQ(deps.RejectGuess, c.BuildFaceGuessRejectUseCase());
  EXPECT_EQ(deps.FaceAssign, c.BuildFaceAssignUseCase());
  EXPECT_EQ(deps.PersonCreate, c.BuildPersonCreateUseCase());
  EXPECT_EQ(deps.PersonUpdate, c.BuildPersonUpdateUseCase());
  EXPECT_EQ(deps.PersonDeletionRead, c.BuildPersonDeletionReadUseCase());
  EXPECT_EQ(deps.PersonDelete, c.BuildPersonDeleteUseCase());
  EXPECT_EQ(deps.DeleteMissing, c.BuildPhotoMissingDeleteUseCase());
  EXPECT_EQ(deps.DeleteMissingPreview, c.BuildPhotoMissingDeletePreviewUseCase());
  EXPECT_EQ(deps.DeleteMissingAlbumPreview, c.BuildPhotoMissingDeleteAlbumPreviewUseCase());
  // Two null pointers would compare equal above, so these checks show that the comparisons had
  // real objects on both sides.
  EXPECT_NE(deps.People, nullptr);
  EXPECT_NE(deps.DeleteMissingAlbumPreview, nullptr);
  EXPECT_EQ(deps.Scan, c.BuildAlbumScanUseCase());
  EXPECT_FALSE(c.BuildDB()->Close());
}

TEST_F(ContainerTest, TheFileSystemAdapterKeepsTheDatabaseAndItsThumbnailsOutOfAlbums) {
  // The folder that holds the database is registered as an album.
  Container c(Context::Background(), DBPath(), Settings());
  // Opens the database first, so that lib.db lies in the album folder when it is walked below.
  ASSERT_NE(c.BuildDB(), nullptr);
  const std::string photo = dir_.Write("a.jpg", "").string();
  {
    // A real picture of 32 by 24 pixels, because the thumbnail step has to decode it. It replaces
    // the empty file written above under the same name.
    const testing::Bytes jpeg = testing::Encode(testing::GradientImage(32, 24), "jpeg");
    std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                 static_cast<std::streamsize>(jpeg.size()));
  }
  std::shared_ptr<adapters::IFsAdapter> fs = c.BuildFsAdapter();
  std::optional<models::FileHash> hash = fs->FileHash(photo);
  ASSERT_TRUE(hash);
  const std::string thumbnail = c.BuildPhotoThumbnailEnsureUseCase()->Execute(dir_.str(), "a.jpg", *hash);
  // rfind with start 0 can match only at the beginning, so a result of 0 means that the path
  // starts with the thumbnail folder. The slash at the end rules out a folder such as
  // "thumbnails2".
  ASSERT_EQ(thumbnail.rfind((dir_.path() / "thumbnails").string() + "/", 0), 0u) << thumbnail;
  // The thumbnails are the user's alone, as the database is.
  for (const std::filesystem::path& folder :
       {dir_.path() / "thumbnails", std::filesystem::path(thumbnail).parent_path()}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    // The mask leaves the nine permission bits without the file type; 0700 gives the owner full
    // access and the group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }

  // Asks for .jpg and .db files, and by then the folder holds the database and a thumbnail besides
  // the photo. Only the photo may come back.
  Result<adapters::WalkResult> walk = fs->IterFiles(dir_.str(), {".jpg", ".db"}, nullptr);
  ASSERT_TRUE(walk.ok());
  EXPECT_EQ(walk->Paths, std::vector<std::string>{photo});
  Result<adapters::DeletionSnapshot> deletion = fs->InspectDeletion(dir_.str(), "", true, std::nullopt);
  ASSERT_FALSE(deletion.ok());
  // Deleting this album's folder would take the library's database with it, so the inspection has
  // to refuse it with this particular error and not with just any failure.
  EXPECT_TRUE(errors::Is(deletion.error(), consts::ErrUnsafeDeletionPath)) << deletion.error().Message();
  EXPECT_FALSE(c.BuildDB()->Close());
}

TEST(BesideDatabase, ThumbnailsAndUpdatesLiveInTheDatabaseFolder) {
  struct Case {
    const char* db;
    const char* want;
  };
  // The edge cases are the path's start: "/lib.db" must not give two slashes, and "lib.db" without
  // a folder must stay relative and not become "/thumbnails". The last one has a space in the
  // folder name.
  const Case cases[] = {{"/data/lib.db", "/data/thumbnails"}, {"/lib.db", "/thumbnails"}, {"lib.db", "thumbnails"},
                        {"/a b/c/hollvane.db", "/a b/c/thumbnails"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    EXPECT_EQ(BesideDatabase(c.db, "thumbnails"), c.want);
  }
  // Another name in the same folder, which shows that the second argument is used and "thumbnails"
  // is not built in.
  EXPECT_EQ(BesideDatabase("/data/lib.db", "updates"), "/data/updates");
}

}  // namespace
}  // namespace hollvane::app
