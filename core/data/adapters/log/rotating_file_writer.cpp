/*
 * Appends log data to one file and turns it into timestamped backups as it fills. Write opens the
 * file on demand through OpenLocked, may call RotateLocked, and both work on fd_ and size_ with
 * mu_ held. RotateLocked leaves word of a finished rotation in rotated_, which Write picks up so
 * that it can call Mill after letting go of mu_. Mill keeps no record of earlier rotations: it
 * rebuilds the list from the folder, so the time that NameTime puts into a name must be readable
 * by ParseNameTime.
 */
#include "core/data/adapters/log/rotating_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/lib/result.h"

namespace hollvane::adapters {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Reads errno when called, so it has to come before any cleanup call that could overwrite the
// value.
Error ErrnoError(const std::string& what) { return errors::New(what + ": " + std::strerror(errno)); }

// "2024-03-05T07-08-09.123" in UTC: sorts like the time and needs no
// characters that are awkward in file names.
std::string NameTime(Time t) {
  const auto ms = floor<milliseconds>(t.time_since_epoch());
  // The day is split off first and the rest becomes the clock time: 1700000000 s is day 19675 plus
  // 80000 s, which gives 2023-11-14 and 22:13:20.
  const sys_days day = floor<days>(sys_time<milliseconds>(ms));
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> hms{ms - day.time_since_epoch()};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d-%02d-%02d.%03d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return buf;
}

std::optional<Time> ParseNameTime(const std::string& text) {
  int y, mo, d, h, mi, s, ms;
  char tail;
  // The fields take 17 digits and the separators 6, hence 23. The final %c must stay unmatched: an
  // eighth conversion would mean text after the milliseconds.
  if (text.size() != 23 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &ms, &tail) != 7) {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Rejects dates that match the pattern but are not in the calendar, such as 2024-02-30.
  if (!ymd.ok()) return std::nullopt;
  return Time(sys_days(ymd).time_since_epoch() + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms));
}

// One rotation, whichever of its two files exist; both can be there when a compression was cut
// short before removing its source.
struct Backup {
  Time time;
  fs::path plain;       // "<stem>-<time>.log", may not exist
  fs::path compressed;  // the same with ".gz", may not exist
  bool has_plain = false;
  bool has_compressed = false;
};

// The rotated files beside `path`, newest first.
std::vector<Backup> ListBackups(const fs::path& path) {
  const std::string prefix = path.stem().string() + "-";
  const std::string ext = path.extension().string();
  std::vector<Backup> backups;
  std::error_code ec;
  // With the error code passed in, a folder that cannot be opened gives an empty list rather than
  // an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    bool compressed = false;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) {
      compressed = true;
      name.resize(name.size() - 3);
    }
    // Requires at least one character between prefix and extension, which also keeps the substr
    // length below from wrapping around.
    if (name.size() <= prefix.size() + ext.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
      continue;
    }
    std::optional<Time> t = ParseNameTime(name.substr(prefix.size(), name.size() - prefix.size() - ext.size()));
    if (!t) continue;
    const fs::path plain = path.parent_path() / name;
    // The plain file and its .gz share one entry, so a pair counts once towards the backup limit.
    auto it = std::find_if(backups.begin(), backups.end(), [&](const Backup& b) { return b.plain == plain; });
    if (it == backups.end()) {
      backups.push_back(Backup{*t, plain, fs::path(plain.string() + ".gz")});
      it = std::prev(backups.end());
    }
    (compressed ? it->has_compressed : it->has_plain) = true;
  }
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.time > b.time; });
  return backups;
}

// Writes `src` compressed to `dst` through a temporary file; `src` is
// removed only once `dst` is complete, so a failure loses nothing.
Error Gzip(const fs::path& src, const fs::path& dst) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ErrnoError("open " + src.string());
  const fs::path tmp = dst.string() + ".tmp";
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    // The error is built before close, which may change errno.
    Error err = ErrnoError("create " + tmp.string());
    ::close(in);
    return err;
  }
  gzFile gz = gzdopen(out, "wb");
  bool ok = gz != nullptr;
  char buf[64 * 1024];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // Here n is above zero, so the 0 that gzwrite returns on failure cannot pass for success.
    ok = gzwrite(gz, buf, static_cast<unsigned>(n)) == n;
  }
  ::close(in);
  if (gz != nullptr) {
    // gzclose stands first so that it runs even after a failed read or write. It also flushes the
    // remaining output, so its result decides whether the file is complete.
    ok = gzclose(gz) == Z_OK && ok;  // closes `out` too
  } else {
    ::close(out);
  }
  // The rename is tried only for a complete file; if either part fails, the temporary file is
  // removed and the source stays.
  if (!ok || ::rename(tmp.c_str(), dst.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return errors::New("compress " + src.string() + " failed");
  }
  ::unlink(src.c_str());
  return Error();
}

}  // namespace

