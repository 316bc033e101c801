#include "core/data/adapters/primitives/random.h"

#include <sodium.h>

#include "core/data/adapters/primitives/sodium_init.h"

namespace hollvane::adapters::primitives {
namespace {

// libsodium reads getrandom(2) directly; it blocks only until the kernel's
// pool is first seeded and never fails afterwards. OpenSSL's generator would
// load its provider and algorithm tables (2 MiB) into every start, which
// draws a token before anything else needs OpenSSL.
class SodiumRandom final : public IRandomSource {
 public:
  Error Read(std::span<uint8_t> out) override {
    EnsureSodium();
    randombytes_buf(out.data(), out.size());
    return Error();
  }
};

}  // namespace

std::shared_ptr<IRandomSource> SystemRandom() {
  static const std::shared_ptr<IRandomSource> source = std::make_shared<SodiumRandom>();
  return source;
}

}  // namespace hollvane::adapters::primitives
