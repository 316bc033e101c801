// Photo files for the scan benchmarks. Header-only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "testing/image_fixtures.h"

namespace hollvane::bench {

// `count` 512 x 384 noisy JPEGs (about 150 KB each), all different: one
// encoding with a numbered comment segment per file, written into the
// folders below `root` that `folder_of` names (the folders are made).
template <class FolderOf>
void WriteBenchPhotos(const std::string& root, int count, FolderOf folder_of) {
  adapters::Image img = testing::GradientImage(512, 384);
  std::mt19937 rng(7);
  for (size_t i = 0; i < img.Pix.size(); ++i) {
    if (i % 4 != 3) img.Pix[i] = static_cast<uint8_t>(img.Pix[i] / 2 + rng() % 128);
  }
  const testing::Bytes jpeg = testing::Encode(img, "jpeg");
  for (int i = 0; i < count; ++i) {
    const std::string folder = root + "/" + folder_of(i);
    std::filesystem::create_directories(folder);
    const std::string tag = "photo " + std::to_string(i);
    const testing::Bytes body = testing::InsertAfterSoi(jpeg, {testing::Segment(0xFE, {tag.begin(), tag.end()})});
    const std::string path = folder + "/IMG_" + std::to_string(i) + ".jpg";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) std::abort();
    ::close(fd);
  }
}

}  // namespace hollvane::bench
