/*
 * Wires the desktop application together: the constructor fills slots with builder functions, and
 * a builder asks other slots for what it needs when it runs. Dependencies go from adapters to
 * repositories to use cases, so a request for a use case pulls in the chain below it. A builder
 * whose required part is missing gives null, and that null passes upwards to whatever depends on
 * it. Library tables are reached through a database wrapped with a write check, other tables
 * through the plain adapter. The builders hold a pointer to the container, so it must stay at its
 * address and outlive their use.
 */
#include "services/desktop/app/container.h"

#include <tuple>

#include "core/build_stamp.h"
#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "hollvane/build_config.h"
#include "services/desktop/app/config/face_detection.h"
#include "services/desktop/app/network_unlock.h"

namespace hollvane::app {

// Collects what the builders take from outside, partly as values and partly as functions, so a
// caller can replace single entries before handing the settings to a container. new_keyring is not
// set here; while it is empty, the keyring slot uses keyring_service instead.
ContainerSettings DefaultContainerSettings() {
  ContainerSettings s;
  s.keyring_service = build_config::kKeyringService;
  s.locate_models = [] { return config::LocateModels(); };
  // Every level goes to the console; records reach the diagnostics capture
  // once the container has published it (before that they are dropped).
  auto capture = std::make_shared<adapters::LogSinkSlot>();
  // The settings and the logger function share one LogSinkSlot. Giving either of them a slot of
  // its own would cut the captured records off from the place where the logger writes them.
  s.diagnostic_capture = capture;
  s.new_logger = [capture] { return adapters::NewConfiguredLoggerAdapter(true, false, capture->Sink()); };
  s.release_base_url = build_config::kReleaseBaseURL;
  s.account_service_url = build_config::kAccountServiceBaseURL;
  s.google_client_id = build_config::kGoogleClientID;
  s.dropbox_app_key = build_config::kDropboxAppKey;
  s.release_public_keys = build_config::kReleasePublicKeys;
  s.release_signature_context = build_config::kReleaseSignatureContext;
  s.app_version = std::string(core::Version);
  return s;
}

namespace {
// The thumbnail cache's folder beside the database; the thumbnail use cases
// file into it and the file-system adapter keeps it out of albums.
constexpr const char* kThumbnailsFolder = "thumbnails";
}  // namespace

std::string Container::ThumbnailsDir() const { return ThumbnailsDirOf(db_path_); }

// Works from a path alone, so the folder can be worked out without a container. It must give the
// same path as the fs_ and read_thumb_ slots, which join the same constant to the database path
// themselves.
std::string ThumbnailsDirOf(const std::string& db_path) { return BesideDatabase(db_path, kThumbnailsFolder); }

// Replaces the last part of the path by name, as pure string work without touching the disk.
// "/data/app/library.db" with "thumbnails" has its last slash at 9 and gives
// "/data/app/thumbnails".
std::string BesideDatabase(const std::string& db_path, const std::string& name) {
  size_t slash = db_path.rfind('/');
  // A bare file name such as "library.db" lies in the working folder, so name stays relative too;
  // an empty path ends here as well.
  if (slash == std::string::npos) return name;
  // For "/library.db" the part before the slash is empty; the root is written out as its own case.
  if (slash == 0) return "/" + name;
  return db_path.substr(0, slash) + "/" + name;
}

// The parameters db_path and settings are moved from in the initialiser list, so the body and the
// builders have to use the members db_path_ and settings_.
Container::Container(const Context& ctx, std::string db_path, ContainerSettings settings)
    : ctx_(ctx), db_path_(std::move(db_path)), settings_(std::move(settings)) {
  // lifetime_ is derived from ctx_ and can be cancelled on its own through end_lifetime_. It is
  // set before the slots so that a builder handing it on, as the account keyring's does, finds it
  // ready.
  std::tie(lifetime_, end_lifetime_) = ctx_.WithCancel();
  // These calls only store builders, so a slot may name another that a later call makes, such as
  // library_unlock_ with account_auto_sign_in_. No builder may run before the last call is done,
  // since it could meet a slot that does not exist yet.
  MakeInfrastructureSlots();
  MakeRepositorySlots();
  MakeUseCaseSlots();
  MakeLibraryUseCaseSlots();
  MakePeopleUseCaseSlots();
  MakeMissingPhotoUseCaseSlots();
  MakeUpdateSlots();
  MakeAccountClientSlots();
  MakeAccountSignInSlots();
  MakeAccountChangeSlots();
  MakeAccountSessionSlots();
  MakeEncryptionSlots();
  MakeStorageSlots();
  MakeBackupSlots();
}

void Container::MakeInfrastructureSlots() {
  // The route for libvips is set up as a side effect of building the logger, so it is in place
  // only from the first request for a logger on. The container owns the route, while the logger is
  // shared with it.
  log_ = lib::NewSingleton<std::shared_ptr<adapters::ILoggerAdapter>>([this] {
    std::shared_ptr<adapters::ILoggerAdapter> log = settings_.new_logger();
    // libvips' warnings about damaged photos go into the log with the rest,
    // not onto standard error.
    vips_warnings_ = std::make_unique<adapters::imaging::VipsWarningRoute>(log);
    return log;
  });
  // The file-system adapter is built on the way, although its slot is made further down; its
  // builder therefore must not ask for the database, or the two would wait on each other. It takes
  // just the path.
  db_ = lib::NewSingleton<std::shared_ptr<adapters::SqliteAdapter>>([this] {
    auto log = BuildLogger();
    auto fs = BuildFsAdapter();
    // Checked for damage in the background from the start: the first
    // frame does not wait for it, the first write does.
    return adapters::NewSqliteAdapter(ctx_, db_path_, log, fs, /*check=*/true);
  });
  clock_ = lib::NewSingleton<std::shared_ptr<adapters::ITimeAdapter>>(
      [] { return std::make_shared<adapters::TimeAdapter>(); });
  // The database and the thumbnail cache may sit inside an album folder (the
  // home folder holds the default database's folder): the adapter keeps them
  // out of every scan, deletion and move.
  fs_ = lib::NewSingleton<std::shared_ptr<adapters::IFsAdapter>>([this] {
    // The second path must equal the folder given to the thumbnail read use case. If one of them
    // changed alone, thumbnails would be filed in a folder that the adapter does not know to keep
    // out.
    return adapters::NewFsAdapter({db_path_, BesideDatabase(db_path_, kThumbnailsFolder)});
  });
  img_ = lib::NewSingleton<std::shared_ptr<adapters::IImageAdapter>>(
      [] { return std::make_shared<adapters::ImageAdapter>(); });
  emb_ = lib::NewSingleton<std::shared_ptr<adapters::IEmbeddingSerializerAdapter>>(
      [] { return std::make_shared<adapters::EmbeddingSerializerAdapter>(); });
  // Captures this to reach the settings and the logger. The location is passed on as a Result,
  // error included, so BuildFaceDetectorAdapter decides what a failure means and this builder has
  // no null case.
  face_detector_ = lib::NewSingleton<std::shared_ptr<adapters::IFaceDetectorAdapter>>([this] {
    // A failed location leaves every path empty, so the detector loads
    // nothing rather than a library or model found in the working folder.
    Result<config::ModelLocation> location = settings_.locate_models();
    std::shared_ptr<adapters::IFaceDetectorAdapter> detector =
        config::BuildFaceDetectorAdapter(location, *BuildLogger());
    return detector;
  });
  keyring_ = lib::NewSingleton<std::shared_ptr<adapters::IKeyringAdapter>>(
      [this]() -> std::shared_ptr<adapters::IKeyringAdapter> {
        // A function in the settings takes the place of the system keyring, and keyring_service is
        // then not used. An empty function selects the real adapter.
        if (settings_.new_keyring) return settings_.new_keyring();
        return std::make_shared<adapters::KeyringAdapter>(settings_.keyring_service);
      });
  idempotency_ = lib::NewSingleton<std::shared_ptr<adapters::IIdempotencyKeyAdapter>>(
      [] { return std::make_shared<adapters::IdempotencyKeyAdapter>(); });
  // Two independent one-slot locks: key stretching and backup runs.
  async_ = lib::NewSingleton<std::shared_ptr<adapters::IAsyncAdapter>>([] { return adapters::NewAsyncAdapter(); });
  // A separate adapter from async_, so that a long backup run does not hold up a password that
  // needs stretching.
  backup_operation_ =
      lib::NewSingleton<std::shared_ptr<adapters::IAsyncAdapter>>([] { return adapters::NewAsyncAdapter(); });
  // The return type is spelled out here and in the similar builders below because a lambda cannot
  // deduce one type from both a null pointer and a shared pointer.
  kek_ = lib::NewSingleton<std::shared_ptr<adapters::e2e::IKekAdapter>>(
      [this]() -> std::shared_ptr<adapters::e2e::IKekAdapter> {
        // Every password stretching of the process waits for the one
        // key-stretching lock.
        auto random = KeyRandom();
        auto kek = adapters::e2e::NewKekAdapter(kE2ePrefix, std::move(random), adapters::e2e::StandardArgon2id(),
                                                BuildAsyncAdapter());
        // The error ends here: it goes into the log and callers just see a null adapter. A null
        // from here also leaves master_check_ null, and with it unlocking, recovering and
        // accepting.
        if (!kek.ok()) {
          if (auto log = BuildLogger()) log->Error("e2e: keys", models::LogValue(kek.error().Message()));
          return nullptr;
        }
        return *kek;
      });
  hpke_ = lib::NewSingleton<std::shared_ptr<adapters::e2e::IHpkeAdapter>>(
      [this]() -> std::shared_ptr<adapters::e2e::IHpkeAdapter> {
        // Uses the same prefix as the key adapter above, so a change to kE2ePrefix reaches both.
        // Failure is handled in the same way, logged and turned into null.
        auto hpke = adapters::e2e::NewHpkeAdapter(kE2ePrefix, kE2eMagic, adapters::primitives::SystemRandom());
        if (!hpke.ok()) {
          if (auto log = BuildLogger()) log->Error("e2e: hpke", models::LogValue(hpke.error().Message()));
          return nullptr;
        }
        return *hpke;
      });
  // Of the library access use cases below, only recovery asks for this adapter. A word list that
  // does not load therefore takes recovery away and leaves unlocking and accepting in place.
  bip39_ = lib::NewSingleton<std::shared_ptr<adapters::e2e::IBip39Adapter>>(
      [this]() -> std::shared_ptr<adapters::e2e::IBip39Adapter> {
        auto bip39 = adapters::e2e::NewBip39Adapter(adapters::e2e::EmbeddedBip39English());
        if (!bip39.ok()) {
          if (auto log = BuildLogger()) log->Error("e2e: word list", models::LogValue(bip39.error().Message()));
          return nullptr;
        }
        return *bip39;
      });
}

void Container::MakeRepositorySlots() {
  // Built on the plain database on purpose. The checked one needs the write use case, which needs
  // this repository, so asking for the checked one here would go round in a circle.
  library_writes_ = lib::NewSingleton<std::shared_ptr<repositories::LibraryWriteRepository>>(
      [this]() -> std::shared_ptr<repositories::LibraryWriteRepository> {
        auto db = BuildDB();
        if (!db) return nullptr;
        return std::make_shared<repositories::LibraryWriteRepository>(db);
      });
  // Second link of the chain from db_ over library_writes_ and this slot to library_db_. A null at
  // one link makes the later ones null, and with them the repositories on the checked database.
  library_lock_ = lib::NewSingleton<std::shared_ptr<usecases::LibraryWriteUseCase>>(
      [this]() -> std::shared_ptr<usecases::LibraryWriteUseCase> {
        auto db = BuildDB();
        if (!db) return nullptr;
        auto writes = library_writes_->GetInstance();
        if (!writes) return nullptr;
        // The scope refers to the adapter's write lock, so it keeps the
        // adapter alive for as long as it lives itself.
        return std::shared_ptr<usecases::LibraryWriteUseCase>(
            new usecases::LibraryWriteUseCase(db->WriteLock(), writes, BuildLogger(), adapters::LockFileHeld),
            [db](usecases::LibraryWriteUseCase* scope) { delete scope; });
      });
  // Gives the database wrapped with the scope's write check. Repositories for albums, photos,
  // moves and deletions must take this one, since writes through the plain adapter would go past
  // the check.
  library_db_ = lib::NewSingleton<std::shared_ptr<adapters::IDbAdapter>>(
      [this]() -> std::shared_ptr<adapters::IDbAdapter> {
        auto db = BuildDB();
        if (!db) return nullptr;
        auto scope = BuildLibraryWriteUseCase();
        if (!scope) return nullptr;
        return db->WithWriteCheck(scope->AsWriteCheck());
      });
  albums_ = lib::NewSingleton<std::shared_ptr<repositories::IAlbumRepository>>(
      [this]() -> std::shared_ptr<repositories::IAlbumRepository> {
        auto library_db = BuildLibraryDB();
        auto db = BuildDB();
        if (!library_db || !db) return nullptr;
        // Takes both handles, the checked one first and the plain one second. FaceRepository below
        // has them the other way round, so take care when copying one call to the other.
        return std::make_shared<repositories::AlbumRepository>(library_db, db, BuildTimeAdapter());
      });
  album_sub_folders_ = lib::NewSingleton<std::shared_ptr<repositories::IAlbumSubFoldersRepository>>(
      [this]() -> std::shared_ptr<repositories::IAlbumSubFoldersRepository> {
        auto library_db = BuildLibraryDB();
        if (!library_db) return nullptr;
        return std::make_shared<repositories::AlbumSubFoldersRepository>(library_db);
      });
  photos_ = lib::NewSingleton<std::shared_ptr<repositories::IPhotoRepository>>(
      [this]() -> std::shared_ptr<repositories::IPhotoRepository> {
        auto library_db = BuildLibraryDB();
        if (!library_db) return nullptr;
        return std::make_shared<repositories::PhotoRepository>(library_db, BuildTimeAdapter(), BuildFsAdapter());
      });
  library_moves_ = lib::NewSingleton<std::shared_ptr<repositories::ILibraryMoveRepository>>(
      [this]() -> std::shared_ptr<repositories::ILibraryMoveRepository> {
        auto library_db = BuildLibraryDB();
        if (!library_db) return nullptr;
        return std::make_shared<repositories::LibraryMoveRepository>(library_db);
      });
  library_deletions_ = lib::NewSingleton<std::shared_ptr<repositories::ILibraryDeletionRepository>>(
      [this]() -> std::shared_ptr<repositories::ILibraryDeletionRepository> {
        auto library_db = BuildLibraryDB();
        if (!library_db) return nullptr;
        return std::make_shared<repositories::LibraryDeletionRepository>(library_db);
      });
  faces_ = lib::NewSingleton<std::shared_ptr<repositories::IFaceRepository>>(
      [this]() -> std::shared_ptr<repositories::IFaceRepository> {
        auto db = BuildDB();
        auto library_db = BuildLibraryDB();
        if (!db || !library_db) return nullptr;
        return std::make_shared<repositories::FaceRepository>(db, library_db, BuildTimeAdapter(),
                                                              BuildEmbeddingSerializer());
      });
  // Rejections, people and the application state sit on the plain adapter. They need no write
  // scope and can be built as soon as there is a database.
  face_rejections_ = lib::NewSingleton<std::shared_ptr<repositories::IFaceRejectionRepository>>(
      [this]() -> std::shared_ptr<repositories::IFaceRejectionRepository> {
        auto db = BuildDB();
        if (!db) return nullptr;
        return std::make_shared<repositories::FaceRejectionRepository>(db, BuildTimeAdapter());
      });
  people_ = lib::NewSingleton<std::shared_ptr<repositories::IPersonRepository>>(
      [this]() -> std::shared_ptr<repositories::IPersonRepository> {
        auto db = BuildDB();
        if (!db) return nullptr;
        return std::make_shared<repositories::PersonRepository>(db, BuildTimeAdapter());
      });
  app_state_ = lib::NewSingleton<std::shared_ptr<repositories::IAppStateRepository>>(
      [this]() -> std::shared_ptr<repositories::IAppStateRepository> {
        auto db = BuildDB();
        if (!db) return nullptr;
        return std::make_shared<repositories::AppStateRepository>(db, BuildTimeAdapter());
      });
  // Has no database handle of its own; it works through the application state repository, and so
  // is null exactly when that one is.
  app_update_ = lib::NewSingleton<std::shared_ptr<repositories::IAppUpdateRepository>>(
      [this]() -> std::shared_ptr<repositories::IAppUpdateRepository> {
        auto state = BuildAppStateRepository();
        if (!state) return nullptr;
        return std::make_shared<repositories::AppUpdateRepository>(state);
      });
  // Needs no database, so there is no null case. It is given lifetime_ rather than ctx_, which
  // ties its work to the cancelling through end_lifetime_.
  account_keyring_ = lib::NewSingleton<std::shared_ptr<repositories::IAccountKeyringRepository>>(
      [this] { return std::make_shared<repositories::AccountKeyringRepository>(BuildKeyringAdapter(), lifetime_); });
}

void Container::MakeUseCaseSlots() {
  // Locates the models a second time, apart from the detector's slot, so both depend on
  // settings_.locate_models giving the same answer. The Result is passed on with its error, as it
  // is there.
  check_models_ = lib::NewSingleton<std::shared_ptr<usecases::CheckFaceModelsUseCase>>([this] {
    // The locating error is logged by the detector's slot.
    Result<config::ModelLocation> location = settings_.locate_models();
    std::shared_ptr<usecases::CheckFaceModelsUseCase> check =
        config::BuildCheckFaceModelsUseCase(location, BuildFsAdapter(), BuildLogger(), settings_.face_models);
    return check;
  });
  read_thumb_ = lib::NewSingleton<std::shared_ptr<usecases::IPhotoThumbnailReadUseCase>>([this] {
    return std::make_shared<usecases::PhotoThumbnailReadUseCase>(BuildFsAdapter(),
                                                                 BesideDatabase(db_path_, kThumbnailsFolder));
  });
  // Is given the read use case and no folder, so the thumbnail folder is set in one place for both
  // reading and creating.
  ensure_thumb_ = lib::NewSingleton<std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase>>([this] {
    return std::make_shared<usecases::PhotoThumbnailEnsureUseCase>(BuildFsAdapter(), BuildImageAdapter(),
                                                                   BuildPhotoThumbnailReadUseCase(), BuildLogger());
  });
  // Captures nothing: the strength of a password can be checked without a database, a keyring or
  // key adapters.
  password_check_ = lib::NewSingleton<std::shared_ptr<usecases::IPasswordStrengthCheckUseCase>>([] {
    return std::make_shared<usecases::PasswordStrengthCheckUseCase>(
        std::make_shared<const adapters::zxcvbn::PasswordGuessAdapter>());
  });
  // Needs both key adapters but no database. Unlocking, recovering and accepting share this one
  // instance.
  master_check_ = lib::NewSingleton<std::shared_ptr<usecases::IAccountMasterKeyCheckUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAccountMasterKeyCheckUseCase> {
        auto kek = BuildKekAdapter();
        auto hpke = BuildHpkeAdapter();
        if (!kek || !hpke) return nullptr;
        return std::make_shared<usecases::AccountMasterKeyCheckUseCase>(kek, hpke);
      });
  account_operation_ = lib::NewSingleton<std::shared_ptr<usecases::AccountOperationUseCase>>(
      [this]() -> std::shared_ptr<usecases::AccountOperationUseCase> {
        // The slot is looked up when this builder runs and not when it is stored, so
        // account_repository_ may be made later in the constructor.
        auto repository = account_repository_->GetInstance();
        auto read = BuildLibraryAccessReadUseCase();
        if (!repository || !read) return nullptr;
        return std::make_shared<usecases::AccountOperationUseCase>(repository, read);
      });
  library_unlock_ = lib::NewSingleton<std::shared_ptr<usecases::ILibraryAccessUnlockUseCase>>(
      [this]() -> std::shared_ptr<usecases::ILibraryAccessUnlockUseCase> {
        auto read = BuildLibraryAccessReadUseCase();
        auto kek = BuildKekAdapter();
        auto check = BuildAccountMasterKeyCheckUseCase();
        // Left out of the test below: when it is null, the unlock with a password is built all the
        // same and NetworkUnlock receives the null.
        auto network = account_auto_sign_in_->GetInstance();
        if (!read || !kek || !check) return nullptr;
        // The start screen's unlock also signs the account in with the same
        // password, in the background.
        return std::make_shared<NetworkUnlock>(std::make_shared<usecases::LibraryAccessUnlockUseCase>(read, kek, check),
                                               network);
      });
  // Asks for the most parts of the three ways into the library: the stored access data, the key
  // adapter, the word list and the master key check. One missing part leaves the slot null.
  library_recover_ = lib::NewSingleton<std::shared_ptr<usecases::ILibraryAccessRecoverUseCase>>(
      [this]() -> std::shared_ptr<usecases::ILibraryAccessRecoverUseCase> {
        auto read = BuildLibraryAccessReadUseCase();
        auto kek = BuildKekAdapter();
        auto bip39 = BuildBip39Adapter();
        auto check = BuildAccountMasterKeyCheckUseCase();
        if (!read || !kek || !bip39 || !check) return nullptr;
        return std::make_shared<usecases::LibraryAccessRecoverUseCase>(read, kek, bip39, check);
      });
  library_accept_ = lib::NewSingleton<std::shared_ptr<usecases::ILibraryAccessAcceptUseCase>>(
      [this]() -> std::shared_ptr<usecases::ILibraryAccessAcceptUseCase> {
        auto read = BuildLibraryAccessReadUseCase();
        auto check = BuildAccountMasterKeyCheckUseCase();
        if (!read || !check) return nullptr;
        // The application state repository is passed on without a test. Its one need is the
        // database, and a read use case that was built shows that there is one.
        return std::make_shared<usecases::LibraryAccessAcceptUseCase>(read, check, BuildAppStateRepository());
      });
  // Reads through the plain adapter, so the access data can be had without the library's write
  // scope. The repository has no slot; this use case is its only owner.
  library_read_ = lib::NewSingleton<std::shared_ptr<usecases::LibraryAccessReadUseCase>>(
      [this]() -> std::shared_ptr<usecases::LibraryAccessReadUseCase> {
        auto db = BuildDB();
        if (!db) return nullptr;
        return std::make_shared<usecases::LibraryAccessReadUseCase>(
            std::make_shared<repositories::LibraryAccessRepository>(db));
      });
}

