#include "core/data/adapters/primitives/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <limits>
#include <string>

namespace hollvane::adapters::primitives {
namespace {

class OpenSslRandom final : public IRandomSource {
 public:
  Error Read(std::span<uint8_t> out) override {
    while (!out.empty()) {
      const size_t n = std::min<size_t>(out.size(), std::numeric_limits<int>::max());
      if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof(text));
        return errors::New(std::string("system random source: ") + text);
      }
      out = out.subspan(n);
    }
    return Error();
  }
};

}  // namespace

std::shared_ptr<IRandomSource> SystemRandom() {
  static const std::shared_ptr<IRandomSource> source = std::make_shared<OpenSslRandom>();
  return source;
}

}  // namespace hollvane::adapters::primitives
