// The one way screens start long work: a replaceable starter that runs a
// function as a background task and returns at once. The started function
// must not touch widgets; it posts its result back to the UI thread.
//
// The default starts a detached thread, so whoever starts work owns its end:
// it hands the task a context or a stopped flag and waits for it before the
// things the task uses go away. Tests and special hosts replace the starter
// (for instance to run tasks inline); replace it only while no other thread
// starts work.
#pragma once

#include <functional>

namespace hollvane::lib {

using BackgroundStarter = std::function<void(std::function<void()> task)>;

extern BackgroundStarter RunInBackground;
// The same starter under the name the screens use.
inline BackgroundStarter& StartInBackground = RunInBackground;

}  // namespace hollvane::lib
