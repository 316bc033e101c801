#include "core/data/adapters/db/db_health.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/db/library_stamp.h"
#include "core/data/adapters/db/sqlite_connection.h"
#include "core/data/adapters/db/untouched_reader.h"
#include "core/data/adapters/log/logger_adapter.h"

namespace hollvane::adapters {
namespace {

using sqlite::UntouchedReader;

constexpr int kCheckBusyMs = 5000;
constexpr int kStepsBetweenLooks = 10000;
// Findings past the first few say nothing more to anyone.
constexpr const char* kQuickCheck = "PRAGMA quick_check(10)";
constexpr const char* kFullCheck = "PRAGMA integrity_check(10)";

bool NonEmptyFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The first finding of a row of a check's answer: "ok" is none, and a row
// may hold several lines, headed by "*** in database main ***".
std::string FirstFinding(std::string_view row) {
  while (!row.empty()) {
    const size_t end = std::min(row.find('\n'), row.size());
    const std::string_view line = row.substr(0, end);
    if (!line.empty() && line != "ok" && line.rfind("***", 0) != 0) return std::string(line);
    row.remove_prefix(std::min(end + 1, row.size()));
  }
  return "";
}

bool IsEngineDamage(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace

// The outcome of one look: `finding` empty for a sound database, else the
// first thing the check found (or the engine's error when a page could not
// even be read); `interrupted` when Stop cut it short; `failed` when it
// could not run at all (then `finding` holds why).
struct DatabaseHealth::Look {
  std::string finding;
  bool interrupted = false;
  bool failed = false;
};

namespace {

// Runs one check pragma over `db` to its end. `stop` is seen between a few
// thousand steps of the engine.
template <class Stop>
std::string RunPragma(sqlite3* db, const char* pragma, Stop* stop, int& rc) {
  sqlite3_progress_handler(db, kStepsBetweenLooks, [](void* s) { return static_cast<Stop*>(s)->load() ? 1 : 0; },
                           stop);
  sqlite3_stmt* stmt = nullptr;
  std::string finding;
  rc = sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    if (finding.empty() && text != nullptr) finding = FirstFinding(text);
    rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  return finding;
}

}  // namespace

DatabaseHealth::DatabaseHealth(std::string path, std::shared_ptr<ILoggerAdapter> log, bool guarded)
    : path_(std::move(path)), log_(std::move(log)), guarded_(guarded) {}

DatabaseHealth::~DatabaseHealth() { Stop(); }

void DatabaseHealth::SetOnDamage(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  on_damage_ = std::move(fn);
}

void DatabaseHealth::SetBeforeVerdict(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  before_verdict_ = std::move(fn);
}

int DatabaseHealth::Waiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_;
}

void DatabaseHealth::StartCheck() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_ || damage_ || path_ == ":memory:") return;
  started_ = true;
  thread_ = std::thread([this] { RunCheck(); });
}

void DatabaseHealth::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_ && !full_done_) stopped_ = true;
  }
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

Error DatabaseHealth::AwaitWhile(const Context& ctx, const std::function<bool()>& pending) {
  Context::Registration wake = ctx.OnCancel([this] {
    std::lock_guard<std::mutex> lock(mu_);
    done_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  ++waiting_;
  while (pending() && !stopped_ && !damage_) {
    if (ctx.Err()) break;
    if (auto deadline = ctx.Deadline()) {
      done_.wait_until(lock, *deadline);
    } else {
      done_.wait(lock);
    }
  }
  --waiting_;
  if (damage_) return damage_;
  if (pending()) return ctx.Err() ? ctx.Err() : context_errors::ErrCanceled;
  return ctx.Err();
}

Error DatabaseHealth::AwaitWritable(const Context& ctx) {
  return AwaitWhile(ctx, [this] { return started_ && !quick_done_; });
}

Error DatabaseHealth::AwaitChecked(const Context& ctx) {
  return AwaitWhile(ctx, [this] { return started_ && !full_done_; });
}

Error DatabaseHealth::Damage() const {
  std::lock_guard<std::mutex> lock(mu_);
  return damage_;
}

bool DatabaseHealth::Writable() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !damage_ && (!started_ || quick_done_);
}

bool DatabaseHealth::Verified() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !damage_ && (!started_ || full_done_);
}

bool DatabaseHealth::Sealed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sealed_;
}

Error DatabaseHealth::Note(const Error& engine_err) {
  const SqliteError* engine = errors::As<SqliteError>(engine_err);
  if (engine == nullptr || (engine->code != SQLITE_CORRUPT && engine->code != SQLITE_NOTADB)) return engine_err;
  Damaged(path_, engine->message, engine_err);
  return Damage();
}

