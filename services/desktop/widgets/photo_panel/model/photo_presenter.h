// PhotoPresenter: the read side of the photo viewer. Given a photo and where
// it is viewed (a folder subtree of its album with a faces filter, or a
// person's ordered sequence of photos) it reads the photo, its album, its
// faces with their named or suggested people, the photo's place in the
// context, its neighbours and a filmstrip window around it, and it makes
// missing thumbnails for that window. Holds no widgets; returns records.
//
// Thread safety: every operation may run on any thread, and a load and a
// warm-up may run at once; the only state they share is the set of photos
// whose thumbnail could not be made, guarded by mu_. ShowFaces belongs to
// the UI thread. The repositories, use cases and file-system adapter must
// accept concurrent calls. Operations block on the database and, for the
// warm-up, on decoding.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/image.h"
#include "core/data/consts/faces_filter.h"
#include "core/data/models/library.h"
#include "core/data/models/rel_path.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/people/person_suggest_use_case.h"
#include "core/usecases/library/photo_thumbnail_use_case.h"
#include "services/desktop/entities/face/model/face_view_data.h"

namespace hollvane::widgets::photo_panel {

// An ordered list of photos (a person's gallery), fixed when built; it may
// name photos that no longer exist.
class PhotoSequence {
 public:
  explicit PhotoSequence(std::vector<int64_t> ids);
  const std::vector<int64_t>& ids() const { return ids_; }
  std::optional<std::size_t> position(int64_t id) const;

 private:
  std::vector<int64_t> ids_;
  std::map<int64_t, std::size_t> positions_;
};

// Where a photo is viewed: with a sequence, that sequence; otherwise the
// folder subtree of the photo's own album, filtered by Faces.
struct ViewingContext {
  models::RelPath Folder;
  std::string Faces = std::string(consts::kFacesFilterAll);
  std::shared_ptr<const PhotoSequence> Sequence;
  int64_t PersonID = 0;  // the person whose photos are browsed; read by the view
};

struct PhotoViewData {
  models::PhotoInfo Photo;
  std::vector<entities::face::FaceViewData> Faces;  // by face id
  std::string Src;   // the file to show: the photo, or its cached thumbnail; may be empty
  std::string Path;  // the album title and the photo's folder
  int Position = 0;  // 1-based place in the context; 0 when not there
  int Total = 0;
  int64_t FileSize = 0;
  bool Unavailable = false;  // the album is missing or the path is not a regular file now
  // The cached thumbnail, whether or not Src is it; "" when none.
  std::string Thumb;

  bool Missing() const { return Photo.MissingSince.has_value() || Unavailable; }
  int AssignedCount() const;
  int SuggestedCount() const;
};

struct FilmstripItem {
  int64_t PhotoID = 0;
  std::string Src;
  bool Cached = false;   // nothing is left to warm for it
  bool Missing = false;  // marked missing, or its path is not a regular file
  std::optional<adapters::Image> Pixels;  // sequence contexts only
};

class PhotoPresenter {
 public:
  PhotoPresenter(std::shared_ptr<repositories::IPhotoRepository> photos,
                 std::shared_ptr<repositories::IAlbumRepository> albums,
                 std::shared_ptr<repositories::IFaceRepository> faces,
                 std::shared_ptr<repositories::IPersonRepository> people,
                 std::shared_ptr<usecases::IPersonSuggestUseCase> suggest,
                 std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb,
                 std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure_thumb,
                 std::shared_ptr<adapters::IFsAdapter> fs);

  // Whether face boxes are drawn; UI thread only.
  bool ShowFaces = true;

  // The photo in its context. Not found (false) with no error when there is
  // no such photo.
  struct Loaded {
    PhotoViewData Data;
    bool Found = false;
  };
  Result<Loaded> LoadIn(const Context& ctx, int64_t photo_id, const ViewingContext& where);
  // The photo `step` places away (0: none).
  Result<int64_t> NeighbourIn(const Context& ctx, int64_t photo_id, int step, const ViewingContext& where);
  // Up to `radius` photos either side of the photo, in context order.
  Result<std::vector<FilmstripItem>> FilmstripIn(const Context& ctx, int64_t photo_id, int radius,
                                                 const ViewingContext& where);
  // What a warm-up did: whether it made a thumbnail, and the error that
  // ended it (the context's when cancelled). Made counts every thumbnail
  // that exists now because of it, also one finished as the cancellation
  // came: the view must still show them.
  struct [[nodiscard]] Warmed {
    bool Made = false;
    Error Err;
  };
  // Makes the missing thumbnails of that window. A cancelled context ends
  // it before the next photo, keeping what was made.
  Warmed WarmFilmstripIn(const Context& ctx, int64_t photo_id, int radius, const ViewingContext& where);

  bool IsUnrenderable(int64_t photo_id) const;

 private:
  struct Window {
    std::vector<models::PhotoInfo> rows;
    int index = -1;
  };
  // The folder context's list with the photo's index in it (-1 when the
  // photo does not exist).
  Result<Window> Filtered(const Context& ctx, int64_t id, const models::RelPath& folder, const std::string& faces);
  Result<Window> WindowIn(const Context& ctx, int64_t id, int radius, const ViewingContext& where);
  FilmstripItem Item(const models::PhotoInfo& photo);
  Warmed WarmPhotos(const Context& ctx, const std::vector<models::PhotoInfo>& rows);
  void Describe(entities::face::FaceViewData& face, int64_t photo_count, const models::PersonInfo& person) const;

  std::shared_ptr<repositories::IPhotoRepository> photos_;
  std::shared_ptr<repositories::IAlbumRepository> albums_;
  std::shared_ptr<repositories::IFaceRepository> faces_;
  std::shared_ptr<repositories::IPersonRepository> people_;
  std::shared_ptr<usecases::IPersonSuggestUseCase> suggest_;
  std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb_;
  std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure_thumb_;
  std::shared_ptr<adapters::IFsAdapter> fs_;

  mutable std::mutex mu_;
  std::set<int64_t> unrenderable_;  // guarded by mu_; only grows
};

std::shared_ptr<PhotoPresenter> NewPhotoPresenter(std::shared_ptr<repositories::IPhotoRepository> photos,
                                                  std::shared_ptr<repositories::IAlbumRepository> albums,
                                                  std::shared_ptr<repositories::IFaceRepository> faces,
                                                  std::shared_ptr<repositories::IPersonRepository> people,
                                                  std::shared_ptr<usecases::IPersonSuggestUseCase> suggest,
                                                  std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb,
                                                  std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure,
                                                  std::shared_ptr<adapters::IFsAdapter> fs);

}  // namespace hollvane::widgets::photo_panel
