/*
 * Signs release manifests and checks detached signature files, using Ed25519ctx under one fixed
 * context string. Both checks parse the file with ReadFile and then test entries with Holds, which
 * looks up the public key by its id. Verify returns at the first entry that holds, while VerifyAll
 * returns at the first that does not. The id table is built once, on the first lookup, and only
 * read afterwards. The factory checks the context and key lengths before an adapter is made.
 */
#include "core/data/adapters/update/release_signature_adapter.h"

#include <nlohmann/json.hpp>

#include "core/data/adapters/primitives/ed25519.h"
#include "core/data/adapters/primitives/ed25519ctx.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/models/record_json.h"

namespace hollvane::adapters {
namespace {

using nlohmann::json;

// A member that is absent or null leaves its string empty. Such an entry still parses, but it
// cannot hold: ids are 16 characters and signatures 64 bytes.
struct Entry {
  std::string key;
  std::string sig;
};

// "release signature: <why>", recognised by the sentinel.
Error SignatureError(const std::string& why) {
  return errors::WrapWithMessage(consts::ErrReleaseSignature, consts::ErrReleaseSignature.Message() + ": " + why);
}

Result<std::vector<Entry>> ReadFile(std::string_view manifest, std::string_view signatures) {
  // Both sizes are checked before parsing, so an oversized input never reaches the JSON parser.
  if (manifest.size() > kReleaseFileMaxBytes || signatures.size() > kReleaseFileMaxBytes) {
    return SignatureError("a file is over " + std::to_string(kReleaseFileMaxBytes) + " bytes");
  }
  std::vector<Entry> entries;
  int64_t schema = 0;
  try {
    json doc = json::parse(signatures);
    // Throwing the library's own exception sends a wrong shape, such as a top-level array, to the
    // same catch as a syntax error, so both give one message. Wrong member types end there too,
    // because get throws on them.
    if (!doc.is_object()) throw json::other_error::create(501, "not an object", nullptr);
    if (auto it = doc.find("schema"); it != doc.end() && !it->is_null()) schema = it->get<int64_t>();
    if (auto it = doc.find("signatures"); it != doc.end() && !it->is_null()) {
      for (const json& item : it->get<std::vector<json>>()) {
        if (!item.is_object()) throw json::other_error::create(501, "entry not an object", nullptr);
        Entry e;
        if (auto k = item.find("key"); k != item.end() && !k->is_null()) e.key = k->get<std::string>();
        if (auto s = item.find("sig"); s != item.end() && !s->is_null()) e.sig = s->get<std::string>();
        entries.push_back(std::move(e));
      }
    }
  } catch (const json::exception&) {
    return SignatureError("the signature file is not JSON");
  }
  // A missing or null schema is still 0 here and is refused as "unknown schema 0". This check
  // follows the entries, so a malformed entry is reported before an unknown schema.
  if (schema != 1) return SignatureError("unknown schema " + std::to_string(schema));
  return entries;
}

}  // namespace

const std::map<std::string, ReleasePublicKey>& ReleaseSignatureAdapter::Trusted() const {
  // call_once lets concurrent const callers share the table: one builds it while the others wait.
  // A key listed twice has one id and simply overwrites itself.
  std::call_once(trusted_once_, [this] {
    for (const ReleasePublicKey& k : keys_) trusted_[ReleaseKeyID(k)] = k;
  });
  return trusted_;
}

bool ReleaseSignatureAdapter::Holds(std::string_view manifest, const std::string& key_id,
                                    const std::string& sig) const {
  auto it = Trusted().find(key_id);
  if (it == Trusted().end()) return false;
  Result<models::Bytes> raw = models::record_json::DecodeBase64Std(sig);
  // The length must be known before the fixed 64-byte span below is formed; a span over a shorter
  // buffer would be undefined behaviour.
  if (!raw.ok() || raw->size() != 64) return false;
  return primitives::Ed25519ctxVerify(it->second, models::TextBytes(manifest), models::TextBytes(context_),
                                      std::span<const uint8_t, 64>(raw->data(), 64));
}

Result<std::string> ReleaseSignatureAdapter::Sign(std::string_view manifest,
                                                  const std::vector<ReleasePrivateKey>& keys) const {
  if (manifest.size() > kReleaseFileMaxBytes) {
    return SignatureError("the manifest is over " + std::to_string(kReleaseFileMaxBytes) + " bytes");
  }
  if (keys.empty()) return errors::New("no key to sign with");
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // The signing keys come from the caller and keys_ is not consulted, so an adapter that trusts no
  // key can still sign.
  for (const ReleasePrivateKey& seed : keys) {
    Result<primitives::Ed25519Signature> sig =
        primitives::Ed25519ctxSign(seed, models::TextBytes(manifest), models::TextBytes(context_));
    if (!sig.ok()) return sig.error();
    primitives::Ed25519PublicKey pub = primitives::Ed25519Public(seed);
    // Nested pairs whose first element is a string make the library build an object here, not an
    // array of arrays.
    list.push_back(nlohmann::ordered_json{{"key", ReleaseKeyID(pub)}, {"sig", models::record_json::Base64Std(*sig)}});
  }
  nlohmann::ordered_json doc{{"schema", 1}, {"signatures", std::move(list)}};
  return doc.dump(2) + "\n";
}

Error ReleaseSignatureAdapter::Verify(std::string_view manifest, std::string_view signatures) const {
  HV_ASSIGN_OR_RETURN(std::vector<Entry> entries, ReadFile(manifest, signatures));
  for (const Entry& e : entries) {
    // Entries that fail are skipped, so a file signed by two keys passes for a program that trusts
    // either one. An empty list falls through to the error.
    if (Holds(manifest, e.key, e.sig)) return Error();
  }
  return SignatureError("no signature by a trusted key holds");
}

Error ReleaseSignatureAdapter::VerifyAll(std::string_view manifest, std::string_view signatures) const {
  HV_ASSIGN_OR_RETURN(std::vector<Entry> entries, ReadFile(manifest, signatures));
  // Without this check an empty list would skip the loop and count as success.
  if (entries.empty()) return SignatureError("no signatures");
  for (const Entry& e : entries) {
    // Holds would also refuse an unknown key; testing it first lets the message tell an untrusted
    // key from a bad signature.
    if (!Trusted().contains(e.key)) return SignatureError("key " + e.key + " is not trusted");
    if (!Holds(manifest, e.key, e.sig)) return SignatureError("the signature by " + e.key + " does not hold");
  }
  return Error();
}

Result<std::shared_ptr<IReleaseSignatureAdapter>> NewReleaseSignatureAdapter(
    std::string_view context, const std::vector<models::Bytes>& public_keys) {
  if (context.empty() || context.size() > 255) {
    return errors::New("an Ed25519ctx context is 1 to 255 bytes, not " + std::to_string(context.size()));
  }
  std::vector<ReleasePublicKey> keys;
  for (const models::Bytes& key : public_keys) {
    // The copy below writes into a 32-byte array, so a longer key would overrun it and a shorter
    // one would leave zeros at the end.
    if (key.size() != 32) {
      return errors::New("a public key is 32 bytes, not " + std::to_string(key.size()));
    }
    ReleasePublicKey& k = keys.emplace_back();
    std::copy(key.begin(), key.end(), k.begin());
  }
  return std::shared_ptr<IReleaseSignatureAdapter>(
      std::make_shared<ReleaseSignatureAdapter>(std::string(context), std::move(keys)));
}

Result<models::Bytes> ParseReleasePublicKey(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const Error bad = errors::New("a release public key is 32 bytes of hex");
  // An exact length of 64 also keeps text[i + 1] in range below.
  if (text.size() != 64) return bad;
  models::Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return bad;
    // The shift binds tighter than the or: "a7" gives 10 << 4 | 7, which is 160 + 7 = 167.
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string ReleaseKeyID(std::span<const uint8_t> public_key) {
  primitives::Sha256Digest d = primitives::Sha256(public_key);
  return models::HexLower(std::span<const uint8_t>(d.data(), 8));
}

}  // namespace hollvane::adapters
