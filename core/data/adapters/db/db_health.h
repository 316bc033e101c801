// DatabaseHealth: whether the library database may still be written.
//
// A database is taken as sound until damage is found, and damage is final
// for the life of the process: a damaged file (or a write-ahead log beside
// it that belongs to another library) must not be written into again, nor
// checkpointed, so that nothing still readable in it is lost to a write that
// builds on a broken page. Damage is found two ways:
// - the check (StartCheck): SQLite's quick_check of every page, on a
//   read-only connection of its own, on a background thread; readers go on
//   meanwhile and every write waits for its verdict (AwaitWritable). When it
//   finds damage in the database as readers see it, the file alone (without
//   its -wal) is checked again, to tell a -wal that does not belong to it
//   from a damaged file. The check writes nothing; it may create the -shm
//   index beside a database that has a -wal, as any reader does.
// - a statement that meets the damage (Note, from the connection).
//
// Thread safety: every operation may be called from any thread. The check's
// thread is stopped (its statement interrupted) and joined by Stop and by
// the destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/lib/context.h"
#include "core/lib/error.h"

namespace hollvane::adapters {

class ILoggerAdapter;

class DatabaseHealth {
 public:
  // `path`: the database file (":memory:" has nothing to check); `log` may
  // be null.
  DatabaseHealth(std::string path, std::shared_ptr<ILoggerAdapter> log);
  ~DatabaseHealth();
  DatabaseHealth(const DatabaseHealth&) = delete;
  DatabaseHealth& operator=(const DatabaseHealth&) = delete;

  // Starts the check once; later calls do nothing.
  void StartCheck();
  // Interrupts a running check and waits for its thread. A check stopped
  // before its verdict leaves the database unverified: writes are refused
  // from then on with the context's "canceled" error, never taken as sound.
  void Stop();

  // Waits for the check's verdict (at once when none was started), or until
  // ctx ends (its error); then the damage, as a DatabaseDamageError, or none.
  [[nodiscard]] Error AwaitWritable(const Context& ctx);
  // The damage found so far, without waiting; none while the check runs.
  [[nodiscard]] Error Damage() const;
  // Whether nothing is pending: no check running, none stopped early, no
  // damage. A connection closed while this is false keeps its -wal as it is
  // (no checkpoint into the file).
  bool Verified() const;

  // `engine_err` as the connection's caller gets it: a damage the engine
  // reports (SQLITE_CORRUPT, SQLITE_NOTADB) is remembered and comes back as
  // the DatabaseDamageError around it; anything else unchanged.
  [[nodiscard]] Error Note(const Error& engine_err);

  // Runs once, on whichever thread finds the damage, right after it is
  // remembered (for a window to wake and show it). Set before StartCheck.
  void SetOnDamage(std::function<void()> fn);

 private:
  void RunCheck();
  // The verdict of quick_check over `uri`: none for "ok", the first line of
  // its findings, or the engine's error text when it could not finish.
  // `interrupted` is set when Stop cut it short; `failed` when it could not run.
  std::string QuickCheck(const std::string& uri, bool& interrupted, bool& failed);
  void Damaged(std::string damaged_file, std::string detail, Error cause);

  const std::string path_;
  const std::shared_ptr<ILoggerAdapter> log_;
  mutable std::mutex mu_;
  std::condition_variable done_;
  bool started_ = false;   // guarded by mu_
  bool running_ = false;   // guarded by mu_
  bool stopped_ = false;   // guarded by mu_: Stop came before the verdict
  Error damage_;           // guarded by mu_
  std::atomic<bool> stop_{false};  // Stop was called: the check's statement ends
  std::function<void()> on_damage_;  // set before the check starts
  std::thread thread_;
};

}  // namespace hollvane::adapters
