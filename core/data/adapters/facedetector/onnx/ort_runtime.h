// The ONNX Runtime library opened at run time, its environment, and small
// owning wrappers for the sessions and values face detection uses.
//
// An OrtRuntime is opened once per process (RuntimeSlot) and never torn
// down: sessions and the runtime's own threads may still refer to it, and
// unloading the library is never safe. Sessions are not safe for concurrent
// runs from several threads; their owner serialises them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/data/adapters/facedetector/onnx/ort_api.h"
#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::adapters::ort {

class OrtRuntime {
 public:
  // Opens the library at `lib_path`, which must be an absolute path (a bare
  // or relative name would let the loader search other folders, the working
  // folder among them), asks for API version 29 and creates the environment.
  static Result<std::unique_ptr<OrtRuntime>> Open(const std::string& lib_path);

  OrtRuntime(const OrtRuntime&) = delete;
  OrtRuntime& operator=(const OrtRuntime&) = delete;

  const OrtApi& api() const { return *api_; }
  const OrtEnv* env() const { return env_; }
  // The CPU memory description for tensors over our own buffers.
  const OrtMemoryInfo* cpu() const { return cpu_; }
  OrtAllocator* allocator() const { return allocator_; }

  // No error for a null status; otherwise its message as an error, and the
  // status is released.
  Error Check(Status status, const char* what) const;

 private:
  OrtRuntime() = default;
  const OrtApi* api_ = nullptr;
  OrtEnv* env_ = nullptr;
  OrtMemoryInfo* cpu_ = nullptr;
  OrtAllocator* allocator_ = nullptr;
};

// The process-wide runtime: opened by the first Get, whose outcome (the
// runtime or the error) every later Get returns, whatever path it names. A
// failed opening is never retried; the process must restart. Safe from any
// thread. Tests make their own slots to start from a clean state.
class RuntimeSlot {
 public:
  static RuntimeSlot& Process();

  Result<const OrtRuntime*> Get(const std::string& lib_path);

 private:
  std::once_flag once_;
  Error error_;                       // written once, under once_
  std::unique_ptr<OrtRuntime> runtime_;  // likewise; never destroyed for Process()
};

// An output or input value of a run, released with it.
class Value {
 public:
  Value() = default;
  Value(const OrtRuntime* rt, OrtValue* v) : rt_(rt), v_(v) {}
  Value(Value&& o) noexcept : rt_(o.rt_), v_(o.v_) { o.v_ = nullptr; }
  Value& operator=(Value&& o) noexcept;
  ~Value() { Reset(); }
  OrtValue* get() const { return v_; }
  void Reset();

 private:
  const OrtRuntime* rt_ = nullptr;
  OrtValue* v_ = nullptr;
};

// One float32 output: its flat data, valid while `value` lives.
struct FloatTensor {
  Value value;
  std::span<const float> data;
};

class Session {
 public:
  // Loads the model file at `model_path` with session log severity 3 and
  // the runtime's threads tamed: `intra_op_threads` (at least 1, the
  // calling thread among them) for one run, one inter-op thread, no
  // spinning while they wait, and no thread pinned to a core, so that the
  // rest of the program and of the machine keep their CPUs.
  static Result<std::unique_ptr<Session>> Create(const OrtRuntime* rt, const std::string& model_path,
                                                 int intra_op_threads = 1);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The declared names, in the model's order.
  Result<std::vector<std::string>> InputNames() const;
  Result<std::vector<std::string>> OutputNames() const;

  // Runs the model with one float32 input of `shape` over `input` (borrowed
  // for the call) and returns the named outputs in order. An output that is
  // not a float32 tensor gives the error made by `not_float(name)`.
  Result<std::vector<FloatTensor>> Run(const std::string& input_name, std::span<float> input,
                                       std::span<const std::int64_t> shape,
                                       const std::vector<std::string>& output_names,
                                       Error (*not_float)(const std::string& name)) const;

 private:
  Session(const OrtRuntime* rt, OrtSession* s) : rt_(rt), s_(s) {}
  Result<std::vector<std::string>> Names(bool inputs) const;
  const OrtRuntime* rt_;
  OrtSession* s_;
};

}  // namespace hollvane::adapters::ort
