// DatabaseHealth: whether the library database may still be written.
//
// A database is taken as sound until damage is found, and damage is final
// for the life of the process: a damaged file (or a write-ahead log beside
// it that belongs to another library or to a later state of this one) must
// not be written into again, nor checkpointed, so that nothing still
// readable in it is lost to a write that builds on a broken page. Damage is
// found these ways:
// - a -wal left by a run that did not end cleanly (CheckLeftoverWal, before
//   the database's first connection opens): its library stamp (see
//   library_stamp.h) must show it was written for this file, and the full
//   integrity check through it must pass. Nothing is written meanwhile, not
//   even a -shm, and a -wal that fails is left with the file as it is: the
//   files are then sealed (Sealed), so that no connection opens them again.
// - the check (StartCheck), on connections of its own on a background
//   thread: SQLite's quick_check of every page first, while readers go on
//   and every write waits for its verdict (AwaitWritable); then the full
//   integrity_check, which also compares every index with its table, while
//   writes go on (AwaitChecked). Damage the check finds in the database as
//   readers see it is looked for again in the file alone, to tell a -wal of
//   another library from a damaged file.
// - a file the engine cannot read as a database at all (Unreadable).
// - a statement that meets the damage (Note, from the connection).
//
// Until the full check has passed, a connection that closes keeps the -wal
// as it is (no checkpoint into the file), so the next start checks it again.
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
  // be null. `guarded` for the program's own database: every -wal its
  // connections start is stamped (Stamps).
  DatabaseHealth(std::string path, std::shared_ptr<ILoggerAdapter> log, bool guarded = false);
  ~DatabaseHealth();
  DatabaseHealth(const DatabaseHealth&) = delete;
  DatabaseHealth& operator=(const DatabaseHealth&) = delete;

  // Before anything opens the database: when a -wal with frames is beside
  // it and no other connection has the database open, settles the verdict
  // on the spot (sound, or damaged and sealed) and answers true; false when
  // there was nothing to look at, or another program has the database open
  // (that program's start checked it; StartCheck then).
  bool CheckLeftoverWal();
  // Starts the check once (not after a verdict); later calls do nothing.
  void StartCheck();
  // Interrupts a running check and waits for its thread. A check stopped
  // before the quick verdict leaves the database unverified: writes are
  // refused from then on with the context's "canceled" error.
  void Stop();
  // The engine refused the existing file as a database (`engine_err`, its
  // header or first page unreadable): damaged and sealed.
  void Unreadable(const Error& engine_err);

  // Waits for the quick check's verdict (at once when none was started),
  // or until ctx ends (its error); then the damage, as a
  // DatabaseDamageError, or none.
  [[nodiscard]] Error AwaitWritable(const Context& ctx);
  // The same, for the full check's verdict.
  [[nodiscard]] Error AwaitChecked(const Context& ctx);
  // The damage found so far, without waiting; none while the check runs.
  [[nodiscard]] Error Damage() const;
  // Whether writes go ahead at once: no quick check pending, no damage.
  // Until then connections leave out their "journal_mode" pragma: a file in
  // rollback-journal mode is switched to write-ahead logging, which
  // rewrites its header, only once the quick check has passed (by the
  // check, before its full look).
  bool Writable() const;
  // Whether nothing is pending: the full check passed (or none was started,
  // or the -wal check passed), none stopped early, no damage. A connection
  // closed while this is false keeps its -wal as it is.
  bool Verified() const;
  // Whether the files must not be opened at all: opening would change them
  // (a -shm made, a foreign -wal applied to what is read).
  bool Sealed() const;
  // Whether connections stamp each -wal they start (see library_stamp.h).
  bool Stamps() const { return guarded_; }

  // `engine_err` as the connection's caller gets it: a damage the engine
  // reports (SQLITE_CORRUPT, SQLITE_NOTADB) is remembered and comes back as
  // the DatabaseDamageError around it; anything else unchanged.
  [[nodiscard]] Error Note(const Error& engine_err);

  // Runs once, on whichever thread finds the damage, right after it is
  // remembered (for a window to wake and show it). Set before StartCheck.
  void SetOnDamage(std::function<void()> fn);

  // For tests that must act while a check runs: runs on the check's thread
  // after each of its looks at the database, before its verdict counts.
  void SetBeforeVerdict(std::function<void()> fn);
  // For the same tests: how many callers wait for a verdict now.
  int Waiting() const;

 private:
  struct Look;  // the outcome of one look at the database
  void RunCheck();
  Look LookAt(const std::string& uri, const char* pragma);
  // A finding through the -wal, looked for again in the file alone: which
  // of the two holds it. "" when the looks were cut short.
  std::string DamagedFile(const char* pragma);
  bool Verdict(const Look& look, const char* pragma, bool quick);
  void SwitchToWal();
  void Damaged(std::string damaged_file, std::string detail, Error cause, bool seal = false);
  Error AwaitWhile(const Context& ctx, const std::function<bool()>& pending);

  const std::string path_;
  const std::shared_ptr<ILoggerAdapter> log_;
  const bool guarded_;
  mutable std::mutex mu_;
  std::condition_variable done_;
  bool started_ = false;     // guarded by mu_: a check was started (or the -wal check settled it)
  bool quick_done_ = false;  // guarded by mu_: the quick check passed (or could not run)
  bool full_done_ = false;   // guarded by mu_: the full check passed (or could not run)
  bool stopped_ = false;     // guarded by mu_: Stop came before the full verdict
  bool sealed_ = false;      // guarded by mu_
  int waiting_ = 0;          // guarded by mu_
  Error damage_;             // guarded by mu_
  std::atomic<bool> stop_{false};  // Stop was called: the check's statement ends
  std::function<void()> on_damage_;       // set before the check starts
  std::function<void()> before_verdict_;  // set before the check starts
  std::thread thread_;
};

}  // namespace hollvane::adapters
