/*
 * Wraps and unwraps account keys: the master key under a password, a recovery key or a newer
 * master, and the account secrets under the master. Version-1 wraps go through Format, with a key
 * derived under a label of their own or, for passwords, stretched by Argon2id from parameters
 * stored in the wrap. A second layout for the previous master is built here from AES-CTR and
 * Poly1305. Wrap and unwrap methods come in pairs that must agree on labels, header fields and
 * offsets. Password stretching takes a shared lock; the other operations do not.
 */
#include "core/data/adapters/e2e/kek_adapter.h"

#include <algorithm>

#include "core/data/adapters/e2e/transcript.h"
#include "core/data/adapters/primitives/aes_ctr.h"
#include "core/data/adapters/primitives/argon2id.h"
#include "core/data/adapters/primitives/hkdf.h"
#include "core/data/adapters/primitives/nfkc.h"
#include "core/data/adapters/primitives/poly1305.h"
#include "core/data/adapters/primitives/sha2.h"

namespace hollvane::adapters::e2e {

using models::Bytes;
using models::Key;

namespace {

// Stored in byte 1 of a version-1 wrap and compared on opening, so these numbers must not be
// changed or reused: existing wraps would be refused or mistaken for another kind.
constexpr uint8_t kKindPassword = 1, kKindRecovery = 2, kKindSecrets = 3, kKindPreviousMaster = 4;
// Header, 12-byte nonce, sealed key bytes and 16-byte tag: 28 + 12 + 32 + 16 = 88 for a password
// wrap, 6 + 12 + 32 + 16 = 66 for one key with an epoch, and 6 + 12 + 64 + 16 = 98 for the two
// account secrets.
constexpr size_t kPasswordWrapSize = 88, kEpochWrapSize = 66, kSecretsWrapSize = 98;
// Version 1, kind 1, memory 4, iterations 1, lanes 1, salt 16 and epoch 4 bytes, 28 in all.
constexpr size_t kPasswordHeaderSize = 28;
// Sits where a version-1 wrap holds 1. Both layouts are 66 bytes long, so this first byte is what
// tells them apart.
constexpr uint8_t kSecondLayoutMark = 5;

constexpr std::string_view kPassword = "password wrap";
constexpr std::string_view kRecovery = "recovery wrap";
constexpr std::string_view kSecrets = "secrets wrap";
constexpr std::string_view kPrevious = "previous master wrap";

// The second layout's salt is fixed text, not scoped by the prefix: wraps
// written under it must stay readable whatever a build's prefix is.
constexpr std::string_view kPreviousMasterSalt = "hollvane/wrap/older-mkey/salt/2";

// Accepted when opening a password wrap.
constexpr uint32_t kMinMemoryKiB = 65536, kMaxMemoryKiB = 1048576;
// The bounds, 64 MiB to 1 GiB of memory among them, are applied before Argon2id runs, because the
// parameters come from a header that cannot be authenticated until the key has been stretched.
constexpr uint8_t kMaxIterations = 8, kMaxLanes = 16;

Bytes EpochHeader(uint8_t kind, uint32_t epoch) { return Transcript().U8(1).U8(kind).U32(epoch).Take(); }

// Takes the first 32 bytes without checking the length; the caller must pass at least that many.
Key KeyFrom(std::span<const uint8_t> bytes) { return Key(std::span<const uint8_t, Key::kSize>(bytes.data(), Key::kSize)); }

// The two keys of a second-layout wrap, derived from its KEK and IV.
struct SecondLayoutKeys {
  Key Enc;
  Key Mac;
};

// The IV serves as the HKDF salt, so each wrap's fresh IV gives it fresh keys. Poly1305 needs
// this, since one of its keys must not authenticate two different messages.
SecondLayoutKeys SecondLayout(const Key& kek, std::span<const uint8_t, 16> iv) {
  return {primitives::HkdfSha256Key(kek.bytes(), iv, models::TextBytes("enc")),
          primitives::HkdfSha256Key(kek.bytes(), iv, models::TextBytes("poly1305"))};
}

class KekAdapter final : public IKekAdapter {
 public:
  KekAdapter(Format format, Argon2idFunc argon2id, std::shared_ptr<IAsyncAdapter> lock)
      : format_(std::move(format)), argon2id_(std::move(argon2id)), lock_(std::move(lock)) {}

