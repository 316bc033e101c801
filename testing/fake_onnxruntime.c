/* Stand-ins for the ONNX Runtime library in tests. Built twice: as an older
 * runtime whose API base offers no version this program asks for, and
 * (HOLLVANE_FAKE_ORT_NO_ENTRY) as a library without the entry point. */
#include <stddef.h>
#include <stdint.h>

typedef struct {
  const void* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)(void);
} FakeApiBase;

static const void* FakeGetApi(uint32_t version) {
  (void)version;
  return NULL;
}

static const char* FakeVersion(void) { return "1.10.0"; }

static const FakeApiBase kBase = {FakeGetApi, FakeVersion};

#ifndef HOLLVANE_FAKE_ORT_NO_ENTRY
const FakeApiBase* OrtGetApiBase(void) { return &kBase; }
#else
const FakeApiBase* SomethingElse(void) { return &kBase; }
#endif
