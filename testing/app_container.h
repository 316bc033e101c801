// The app's real container over a library database migrated as the program
// migrates it, for the tests that link the app layer: the test's own log
// and no face models (detection stays off). Header-only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <unistd.h>

#include "services/desktop/app/container.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"

namespace hollvane::testing {

inline app::ContainerSettings TestContainerSettings(const DbTestLog& log) {
  app::ContainerSettings settings = app::DefaultContainerSettings();
  settings.new_logger = [logger = log.logger()] { return logger; };
  settings.locate_models = [] { return Result<config::ModelLocation>(errors::New("no face models in this test")); };
  return settings;
}

// The settings of a run with an account: the fake account service at
// `account_service_url`, the storage providers' test apps, and the keyring
// items under `keyring_service`.
inline app::ContainerSettings AccountContainerSettings(const DbTestLog& log, const std::string& keyring_service,
                                                       const std::string& account_service_url) {
  app::ContainerSettings settings = TestContainerSettings(log);
  settings.keyring_service = keyring_service;
  settings.account_service_url = account_service_url;
  settings.google_client_id = "client-1.apps.example.test";
  settings.dropbox_app_key = "a1b2c3d4e5f6g7h";
  return settings;
}

// A keyring service of this test alone, named after `tag`.
inline std::string UniqueKeyringService(const std::string& tag) {
  return "hollvane-test-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device()());
}

struct MigratedContainer {
  std::unique_ptr<app::Container> container;
  // The container's own connection; a failed migration has been reported
  // to the test.
  std::shared_ptr<adapters::SqliteAdapter> db;
};

inline MigratedContainer NewMigratedContainer(const std::filesystem::path& db_path, const DbTestLog& log) {
  MigratedContainer out;
  out.container = std::make_unique<app::Container>(Context::Background(), db_path.string(), TestContainerSettings(log));
  out.db = out.container->BuildDB();
  if (out.db == nullptr) {
    ADD_FAILURE() << "no database at " << db_path;
  } else if (Error err = migrations::Run(*out.db, *log)) {
    ADD_FAILURE() << "migrate " << db_path << ": " << err.Message();
  }
  return out;
}

// Records `folder` as an album, as the add-album flow does, and makes it the
// selected one.
inline void RegisterSelectedAlbum(app::Container& c, const std::filesystem::path& folder) {
  Result<models::AlbumInfo> album = c.BuildAlbumRegisterUseCase()->Execute(Context::Background(), folder.string());
  ASSERT_TRUE(album.ok()) << album.error().Message();
  ASSERT_FALSE(
      c.BuildAppStateRepository()->Set(Context::Background(), "selected_album_id", std::to_string(album.value().ID)));
}

}  // namespace hollvane::testing
