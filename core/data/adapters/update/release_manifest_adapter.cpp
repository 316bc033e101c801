#include "core/data/adapters/update/release_manifest_adapter.h"

#include "core/data/adapters/update/release_signature_adapter.h"
#include "core/data/consts/errors.h"

namespace hollvane::adapters {

Result<ReleaseFiles> ReleaseManifestAdapter::Fetch(const Context& ctx, std::string_view platform) {
  const std::string url = base_ + "/releases/" + std::string(platform) + ".json";
  ReleaseFiles files;
  HV_ASSIGN_OR_RETURN(files.Manifest, Download(ctx, url));
  HV_ASSIGN_OR_RETURN(files.Signature, Download(ctx, url + ".sig"));
  return files;
}

Result<std::string> ReleaseManifestAdapter::Download(const Context& ctx, const std::string& url) {
  HttpRequest req;
  req.URL = url;
  req.Header.Set("User-Agent", "hollvane");
  // The body is streamed so that no more than one byte past the limit is
  // ever held, whatever the server sends.
  std::string body;
  bool over = false;
  int status = 0;
  HttpResponseSink sink;
  sink.Head = [&](const HttpResponse& head) -> Error {
    status = head.Status;
    return Error();
  };
  const Error stop = errors::New("release file over its limit");
  sink.Data = [&](std::string_view data) -> Error {
    if (status != 200) return stop;  // the body of another answer is not read
    size_t room = kReleaseFileMaxBytes + 1 - body.size();
    body.append(data.substr(0, room));
    if (body.size() > kReleaseFileMaxBytes) {
      over = true;
      return stop;
    }
    return Error();
  };
  Result<HttpResponse> resp = client_->Stream(ctx, req, sink);
  if (status == 0) return resp.error();  // no answer at all: the transport's error as it is
  if (status == 404) return errors::Wrap(consts::ErrNotFound, url);
  if (status != 200) return errors::New(url + ": HTTP " + std::to_string(status));
  if (over) return errors::New(url + ": over " + std::to_string(kReleaseFileMaxBytes) + " bytes");
  if (!resp.ok()) return errors::Wrap(resp.error(), url);  // the body's read failed
  return body;
}

}  // namespace hollvane::adapters