  // Depends on the new master alone, so each wrap made under one master shares this KEK;
  // SecondLayout mixes in the IV. Both texts are part of the stored format.
  Key DerivePreviousMasterKEK(const Key& new_master) const override {
    return primitives::HkdfSha256Key(new_master.bytes(), models::TextBytes(kPreviousMasterSalt),
                                     models::TextBytes("previous-master-wrap"));
  }

  // Four independent draws: no key can be computed from another, and only the wraps made later
  // connect them.
  AccountKeys NewAccountKeys() const override {
    AccountKeys keys;
    keys.Master = format_.NewKey();
    keys.Recovery = format_.NewKey();
    keys.Secrets.X25519Private = format_.NewKey();
    keys.Secrets.NameKey = format_.NewKey();
    return keys;
  }

  Key NewMasterKey() const override { return format_.NewKey(); }

  models::Argon2idParams PasswordParams() const override { return kPasswordParams; }

  Result<SecretsUnwrap> UnwrapAccountSecrets(std::span<const uint8_t> wrap, const Key& master) const override {
    std::array<uint8_t, 64> plain{};
    Result<uint32_t> epoch = format_.OpenEpochWrap(kSecrets, wrap, kKindSecrets, kSecretsWrapSize,
                                                   format_.Derive("account-secrets", master), plain);
    if (!epoch.ok()) return epoch.error();
    SecretsUnwrap out;
    // The order is fixed by WrapAccountSecrets: the X25519 private key in bytes 0 to 31, the name
    // key in 32 to 63.
    out.Secrets.X25519Private = KeyFrom(std::span(plain).first(32));
    out.Secrets.NameKey = KeyFrom(std::span(plain).subspan(32));
    out.Epoch = *epoch;
    models::WipeBytes(plain.data(), plain.size());
    return out;
  }

  Result<PasswordUnwrap> UnwrapMasterWithPassword(std::span<const uint8_t> wrap,
                                                  std::string_view password) const override {
    // Settles the exact length first, since the reads below index into the wrap without checks of
    // their own.
    HV_RETURN_IF_ERROR(CheckWrapPrefix(kPassword, wrap, kKindPassword, kPasswordWrapSize));
    const models::Argon2idParams params{ReadU32(wrap, 2), wrap[6], wrap[7]};
    if (params.MemoryKiB < kMinMemoryKiB || params.MemoryKiB > kMaxMemoryKiB) return FormatErr(kPassword, "memory_kib");
    if (params.Iterations < 1 || params.Iterations > kMaxIterations) return FormatErr(kPassword, "iterations");
    if (params.Lanes < 1 || params.Lanes > kMaxLanes) return FormatErr(kPassword, "lanes");
    HV_ASSIGN_OR_RETURN(const Key kek, PasswordKek(password, wrap.subspan(8, 16), params));
    PasswordUnwrap out;
    // The 28 header bytes are associated data, so altered parameters or an altered epoch fail here
    // just as a wrong password does. Epoch and Params are handed out only after this succeeds.
    HV_RETURN_IF_ERROR(format_.Open(kPassword, kek, wrap, kPasswordHeaderSize, out.Master.mutable_bytes()));
    out.Epoch = ReadU32(wrap, 24);
    out.Params = params;
    return out;
  }

  Result<EpochKey> UnwrapMasterWithRecovery(std::span<const uint8_t> wrap, const Key& recovery) const override {
    return OpenKeyWrap(kRecovery, wrap, kKindRecovery, format_.Derive("recovery-wrap", recovery));
  }

