// Step points of the adapter's operations that change the disk in several
// steps (the journaled move, safe deletion), for tests.
//
// An adapter built with a StepHook calls it at each point, on the calling
// thread, before the step it names; a returned error ends the operation
// there as if the step had failed (with what the steps before it did left
// on disk). Tests use it to fail or stop an operation at every step in turn
// (testing/fs_fault_adapter.h) and to change the disk between two steps.
// The program's adapter (NewFsAdapter) has no hook.
//
// Points, in the order they are met:
//   PrepareMove: "prepare:album", "prepare:parents", "prepare:tree",
//                "tree:entry" (after each entry of the moved tree is read,
//                before it is identified again)
//   CheckMove:   "check:open", "check:source", "check:destination", "check:sync"
//   Move:        "move:open", "move:source", "move:target", "move:rename",
//                "move:sync-source", "move:sync-destination"
//   InspectDeletion: "inspect:element" (before each path element)
//   Delete:      "delete:parent", "delete:item", "delete:tree", "delete:stage",
//                "delete:rename", "delete:staged", "delete:remove",
//                "delete:restore"
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/lib/error.h"

namespace hollvane::adapters {

using StepHook = std::function<Error(std::string_view point)>;

// A file-system adapter that calls `hook` at every step point.
std::shared_ptr<IFsAdapter> NewFsAdapterWithSteps(StepHook hook);

}  // namespace hollvane::adapters