RotatingFileWriter::RotatingFileWriter(RotatingFileOptions options) : options_(std::move(options)) {}

RotatingFileWriter::~RotatingFileWriter() { (void)Close(); }

Time RotatingFileWriter::Now() const { return options_.now ? options_.now() : system_clock::now(); }

Error RotatingFileWriter::Write(std::string_view data) {
  bool rotated = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0) HV_RETURN_IF_ERROR(OpenLocked(data.size()));
    // An empty file is not rotated, so an oversized write cannot leave an empty backup behind.
    // After a successful rotation in OpenLocked size_ is 0 and this check does not rotate again.
    if (size_ > 0 && size_ + static_cast<int64_t>(data.size()) > options_.max_bytes) {
      HV_RETURN_IF_ERROR(RotateLocked());
    }
    // Taken and cleared under mu_, so one rotation is handed to a single writer.
    rotated = rotated_;
    rotated_ = false;
    // write may accept part of the data; size_ grows by what was accepted and the loop goes on
    // with the rest.
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoError("write " + options_.path.string());
      size_ += n;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  if (rotated) Mill();
  return Error();
}

Error RotatingFileWriter::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return Error();
  const int rc = ::close(fd_);
  // Reset before rc is looked at, so a failed close is not repeated on the same descriptor and the
  // next Write opens the file anew.
  fd_ = -1;
  if (rc != 0) return ErrnoError("close " + options_.path.string());
  return Error();
}

Error RotatingFileWriter::OpenLocked(size_t incoming) {
  fd_ = ::open(options_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return ErrnoError("open " + options_.path.string());
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    Error err = ErrnoError("stat " + options_.path.string());
    ::close(fd_);
    // Marks the file as not open, so the next Write starts again with OpenLocked.
    fd_ = -1;
    return err;
  }
  size_ = st.st_size;
  // A file left full by an earlier run is rotated before the first write.
  if (size_ > 0 && size_ + static_cast<int64_t>(incoming) > options_.max_bytes) return RotateLocked();
  return Error();
}

// Needs mu_ held and fd_ open. On success fd_ is open again, on the new file or, after a failed
// rename, on the old one.
Error RotatingFileWriter::RotateLocked() {
  ::close(fd_);
  fd_ = -1;
  const std::string stem = options_.path.stem().string();
  const std::string ext = options_.path.extension().string();
  Time t = Now();
  fs::path backup;
  for (;;) {
    backup = options_.path.parent_path() / (stem + "-" + NameTime(t) + ext);
    std::error_code ec;
    // Both forms are checked because Mill may already have replaced the plain backup with its .gz;
    // if 09.123 is taken in either form, 09.124 is tried.
    if (!fs::exists(backup, ec) && !fs::exists(backup.string() + ".gz", ec)) break;
    t += milliseconds(1);  // two rotations within one millisecond
  }
  const bool renamed = ::rename(options_.path.c_str(), backup.c_str()) == 0;
  // When the rename fails the lines go on into the full file rather than
  // being lost; the next write tries the rotation again.
  fd_ = ::open(options_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return ErrnoError("open " + options_.path.string());
  if (!renamed) {
    struct stat st {};
    // Counting goes on from the real length, which keeps the limit check in Write true for the
    // next attempt.
    size_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
    return Error();
  }
  size_ = 0;
  rotated_ = true;
  return Error();
}

void RotatingFileWriter::Mill() {
  // Two runs at once could compress the same backup through the same temporary file.
  std::lock_guard<std::mutex> lock(mill_mu_);
  const Time now = Now();
  std::vector<Backup> backups = ListBackups(options_.path);
  std::error_code ec;
  for (size_t i = 0; i < backups.size(); ++i) {
    const Backup& b = backups[i];
    // The list is newest first, so i is the number of newer backups: with a limit of 5, indexes 0
    // to 4 stay. A limit of zero or less turns the check off, as it does for the age.
    const bool too_many = options_.max_backups > 0 && i >= static_cast<size_t>(options_.max_backups);
    const bool too_old = options_.max_age.count() > 0 && now - b.time > options_.max_age;
    if (too_many || too_old) {
      fs::remove(b.plain, ec);
      fs::remove(b.compressed, ec);
      continue;
    }
    if (!options_.compress || !b.has_plain) continue;
    if (b.has_compressed) {
      // A compression that completed before its plain file was removed.
      fs::remove(b.plain, ec);
      continue;
    }
    // A failed compression keeps the plain file; the next rotation retries.
    (void)Gzip(b.plain, b.compressed);
  }
}

}  // namespace hollvane::adapters
