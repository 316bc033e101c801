// Face crops: the square window around a face cut out of its photo at a
// requested pixel size, for the inspector's rows, the person card and the
// avatars.
//
// The image a crop is cut from shows the photo upright (the photo decoded
// for the screen, or its thumbnail), at any size: the face's stored box is
// turned by the scene's orientation and mapped proportionally onto it.
// Pure image work; any thread. ReadFaceCrop reads a file and blocks.
#pragma once

#include <memory>
#include <optional>

#include "core/data/adapters/image.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/models/face.h"
#include "services/desktop/entities/face/model/face_view_data.h"

namespace hollvane::entities::face {

// The standard face tile, in canvas units, and its corner radius.
inline constexpr float kFaceTile = 84;
inline constexpr float kFaceTileRadius = 12;

// The crop (longer side at most `pixel_size`, never larger than the window
// in source pixels) out of `image`, the upright picture of the scene's
// photo; nothing without an image, a scene or a recorded photo size.
std::optional<adapters::Image> CropPixels(const adapters::Image* image, const FaceScene* scene, int pixel_size,
                                          const models::FaceInfo& face);

// CropPixels of the scene's file, decoded upright and no larger than needed.
// The file may be the photo (its EXIF orientation is used) or its upright
// thumbnail (the scene's orientation, or StandInOrientation's guess when the
// thumbnail's sides contradict it). Only a regular file is opened.
std::optional<adapters::Image> ReadFaceCrop(const adapters::IImageAdapter& images, const FaceScene* scene,
                                            int pixel_size, const models::FaceInfo& face);

}  // namespace hollvane::entities::face
