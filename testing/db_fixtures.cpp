#include "testing/db_fixtures.h"

#include <sys/wait.h>
#include <unistd.h>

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
  std::shared_ptr<adapters::ILogHandler> WithAttrs(std::vector<models::LogAttr>) override {
    return shared_from_this();
  }
  std::shared_ptr<adapters::ILogHandler> WithGroup(std::string_view) override { return shared_from_this(); }

 private:
  Sink sink_;
};

}  // namespace

DbTestLog::DbTestLog() : store_(std::make_shared<Store>()) {
  auto handler = std::make_shared<KeepingHandler>([store = store_](const models::LogRecord& record) {
    DbLogRecord kept{models::LogLevelText(record.level), record.message, nullptr};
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
    if (hold.ok()) hold->Release();
    _exit(0);
  }
  char c = 0;
  holding_ = pid_ > 0 && read(ready_[0], &c, 1) == 1 && c == 'r';
}

void DbLockHolderProcess::Release() {
  if (pid_ <= 0) return;
  char c = 'g';
  (void)!write(go_[1], &c, 1);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) ::close(fd);
}

}  // namespace hollvane::testing
