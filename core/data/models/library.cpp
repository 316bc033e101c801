#include "core/data/models/library.h"

namespace hollvane::models {

std::string PhotoInfo::Order() const {
  models::RelPath folder = Folder();
  std::string key;
  if (!folder.empty()) key = "\x01" + folder.TreeOrder();
  key += '\x02';
  key += Filename;
  return key;
}

}  // namespace hollvane::models
