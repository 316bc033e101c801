// Removing photos whose files are gone from the library: a preview of what
// the removal takes with it (faces, the people named on them, the people
// left without any face), and the removal of the previewed photos that are
// still missing, refused when anything about them changed since the preview.
// Files on disk are never touched.
//
// Guarantees:
// - Safe from any thread; one instance of each per process.
// - Each call runs inside one library write scope over the albums of the
//   photos concerned, so it waits for other library writers and fails with
//   consts::ErrMoveRecoveryRequired while another operation's move of one of
//   those albums is pending. The scope is closed on every way out, its error
//   joined after the operation's.
// - The removal is one transaction: on any error nothing is removed.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/data/models/library.h"
#include "core/data/models/person.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/library/library_write_use_case.h"

namespace hollvane::usecases {

class PhotoMissingDeleteUseCase;

// A preview of removing missing photos; hand it back unchanged to the delete.
struct MissingPhotosDeletion {
  std::vector<int64_t> PhotoIDs;     // the photos the delete will remove
  int Faces = 0;                     // faces on them, named or not
  models::People People;             // people named on them, by name
  models::People LeftWithoutFaces;   // those of People with no face elsewhere

  bool Empty() const { return PhotoIDs.empty(); }

 private:
  friend class PhotoMissingDeleteUseCase;
  friend Result<MissingPhotosDeletion> ReckonMissingPhotosDeletion(const Context&, repositories::IPhotoRepository&,
                                                                   repositories::IFaceRepository&,
                                                                   repositories::IPersonRepository&,
                                                                   const std::vector<int64_t>&);
  // The rows of PhotoIDs as the preview read them, in the same order: the
  // delete compares them with what it reads inside its scope.
  std::vector<models::PhotoInfo> photos_;
};

// The preview of removing `ids` (read with the given context).
Result<MissingPhotosDeletion> ReckonMissingPhotosDeletion(const Context& ctx, repositories::IPhotoRepository& photos,
                                                          repositories::IFaceRepository& faces,
                                                          repositories::IPersonRepository& people,
                                                          const std::vector<int64_t>& ids);

class IPhotoMissingDeleteAlbumPreviewUseCase {
 public:
  virtual ~IPhotoMissingDeleteAlbumPreviewUseCase() = default;
  // Every missing photo of the album, in tree order.
  [[nodiscard]] virtual Result<MissingPhotosDeletion> Execute(const Context& ctx, int64_t album_id) = 0;
};

class IPhotoMissingDeletePreviewUseCase {
 public:
  virtual ~IPhotoMissingDeletePreviewUseCase() = default;
  // Those of the chosen photos that are marked missing, in the given order.
  [[nodiscard]] virtual Result<MissingPhotosDeletion> Execute(const Context& ctx,
                                                              const std::vector<int64_t>& photo_ids) = 0;
};

class IPhotoMissingDeleteUseCase {
 public:
  virtual ~IPhotoMissingDeleteUseCase() = default;
  // The number of photos removed. consts::ErrItemChanged, with nothing
  // removed, when a photo of the preview or its album changed since.
  [[nodiscard]] virtual Result<int> Execute(const Context& ctx, const MissingPhotosDeletion& preview) = 0;
};

class PhotoMissingDeleteAlbumPreviewUseCase final : public IPhotoMissingDeleteAlbumPreviewUseCase {
 public:
  PhotoMissingDeleteAlbumPreviewUseCase(std::shared_ptr<ILibraryWriteUseCase> writes,
                                        std::shared_ptr<repositories::IPhotoRepository> photos,
                                        std::shared_ptr<repositories::IFaceRepository> faces,
                                        std::shared_ptr<repositories::IPersonRepository> people)
      : writes_(std::move(writes)), photos_(std::move(photos)), faces_(std::move(faces)), people_(std::move(people)) {}
  Result<MissingPhotosDeletion> Execute(const Context& ctx, int64_t album_id) override;

 private:
  const std::shared_ptr<ILibraryWriteUseCase> writes_;
  const std::shared_ptr<repositories::IPhotoRepository> photos_;
  const std::shared_ptr<repositories::IFaceRepository> faces_;
  const std::shared_ptr<repositories::IPersonRepository> people_;
};

class PhotoMissingDeletePreviewUseCase final : public IPhotoMissingDeletePreviewUseCase {
 public:
  PhotoMissingDeletePreviewUseCase(std::shared_ptr<ILibraryWriteUseCase> writes,
                                   std::shared_ptr<repositories::IPhotoRepository> photos,
                                   std::shared_ptr<repositories::IFaceRepository> faces,
                                   std::shared_ptr<repositories::IPersonRepository> people)
      : writes_(std::move(writes)), photos_(std::move(photos)), faces_(std::move(faces)), people_(std::move(people)) {}
  Result<MissingPhotosDeletion> Execute(const Context& ctx, const std::vector<int64_t>& photo_ids) override;

 private:
  const std::shared_ptr<ILibraryWriteUseCase> writes_;
  const std::shared_ptr<repositories::IPhotoRepository> photos_;
  const std::shared_ptr<repositories::IFaceRepository> faces_;
  const std::shared_ptr<repositories::IPersonRepository> people_;
};

class PhotoMissingDeleteUseCase final : public IPhotoMissingDeleteUseCase {
 public:
  PhotoMissingDeleteUseCase(std::shared_ptr<ILibraryWriteUseCase> writes,
                            std::shared_ptr<repositories::IPhotoRepository> photos,
                            std::shared_ptr<repositories::IFaceRepository> faces)
      : writes_(std::move(writes)), photos_(std::move(photos)), faces_(std::move(faces)) {}
  Result<int> Execute(const Context& ctx, const MissingPhotosDeletion& preview) override;

 private:
  const std::shared_ptr<ILibraryWriteUseCase> writes_;
  const std::shared_ptr<repositories::IPhotoRepository> photos_;
  const std::shared_ptr<repositories::IFaceRepository> faces_;
};

}  // namespace hollvane::usecases
