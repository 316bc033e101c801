/*
 * Cuts the list at each ";", parses the pieces in order and gives the keys, with the context, to
 * the signature adapter's factory.
 */
#include "services/desktop/app/release_trust.h"

#include "hollvane/build_config.h"

namespace hollvane::app {

Result<std::shared_ptr<adapters::IReleaseSignatureAdapter>> ReleaseSignature(std::string_view context,
                                                                           std::string_view keys) {
  std::vector<models::Bytes> parsed;
  size_t start = 0;
  // `<=` lets an empty list, or the end after a trailing ";", yield one empty piece, which fails
  // to parse instead of passing as fewer keys.
  while (start <= keys.size()) {
    size_t end = keys.find(';', start);
    std::string_view one = keys.substr(start, end == std::string_view::npos ? end : end - start);
    HV_ASSIGN_OR_RETURN(models::Bytes key, adapters::ParseReleasePublicKey(one));
    parsed.push_back(std::move(key));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return adapters::NewReleaseSignatureAdapter(context, parsed);
}

Result<std::shared_ptr<adapters::IReleaseSignatureAdapter>> BuiltInReleaseSignature() {
  return ReleaseSignature(build_config::kReleaseSignatureContext, build_config::kReleasePublicKeys);
}

}  // namespace hollvane::app
