// A real account key hierarchy for tests, made the way registration makes
// it: fresh master, recovery and account keys, the password, recovery and
// secrets wraps, the X25519 public key, and the 24 recovery words.
#pragma once

#include <memory>
#include <string>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/e2e/bip39_adapter.h"
#include "core/data/adapters/e2e/hpke_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/models/account.h"
#include "core/data/models/account_key_set.h"

namespace hollvane::testing {

struct AccountKeyCrypto {
  std::shared_ptr<adapters::e2e::IKekAdapter> kek;
  std::shared_ptr<adapters::e2e::IHpkeAdapter> hpke;
  std::shared_ptr<adapters::e2e::IBip39Adapter> bip39;
};

// `argon2id`: the real one by default; tests of callers pass a cheap one.
inline AccountKeyCrypto NewAccountKeyCrypto(
    adapters::e2e::Argon2idFunc argon2id = adapters::e2e::StandardArgon2id()) {
  auto random = adapters::primitives::SystemRandom();
  AccountKeyCrypto c;
  c.kek = *adapters::e2e::NewKekAdapter("hollvane", random, std::move(argon2id), adapters::NewAsyncAdapter());
  c.hpke = *adapters::e2e::NewHpkeAdapter("hollvane", "HLVN", random);
  c.bip39 = *adapters::e2e::NewBip39Adapter(adapters::e2e::EmbeddedBip39English());
  return c;
}

struct AccountKeyHierarchy {
  models::AccountKeySet Keys;
  models::MasterKey Master;
  std::string Password;
  std::string Phrase;  // the 24 words, one space apart
};

inline AccountKeyHierarchy MakeAccountKeyHierarchy(const AccountKeyCrypto& c, const std::string& password,
                                                   int64_t account = 7, uint32_t epoch = 1,
                                                   int64_t revision = 1) {
  adapters::e2e::AccountKeys made = c.kek->NewAccountKeys();
  AccountKeyHierarchy h;
  h.Password = password;
  h.Master = models::MasterKey{made.Master, epoch};
  h.Keys.AccountID = account;
  h.Keys.KeyEpoch = epoch;
  h.Keys.KeysRevision = revision;
  const auto pub = c.hpke->PublicKey(made.Secrets.X25519Private);
  h.Keys.PublicKey = models::Bytes(pub.begin(), pub.end());
  h.Keys.Password = *c.kek->WrapMasterWithPassword(made.Master, epoch, password);
  h.Keys.Recovery = c.kek->WrapMasterWithRecovery(made.Master, epoch, made.Recovery);
  h.Keys.Secrets = c.kek->WrapAccountSecrets(made.Secrets, epoch, made.Master);
  for (const std::string& word : c.bip39->Phrase(made.Recovery)) {
    if (!h.Phrase.empty()) h.Phrase += ' ';
    h.Phrase += word;
  }
  return h;
}

}  // namespace hollvane::testing
