/*
 * Reduces a tree of joined errors to one cause. A recursive walk raises a flag for each kind it
 * meets, and a fixed ranking then picks the result, so the order in which errors were joined does
 * not matter.
 */
#include "core/usecases/backup/backup_failure_cause.h"

#include <cerrno>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/http/http_client.h"
#include "core/data/consts/typed_errors.h"

namespace hollvane::usecases {
namespace {

// The pointer refers into the node, so it is valid only as long as the error is held.
template <class T>
const T* FailureNodeAs(const ErrorNode* node) {
  const auto* typed = dynamic_cast<const errors::TypedError<T>*>(node);
  return typed ? &typed->value() : nullptr;
}

// Every node below `err`, depth first; errors::As stops at the first one,
// and a joined failure holds many.
void NoteFailureCauses(const Error& err, bool& space, bool& permission, bool& unreachable) {
  const ErrorNode* node = err.node();
  if (!node) return;
  if (FailureNodeAs<consts::RestoreNoSpaceError>(node)) space = true;
  if (const auto* path = FailureNodeAs<adapters::PathError>(node)) {
    // A used-up quota counts as no space, a read-only file system as a permission failure.
    space = space || path->Errno == ENOSPC || path->Errno == EDQUOT;
    permission = permission || path->Errno == EACCES || path->Errno == EPERM || path->Errno == EROFS;
  }
  if (FailureNodeAs<adapters::HttpTransportError>(node) || FailureNodeAs<adapters::HttpTimeoutError>(node))
    unreachable = true;
  for (const Error& cause : node->Causes()) NoteFailureCauses(cause, space, permission, unreachable);
}

}  // namespace

BackupFailureCause BackupFailureCauseOf(const Error& err) {
  bool space = false, permission = false, unreachable = false;
  NoteFailureCauses(err, space, permission, unreachable);
  // A timeout joined with an ENOSPC path error gives kNoSpace. An empty error raises no flag and
  // ends as kOther.
  if (space) return BackupFailureCause::kNoSpace;
  if (permission) return BackupFailureCause::kPermission;
  if (unreachable) return BackupFailureCause::kUnreachable;
  return BackupFailureCause::kOther;
}

}  // namespace hollvane::usecases
