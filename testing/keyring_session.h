// Private D-Bus sessions for keyring tests that must not disturb the shared
// test keyring: a bus of their own (on which nothing can be started on
// demand), optionally with its own gnome-keyring and a stand-in for the
// desktop's unlock prompter that never answers, as a user who walked away.
//
// The test process itself never talks to these buses through libsecret (its
// session bus is fixed once per process); code under test runs in a child
// process started with ChildTestEnvironment / RunChildTest.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "testing/spawn_process.h"
#include "testing/temp_dir.h"

namespace hollvane::testing {

// Whether the shared throwaway keyring of scripts/ctest-in-session.sh is
// there; tests that write to the session's keyring skip otherwise, so that
// they never touch a developer's own keyring.
bool SharedTestKeyringAvailable();

// Locks the "login" collection of the keyring on this process's session bus,
// as the desktop does when the screen locks. False when nothing was locked.
bool LockLoginCollection();

class PrivateKeyringSession {
 public:
  PrivateKeyringSession();
  ~PrivateKeyringSession();

  // Starts the bus. False (with a message in Problem()) when it cannot start.
  bool StartBus();
  // Starts gnome-keyring on the bus with a login keyring unlocked by
  // `password` (created on first start; its files survive StopKeyring).
  bool StartKeyring(const std::string& password);
  void StopKeyring();
  // Answers the keyring daemon's prompt requests and then never shows the
  // prompt. Once a prompt is waiting it owns kPromptShownName on the bus.
  bool StartSilentPrompter();
  bool PromptRequested() const { return prompt_requested_.load(); }

  const std::string& Address() const { return address_; }
  const std::string& Problem() const { return problem_; }

  static constexpr const char* kPromptShownName = "org.hollvane.Test.PromptShown";

 private:
  struct Prompter;
  TempDir dir_;
  BackgroundProcess bus_;
  BackgroundProcess keyring_;
  std::string address_;
  std::string problem_;
  std::unique_ptr<Prompter> prompter_;
  std::atomic<bool> prompt_requested_{false};
};

// Whether `name` has an owner on the bus at `address`; waits up to `timeout`
// for one to appear.
bool WaitForBusName(const std::string& address, const std::string& name, std::chrono::milliseconds timeout);

// Runs the test `filter` of this test program in a child process with `env`
// added (child tests look for HOLLVANE_KEYRING_CHILD), killed after `timeout`.
ProcessResult RunChildTest(const std::string& filter, std::map<std::string, std::optional<std::string>> env,
                           std::chrono::milliseconds timeout);
// Whether a child run passed its one test (not skipped, not failed).
bool ChildTestPassed(const ProcessResult& r, const std::string& test_name);

}  // namespace hollvane::testing
