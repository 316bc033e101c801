/*
 * Forks a child that dies by SIGKILL inside the restore writer's callback, so no destructor or
 * cleanup code of the child runs and whatever it had put on disk stays there. The parent reaps the
 * child, checks that the signal was what ended it, and then looks for the leftover temporary name.
 */
#include "testing/killed_restore.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "testing/fs_tree.h"

namespace hollvane::testing {

std::string KillRestoreWriterMidFile(const std::string& root, const std::string& rel, size_t bytes) {
  std::shared_ptr<adapters::IFsAdapter> fs = adapters::NewFsAdapter();
  const std::optional<adapters::DirectoryIdentity> id = fs->Identity(root);
  EXPECT_TRUE(id.has_value()) << root;
  if (!id) return "";
  const pid_t child = ::fork();
  if (child == 0) {
    (void)fs->WriteNew(
        Context::Background(), root, rel, *id,
        [bytes](adapters::ByteSink& file) -> Error {
          const std::vector<uint8_t> part(bytes, 0x5A);
          (void)file.Write(part);
          ::kill(::getpid(), SIGKILL);
          return errors::New("not killed");
        },
        std::nullopt);
    ::_exit(3);  // never reached: the writer is killed first
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed: " << status;
  // For `rel` "a/b.jpg" this is root/a: the search starts in the target's own folder, not in
  // `root`.
  const std::string folder = (std::filesystem::path(root) / rel).parent_path().string();
  for (const std::string& name : ListNames(folder))
    if (adapters::IsRestoreTempName(name)) return name;
  return "";
}

}  // namespace hollvane::testing
