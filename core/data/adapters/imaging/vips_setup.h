// Starting libvips, once per process, the way every caller needs it.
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

namespace hollvane::adapters::imaging {

// True when libvips is ready to use.
bool StartVips();

// The ImageMagick security policy StartVips installs.
extern const char* const kMagickPolicy;

}  // namespace hollvane::adapters::imaging
