// Sets (or, given nullptr, unsets) an environment variable for one scope.
#pragma once

#include <cstdlib>
#include <string>

namespace hollvane::testing {

// Saves the variable's value, changes it and restores it on destruction, so nested scopes of one
// name must end in reverse order.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied before setenv or unsetenv, which may invalidate getenv's pointer.
    if (had_) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  // Tells an unset variable from an empty one, as old_ is empty for both.
  bool had_ = false;
};

}  // namespace hollvane::testing