usecases::LibraryMoveDeps Container::MoveDeps() {
  // The values are matched to the fields by position, here moves, writes, disk. A null part is
  // handed on as it is, so callers must ask Complete before using the result.
  return usecases::LibraryMoveDeps{BuildLibraryMoveRepository(), BuildLibraryWriteUseCase(), BuildFsAdapter()};
}

usecases::LibraryDeletionDeps Container::DeletionDeps() {
  // Matched by position as well: albums, folders, photos, disk, writes, deletions. The struct is
  // new with each call, but its pointers lead to the shared instances in the slots.
  return usecases::LibraryDeletionDeps{BuildAlbumRepository(),    BuildAlbumSubFoldersRepository(),
                                       BuildPhotoRepository(),    BuildFsAdapter(),
                                       BuildLibraryWriteUseCase(), library_deletions_->GetInstance()};
}

namespace {

// The use cases over the library need every one of their collaborators; a
// missing one (no database) builds nothing and the next request tries again.
bool Complete(const usecases::LibraryMoveDeps& d) { return d.moves && d.writes && d.disk; }
// Tests each of the six parts. A field added to the struct has to be added here too, or a use case
// could be built with a null in it.
bool Complete(const usecases::LibraryDeletionDeps& d) {
  return d.albums && d.folders && d.photos && d.disk && d.writes && d.deletions;
}

}  // namespace

