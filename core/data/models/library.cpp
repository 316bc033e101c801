/*
 * Builds photo sort keys; the lead byte 0x01 sorts below 0x02, which puts subfolder photos before
 * root ones.
 */
#include "core/data/models/library.h"

namespace hollvane::models {

std::string PhotoOrder(const models::RelPath& rel, std::string_view filename) {
  models::RelPath folder = rel.Folder();
  std::string key;
  if (!folder.empty()) key = "\x01" + folder.TreeOrder();
  key += '\x02';
  key += filename;
  return key;
}

}  // namespace hollvane::models
