// Owning handle of an OpenSSL key. Internal to the primitive layer.
#pragma once

#include <openssl/evp.h>

#include <memory>

namespace hollvane::adapters::primitives {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }  // clears private keys
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

}  // namespace hollvane::adapters::primitives
