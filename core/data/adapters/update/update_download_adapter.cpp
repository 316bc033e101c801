/*
 * Downloads an update to disk, resuming a partial file where it can, and provides the file
 * operations that go with it. Download takes the resume offset from the file's present length; the
 * head callback then decides between appending and starting over, and the data callback writes. A
 * watcher thread cancels the exchange when data stops arriving. The outcome is settled only after
 * the stream has ended, the watcher has been joined and the file closed. Content is not checked on
 * the way: that is left to Matches.
 */
#include "core/data/adapters/update/update_download_adapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/consts/errors.h"

namespace hollvane::adapters {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads errno, so it must be called straight after the failing call, before anything else can
// overwrite it.
Error Errno(const std::string& what, const std::string& path) {
  return errors::New(what + " " + path + ": " + std::strerror(errno));
}

Error MakeDirs(const fs::path& dir) {
  fs::path built;
  for (const fs::path& part : dir) {
    built /= part;
    // A plain file at this path also gives EEXIST and is passed over; the next mkdir or the later
    // open then reports the problem.
    if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return Errno("make folder", built.string());
  }
  return Error();
}

// Cancels `cancel` once no data has arrived for `timeout`. Touch re-arms it.
class IdleWatch {
 public:
  IdleWatch(std::chrono::milliseconds timeout, Context::CancelFunc cancel)
      : timeout_(timeout), cancel_(std::move(cancel)), deadline_(Clock::now() + timeout),
        thread_([this] { Run(); }) {}
  ~IdleWatch() {
    {
      // Setting done_ under the lock means Run cannot miss it between testing the flag and
      // starting to wait, which would leave the join waiting until the deadline.
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Touch() {
    std::lock_guard<std::mutex> lock(mu_);
    // Once a stall is declared it stays declared, even if data arrives while the cancellation is
    // under way.
    if (!stalled_) deadline_ = Clock::now() + timeout_;
  }
  bool Stalled() {
    std::lock_guard<std::mutex> lock(mu_);
    return stalled_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!done_) {
      if (Clock::now() >= deadline_) {
        stalled_ = true;
        // The lock is released first so that Touch and Stalled never have to wait for the
        // cancellation to finish.
        lock.unlock();
        cancel_();  // wakes the exchange blocked in the client
        return;
      }
      // Touch moves the deadline without waking this thread. With a 30 s timeout and a Touch at 20
      // s, the thread wakes at 30 s, finds the deadline now at 50 s and waits again.
      cv_.wait_until(lock, deadline_);
    }
  }

  const std::chrono::milliseconds timeout_;
  const Context::CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point deadline_;  // guarded by mu_
  bool stalled_ = false;        // guarded by mu_
  bool done_ = false;           // guarded by mu_
  std::thread thread_;          // last: starts once the rest is set
};

bool IsIdleTimeout(const Error& err) {
  const HttpTimeoutError* t = errors::As<HttpTimeoutError>(err);
  return t != nullptr && t->Limit == "idle";
}

}  // namespace

Error UpdateDownloadAdapter::Download(const Context& ctx, const std::string& url, const std::string& path,
                                      int64_t size) {
  HV_RETURN_IF_ERROR(MakeDirs(fs::path(path).parent_path()));
  int64_t n = 0;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) n = st.st_size;
  // A file longer than expected cannot be the start of the wanted one, so it is dropped and the
  // download begins at zero.
  if (n > size) {
    if (::unlink(path.c_str()) != 0) return Errno("remove", path);
    n = 0;
  }
  // A full-length file ends the call without a request; its length alone is judged here.
  if (n == size) return Error();

  HttpRequest req;
  req.URL = url;
  req.Header.Set("User-Agent", "hollvane");
  if (n > 0) req.Header.Set("Range", "bytes=" + std::to_string(n) + "-");

