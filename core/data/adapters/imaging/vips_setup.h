// libvips, loaded when an image is first read and started once per process,
// the way every caller needs it.
//
// The program does not link libvips: with its hundred libraries (and
// ImageMagick) loaded at launch, every start paid tens of milliseconds of
// symbol look-ups and 8 MiB before its first frame, though a start draws no
// photo. The library is opened on first use instead, and reached through the
// table below, whose entries have the exact types of its headers.
//
// Every user of libvips (the image adapter, the icon rasteriser) starts it
// through StartVips, so the process-wide switches below hold whichever
// comes first:
// - The operation cache is off: calls on photos are never repeated, and a
//   cached operation would keep a caller's buffer and decoded pixels alive.
// - libvips' vector code is off. Its run-time compiler (liborc) maps its
//   code buffers from a file it creates in the home or runtime folder; when
//   that disk is full, the first write into the mapping kills the process
//   with SIGBUS. The plain C paths give the same pixels.
// - ImageMagick, which libvips uses for BMP and ICO, may read those two
//   formats and nothing else, under the limits of kMagickPolicy. No time
//   limit is set: ImageMagick 6 counts it from the process's first image and
//   exits the whole process when it runs out; the pixel limit, checked on
//   the header before ImageMagick sees the data, bounds the work instead.
//
// Thread-safe: the first call does the work, later ones wait for it.
#pragma once

#include <vips/vips.h>
// After vips.h, which it needs; vips.h leaves it out.
#include <vips/vector.h>

namespace hollvane::adapters::imaging {

#define HOLLVANE_VIPS_CALLS(X)                                                                                \
  X(vips_init) X(vips_version) X(vips_vector_set_enabled) X(vips_vector_isenabled) X(vips_concurrency_set)    \
  X(vips_concurrency_get) X(vips_cache_set_max) X(vips_cache_set_max_mem) X(vips_cache_set_max_files)         \
  X(vips_operation_block_set) X(vips_error_buffer) X(vips_error_clear) X(vips_image_get_width)                \
  X(vips_image_get_height) X(vips_image_get_bands) X(vips_image_get_format) X(vips_image_get_interpretation)  \
  X(vips_image_hasalpha) X(vips_image_write_to_memory) X(vips_image_new_from_memory)                          \
  X(vips_image_copy_memory) X(vips_jpegload_buffer) X(vips_pngload_buffer) X(vips_tiffload_buffer)            \
  X(vips_gifload_buffer) X(vips_webpload_buffer) X(vips_magickload_buffer) X(vips_svgload_buffer)             \
  X(vips_thumbnail_buffer) X(vips_jpegsave_buffer) X(vips_colourspace) X(vips_cast) X(vips_extract_band)      \
  X(vips_bandjoin_const1) X(vips_flatten) X(vips_flip) X(vips_rot) X(vips_reduce) X(vips_resize)              \
  X(vips_embed) X(vips_extract_area) X(vips_source_new_from_file) X(vips_jpegload_source) X(vips_pngload_source)  \
  X(vips_tiffload_source) X(vips_gifload_source) X(vips_webpload_source) X(vips_magickload)                    \
  X(vips_thumbnail_source)

// The libvips calls this program makes, resolved from the opened library.
struct Vips {
#define HOLLVANE_VIPS_ENTRY(name) decltype(&::name) name = nullptr;
  HOLLVANE_VIPS_CALLS(HOLLVANE_VIPS_ENTRY)
#undef HOLLVANE_VIPS_ENTRY
};

// libvips ready to use; null when it cannot be opened or started.
const Vips* StartVips();

// The ImageMagick security policy StartVips installs.
extern const char* const kMagickPolicy;

}  // namespace hollvane::adapters::imaging
