// QueryAdapter<T>: turns the rows of a query into a list of records of one
// row type, under the adapter's time limit.
//
// Keeps no state besides the adapter, so one value can serve any number of
// calls from any thread. Reads never pass a write check, so a mapper over the
// write-checked adapter reads like one over the plain adapter.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/data/adapters/db/db_adapter.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

// "context timeout not set": an adapter without a time limit.
extern const Error ErrContextTimeoutNotSet;

template <class T>
class QueryAdapter {
 public:
  // Fills destinations from the current row, like IRowReader::Scan.
  using ScanRow = std::function<Error(DbDests)>;
  // Builds one record from the current row; chooses the destinations and
  // converts NULLs and texts.
  using ScanFunc = std::function<Result<T>(const ScanRow&)>;
  using ArgsFunc = std::function<std::vector<DbValue>(const T&)>;

  explicit QueryAdapter(std::shared_ptr<IDbAdapter> adapter) : adapter_(std::move(adapter)) {}

  // Every row, in the engine's order; an empty result is an empty list. The
  // reader is closed before this returns, on every way out. `expected` rows
  // get room at once (a count read before): a list of many large records
  // grown by doubling is briefly there one and a half times.
  Result<std::vector<T>> Rows(const Context& ctx, std::string_view query, DbArgs args, const ScanFunc& scan,
                              size_t expected = 0) const {
    auto timeout = adapter_->Timeout();
    if (timeout.count() == 0) return ErrContextTimeoutNotSet;
    auto [limited, cancel] = ctx.WithTimeout(timeout);
    Result<std::vector<T>> out = Collect(limited, query, args, scan, expected);
    cancel();
    return out;
  }

  // One transaction executing `query` once per item.
  Error ExecuteBatch(const Context& ctx, std::string_view query, const std::vector<T>& items,
                     const ArgsFunc& to_args) const {
    if (items.empty()) return Error();
    auto timeout = adapter_->Timeout();
    if (timeout.count() == 0) return ErrContextTimeoutNotSet;
    std::vector<std::vector<DbValue>> rows;
    rows.reserve(items.size());
    for (const T& item : items) rows.push_back(to_args(item));
    auto [limited, cancel] = ctx.WithTimeout(timeout);
    Error err = adapter_->ExecuteBatch(limited, query, rows);
    cancel();
    return err;
  }

  Error Execute(const Context& ctx, std::string_view query, DbArgs args) const {
    return adapter_->Execute(ctx, query, args);
  }
  Error Row(const Context& ctx, std::string_view query, DbArgs args, DbDests dest) const {
    return adapter_->Row(ctx, query, args, dest);
  }

 private:
  Result<std::vector<T>> Collect(const Context& ctx, std::string_view query, DbArgs args, const ScanFunc& scan,
                                 size_t expected) const {
    auto opened = adapter_->Rows(ctx, query, args);
    if (!opened.ok()) return errors::Wrap(opened.error(), "failed to fetch data from db");
    std::unique_ptr<IRowReader> reader = std::move(opened).value();
    const ScanRow scan_row = [&reader](DbDests dest) { return reader->Scan(dest); };
    std::vector<T> out;
    out.reserve(expected);
    while (reader->Next()) {
      Result<T> item = scan(scan_row);
      if (!item.ok()) {
        reader->Close();
        return errors::Wrap(item.error(), "failed to scan data");
      }
      out.push_back(std::move(item).value());
    }
    Error err = reader->Err();
    reader->Close();
    if (err) return err;
    return out;
  }

  std::shared_ptr<IDbAdapter> adapter_;
};

}  // namespace hollvane::adapters
