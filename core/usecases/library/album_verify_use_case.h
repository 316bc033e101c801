// AlbumVerifyUseCase: notes which album folders have disappeared or come
// back. It opens no write scope: the missing marks go through the plain
// database adapter, one row at a time.
//
// Guarantees:
// - Thread safety: both calls may be made from any thread; no state is kept
//   between calls.
// - Blocking: Execute touches the disk once per album (an existence test).
#pragma once

#include <memory>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/library.h"
#include "core/data/repositories/album_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::usecases {

class IAlbumVerifyUseCase {
 public:
  virtual ~IAlbumVerifyUseCase() = default;
  // Marks albums whose folder is gone and clears the mark of those that are
  // back; returns the albums whose folder is missing, as read before any new
  // mark (title order).
  [[nodiscard]] virtual Result<std::vector<models::AlbumInfo>> Execute(const Context& ctx) = 0;
  // Whether the album's folder exists now.
  virtual bool IsHere(const models::AlbumInfo& album) = 0;
};

class AlbumVerifyUseCase final : public IAlbumVerifyUseCase {
 public:
  AlbumVerifyUseCase(std::shared_ptr<repositories::IAlbumRepository> albums,
                     std::shared_ptr<adapters::IFsAdapter> fs, std::shared_ptr<adapters::ILoggerAdapter> log)
      : albums_(std::move(albums)), fs_(std::move(fs)), log_(std::move(log)) {}

  Result<std::vector<models::AlbumInfo>> Execute(const Context& ctx) override;
  bool IsHere(const models::AlbumInfo& album) override;

 private:
  const std::shared_ptr<repositories::IAlbumRepository> albums_;
  const std::shared_ptr<adapters::IFsAdapter> fs_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
};

}  // namespace hollvane::usecases
