// A pass-through IDbAdapter for repository tests that must show when a call
// does not reach the database at all (a refused record, an empty list): it
// forwards everything to the real adapter and counts the operations.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "core/data/adapters/db/db_adapter.h"

namespace hollvane::testing {

class DbCallCounter final : public adapters::IDbAdapter {
 public:
  explicit DbCallCounter(std::shared_ptr<adapters::IDbAdapter> inner) : inner_(std::move(inner)) {}

  // Every operation that would touch the database, transactions included.
  int calls() const { return calls_.load(); }
  int transactions() const { return transactions_.load(); }

  Error Close() override { return inner_->Close(); }
  std::string DSN() const override { return inner_->DSN(); }
  Error Execute(const Context& ctx, std::string_view query, adapters::DbArgs args) override {
    ++calls_;
    return inner_->Execute(ctx, query, args);
  }
  Error ExecuteBatch(const Context& ctx, std::string_view query,
                     const std::vector<std::vector<adapters::DbValue>>& arg_rows) override {
    ++calls_;
    ++transactions_;
    return inner_->ExecuteBatch(ctx, query, arg_rows);
  }
  Error ExecuteTx(const Context& ctx, const std::vector<adapters::Statement>& statements) override {
    ++calls_;
    ++transactions_;
    return inner_->ExecuteTx(ctx, statements);
  }
  Error Row(const Context& ctx, std::string_view query, adapters::DbArgs args, adapters::DbDests dest) override {
    ++calls_;
    return inner_->Row(ctx, query, args, dest);
  }
  Result<std::unique_ptr<adapters::IRowReader>> Rows(const Context& ctx, std::string_view query,
                                                     adapters::DbArgs args) override {
    ++calls_;
    return inner_->Rows(ctx, query, args);
  }
  std::chrono::nanoseconds Timeout() const override { return inner_->Timeout(); }
  Error Transaction(const Context& ctx, const adapters::TransactionFunc& fn) override {
    ++calls_;
    ++transactions_;
    return inner_->Transaction(ctx, fn);
  }
  std::shared_ptr<adapters::IDbAdapter> WithWriteCheck(adapters::WriteCheck check) override {
    return inner_->WithWriteCheck(std::move(check));
  }

 private:
  const std::shared_ptr<adapters::IDbAdapter> inner_;
  std::atomic<int> calls_{0};
  std::atomic<int> transactions_{0};
};

}  // namespace hollvane::testing
