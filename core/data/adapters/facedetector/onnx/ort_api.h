// The part of the ONNX Runtime C API that face detection calls, declared
// here because the program opens the runtime library at run time (dlopen)
// and ships no ONNX Runtime headers.
//
// The library's entry point OrtGetApiBase returns an OrtApiBase whose GetApi
// gives the function table for a requested API version. The table is a
// struct of function pointers whose order is part of the runtime's stable
// ABI: a slot never moves, new versions only append. We declare the slots up
// to the last one we call, naming those we call and leaving the others as
// placeholders; the static_asserts below pin each named slot to its index.
// Every function returns a status (null on success) that the caller owns and
// releases with ReleaseStatus, unless noted otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hollvane::adapters::ort {

// The API version this program is written against; runtime 1.30 serves it.
inline constexpr std::uint32_t kApiVersion = 29;

struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;
struct OrtSessionOptions;
struct OrtAllocator;

enum OrtLoggingLevel : int {
  ORT_LOGGING_LEVEL_VERBOSE = 0,
  ORT_LOGGING_LEVEL_INFO = 1,
  ORT_LOGGING_LEVEL_WARNING = 2,
  ORT_LOGGING_LEVEL_ERROR = 3,
  ORT_LOGGING_LEVEL_FATAL = 4,
};

// Element types of tensors (the ONNX TensorProto data types).
enum ONNXTensorElementDataType : int {
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
};

enum OrtAllocatorType : int {
  OrtInvalidAllocator = -1,
  OrtDeviceAllocator = 0,
  OrtArenaAllocator = 1,
};

enum OrtMemType : int {
  OrtMemTypeCPUInput = -2,
  OrtMemTypeCPUOutput = -1,
  OrtMemTypeDefault = 0,
};

using Status = OrtStatus*;

struct OrtApi {
  void* slot0_CreateStatus;
  void* slot1_GetErrorCode;
  // 2: the message of a status; valid while the status lives.
  const char* (*GetErrorMessage)(const OrtStatus* status) noexcept;
  // 3
  Status (*CreateEnv)(OrtLoggingLevel log_severity_level, const char* log_id, OrtEnv** out) noexcept;
  void* slots4_6[3];
  // 7: a session over the model file at `model_path`.
  Status (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options,
                          OrtSession** out) noexcept;
  void* slot8_CreateSessionFromArray;
  // 9: runs the session; null entries of `outputs` are allocated by the runtime.
  Status (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                const OrtValue* const* inputs, std::size_t input_len, const char* const* output_names,
                std::size_t output_names_len, OrtValue** outputs) noexcept;
  // 10
  Status (*CreateSessionOptions)(OrtSessionOptions** options) noexcept;
  void* slots11_21[11];
  // 22
  Status (*SetSessionLogSeverityLevel)(OrtSessionOptions* options, int session_log_severity_level) noexcept;
  void* slot23_SetSessionGraphOptimizationLevel;
  // 24, 25: threads of the session's own pools; 0 lets the runtime choose
  // (one per core, each pinned to its core).
  Status (*SetIntraOpNumThreads)(OrtSessionOptions* options, int intra_op_num_threads) noexcept;
  Status (*SetInterOpNumThreads)(OrtSessionOptions* options, int inter_op_num_threads) noexcept;
  void* slots26_29[4];
  // 30, 31
  Status (*SessionGetInputCount)(const OrtSession* session, std::size_t* out) noexcept;
  Status (*SessionGetOutputCount)(const OrtSession* session, std::size_t* out) noexcept;
  void* slots32_35[4];
  // 36, 37: the name is allocated with `allocator` and freed by the caller with AllocatorFree.
  Status (*SessionGetInputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                char** value) noexcept;
  Status (*SessionGetOutputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                 char** value) noexcept;
  void* slots38_48[11];
  // 49: a tensor over a caller-owned buffer, which must outlive the value.
  Status (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* p_data, std::size_t p_data_len,
                                           const std::int64_t* shape, std::size_t shape_len,
                                           ONNXTensorElementDataType type, OrtValue** out) noexcept;
  // 50, 51: the data pointer is valid while the value lives.
  Status (*IsTensor)(const OrtValue* value, int* out) noexcept;
  Status (*GetTensorMutableData)(OrtValue* value, void** out) noexcept;
  void* slots52_59[8];
  // 60
  Status (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, ONNXTensorElementDataType* out) noexcept;
  void* slots61_63[3];
  // 64, 65
  Status (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out) noexcept;
  Status (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out) noexcept;
  void* slots66_68[3];
  // 69
  Status (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type, OrtMemoryInfo** out) noexcept;
  void* slots70_75[6];
  // 76
  Status (*AllocatorFree)(OrtAllocator* allocator, void* p) noexcept;
  void* slot77_AllocatorGetInfo;
  // 78: the process's default allocator; never released.
  Status (*GetAllocatorWithDefaultOptions)(OrtAllocator** out) noexcept;
  void* slots79_91[13];
  // 92 to 100
  void (*ReleaseEnv)(OrtEnv* input) noexcept;
  void (*ReleaseStatus)(OrtStatus* input) noexcept;
  void (*ReleaseMemoryInfo)(OrtMemoryInfo* input) noexcept;
  void (*ReleaseSession)(OrtSession* input) noexcept;
  void (*ReleaseValue)(OrtValue* input) noexcept;
  void* slot97_ReleaseRunOptions;
  void* slot98_ReleaseTypeInfo;
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* input) noexcept;
  void (*ReleaseSessionOptions)(OrtSessionOptions* input) noexcept;
  void* slots101_129[29];
  // 130: a "key" = "value" setting of the session (API version 5 on).
  Status (*AddSessionConfigEntry)(OrtSessionOptions* options, const char* config_key, const char* config_value) noexcept;
};

