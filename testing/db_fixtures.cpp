/*
 * Gives database tests a log they can query, a rival process that holds the write lock, and a way
 * to damage one index entry. The log's handler and its fixture share one mutex-guarded store, so
 * queries see what the logger delivered so far. The rival is a forked child joined to the test by
 * two pipes: one byte tells whether it got the lock, one byte back lets it go. The damage helper
 * asks SQLite where the index pages lie, closes that connection, and only then patches the file
 * itself.
 */
#include "testing/db_fixtures.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string_view>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"

namespace hollvane::testing {
namespace {

class KeepingHandler final : public adapters::ILogHandler {
 public:
  using Sink = std::function<void(const models::LogRecord&)>;
  explicit KeepingHandler(Sink sink) : sink_(std::move(sink)) {}
  bool Enabled(models::LogLevel) const override { return true; }
  Error Handle(const Context&, const models::LogRecord& record) override {
    sink_(record);
    return Error();
  }
  // Returns the same handler, so attributes bound through a derived logger are dropped and only
  // those carried by the record reach the sink.
  std::shared_ptr<adapters::ILogHandler> WithAttrs(std::vector<models::LogAttr>) override {
    return shared_from_this();
  }
  std::shared_ptr<adapters::ILogHandler> WithGroup(std::string_view) override { return shared_from_this(); }

 private:
  Sink sink_;
};

}  // namespace

// The sink captures the store by shared pointer, not the fixture, so a logger that outlives the
// fixture still has a list to write to.
DbTestLog::DbTestLog() : store_(std::make_shared<Store>()) {
  auto handler = std::make_shared<KeepingHandler>([store = store_](const models::LogRecord& record) {
    DbLogRecord kept{models::LogLevelText(record.level), record.message, nullptr};
    // A lone "data" attribute is kept bare: data=5 gives 5, while id=3 gives {"id":3}, and a call
    // without attributes gives an empty object.
    if (record.attrs.size() == 1 && record.attrs[0].key == "data") {
      kept.value = record.attrs[0].value.Json();
    } else {
      kept.value = nlohmann::ordered_json::object();
      for (const models::LogAttr& attr : record.attrs) kept.value[attr.key] = attr.value.Json();
    }
    std::lock_guard<std::mutex> lock(store->mu);
    store->records.push_back(std::move(kept));
  });
  logger_ = std::make_shared<adapters::LoggerAdapter>(handler);
}

std::vector<DbLogRecord> DbTestLog::Records() const {
  std::lock_guard<std::mutex> lock(store_->mu);
  return store_->records;
}

std::optional<DbLogRecord> DbTestLog::Find(std::string_view message) const {
  std::lock_guard<std::mutex> lock(store_->mu);
  for (const DbLogRecord& r : store_->records) {
    if (r.message == message) return r;
  }
  return std::nullopt;
}

DbLockHolderProcess::DbLockHolderProcess(const std::string& path) {
  if (pipe(ready_) != 0 || pipe(go_) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    DbTestLog log;
    auto db = adapters::NewSqliteAdapter(Context(), path, log.logger(), adapters::NewFsAdapter());
    auto hold = db ? db->WriteLock().LockOwned(Context())
                   : Result<adapters::DbWriteLockHold>(errors::New("no database"));
    char c = hold.ok() ? 'r' : 'e';
    (void)!write(ready_[1], &c, 1);
    (void)!read(go_[0], &c, 1);
    // _exit runs no destructors, so the lock has to be released by hand here.
    if (hold.ok()) hold->Release();
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has reported, so the answer of holding() is settled once the
  // constructor returns.
  holding_ = pid_ > 0 && read(ready_[0], &c, 1) == 1 && c == 'r';
}

void DbLockHolderProcess::Release() {
  if (pid_ <= 0) return;
  char c = 'g';
  (void)!write(go_[1], &c, 1);
  // Waiting for the child's exit means the lock is gone on return; clearing pid_ then makes the
  // destructor's second call do nothing.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) ::close(fd);
}

bool ChangeIndexKey(const std::string& path, const std::string& index, const std::string& key) {
  if (key.empty()) return false;
  sqlite3* db = nullptr;
  std::vector<int64_t> leaves;
  int64_t page_size = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT pageno, pgsize FROM dbstat WHERE name = ? AND pagetype = 'leaf'", -1, &stmt,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, index.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        leaves.push_back(sqlite3_column_int64(stmt, 0));
        page_size = sqlite3_column_int64(stmt, 1);
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = std::string::npos;
  for (int64_t page : leaves) {
    // SQLite numbers pages from 1: with 4096-byte pages, page 3 begins at byte 8192. A 10-byte key
    // found 100 bytes into it ends at 8301, the byte to change.
    const size_t begin = static_cast<size_t>((page - 1) * page_size);
    const size_t found = std::string_view(bytes).substr(begin, static_cast<size_t>(page_size)).find(key);
    if (found != std::string::npos) at = begin + found + key.size() - 1;
  }
  if (at == std::string::npos) return false;
  // The new character differs from the old one in either case, and the key's length stays the
  // same.
  const char changed = bytes[at] == '9' ? '8' : '9';
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::pwrite(fd, &changed, 1, static_cast<off_t>(at)) == 1;
  ::close(fd);
  return written;
}

}  // namespace hollvane::testing