  Result<EpochKey> UnwrapPreviousMaster(std::span<const uint8_t> wrap, const Key& new_master) const override {
    // The size test comes first so that bytes 0 and 1 exist. A wrap with the mark but a nonzero
    // second byte falls through to the version-1 path, where its first byte, 5, is refused as a
    // newer version.
    if (wrap.size() == kEpochWrapSize && wrap[0] == kSecondLayoutMark && wrap[1] == 0) {
      HV_ASSIGN_OR_RETURN(Key previous, UnwrapPreviousMasterV2(wrap, new_master));
      // The second layout has no epoch field, so 0 is reported in its place.
      return EpochKey{std::move(previous), 0};
    }
    return OpenKeyWrap(kPrevious, wrap, kKindPreviousMaster, format_.Derive("previous-master", new_master));
  }

  // Layout: mark at 0, a zero byte at 1, IV at 2 to 17, encrypted key at 18 to 49, tag at 50 to
  // 65. The tag covers the first 50 bytes, so the mark and the IV are authenticated with the
  // ciphertext.
  Result<Key> UnwrapPreviousMasterV2(std::span<const uint8_t> wrap, const Key& new_master) const override {
    if (wrap.size() != kEpochWrapSize) return FormatErr(kPrevious, "length");
    if (wrap[0] != kSecondLayoutMark) return FormatErr(kPrevious, "kind");
    if (wrap[1] != 0) return FormatErr(kPrevious, "reserved");
    const auto iv = wrap.subspan(2).first<16>();
    const SecondLayoutKeys keys = SecondLayout(DerivePreviousMasterKEK(new_master), iv);
    // The tag is checked before anything is decrypted.
    if (!primitives::Poly1305Verify(keys.Mac.bytes(), wrap.first(50), wrap.subspan(50))) return AuthErr(kPrevious);
    Key previous;
    // Counter mode is its own inverse, so this is the same call that WrapPreviousMasterV2 encrypts
    // with, and the ciphertext is as long as the key.
    primitives::AesCtr256(keys.Enc.bytes(), iv, wrap.subspan(18, 32), previous.mutable_bytes());
    return previous;
  }

  Bytes WrapAccountSecrets(const models::AccountSecrets& secrets, uint32_t epoch, const Key& master) const override {
    std::array<uint8_t, 64> plain{};
    std::copy(secrets.X25519Private.bytes().begin(), secrets.X25519Private.bytes().end(), plain.begin());
    std::copy(secrets.NameKey.bytes().begin(), secrets.NameKey.bytes().end(), plain.begin() + 32);
    Bytes wrap = format_.Seal(format_.Derive("account-secrets", master), EpochHeader(kKindSecrets, epoch), plain);
    models::WipeBytes(plain.data(), plain.size());
    return wrap;
  }

  Result<Bytes> WrapMasterWithPassword(const Key& master, uint32_t epoch, std::string_view password) const override {
    const models::Argon2idParams params = kPasswordParams;
    std::array<uint8_t, 16> salt{};
    // A fresh salt gives a different wrapping key each time, even for the same password.
    format_.Fill(salt);
    // The field order fixes the offsets that UnwrapMasterWithPassword reads: memory at 2,
    // iterations at 6, lanes at 7, salt at 8, epoch at 24.
    const Bytes header = Transcript()
                             .U8(1)
                             .U8(kKindPassword)
                             .U32(params.MemoryKiB)
                             .U8(params.Iterations)
                             .U8(params.Lanes)
                             .Raw(salt)
                             .U32(epoch)
                             .Take();
    HV_ASSIGN_OR_RETURN(const Key kek, PasswordKek(password, salt, params));
    return format_.Seal(kek, header, master.bytes());
  }

  Bytes WrapMasterWithRecovery(const Key& master, uint32_t epoch, const Key& recovery) const override {
    return format_.Seal(format_.Derive("recovery-wrap", recovery), EpochHeader(kKindRecovery, epoch), master.bytes());
  }

  // The epoch stored is the previous master's own, so unwrapping returns the old key together with
  // the epoch it belongs to.
  Bytes WrapPreviousMaster(const Key& previous, uint32_t previous_epoch, const Key& new_master) const override {
    return format_.Seal(format_.Derive("previous-master", new_master),
                        EpochHeader(kKindPreviousMaster, previous_epoch), previous.bytes());
  }

