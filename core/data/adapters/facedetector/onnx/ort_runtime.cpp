/*
 * Opens the ONNX Runtime shared library while the program runs and calls it through its C function
 * table. Control starts at RuntimeSlot::Get, whose first call opens the library, and the runtime
 * it returns is then handed to Session::Create to load a model that Session::Run executes.
 * Sessions and values keep a plain pointer to the OrtRuntime, so it must outlive them.
 * OrtRuntime::Check turns a failed status into an Error, and Value owns the tensors that go into
 * and come out of a run.
 */
#include "core/data/adapters/facedetector/onnx/ort_runtime.h"

#include <dlfcn.h>

#include <algorithm>

#include <string>

#include "core/data/consts/quote.h"

namespace hollvane::adapters::ort {
namespace {

Error RuntimeError(const std::string& what) { return errors::New("onnx runtime: " + what); }

// The library's own cleanup (its destructors at exit) must not run while
// it may still be in use, so the handle is never closed.
Result<GetApiBaseFn> LoadEntryPoint(const std::string& lib_path) {
  // front() on an empty string is undefined, so this test has to come before the next one.
  if (lib_path.empty()) return RuntimeError("no library path");
  if (lib_path.front() != '/') return RuntimeError("library path " + consts::Quote(lib_path) + " is not absolute");
  // Clears an error left by earlier loader calls, so that the text read below belongs to this
  // dlopen.
  dlerror();
  // RTLD_NOW makes unresolved function symbols fail here, as an error we can return, rather than
  // at some later call; RTLD_LOCAL keeps the library's symbols from satisfying those of libraries
  // loaded afterwards.
  void* handle = dlopen(lib_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read once into a variable, because dlerror clears its message and a second call would return
    // null.
    const char* why = dlerror();
    return RuntimeError("open " + lib_path + ": " + (why ? why : "unknown error"));
  }
  void* entry = dlsym(handle, "OrtGetApiBase");
  if (entry == nullptr) return RuntimeError(lib_path + " has no OrtGetApiBase");
  return reinterpret_cast<GetApiBaseFn>(entry);
}

}  // namespace

Result<std::unique_ptr<OrtRuntime>> OrtRuntime::Open(const std::string& lib_path) {
  HV_ASSIGN_OR_RETURN(GetApiBaseFn get_base, LoadEntryPoint(lib_path));
  const OrtApiBase* base = get_base();
  if (base == nullptr || base->GetApi == nullptr) return RuntimeError(lib_path + " returned no API base");
  // The constructor is private, so std::make_unique could not call it. The object exists before
  // the first API call because Check needs its api_ to read and release a status.
  std::unique_ptr<OrtRuntime> rt(new OrtRuntime());
  rt->api_ = base->GetApi(kApiVersion);
  if (rt->api_ == nullptr) {
    // Used only for the error text; a null string must not reach std::string, hence the fallback
    // to "unknown".
    const char* version = base->GetVersionString ? base->GetVersionString() : nullptr;
    return RuntimeError(lib_path + " (version " + (version ? version : "unknown") + ") does not offer C API version " +
                        std::to_string(kApiVersion));
  }
  HV_RETURN_IF_ERROR(rt->Check(rt->api_->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "hollvane", &rt->env_), "create environment"));
  HV_RETURN_IF_ERROR(rt->Check(rt->api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &rt->cpu_),
                               "create memory info"));
  HV_RETURN_IF_ERROR(rt->Check(rt->api_->GetAllocatorWithDefaultOptions(&rt->allocator_), "get allocator"));
  return rt;
}

// `what` names the failed step: "get allocator" with the message "no memory" becomes "onnx
// runtime: get allocator: no memory".
Error OrtRuntime::Check(Status status, const char* what) const {
  if (status == nullptr) return Error();
  // Copied into a string before the release, since the message's memory goes with the status.
  std::string message = api_->GetErrorMessage(status);
  api_->ReleaseStatus(status);
  return RuntimeError(std::string(what) + ": " + message);
}

RuntimeSlot& RuntimeSlot::Process() {
  // Deliberately never destroyed: see OrtRuntime.
  static RuntimeSlot* slot = new RuntimeSlot();
  return *slot;
}

Result<const OrtRuntime*> RuntimeSlot::Get(const std::string& lib_path) {
  // Callers arriving during the opening block until it ends, then read the finished fields without
  // a lock. Open reports failure as a value, so the flag counts as done after a failure too.
  std::call_once(once_, [&] {
    auto opened = OrtRuntime::Open(lib_path);
    if (opened.ok()) {
      runtime_ = std::move(opened).value();
    } else {
      error_ = opened.error();
    }
  });
  if (error_) return error_;
  // A borrowed pointer: the slot keeps ownership.
  return static_cast<const OrtRuntime*>(runtime_.get());
}

// Releases the value held so far, then takes over the other's and leaves it null, so its
// destructor releases nothing. Without the self-check, Reset would drop the very tensor being
// moved.
Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    Reset();
    rt_ = o.rt_;
    v_ = o.v_;
    o.v_ = nullptr;
  }
  return *this;
}

// The null test also protects a default-constructed Value, whose rt_ is null. Clearing v_
// afterwards makes a repeated Reset harmless.
void Value::Reset() {
  if (v_ != nullptr) rt_->api().ReleaseValue(v_);
  v_ = nullptr;
}

