// The container's storage-provider and backup slots: the shared storage HTTP
// client, the two OAuth connections, the Google Drive and Dropbox providers,
// the provider list and the backup use cases over it.
#include "core/data/adapters/account/oauth_connection.h"
#include "core/data/adapters/storage/google_drive_storage_adapter.h"
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"
#include "core/usecases/backup/backup_oauth_keyring_key.h"
#include "services/desktop/app/account_api_routing.h"
#include "services/desktop/app/container.h"


namespace hollvane::app {
namespace {

// Appended as it stands to account_service_url, so the setting must not end in a slash or the URL
// would hold two.
constexpr const char* kGoogleDriveTokenPath = "/oauth/google/token";
constexpr const char* kDropboxTokenPath = "/oauth/dropbox/token";

}  // namespace

// Sets up the slots without building anything: the builders run on the first request and fetch
// what they need through the Build methods. The order of the assignments is therefore free, but
// the requests between builders must never form a circle. A builder that needs the database
// returns nullptr while it cannot be opened.
void Container::MakeStorageSlots() {
  storage_http_ = lib::NewSingleton<std::shared_ptr<adapters::HTTPAdapter>>(
      [] { return std::make_shared<adapters::HTTPAdapter>(adapters::NewHTTPAdapter()); });
  // The configured ID goes in together with the app state, and the provider settles which one
  // counts. Without a database there is no app state and so no provider.
  google_client_id_ = lib::NewSingleton<std::shared_ptr<features::cloud_backup::GoogleClientIDProvider>>(
      [this]() -> std::shared_ptr<features::cloud_backup::GoogleClientIDProvider> {
        auto state = BuildAppStateRepository();
        if (!state) return nullptr;
        return std::make_shared<features::cloud_backup::GoogleClientIDProvider>(state, settings_.google_client_id);
      });
  gdrive_oauth_ = lib::NewSingleton<std::shared_ptr<adapters::IOAuthAdapter>>(
      [this]() -> std::shared_ptr<adapters::IOAuthAdapter> {
        auto client_id = BuildGoogleClientIDProvider();
        auto keyring = BuildKeyringAdapter();
        adapters::HTTPAdapter http = BuildStorageHTTPAdapter();
        // No client ID provider means that the app state is not there yet; an OAuth client without
        // it could not name itself to Google.
        if (!client_id) return nullptr;
        adapters::OAuthSettings s;
        // A function and not a string, so that the client ID is looked up when it is needed and a
        // value changed later is still seen.
        s.ClientIDProvider = client_id->ProviderFunc();
        s.AuthURL = settings_.google_auth_url;
        s.TokenURL = settings_.account_service_url + kGoogleDriveTokenPath;
        s.Scopes = {"https://www.googleapis.com/auth/drive.file"};
        // With offline access Google issues a refresh token, and the forced consent makes it issue
        // one again for a user who has already agreed once. Without the pair a repeated connection
        // could end with an access token alone.
        s.ExtraAuthParams = {{"access_type", "offline"}, {"prompt", "consent"}};
        s.Keyring = keyring;
        // A function again, because the slot lives longer than a sign-in: the item name follows
        // whoever is signed in at the call, and is empty when nobody is.
        s.KeyringKeyProvider = ScopedKeyringKey(usecases::kGoogleDriveOAuthKeyringPrefix);
        s.Http = http;
        // The callback listens on whatever loopback port the system gives.
        return std::make_shared<adapters::OAuthAdapter>(std::move(s));
      });
  gdrive_storage_ = lib::NewSingleton<std::shared_ptr<adapters::IGoogleDriveStorageAdapter>>(
      [this]() -> std::shared_ptr<adapters::IGoogleDriveStorageAdapter> {
        auto oauth = BuildGoogleDriveOAuthAdapter();
        adapters::HTTPAdapter http = BuildStorageHTTPAdapter();
        if (!oauth) return nullptr;
        // Lets the storage adapter compare the client ID in use with the one recorded in the app
        // state. The callbacks hold shared pointers of their own and do not reach back into the
        // container.
        adapters::DriveClientRecord client;
        if (auto ids = BuildGoogleClientIDProvider(); ids) {
          client.Current = [ids] { return ids->ClientID(Context::Background()); };
        }
        // Reading and writing the record make sense only with a current ID to compare, so both
        // stay empty unless Current was set above.
        if (auto state = BuildAppStateRepository(); state && client.Current) {
          client.Recorded = [state](const Context& ctx) -> Result<std::string> {
            // The macro passes a failed read on as the error of this callback, so the adapter can
            // tell it from a value that was read.
            HV_ASSIGN_OR_RETURN(repositories::AppStateValue v, state->Get(ctx, usecases::kGoogleDriveBackupClientKey));
            return v.value;
          };
          client.Record = [state](const Context& ctx, const std::string& id) {
            return state->Set(ctx, usecases::kGoogleDriveBackupClientKey, id);
          };
        }
        return adapters::NewGoogleDriveStorageAdapter(oauth, http, settings_.google_api_url, {}, std::move(client));
      });
  // Unlike the Google slot this one needs no database and has no null return; the client ID is the
  // plain app key from the settings.
  dropbox_oauth_ = lib::NewSingleton<std::shared_ptr<adapters::IOAuthAdapter>>([this] {
    adapters::HTTPAdapter storage = BuildStorageHTTPAdapter();
    auto keyring = BuildKeyringAdapter();
    // The same string goes to the routing client and into TokenURL below. They have to stay equal,
    // since the routing client is told by it which requests belong to the account service.
    const std::string token_url = settings_.account_service_url + kDropboxTokenPath;
    // Dropbox codes and refresh tokens are exchanged at the account service
    // as the signed-in account; the send use case is built on the first
    // exchange, outside every slot's build.
    auto routing = std::make_shared<AccountAPIRoutingClient>(
        storage.Client(), [this] { return BuildAccountRequestSendUseCase(); }, token_url, kDropboxTokenPath);
    adapters::OAuthSettings s;
    s.ClientIDProvider = [key = settings_.dropbox_app_key] { return key; };
    s.AuthURL = settings_.dropbox_auth_url;
    s.TokenURL = token_url;
    s.Scopes = {"account_info.read", "files.content.read", "files.content.write", "files.metadata.read"};
    // Dropbox's own way to ask for a refresh token; without it only a short-lived access token
    // comes back.
    s.ExtraAuthParams = {{"token_access_type", "offline"}};
    s.Keyring = keyring;
    s.KeyringKeyProvider = ScopedKeyringKey(usecases::kDropboxOAuthKeyringPrefix);
    // The OAuth adapter gets the routing client and not the storage client itself; with the plain
    // one the token request would go out without the account's authorization.
    s.Http = adapters::HTTPAdapter(routing);
    // Fixed ports, unlike Google's: Dropbox accepts only redirect addresses registered for the
    // app, so a new port here also needs a new registration there.
    s.CallbackPorts = {53682, 53683, 53684};
    // The lambda has no declared return type, so the cast is what makes it return the interface
    // pointer the slot holds.
    return std::static_pointer_cast<adapters::IOAuthAdapter>(std::make_shared<adapters::OAuthAdapter>(std::move(s)));
  });
  dropbox_storage_ = lib::NewSingleton<std::shared_ptr<adapters::IDropboxStorageAdapter>>(
      [this]() -> std::shared_ptr<adapters::IDropboxStorageAdapter> {
        // Not checked for null, because the Dropbox OAuth builder returns an adapter on each of
        // its paths.
        auto oauth = BuildDropboxOAuthAdapter();
        adapters::HTTPAdapter http = BuildStorageHTTPAdapter();
        return adapters::NewDropboxStorageAdapter(oauth, http, settings_.dropbox_api);
      });
  multi_backup_storage_ = lib::NewSingleton<std::shared_ptr<adapters::IMultiBackupStorageAdapter>>(
      [this]() -> std::shared_ptr<adapters::IMultiBackupStorageAdapter> {
        // A provider whose slot gives null is left out, so the list holds no null entries and its
        // users need not check for them.
        std::vector<std::shared_ptr<adapters::ICloudStorageProvider>> providers;
        // Google Drive first: the order in which the backup writes and the
        // screens list the providers.
        if (auto drive = BuildGoogleDriveStorageAdapter()) providers.push_back(drive);
        if (auto dropbox = BuildDropboxStorageAdapter()) providers.push_back(dropbox);
        return adapters::NewMultiBackupStorageAdapter(std::move(providers));
      });
}

// Forgets the storage tokens of one account at both providers. The ID and the handle are passed
// beside the key functions, because those name an item only while a session exists.
void Container::ClearBackupOAuthTokens(int64_t account_id, const std::string& handle) {
  const std::vector<usecases::BackupOAuthConnection> connections = {
      {usecases::kGoogleDriveOAuthKeyringPrefix, BuildGoogleDriveOAuthAdapter(),
       ScopedKeyringKey(usecases::kGoogleDriveOAuthKeyringPrefix)},
      {usecases::kDropboxOAuthKeyringPrefix, BuildDropboxOAuthAdapter(),
       ScopedKeyringKey(usecases::kDropboxOAuthKeyringPrefix)},
  };
  // The call below gets a raw pointer, so this shared pointer has to stay in scope until it
  // returns.
  std::shared_ptr<adapters::IKeyringAdapter> keyring = BuildKeyringAdapter();
  Error err = usecases::ClearBackupOAuthTokens(Context::Background(), keyring.get(), connections, account_id, handle);
  // A failure is logged and goes no further: the caller gets no result, and what it was doing is
  // not held up by a token that could not be removed.
  if (!err) return;
  if (auto log = BuildLogger()) log->Warn("backup: forget storage tokens", {{"err", err}});
}

usecases::AccountDeletedFunc Container::AccountDeletedCleanUp() {
  // Captures the container itself, so the returned function must not be called after the container
  // is gone.
  return [this](int64_t account_id, const std::string& handle) { ClearBackupOAuthTokens(account_id, handle); };
}

// The builders share one pattern: collect the dependencies, return nullptr if a checked one is
// missing, otherwise move them into the use case. A new dependency that can be null while the
// database is closed belongs in the check too, or the use case would be built around a null
// pointer.
void Container::MakeBackupSlots() {
  backup_rekey_ = lib::NewSingleton<std::shared_ptr<usecases::IBackupManifestRekeyUseCase>>(
      [this]() -> std::shared_ptr<usecases::IBackupManifestRekeyUseCase> {
        usecases::BackupManifestRekeyUseCase::Deps d;
        d.storage = BuildMultiBackupStorageAdapter();
        // Taken from the slot directly. The media sync, the snapshot and the manifest loader use
        // the same slot, so what one of them seals the others can open.
        d.owner = owner_doc_->GetInstance();
        d.kek = BuildKekAdapter();
        d.state = BuildAppStateRepository();
        if (!d.kek || !d.state) return nullptr;
        return std::make_shared<usecases::BackupManifestRekeyUseCase>(std::move(d));
      });
  // Needs the library access for the keys and the KEK adapter to work with them; with either
  // missing there is nothing to read, hence the null.
  backup_keys_ = lib::NewSingleton<std::shared_ptr<usecases::IBackupKeyReadUseCase>>(
      [this]() -> std::shared_ptr<usecases::IBackupKeyReadUseCase> {
        auto access = BuildLibraryAccessReadUseCase();
        auto kek = BuildKekAdapter();
        if (!access || !kek) return nullptr;
        return std::make_shared<usecases::BackupKeyReadUseCase>(access, kek);
      });
  backup_media_sync_ = lib::NewSingleton<std::shared_ptr<usecases::IBackupMediaSyncUseCase>>(
      [this]() -> std::shared_ptr<usecases::IBackupMediaSyncUseCase> {
        usecases::BackupMediaSyncUseCase::Deps d;
        d.albums = BuildAlbumRepository();
        d.photos = BuildPhotoRepository();
        d.dek = dek_->GetInstance();
        d.objectID = object_id_->GetInstance();
        d.storage = BuildMultiBackupStorageAdapter();
        d.fs = BuildFsAdapter();
        // The journal gets the app state and the owner-document adapter as a pair; the state is
        // checked below, because it depends on the database.
        d.journal.State = BuildAppStateRepository();
        d.journal.OwnerDoc = owner_doc_->GetInstance();
        if (!d.albums || !d.photos || !d.journal.State) return nullptr;
        return std::make_shared<usecases::BackupMediaSyncUseCase>(std::move(d));
      });
  backup_snapshot_ = lib::NewSingleton<std::shared_ptr<usecases::IBackupSnapshotCreateUseCase>>(
      [this]() -> std::shared_ptr<usecases::IBackupSnapshotCreateUseCase> {
        usecases::BackupSnapshotCreateUseCase::Deps d;
        d.albums = BuildAlbumRepository();
        d.photos = BuildPhotoRepository();
        d.people = BuildPersonRepository();
        d.faces = BuildFaceRepository();
        d.rejections = BuildFaceRejectionRepository();
        d.ownerDoc = owner_doc_->GetInstance();
        d.storage = BuildMultiBackupStorageAdapter();
        d.clock = BuildTimeAdapter();
        // A snapshot covers albums, photos, people, faces and rejections, so a single missing
        // repository stops the build instead of leaving a part out.
        if (!d.albums || !d.photos || !d.people || !d.faces || !d.rejections) return nullptr;
        return std::make_shared<usecases::BackupSnapshotCreateUseCase>(std::move(d));
      });
  backup_unchanged_ = lib::NewSingleton<std::shared_ptr<usecases::IBackupUnchangedUseCase>>(
      [this]() -> std::shared_ptr<usecases::IBackupUnchangedUseCase> {
        usecases::BackupUnchangedUseCase::Deps d;
        d.state = BuildAppStateRepository();
        // Filled by position, so the order must follow the fields of the struct: albums, photos,
        // faces, people, rejections. It differs from the order in the snapshot builder above,
        // which assigns by name.
        d.records = {BuildAlbumRepository(), BuildPhotoRepository(), BuildFaceRepository(), BuildPersonRepository(),
                     BuildFaceRejectionRepository()};
        d.fs = BuildFsAdapter();
        d.objectID = object_id_->GetInstance();
        d.storage = BuildMultiBackupStorageAdapter();
        // Stricter than its neighbours: the file system, object ID and storage adapters are
        // checked here as well.
        if (!d.state || !d.records.albums || !d.records.photos || !d.records.faces || !d.records.people ||
            !d.records.rejections || !d.fs || !d.objectID || !d.storage)
          return nullptr;
        return std::make_shared<usecases::BackupUnchangedUseCase>(std::move(d));
      });
  // One loader for the catalog, the restore and the preview below, which fetch it through this
  // slot. It takes no repository, so it can be built without a database.
  backup_manifest_load_ = lib::NewSingleton<std::shared_ptr<usecases::IBackupRestoreManifestLoadUseCase>>([this] {
    return std::static_pointer_cast<usecases::IBackupRestoreManifestLoadUseCase>(
        std::make_shared<usecases::BackupRestoreManifestLoadUseCase>(BuildMultiBackupStorageAdapter(),
                                                                     owner_doc_->GetInstance()));
  });
  backup_restore_catalog_ = lib::NewSingleton<std::shared_ptr<usecases::IBackupRestoreCatalogUseCase>>(
      [this]() -> std::shared_ptr<usecases::IBackupRestoreCatalogUseCase> {
        usecases::BackupRestoreCatalogUseCase::Deps d;
        d.storage = BuildMultiBackupStorageAdapter();
        d.loader = BuildBackupRestoreManifestLoadUseCase();
        d.fs = BuildFsAdapter();
        d.albums = BuildAlbumRepository();
        d.photos = BuildPhotoRepository();
        if (!d.storage || !d.albums || !d.photos) return nullptr;
        return std::make_shared<usecases::BackupRestoreCatalogUseCase>(std::move(d));
      });
  backup_restore_ = lib::NewSingleton<std::shared_ptr<usecases::IBackupRestoreUseCase>>(
      [this]() -> std::shared_ptr<usecases::IBackupRestoreUseCase> {
        usecases::BackupRestoreUseCase::Deps d;
        // The restore writes to the library, and the library's repositories refuse writes outside
        // a scope; this use case is where such a scope comes from.
        d.writes = BuildLibraryWriteUseCase();
        d.albums = BuildAlbumRepository();
        d.loader = BuildBackupRestoreManifestLoadUseCase();
        d.dek = dek_->GetInstance();
        d.storage = BuildMultiBackupStorageAdapter();
        d.fs = BuildFsAdapter();
        d.clock = BuildTimeAdapter();
        d.embeddings = BuildEmbeddingSerializer();
        // The write-checked adapter and not the plain one from BuildDB, so that the restore's own
        // statements fall under the same rule as the repositories' writes.
        d.db = BuildLibraryDB();
        if (!d.writes || !d.albums || !d.storage || !d.db) return nullptr;
        return std::make_shared<usecases::BackupRestoreUseCase>(std::move(d));
      });
  // Works out what a restore would do. It is handed the same loader as the restore but neither the
  // write use case nor a database adapter.
  backup_restore_preview_ = lib::NewSingleton<std::shared_ptr<usecases::IBackupRestorePreviewUseCase>>(
      [this]() -> std::shared_ptr<usecases::IBackupRestorePreviewUseCase> {
        usecases::BackupRestorePreviewUseCase::Deps d;
        d.albums = BuildAlbumRepository();
        d.photos = BuildPhotoRepository();
        d.people = BuildPersonRepository();
        d.faces = BuildFaceRepository();
        d.rejections = BuildFaceRejectionRepository();
        d.loader = BuildBackupRestoreManifestLoadUseCase();
        d.fs = BuildFsAdapter();
        if (!d.albums || !d.photos || !d.people || !d.faces || !d.rejections) return nullptr;
        return std::make_shared<usecases::BackupRestorePreviewUseCase>(std::move(d));
      });
}

}  // namespace hollvane::app