  Bytes WrapPreviousMasterV2(const Key& previous, const Key& new_master) const override {
    Bytes wrap(kEpochWrapSize, 0);
    wrap[0] = kSecondLayoutMark;
    // The spans below view the wrap's own storage, so the IV and ciphertext are written in place;
    // the vector must not be resized while they are in use. Byte 1 keeps the zero that unwrapping
    // requires.
    const std::span<uint8_t> all(wrap);
    const auto iv = all.subspan(2).first<16>();
    format_.Fill(iv);
    const SecondLayoutKeys keys = SecondLayout(DerivePreviousMasterKEK(new_master), iv);
    primitives::AesCtr256(keys.Enc.bytes(), iv, previous.bytes(), all.subspan(18, 32));
    // Computed last, because it covers the IV and the ciphertext already written.
    const primitives::Poly1305Tag tag = primitives::Poly1305(keys.Mac.bytes(), all.first(50));
    std::copy(tag.begin(), tag.end(), wrap.begin() + 50);
    return wrap;
  }

 private:
  Result<EpochKey> OpenKeyWrap(std::string_view container, std::span<const uint8_t> wrap, uint8_t kind,
                               const Key& kek) const {
    EpochKey out;
    HV_ASSIGN_OR_RETURN(out.Epoch, format_.OpenEpochWrap(container, wrap, kind, kEpochWrapSize, kek,
                                                         out.Key.mutable_bytes()));
    return out;
  }

  // The password key: Argon2id of the password's NFKC form, run under the
  // key-stretching lock.
  Result<Key> PasswordKek(std::string_view password, std::span<const uint8_t> salt,
                          const models::Argon2idParams& params) const {
    // Background: the lock is waited for without a deadline.
    Result<UnlockFunc> unlock = lock_->Lock(Context::Background());
    if (!unlock.ok()) return unlock.error();
    // NFKC makes equivalent spellings stretch to the same key: an e with acute entered as U+00E9
    // or as e plus U+0301 gives the same bytes.
    const models::SecretBytes normalized = primitives::NfkcBytes(password);
    Result<models::SecretBytes> stretched =
        argon2id_(normalized.span(), salt, params.Iterations, params.MemoryKiB, params.Lanes, Key::kSize);
    (*unlock)();
    // Looked at only after the unlock, so a failed stretching releases the lock as well.
    if (!stretched.ok()) return errors::Wrap(stretched.error(), "e2e: password stretching");
    // The function is supplied by the caller, and KeyFrom would read 32 bytes whatever the actual
    // size.
    if (stretched->size() != Key::kSize) return errors::New("e2e: password stretching gave a key of the wrong size");
    return KeyFrom(stretched->span());
  }

  const Format format_;
  const Argon2idFunc argon2id_;
  const std::shared_ptr<IAsyncAdapter> lock_;
};

}  // namespace

Argon2idFunc StandardArgon2id() {
  // Iterations come before memory here, the reverse of Argon2idParams. Both are uint32_t, so
  // swapped arguments would compile and derive a different key.
  return [](std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t time, uint32_t memory_kib,
            uint8_t threads, uint32_t key_length) {
    primitives::Argon2idInput in;
    in.password = password;
    in.salt = salt;
    in.passes = time;
    in.memory_kib = memory_kib;
    in.lanes = threads;
    in.length = key_length;
    return primitives::Argon2id(in);
  };
}

Result<std::shared_ptr<IKekAdapter>> NewKekAdapter(std::string prefix,
                                                   std::shared_ptr<primitives::IRandomSource> random,
                                                   Argon2idFunc argon2id, std::shared_ptr<IAsyncAdapter> lock) {
  HV_ASSIGN_OR_RETURN(Format format, Format::New(std::move(prefix), std::move(random)));
  // An empty function or a null lock is refused at construction, because PasswordKek uses both
  // without checking.
  if (!argon2id) return errors::New("e2e: no Argon2id");
  if (!lock) return errors::New("e2e: no async adapter");
  return std::shared_ptr<IKekAdapter>(std::make_shared<KekAdapter>(std::move(format), std::move(argon2id), std::move(lock)));
}

}  // namespace hollvane::adapters::e2e
