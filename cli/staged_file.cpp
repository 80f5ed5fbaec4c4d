#include "staged_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "temporary_files.h"

namespace fs = std::filesystem;

namespace tolvex {
namespace {

// A new, hidden, private file beside target; its name in outName, its descriptor or -1.
int makeTemporary(const fs::path& target, const char* kind, std::string& outName) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : ".";
  // Hidden and beside the target: the rename stays within one file system. A long
  // name is cut, so that the temporary's stays within the 255 bytes a name may have.
  std::string base = target.filename().string();
  if (base.size() > 200) base.resize(200);
  std::string pattern = (folder / ("." + base + kind + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // Noted as it is made, so that no signal can leave it behind.
  const HeldSignals held;
  const int fd = ::mkstemp(name.data());
  if (fd >= 0) {
    outName = name.data();
    registerTemporary(outName);
  }
  return fd;
}

bool writeAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= size_t(n);
  }
  return true;
}

void removeTemporary(std::string& name) {
  if (name.empty()) return;
  ::unlink(name.c_str());
  forgetTemporary(name);
  name.clear();
}

}  // namespace

std::string resolvedPath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  for (int hops = 0; hops < 40; ++hops) {
    fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
    if (ec) parent = p.parent_path();
    const fs::path full = parent / p.filename();
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return full.lexically_normal().string();
    char link[PATH_MAX];
    const ssize_t n = ::readlink(full.c_str(), link, sizeof link - 1);
    if (n <= 0) return full.lexically_normal().string();
    link[n] = '\0';
    const fs::path to(link);
    p = to.is_absolute() ? to : parent / to;
  }
  return p.lexically_normal().string();
}

bool sameTarget(const std::string& a, const std::string& b) {
  if (resolvedPath(a) == resolvedPath(b)) return true;
  struct stat sa;
  struct stat sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

StagedFile::StagedFile(std::string target) : target_(std::move(target)) { resolved_ = resolvedPath(target_); }

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      resolved_(std::move(other.resolved_)),
      temporary_(std::move(other.temporary_)),
      backup_(std::move(other.backup_)),
      pending_(std::move(other.pending_)),
      through_(other.through_),
      committed_(other.committed_),
      errorNumber_(other.errorNumber_) {
  other.temporary_.clear();
  other.backup_.clear();
}

StagedFile::~StagedFile() {
  removeTemporary(temporary_);
  removeTemporary(backup_);
}

void StagedFile::fail(std::string& outError, int number) {
  errorNumber_ = number != 0 ? number : errno;
  outError = "cannot write " + target_ + ": " + std::strerror(errorNumber_);
}

bool StagedFile::write(const std::string& bytes, std::string& outError) {
  struct stat st;
  if (::stat(resolved_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      fail(outError, EISDIR);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      through_ = true;
      pending_ = bytes;
      return true;
    }
  }
  const int fd = makeTemporary(resolved_, ".tolvex-", temporary_);
  if (fd < 0) {
    fail(outError);
    return false;
  }
  // mkstemp makes the file private; an output gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  if (!writeAll(fd, bytes)) {
    fail(outError);
    ::close(fd);
    return false;
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    fail(outError);
    return false;
  }
  return true;
}

bool StagedFile::check(std::string& outError) {
  struct stat st;
  if (::stat(resolved_.c_str(), &st) != 0) {
    if (through_ || errno != ENOENT) {
      fail(outError);
      return false;
    }
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    fail(outError, EISDIR);
    return false;
  }
  if (!through_ && !S_ISREG(st.st_mode)) {
    fail(outError, EEXIST);  // a special file appeared where a file was staged
    return false;
  }
  return true;
}

bool StagedFile::writeThrough(std::string& outError) {
  // Without a reader a FIFO would block the open for ever: no reader is an error.
  const int fd = ::open(resolved_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    fail(outError);
    if (errorNumber_ == ENXIO) outError = "cannot write " + target_ + ": no process reads from it";
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (!writeAll(fd, pending_)) {
    fail(outError);
    ::close(fd);
    return false;
  }
  ::close(fd);
  committed_ = true;
  return true;
}

bool StagedFile::commit(std::string& outError) {
  if (through_) return writeThrough(outError);
  // A second name for the file about to be replaced, so that it can be put back.
  struct stat st;
  if (::lstat(resolved_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const int fd = makeTemporary(resolved_, ".tolvex-old-", backup_);
    if (fd >= 0) {
      ::close(fd);
      if (::unlink(backup_.c_str()) != 0 || ::link(resolved_.c_str(), backup_.c_str()) != 0) {
        forgetTemporary(backup_);
        backup_.clear();
      }
    }
  }
  if (std::rename(temporary_.c_str(), resolved_.c_str()) != 0) {
    fail(outError);
    removeTemporary(backup_);
    return false;
  }
  forgetTemporary(temporary_);
  temporary_.clear();
  committed_ = true;
  return true;
}

bool commitAll(std::vector<StagedFile>& files, std::string& outError, std::atomic<size_t>* outCommitted) {
  bool through = false;
  for (StagedFile& file : files) {
    if (!file.check(outError)) return false;
    through = through || file.through_;
  }
  bool failed = false;
  {
    // A signal waits until every rename is done or undone: the outputs stay all or none.
    const HeldSignals held;
    for (StagedFile& file : files) {
      if (!file.through_ && !file.commit(outError)) {
        failed = true;
        break;
      }
    }
    // Counted before a signal can end the process, so that what it reports is on disk.
    if (!failed && !through && outCommitted != nullptr) ++*outCommitted;
  }
  // A special file may wait for its reader; a signal can end that wait.
  for (StagedFile& file : files) {
    if (failed) break;
    if (file.through_ && !file.commit(outError)) failed = true;
  }
  for (StagedFile& file : files) {
    if (failed && file.committed_ && !file.through_) {
      if (!file.backup_.empty()) {
        if (std::rename(file.backup_.c_str(), file.resolved_.c_str()) == 0) {
          forgetTemporary(file.backup_);
          file.backup_.clear();
        }
      } else {
        ::unlink(file.resolved_.c_str());
      }
    }
    removeTemporary(file.backup_);
  }
  if (!failed && through && outCommitted != nullptr) ++*outCommitted;
  return !failed;
}

}  // namespace tolvex