void Container::MakeLibraryUseCaseSlots() {
  // The five slots for moving and deleting follow one pattern: collect the parts, test them with
  // Complete, then move them into the use case. The test has to come before std::move, which
  // leaves the pointers in d empty.
  library_move_ = lib::NewSingleton<std::shared_ptr<usecases::ILibraryItemMoveUseCase>>(
      [this]() -> std::shared_ptr<usecases::ILibraryItemMoveUseCase> {
        usecases::LibraryMoveDeps d = MoveDeps();
        if (!Complete(d)) return nullptr;
        return std::make_shared<usecases::LibraryItemMoveUseCase>(std::move(d));
      });
  library_move_prepare_ = lib::NewSingleton<std::shared_ptr<usecases::ILibraryItemMovePrepareUseCase>>(
      [this]() -> std::shared_ptr<usecases::ILibraryItemMovePrepareUseCase> {
        usecases::LibraryMoveDeps d = MoveDeps();
        if (!Complete(d)) return nullptr;
        return std::make_shared<usecases::LibraryItemMovePrepareUseCase>(std::move(d));
      });
  library_move_recover_ = lib::NewSingleton<std::shared_ptr<usecases::ILibraryItemMoveRecoverUseCase>>(
      [this]() -> std::shared_ptr<usecases::ILibraryItemMoveRecoverUseCase> {
        usecases::LibraryMoveDeps d = MoveDeps();
        if (!Complete(d)) return nullptr;
        return std::make_shared<usecases::LibraryItemMoveRecoverUseCase>(std::move(d));
      });
  // The preview takes the same parts as the deletion itself, the write scope included, so with a
  // part missing neither of them is available.
  library_delete_preview_ = lib::NewSingleton<std::shared_ptr<usecases::ILibraryItemDeletePreviewUseCase>>(
      [this]() -> std::shared_ptr<usecases::ILibraryItemDeletePreviewUseCase> {
        usecases::LibraryDeletionDeps d = DeletionDeps();
        if (!Complete(d)) return nullptr;
        return std::make_shared<usecases::LibraryItemDeletePreviewUseCase>(std::move(d));
      });
  library_delete_ = lib::NewSingleton<std::shared_ptr<usecases::ILibraryItemDeleteUseCase>>(
      [this]() -> std::shared_ptr<usecases::ILibraryItemDeleteUseCase> {
        usecases::LibraryDeletionDeps d = DeletionDeps();
        if (!Complete(d)) return nullptr;
        return std::make_shared<usecases::LibraryItemDeleteUseCase>(std::move(d));
      });
  // Asks for no write scope, unlike registering and relocating, and so depends on the album
  // repository alone.
  verify_ = lib::NewSingleton<std::shared_ptr<usecases::IAlbumVerifyUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAlbumVerifyUseCase> {
        auto albums = BuildAlbumRepository();
        if (!albums) return nullptr;
        return std::make_shared<usecases::AlbumVerifyUseCase>(albums, BuildFsAdapter(), BuildLogger());
      });
  register_ = lib::NewSingleton<std::shared_ptr<usecases::IAlbumRegisterUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAlbumRegisterUseCase> {
        auto albums = BuildAlbumRepository();
        auto writes = BuildLibraryWriteUseCase();
        if (!albums || !writes) return nullptr;
        return std::make_shared<usecases::AlbumRegisterUseCase>(writes, albums, BuildFsAdapter());
      });
  relocate_ = lib::NewSingleton<std::shared_ptr<usecases::IAlbumRelocateUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAlbumRelocateUseCase> {
        auto albums = BuildAlbumRepository();
        auto photos = BuildPhotoRepository();
        auto writes = BuildLibraryWriteUseCase();
        if (!albums || !photos || !writes) return nullptr;
        // The write scope comes last here but first in AlbumRegisterUseCase, so the argument lists
        // cannot be copied from one to the other.
        return std::make_shared<usecases::AlbumRelocateUseCase>(albums, photos, BuildFsAdapter(), writes);
      });
  scan_ = lib::NewSingleton<std::shared_ptr<usecases::IAlbumScanUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAlbumScanUseCase> {
        // The parts are set by name because there are thirteen of them. They are all requested
        // before the test, so the detector and the image adapter get built even when a missing
        // database then stops the scan.
        usecases::AlbumScanUseCase::Deps d;
        d.fs = BuildFsAdapter();
        d.images = BuildImageAdapter();
        d.detector = BuildFaceDetectorAdapter();
        d.models_check = BuildCheckFaceModelsUseCase();
        d.albums = BuildAlbumRepository();
        d.subfolders = BuildAlbumSubFoldersRepository();
        d.photos = BuildPhotoRepository();
        d.faces = BuildFaceRepository();
        d.log = BuildLogger();
        d.deletions = library_deletions_->GetInstance();
        d.writes = BuildLibraryWriteUseCase();
        d.moves = BuildLibraryMoveRepository();
        d.recover = BuildLibraryItemMoveRecoverUseCase();
        // Tests the eight parts that rest on the database. The file system, images, detector,
        // models check and log do not, and are left out: a failed model location does not keep the
        // scan from being built.
        if (!d.albums || !d.subfolders || !d.photos || !d.faces || !d.deletions || !d.writes || !d.moves ||
            !d.recover) {
          return nullptr;
        }
        return std::make_shared<usecases::AlbumScanUseCase>(std::move(d));
      });
  // Takes the finished scan use case, so rescanning shares its instance and its needs: when the
  // scan is null, for example without a database, this slot is null too.
  rescan_all_ = lib::NewSingleton<std::shared_ptr<usecases::IAlbumRescanAllUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAlbumRescanAllUseCase> {
        auto albums = BuildAlbumRepository();
        auto scan = BuildAlbumScanUseCase();
        if (!albums || !scan) return nullptr;
        return std::make_shared<usecases::AlbumRescanAllUseCase>(albums, scan, BuildLogger());
      });
}

