// The program as it ships, but talking to an account service on this
// computer: the window tests start a fake one and name its origin in
// HOLLVANE_TEST_ACCOUNT_SERVICE. With HOLLVANE_TEST_KEY_SEED it draws new
// account keys from that seed, so that a test knows the recovery words it
// shows. HOLLVANE_TEST_DROPBOX_API and HOLLVANE_TEST_GOOGLE_API name the
// origins of fake storage providers, so that a test can back up and restore
// without the real clouds. HOLLVANE_TEST_KEYRING_SERVICE names the
// keyring service its items go under, so that window tests running side by
// side each have items of their own. HOLLVANE_TEST_FACE_RECOGNITION_SHA256
// pins the generated recognition model in place of the published one, so
// that a test can search faces. Built only with the tests; the shipped
// program has none of these.
#include <cstdlib>
#include <iostream>

#include "services/desktop/app/run.h"
#include "services/desktop/app/startup_services.h"
#include "testing/seeded_random.h"

int main(int argc, char** argv) {
  hollvane::app::RunIO io;
  io.program = "hollvane";
  for (int i = 1; i < argc; ++i) io.args.emplace_back(argv[i]);
  io.out = &std::cout;
  io.err = &std::cerr;
  hollvane::app::ContainerSettings settings = hollvane::app::DefaultContainerSettings();
  if (const char* origin = std::getenv("HOLLVANE_TEST_ACCOUNT_SERVICE")) settings.account_service_url = origin;
  if (const char* dropbox = std::getenv("HOLLVANE_TEST_DROPBOX_API")) {
    // The fake serves the RPC and the content routes on one origin.
    settings.dropbox_api.API = dropbox;
    settings.dropbox_api.Content = dropbox;
  }
  if (const char* google = std::getenv("HOLLVANE_TEST_GOOGLE_API")) settings.google_api_url = google;
  if (const char* keyring = std::getenv("HOLLVANE_TEST_KEYRING_SERVICE")) settings.keyring_service = keyring;
  if (const char* sface = std::getenv("HOLLVANE_TEST_FACE_RECOGNITION_SHA256")) {
    settings.face_models.Recognition.SHA256 = sface;
  }
  if (const char* seed = std::getenv("HOLLVANE_TEST_KEY_SEED")) {
    settings.key_random = std::make_shared<hollvane::testing::SeededRandom>(seed);
  }
  return hollvane::app::Main(io, hollvane::app::CurrentBuildStamp(),
                             hollvane::app::DefaultStartupServices(std::move(settings)));
}