  // The watcher cancels this derived context only, so a stall does not end the caller's own.
  auto [dctx, cancel] = ctx.WithCancel();
  std::unique_ptr<IdleWatch> idle;
  int fd = -1;
  bool got_head = false;
  int bad_status = 0;
  int64_t copied = 0;
  int64_t limit = 0;
  Error write_err;
  const Error stop = errors::New("update download: stopped");
  HttpResponseSink sink;
  sink.Head = [&](const HttpResponse& head) -> Error {
    got_head = true;
    const std::string want = "bytes " + std::to_string(n) + "-";
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    // Appending is right only if the server resumes at exactly n. The closing hyphen matters: for
    // n = 1000 the prefix "bytes 1000-" does not match a range that starts at 10000.
    if (head.Status == 206 && n > 0 && head.Header.Get("Content-Range").rfind(want, 0) == 0) {
      flags |= O_APPEND;
    } else if (head.Status == 200) {
      flags |= O_TRUNC;
      // A 200 carries the whole file from its first byte, so the old bytes are cut off and must no
      // longer be counted.
      n = 0;
    } else {
      bad_status = head.Status;
      return stop;
    }
    fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
      write_err = Errno("open", path);
      return stop;
    }
    // One byte more than is missing, so that excess can be noticed: with size 5000 and n 1000 the
    // limit is 4001, and reaching it gives 5001 in total. Nothing beyond that byte is written.
    limit = size - n + 1;
    // The watch starts with an accepted answer, so it does not time the wait for the header. The
    // data callback relies on both the watch and fd being set here.
    idle = std::make_unique<IdleWatch>(idle_, cancel);
    return Error();
  };
  sink.Data = [&](std::string_view data) -> Error {
    idle->Touch();
    std::string_view take = data.substr(0, static_cast<size_t>(std::min<int64_t>(limit - copied, data.size())));
    while (!take.empty()) {
      ssize_t w = ::write(fd, take.data(), take.size());
      // A write may take only part of the data, and a signal may interrupt it, so the loop goes on
      // until the piece is used up.
      if (w < 0) {
        if (errno == EINTR) continue;
        write_err = Errno("write", path);
        return stop;
      }
      copied += w;
      take.remove_prefix(static_cast<size_t>(w));
    }
    return copied >= limit ? stop : Error();
  };
  Result<HttpResponse> resp = client_->Stream(dctx, req, sink);
  // The flag has to be read before the reset destroys the watcher. The reset also joins its
  // thread, so it cannot cancel anything later.
  const bool stalled = idle != nullptr && idle->Stalled();
  idle.reset();
  cancel();
  // Closing can report a write failure that came late; an earlier write error is kept because it
  // is nearer the cause.
  if (fd >= 0 && ::close(fd) != 0 && !write_err) write_err = Errno("close", path);

  // These checks come before resp is looked at, because a callback that stopped the stream leaves
  // only the generic "stopped" error there.
  if (bad_status != 0) return errors::New("update download: HTTP " + std::to_string(bad_status));
  n += copied;
  if (n > size) {
    // An oversized file is removed, while the failures below leave the partial file in place for
    // the next call to resume.
    Error removed = ::unlink(path.c_str()) == 0 ? Error() : Errno("remove", path);
    return errors::Join(consts::ErrUpdateOverSize, removed);
  }
  if (write_err) return errors::Wrap(write_err, "update download");
  if (!resp.ok() && !got_head) return resp.error();  // no answer: the transport's error as it is
  if (!resp.ok()) {
    // A stall can be noticed by the watcher or by the client's own idle limit, and the caller gets
    // the same sentinel for both.
    if (stalled || IsIdleTimeout(resp.error())) return errors::Wrap(consts::ErrUpdateStalled, "update download");
    return errors::Wrap(resp.error(), "update download");
  }
  if (n < size) {
    return errors::New("update download: " + std::to_string(n) + " of " + std::to_string(size) + " bytes");
  }
  return Error();
}

bool UpdateDownloadAdapter::Matches(const std::string& path, int64_t size, const std::string& sha256) {
  return FileMatchesDigest(*fs_, path, size, sha256);
}

Error UpdateDownloadAdapter::Rename(const std::string& from, const std::string& to) {
  // On POSIX this replaces an existing file at the target in one step, but it fails if the two
  // paths are on different file systems.
  if (::rename(from.c_str(), to.c_str()) != 0) return Errno("rename", from);
  return Error();
}

Error UpdateDownloadAdapter::Remove(const std::string& path) {
  std::error_code ec;
  // Removes a folder with all its contents, and a path that does not exist is not an error.
  fs::remove_all(path, ec);
  if (ec) return errors::New("remove " + path + ": " + ec.message());
  return Error();
}

Error UpdateDownloadAdapter::Prune(const std::string& folder, const std::vector<std::string>& keep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // A folder that does not exist has nothing to prune, so it counts as success.
    if (ec == std::errc::no_such_file_or_directory) return Error();
    return errors::New("list " + folder + ": " + ec.message());
  }
  std::vector<Error> errs;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    // A failed removal is noted and the loop goes on, so one stubborn entry does not keep the
    // others from being deleted.
    errs.push_back(Remove(entry.path().string()));
  }
  return errors::Join(std::move(errs));
}

std::shared_ptr<UpdateDownloadAdapter> NewUpdateDownloadAdapter(std::shared_ptr<IFsAdapter> fs) {
  return std::make_shared<UpdateDownloadAdapter>(NewCurlHttpClient(http_settings::UpdateDownload()), std::move(fs),
                                                 std::chrono::milliseconds(0));
}

}  // namespace hollvane::adapters