// Distance between two face embeddings at or below which a named face
// suggests its person for an unnamed one.
constexpr double kPersonSuggestThreshold = 1.128;

void Container::MakePeopleUseCaseSlots() {
  person_suggest_ = lib::NewSingleton<std::shared_ptr<usecases::IPersonSuggestUseCase>>(
      [this]() -> std::shared_ptr<usecases::IPersonSuggestUseCase> {
        auto faces = BuildFaceRepository();
        auto rejections = BuildFaceRejectionRepository();
        if (!faces || !rejections) return nullptr;
        // The one place where the threshold is handed over. FaceAssignUseCase below receives this
        // use case and no number, so a change to the constant reaches naming a face as well.
        return std::make_shared<usecases::PersonSuggestUseCase>(faces, rejections, kPersonSuggestThreshold);
      });
  face_reject_ = lib::NewSingleton<std::shared_ptr<usecases::IFaceGuessRejectUseCase>>(
      [this]() -> std::shared_ptr<usecases::IFaceGuessRejectUseCase> {
        auto rejections = BuildFaceRejectionRepository();
        auto faces = BuildFaceRepository();
        if (!rejections || !faces) return nullptr;
        // Rejections come first here, while PersonSuggestUseCase and FaceAssignUseCase take faces
        // first.
        return std::make_shared<usecases::FaceGuessRejectUseCase>(rejections, faces);
      });
  face_assign_ = lib::NewSingleton<std::shared_ptr<usecases::IFaceAssignUseCase>>(
      [this]() -> std::shared_ptr<usecases::IFaceAssignUseCase> {
        auto faces = BuildFaceRepository();
        auto rejections = BuildFaceRejectionRepository();
        auto suggest = BuildPersonSuggestUseCase();
        if (!faces || !rejections || !suggest) return nullptr;
        return std::make_shared<usecases::FaceAssignUseCase>(faces, rejections, suggest);
      });
  person_create_ = lib::NewSingleton<std::shared_ptr<usecases::IPersonCreateUseCase>>(
      [this]() -> std::shared_ptr<usecases::IPersonCreateUseCase> {
        auto people = BuildPersonRepository();
        if (!people) return nullptr;
        return std::make_shared<usecases::PersonCreateUseCase>(people);
      });
  person_update_ = lib::NewSingleton<std::shared_ptr<usecases::IPersonUpdateUseCase>>(
      [this]() -> std::shared_ptr<usecases::IPersonUpdateUseCase> {
        auto people = BuildPersonRepository();
        if (!people) return nullptr;
        return std::make_shared<usecases::PersonUpdateUseCase>(people);
      });
  person_deletion_read_ = lib::NewSingleton<std::shared_ptr<usecases::IPersonDeletionReadUseCase>>(
      [this]() -> std::shared_ptr<usecases::IPersonDeletionReadUseCase> {
        auto people = BuildPersonRepository();
        auto faces = BuildFaceRepository();
        if (!people || !faces) return nullptr;
        return std::make_shared<usecases::PersonDeletionReadUseCase>(people, faces);
      });
  // Works with the same read use case that is offered on its own in the slot above, so a change to
  // how a deletion is read affects both.
  person_delete_ = lib::NewSingleton<std::shared_ptr<usecases::IPersonDeleteUseCase>>(
      [this]() -> std::shared_ptr<usecases::IPersonDeleteUseCase> {
        auto people = BuildPersonRepository();
        auto faces = BuildFaceRepository();
        auto read = BuildPersonDeletionReadUseCase();
        if (!people || !faces || !read) return nullptr;
        return std::make_shared<usecases::PersonDeleteUseCase>(people, faces, read);
      });
}