void DatabaseHealth::Unreadable(const Error& engine_err) {
  const SqliteError* engine = errors::As<SqliteError>(engine_err);
  Damaged(path_, engine != nullptr ? engine->message : engine_err.Message(), engine_err, /*seal=*/true);
}

void DatabaseHealth::Damaged(std::string damaged_file, std::string detail, Error cause, bool seal) {
  std::function<void()> tell;
  {
    std::lock_guard<std::mutex> lock(mu_);
    sealed_ = sealed_ || seal;
    if (damage_) return;  // the first finding names the file; later ones add nothing
    damage_ = errors::Make(DatabaseDamageError{path_, std::move(damaged_file), std::move(detail), std::move(cause)});
    // Logged before any waiter goes on, so that the log tells the damage
    // before whatever a refused write logs.
    if (log_) log_->Error("library database damaged", models::LogValue(damage_.Message()));
    tell = on_damage_;
    done_.notify_all();
  }
  if (tell) tell();
}

DatabaseHealth::Look DatabaseHealth::LookAt(const std::string& uri, const char* pragma) {
  Look look;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db, kCheckBusyMs);
    look.finding = RunPragma(db, pragma, &stop_, rc);
  }
  if ((rc & 0xff) == SQLITE_INTERRUPT) look.interrupted = true;
  if (rc != SQLITE_OK && rc != SQLITE_DONE && !look.interrupted) {
    const std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A page the check cannot even read is a finding like any other.
    if (IsEngineDamage(rc)) {
      if (look.finding.empty()) look.finding = text;
    } else {
      look.failed = true;
      look.finding = text;
    }
  }
  sqlite3_close_v2(db);
  return look;
}

std::string DatabaseHealth::DamagedFile(const char* pragma) {
  if (!NonEmptyFile(path_ + "-wal")) return path_;
  // The file alone, as it stood at its last checkpoint: sound there, the
  // damage came with the -wal beside it.
  const Look alone = LookAt(sqlite::FileUri(path_) + "?mode=ro&immutable=1", pragma);
  if (alone.interrupted) return "";
  return !alone.failed && alone.finding.empty() ? path_ + "-wal" : path_;
}

bool DatabaseHealth::Verdict(const Look& look, const char* pragma, bool quick) {
  std::function<void()> before;
  {
    std::lock_guard<std::mutex> lock(mu_);
    before = before_verdict_;
  }
  if (before) before();
  std::string damaged;
  if (!look.interrupted && !look.failed && !look.finding.empty()) damaged = DamagedFile(pragma);
  if (look.interrupted || (!look.finding.empty() && !look.failed && damaged.empty())) {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;  // no verdict
    done_.notify_all();
    return false;
  }
  if (look.failed) {
    // A check that could not run says nothing about the file: the program
    // goes on as before it had one, and the first statement that meets
    // damage still stops the writes.
    if (log_) {
      log_->Warn("library database check could not run",
                 models::LogValue(models::LogFields{{"db", models::LogValue(path_)},
                                                    {"err", models::LogValue(look.finding)}}));
    }
    std::lock_guard<std::mutex> lock(mu_);
    quick_done_ = full_done_ = true;
    done_.notify_all();
    return false;
  }
  if (!look.finding.empty()) {
    Damaged(damaged, look.finding, Error());
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  (quick ? quick_done_ : full_done_) = true;
  done_.notify_all();
  return true;
}

void DatabaseHealth::SwitchToWal() {
  // Asked through the engine: a descriptor of the file opened and closed
  // here would drop every lock the process holds on it, the engine's own.
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(sqlite::FileUri(path_).c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  bool rollback = false;
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, kCheckBusyMs);
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      rollback = mode != nullptr && std::string_view(mode) != "wal";
      rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
  }
  if (rc == SQLITE_OK && rollback) rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  // The library then goes on in its rollback journal; a connection opened
  // later applies the pragma itself.
  if (rc != SQLITE_OK && log_) {
    log_->Warn("library database stays in rollback-journal mode",
               models::LogValue(models::LogFields{{"db", models::LogValue(path_)},
                                                  {"err", models::LogValue(std::string(db != nullptr ? sqlite3_errmsg(db)
                                                                                                     : sqlite3_errstr(rc)))}}));
  }
  sqlite3_close_v2(db);
}

void DatabaseHealth::RunCheck() {
  const std::string uri = sqlite::FileUri(path_) + "?mode=ro";
  const auto began = std::chrono::steady_clock::now();
  // As every reader sees it: the file with its -wal applied, read only.
  if (!Verdict(LookAt(uri, kQuickCheck), kQuickCheck, true)) return;
  if (log_) {
    log_->Info("library database checked", models::LogValue(models::LogFields{
                                               {"db", models::LogValue(path_)},
                                               {"ms", models::LogValue(MillisecondsSince(began))}}));
  }
  // Before the long look: a reader of a file in rollback-journal mode
  // would hold every writer off while it reads.
  SwitchToWal();
  const auto full = std::chrono::steady_clock::now();
  if (!Verdict(LookAt(uri, kFullCheck), kFullCheck, false)) return;
  if (log_) {
    log_->Info("library database checked in full", models::LogValue(models::LogFields{
                                                       {"db", models::LogValue(path_)},
                                                       {"ms", models::LogValue(MillisecondsSince(full))}}));
  }
}

