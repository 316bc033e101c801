/*
 * Derives the face detection paths in two steps: the kernel's link names the running binary, then
 * plain string work puts the models folder and the runtime library beside it. A platform without a
 * row in the table gets an error and no half-made paths.
 */
#include "services/desktop/app/config/models.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace hollvane::config {

Result<std::string> ExecutablePath() {
  // The kernel gives the executable's own file, with every link resolved.
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return errors::New(std::string("executable path: ") + std::strerror(errno));
    // readlink cuts a long path without an error and adds no terminator, so a full buffer may hold
    // a cut path: 4096 bytes returned means another try with 8192.
    if (static_cast<std::size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<std::size_t>(n));
      if (path.empty() || path.front() != '/') return errors::New("executable path: not absolute: " + path);
      return path;
    }
    buf.resize(buf.size() * 2);
  }
}

Result<ModelLocation> LocateModelsBeside(const std::string& exe_path, const models::FaceModelTable& table) {
  auto row = table.Runtimes.find(table.Platform);
  if (row == table.Runtimes.end()) {
    return errors::New("no pinned onnx runtime library for " + table.Os + "/" + table.Arch);
  }
  const std::size_t slash = exe_path.rfind('/');
  if (exe_path.empty() || exe_path.front() != '/' || slash == std::string::npos) {
    return errors::New("executable path is not absolute: " + exe_path);
  }
  // For "/program" the slash is at 0 and dir is empty, which gives "/models" and not "//models".
  const std::string dir = slash == 0 ? "" : exe_path.substr(0, slash);
  return ModelLocation{dir + "/models", dir + "/" + row->second.Name};
}

Result<ModelLocation> LocateModels() {
  const models::FaceModelTable table = models::BuiltInFaceModelTable();
  // With an empty path the platform check still fails first, so the missing runtime is reported
  // without reading the executable's path.
  if (table.Runtimes.find(table.Platform) == table.Runtimes.end()) return LocateModelsBeside("", table);
  HV_ASSIGN_OR_RETURN(std::string exe, ExecutablePath());
  return LocateModelsBeside(exe, table);
}

}  // namespace hollvane::config