void Container::MakeMissingPhotoUseCaseSlots() {
  // Needs no person repository, unlike the two previews below. If only that repository were
  // missing, deleting would still be built while the previews would not.
  delete_missing_ = lib::NewSingleton<std::shared_ptr<usecases::IPhotoMissingDeleteUseCase>>(
      [this]() -> std::shared_ptr<usecases::IPhotoMissingDeleteUseCase> {
        auto photos = BuildPhotoRepository();
        auto faces = BuildFaceRepository();
        auto writes = BuildLibraryWriteUseCase();
        if (!photos || !faces || !writes) return nullptr;
        return std::make_shared<usecases::PhotoMissingDeleteUseCase>(writes, photos, faces);
      });
  // Although it is a preview, it takes the write scope and is null without it, so a database whose
  // write scope could not be built offers no preview either.
  delete_missing_preview_ = lib::NewSingleton<std::shared_ptr<usecases::IPhotoMissingDeletePreviewUseCase>>(
      [this]() -> std::shared_ptr<usecases::IPhotoMissingDeletePreviewUseCase> {
        auto photos = BuildPhotoRepository();
        auto faces = BuildFaceRepository();
        auto people = BuildPersonRepository();
        auto writes = BuildLibraryWriteUseCase();
        if (!photos || !faces || !people || !writes) return nullptr;
        return std::make_shared<usecases::PhotoMissingDeletePreviewUseCase>(writes, photos, faces, people);
      });
  // Takes the same four parts in the same order as the preview above: writes, photos, faces,
  // people. Only the use case type differs, so a new requirement for one should be checked against
  // the other.
  delete_missing_album_preview_ =
      lib::NewSingleton<std::shared_ptr<usecases::IPhotoMissingDeleteAlbumPreviewUseCase>>(
          [this]() -> std::shared_ptr<usecases::IPhotoMissingDeleteAlbumPreviewUseCase> {
            auto photos = BuildPhotoRepository();
            auto faces = BuildFaceRepository();
            auto people = BuildPersonRepository();
            auto writes = BuildLibraryWriteUseCase();
            if (!photos || !faces || !people || !writes) return nullptr;
            return std::make_shared<usecases::PhotoMissingDeleteAlbumPreviewUseCase>(writes, photos, faces,
                                                                                     people);
          });
}

}  // namespace hollvane::app