bool DatabaseHealth::CheckLeftoverWal() {
  if (path_ == ":memory:") return false;
  const std::string wal_path = path_ + "-wal";
  const sqlite::WalHeader wal = sqlite::ReadWalHeader(wal_path);
  struct stat st {};
  if (!wal.exists || ::stat(path_.c_str(), &st) != 0) return false;
  if (!wal.valid) {
    // A -wal cut short before its header is whole never held a commit.
    if (!wal.whole) return false;
    Damaged(wal_path, "it is not a write-ahead log", Error(), /*seal=*/true);
    return true;
  }
  if (!wal.frames) return false;  // nothing in it would be applied
  // The engine deletes a -wal beside an empty file, with what it holds.
  if (st.st_size == 0) {
    Damaged(path_, "the file is empty, and the -wal beside it holds data", Error(), /*seal=*/true);
    return true;
  }
  const auto began = std::chrono::steady_clock::now();
  Result<UntouchedReader> through = UntouchedReader::ThroughWal(path_);
  if (!through.ok()) {
    const SqliteError* engine = errors::As<SqliteError>(through.error());
    // In use by another program, or not to be looked at this way (a
    // read-only file): opening the database tells the rest.
    if (engine == nullptr || !IsEngineDamage(engine->extended_code)) return false;
    // A -wal of another library, applied to this one's pages, commonly
    // reads as damage: the file alone, sound, tells that the -wal is.
    const std::string damaged = DamagedFile(kQuickCheck);
    if (damaged == wal_path) {
      Damaged(wal_path, "applied to the file beside it, it leaves the library unreadable: " + engine->message, Error(),
              /*seal=*/true);
    } else {
      Damaged(damaged.empty() ? path_ : damaged, engine->message, Error(), /*seal=*/true);
    }
    return true;
  }
  Result<UntouchedReader> alone = UntouchedReader::FileAlone(path_);
  Result<std::optional<sqlite::LibraryStamp>> file_stamp =
      alone.ok() ? sqlite::ReadLibraryStamp(alone->get()) : Result<std::optional<sqlite::LibraryStamp>>(alone.error());
  Result<std::optional<sqlite::LibraryStamp>> wal_stamp = sqlite::ReadLibraryStamp(through->get());
  sqlite::WalOwner owner = file_stamp.ok() && wal_stamp.ok() ? sqlite::JudgeWal(*file_stamp, *wal_stamp, wal.salts)
                                                             : sqlite::WalOwner::kUnknown;
  // A file that a checkpoint was copying into when the run ended can read
  // like an older one; the full check below then decides.
  if (owner == sqlite::WalOwner::kOlderFile) {
    const Look alone = LookAt(sqlite::FileUri(path_) + "?mode=ro&immutable=1", kQuickCheck);
    if (alone.interrupted || alone.failed || !alone.finding.empty()) owner = sqlite::WalOwner::kUnknown;
  }
  if (owner == sqlite::WalOwner::kOtherLibrary || owner == sqlite::WalOwner::kOlderFile) {
    Damaged(wal_path, sqlite::WalOwnerDetail(owner), Error(), /*seal=*/true);
    return true;
  }
  Look look;
  int rc = SQLITE_OK;
  look.finding = RunPragma(through->get(), kFullCheck, &stop_, rc);
  if ((rc & 0xff) == SQLITE_INTERRUPT) look.interrupted = true;
  if (rc != SQLITE_OK && rc != SQLITE_DONE && !look.interrupted) {
    if (IsEngineDamage(rc)) {
      if (look.finding.empty()) look.finding = sqlite3_errmsg(through->get());
    } else {
      look.failed = true;
      look.finding = sqlite3_errmsg(through->get());
    }
  }
  through = UntouchedReader();  // the exclusive hold ends before anything else opens the file
  if (look.failed) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    started_ = true;
  }
  if (!Verdict(look, kFullCheck, false)) {
    std::lock_guard<std::mutex> lock(mu_);
    sealed_ = sealed_ || static_cast<bool>(damage_);
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    quick_done_ = true;
  }
  if (log_) {
    log_->Info("library database checked after an unclean end",
               models::LogValue(models::LogFields{{"db", models::LogValue(path_)},
                                                  {"ms", models::LogValue(MillisecondsSince(began))}}));
  }
  return true;
}

}  // namespace hollvane::adapters
