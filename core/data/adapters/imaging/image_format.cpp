/*
 * Compares the opening bytes with one fixed signature after another and returns at the first
 * match, so the rest of the data is never validated.
 */
#include "core/data/adapters/imaging/image_format.h"

#include <cstring>
#include <string_view>

namespace hollvane::adapters::imaging {
namespace {

// The size test comes first so that memcmp never reads past data shorter than the signature.
bool StartsWith(std::span<const std::uint8_t> data, std::string_view sig) {
  return data.size() >= sig.size() && std::memcmp(data.data(), sig.data(), sig.size()) == 0;
}

}  // namespace

ImageFormat SniffImageFormat(std::span<const std::uint8_t> data) {
  using namespace std::string_view_literals;
  if (StartsWith(data, "\xFF\xD8"sv)) return ImageFormat::kJpeg;
  if (StartsWith(data, "\x89PNG\r\n\x1A\n"sv)) return ImageFormat::kPng;
  if (StartsWith(data, "BM"sv)) return ImageFormat::kBmp;
  // The sv suffix keeps the zero bytes in the length.
  if (StartsWith(data, "II\x2A\x00"sv) || StartsWith(data, "MM\x00\x2A"sv)) return ImageFormat::kTiff;
  if (StartsWith(data, "GIF87a"sv) || StartsWith(data, "GIF89a"sv)) return ImageFormat::kGif;
  if (StartsWith(data, "\x00\x00\x01\x00"sv)) return ImageFormat::kIco;
  // subspan(8) needs at least eight bytes, which the size test ensures.
  if (StartsWith(data, "RIFF"sv) && data.size() >= 12 && StartsWith(data.subspan(8), "WEBP"sv)) {
    return ImageFormat::kWebp;
  }
  return ImageFormat::kUnknown;
}

}  // namespace hollvane::adapters::imaging