Result<std::unique_ptr<Session>> Session::Create(const OrtRuntime* rt, const std::string& model_path,
                                                 int intra_op_threads) {
  const OrtApi& api = rt->api();
  OrtSessionOptions* options = nullptr;
  HV_RETURN_IF_ERROR(rt->Check(api.CreateSessionOptions(&options), "create session options"));
  // Released on every path once the session exists or has failed.
  std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> guard(options, api.ReleaseSessionOptions);
  HV_RETURN_IF_ERROR(rt->Check(api.SetSessionLogSeverityLevel(options, ORT_LOGGING_LEVEL_ERROR), "set log level"));
  // A thread count of our own also keeps the runtime from pinning its
  // threads to cores, which it does only when it chooses the count itself.
  HV_RETURN_IF_ERROR(
      rt->Check(api.SetIntraOpNumThreads(options, std::max(1, intra_op_threads)), "set intra-op threads"));
  HV_RETURN_IF_ERROR(rt->Check(api.SetInterOpNumThreads(options, 1), "set inter-op threads"));
  // Spinning threads wait for the next piece of work on a busy CPU: between
  // two photos that is all the time the decoding takes.
  for (const char* key : {"session.intra_op.allow_spinning", "session.inter_op.allow_spinning"}) {
    HV_RETURN_IF_ERROR(rt->Check(api.AddSessionConfigEntry(options, key, "0"), "turn spinning off"));
  }
  OrtSession* session = nullptr;
  const std::string what = "load " + model_path;
  HV_RETURN_IF_ERROR(rt->Check(api.CreateSession(rt->env(), model_path.c_str(), options, &session), what.c_str()));
  return std::unique_ptr<Session>(new Session(rt, session));
}

// s_ is a loaded session here, as Create constructs a Session only after CreateSession has
// succeeded.
Session::~Session() { rt_->api().ReleaseSession(s_); }

Result<std::vector<std::string>> Session::InputNames() const { return Names(true); }
Result<std::vector<std::string>> Session::OutputNames() const { return Names(false); }

Result<std::vector<std::string>> Session::Names(bool inputs) const {
  const OrtApi& api = rt_->api();
  std::size_t count = 0;
  HV_RETURN_IF_ERROR(rt_->Check(inputs ? api.SessionGetInputCount(s_, &count) : api.SessionGetOutputCount(s_, &count),
                                "count names"));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    HV_RETURN_IF_ERROR(rt_->Check(inputs ? api.SessionGetInputName(s_, i, rt_->allocator(), &name)
                                         : api.SessionGetOutputName(s_, i, rt_->allocator(), &name),
                                  "read name"));
    // Copies the text, because the buffer goes back to the allocator just below.
    names.emplace_back(name);
    // Freeing a name cannot fail in a way we could act on.
    if (Status st = api.AllocatorFree(rt_->allocator(), name)) api.ReleaseStatus(st);
  }
  return names;
}

Result<std::vector<FloatTensor>> Session::Run(const std::string& input_name, std::span<float> input,
                                              std::span<const std::int64_t> shape,
                                              const std::vector<std::string>& output_names,
                                              Error (*not_float)(const std::string& name)) const {
  const OrtApi& api = rt_->api();
  OrtValue* raw_input = nullptr;
  // The tensor wraps the caller's buffer without copying it, and the length is in bytes: a shape
  // of 1, 3, 640, 640 needs 1,228,800 floats, or 4,915,200 bytes.
  HV_RETURN_IF_ERROR(rt_->Check(api.CreateTensorWithDataAsOrtValue(rt_->cpu(), input.data(), input.size_bytes(),
                                                                   shape.data(), shape.size(),
                                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input),
                                "create input tensor"));
  Value input_value(rt_, raw_input);
  std::vector<const char*> names;
  // These pointers borrow from output_names, which must stay unchanged until the run returns.
  for (const std::string& n : output_names) names.push_back(n.c_str());
  std::vector<OrtValue*> raw_outputs(output_names.size(), nullptr);
  const char* in_name = input_name.c_str();
  const OrtValue* inputs[] = {input_value.get()};
  Status st = api.Run(s_, nullptr, &in_name, inputs, 1, names.data(), names.size(), raw_outputs.data());
  // Take ownership first so every output is released on every path.
  std::vector<FloatTensor> outputs(raw_outputs.size());
  for (std::size_t i = 0; i < raw_outputs.size(); ++i) outputs[i].value = Value(rt_, raw_outputs[i]);
  HV_RETURN_IF_ERROR(rt_->Check(st, "run"));

  for (std::size_t i = 0; i < outputs.size(); ++i) {
    OrtValue* v = outputs[i].value.get();
    int is_tensor = 0;
    if (v == nullptr || api.IsTensor(v, &is_tensor) != nullptr || !is_tensor) return not_float(output_names[i]);
    OrtTensorTypeAndShapeInfo* info = nullptr;
    HV_RETURN_IF_ERROR(rt_->Check(api.GetTensorTypeAndShape(v, &info), "read output type"));
    std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> info_guard(
        info, api.ReleaseTensorTypeAndShapeInfo);
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::size_t count = 0;
    HV_RETURN_IF_ERROR(rt_->Check(api.GetTensorElementType(info, &type), "read output type"));
    // Must precede the cast to float below; elements of another type would otherwise be read as
    // floats.
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return not_float(output_names[i]);
    // The count is the product of the dimensions, so an output of 1 x 100 x 4 gives 400.
    HV_RETURN_IF_ERROR(rt_->Check(api.GetTensorShapeElementCount(info, &count), "read output shape"));
    void* data = nullptr;
    HV_RETURN_IF_ERROR(rt_->Check(api.GetTensorMutableData(v, &data), "read output data"));
    // The span points into memory owned by the OrtValue. Moving the FloatTensor moves only the
    // handle, so the span stays valid when the vector is returned.
    outputs[i].data = std::span<const float>(static_cast<const float*>(data), count);
  }
  return outputs;
}

}  // namespace hollvane::adapters::ort
