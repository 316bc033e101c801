#include "core/data/adapters/db/db_health.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/db/sqlite_connection.h"
#include "core/data/adapters/log/logger_adapter.h"

namespace hollvane::adapters {
namespace {

constexpr int kCheckBusyMs = 5000;
constexpr int kStepsBetweenLooks = 10000;
// Findings past the first few say nothing more to anyone.
constexpr const char* kQuickCheck = "PRAGMA quick_check(10)";

bool NonEmptyFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The first finding of a row of quick_check's answer: "ok" is none, and a
// row may hold several lines, headed by "*** in database main ***".
std::string FirstFinding(std::string_view row) {
  while (!row.empty()) {
    const size_t end = std::min(row.find('\n'), row.size());
    const std::string_view line = row.substr(0, end);
    if (!line.empty() && line != "ok" && line.rfind("***", 0) != 0) return std::string(line);
    row.remove_prefix(std::min(end + 1, row.size()));
  }
  return "";
}

}  // namespace

DatabaseHealth::DatabaseHealth(std::string path, std::shared_ptr<ILoggerAdapter> log)
    : path_(std::move(path)), log_(std::move(log)) {}

DatabaseHealth::~DatabaseHealth() { Stop(); }

void DatabaseHealth::SetOnDamage(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  on_damage_ = std::move(fn);
}

void DatabaseHealth::StartCheck() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_ || path_ == ":memory:") return;
  started_ = true;
  running_ = true;
  thread_ = std::thread([this] { RunCheck(); });
}

void DatabaseHealth::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) stopped_ = true;
  }
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

Error DatabaseHealth::AwaitWritable(const Context& ctx) {
  Context::Registration wake = ctx.OnCancel([this] {
    std::lock_guard<std::mutex> lock(mu_);
    done_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  while (running_ && !damage_) {
    if (Error err = ctx.Err()) return err;
    if (auto deadline = ctx.Deadline()) {
      done_.wait_until(lock, *deadline);
    } else {
      done_.wait(lock);
    }
  }
  if (damage_) return damage_;
  if (stopped_) return context_errors::ErrCanceled;
  return ctx.Err();
}

Error DatabaseHealth::Damage() const {
  std::lock_guard<std::mutex> lock(mu_);
  return damage_;
}

bool DatabaseHealth::Verified() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !running_ && !stopped_ && !damage_;
}

Error DatabaseHealth::Note(const Error& engine_err) {
  const SqliteError* engine = errors::As<SqliteError>(engine_err);
  if (engine == nullptr || (engine->code != SQLITE_CORRUPT && engine->code != SQLITE_NOTADB)) return engine_err;
  Damaged(path_, engine->message, engine_err);
  return Damage();
}

void DatabaseHealth::Damaged(std::string damaged_file, std::string detail, Error cause) {
  std::function<void()> tell;
  {
    std::lock_guard<std::mutex> lock(mu_);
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

std::string DatabaseHealth::QuickCheck(const std::string& uri, bool& interrupted, bool& failed) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  std::string verdict;
  if (rc == SQLITE_OK) {
    // Stop is seen between a few thousand steps of the engine.
    sqlite3_progress_handler(
        db, kStepsBetweenLooks, [](void* self) { return static_cast<DatabaseHealth*>(self)->stop_.load() ? 1 : 0; },
        this);
    sqlite3_busy_timeout(db, kCheckBusyMs);
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, kQuickCheck, -1, &stmt, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      if (verdict.empty() && text != nullptr) verdict = FirstFinding(text);
      rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
  }
  const int primary = rc & 0xff;
  if (primary == SQLITE_INTERRUPT) interrupted = true;
  if (rc != SQLITE_OK && rc != SQLITE_DONE && !interrupted) {
    const std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A page the check cannot even read is a finding like any other.
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
      if (verdict.empty()) verdict = text;
    } else {
      failed = true;
      verdict = text;
    }
  }
  sqlite3_close_v2(db);
  return verdict;
}

void DatabaseHealth::RunCheck() {
  const auto began = std::chrono::steady_clock::now();
  bool interrupted = false, failed = false;
  const std::string base = sqlite::FileUri(path_);
  // As every reader sees it: the file with its -wal applied, read only.
  std::string finding = QuickCheck(base + "?mode=ro", interrupted, failed);
  std::string damaged = path_;
  if (!finding.empty() && !failed && !interrupted && NonEmptyFile(path_ + "-wal")) {
    // The file alone, as it stood at its last checkpoint: sound there, the
    // damage came with the -wal beside it.
    bool alone_interrupted = false, alone_failed = false;
    const std::string alone = QuickCheck(base + "?mode=ro&immutable=1", alone_interrupted, alone_failed);
    interrupted = alone_interrupted;
    if (!alone_interrupted && !alone_failed && alone.empty()) damaged = path_ + "-wal";
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  if (interrupted) {
    // Stopped: no verdict.
  } else if (failed) {
    // A check that could not run says nothing about the file: the program
    // goes on as before it had one, and the first statement that meets
    // damage still stops the writes.
    if (log_) {
      log_->Warn("library database check could not run",
                 models::LogValue(models::LogFields{{"db", models::LogValue(path_)},
                                                    {"err", models::LogValue(finding)}}));
    }
  } else if (!finding.empty()) {
    Damaged(damaged, finding, Error());
  } else if (log_) {
    log_->Info("library database checked",
               models::LogValue(models::LogFields{{"db", models::LogValue(path_)},
                                                  {"ms", models::LogValue(static_cast<int64_t>(ms.count()))}}));
  }
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
  if (interrupted) stopped_ = true;
  done_.notify_all();
}

}  // namespace hollvane::adapters