#define HV_ORT_SLOT(name, index) \
  static_assert(offsetof(OrtApi, name) == (index) * sizeof(void*), "ONNX Runtime API slot " #name)
HV_ORT_SLOT(GetErrorMessage, 2);
HV_ORT_SLOT(CreateEnv, 3);
HV_ORT_SLOT(CreateSession, 7);
HV_ORT_SLOT(Run, 9);
HV_ORT_SLOT(CreateSessionOptions, 10);
HV_ORT_SLOT(SetSessionLogSeverityLevel, 22);
HV_ORT_SLOT(SetIntraOpNumThreads, 24);
HV_ORT_SLOT(SetInterOpNumThreads, 25);
HV_ORT_SLOT(SessionGetInputCount, 30);
HV_ORT_SLOT(SessionGetOutputCount, 31);
HV_ORT_SLOT(SessionGetInputName, 36);
HV_ORT_SLOT(SessionGetOutputName, 37);
HV_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
HV_ORT_SLOT(IsTensor, 50);
HV_ORT_SLOT(GetTensorMutableData, 51);
HV_ORT_SLOT(GetTensorElementType, 60);
HV_ORT_SLOT(GetTensorShapeElementCount, 64);
HV_ORT_SLOT(GetTensorTypeAndShape, 65);
HV_ORT_SLOT(CreateCpuMemoryInfo, 69);
HV_ORT_SLOT(AllocatorFree, 76);
HV_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
HV_ORT_SLOT(ReleaseEnv, 92);
HV_ORT_SLOT(ReleaseStatus, 93);
HV_ORT_SLOT(ReleaseMemoryInfo, 94);
HV_ORT_SLOT(ReleaseSession, 95);
HV_ORT_SLOT(ReleaseValue, 96);
HV_ORT_SLOT(ReleaseTensorTypeAndShapeInfo, 99);
HV_ORT_SLOT(ReleaseSessionOptions, 100);
HV_ORT_SLOT(AddSessionConfigEntry, 130);
#undef HV_ORT_SLOT

struct OrtApiBase {
  // Null when the library does not offer `version`.
  const OrtApi* (*GetApi)(std::uint32_t version) noexcept;
  const char* (*GetVersionString)() noexcept;
};

// The type of the library's exported entry point "OrtGetApiBase".
using GetApiBaseFn = const OrtApiBase* (*)() noexcept;

}  // namespace hollvane::adapters::ort
