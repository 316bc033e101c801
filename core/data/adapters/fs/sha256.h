// SHA-256 through OpenSSL's EVP interface (which picks the CPU's SHA
// instructions when present). Internal to the adapter.
#pragma once

#include <openssl/evp.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/data/adapters/fs/sys.h"

namespace hollvane::adapters::fs_internal {

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    // Only an out-of-memory condition makes these fail.
    bool ok = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
    assert(ok && "SHA-256 init failed");
    (void)ok;
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const uint8_t* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }

  // 64 lower-case hex characters. Call once.
  std::string FinishHex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    return HexLower(md, len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace hollvane::adapters::fs_internal
