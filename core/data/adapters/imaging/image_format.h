// Recognising an image format from the data's leading bytes, never from a
// file name. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace hollvane::adapters::imaging {

enum class ImageFormat { kUnknown, kJpeg, kPng, kBmp, kTiff, kGif, kIco, kWebp };

// The format whose signature opens `data`:
//
//   format  leading bytes
//   JPEG    FF D8
//   PNG     89 "PNG" 0D 0A 1A 0A
//   BMP     "BM"
//   TIFF    "II" 2A 00 or "MM" 00 2A
//   GIF     "GIF87a" or "GIF89a"
//   ICO     00 00 01 00
//   WebP    "RIFF", 4 bytes of length, "WEBP"
//
// Anything else is kUnknown.
ImageFormat SniffImageFormat(std::span<const std::uint8_t> data);

}  // namespace hollvane::adapters::imaging
