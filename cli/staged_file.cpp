#include "staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace tolvex {

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
  other.temporary_.clear();
}

StagedFile::~StagedFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void StagedFile::fail(std::string& outError) {
  errorNumber_ = errno;
  outError = "cannot write " + target_ + ": " + std::strerror(errorNumber_);
}

bool StagedFile::write(const std::string& bytes, std::string& outError) {
  const std::filesystem::path target(target_);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  // Hidden and beside the target: the rename stays within one file system. A long
  // name is cut, so that the temporary's stays within the 255 bytes a name may have.
  std::string base = target.filename().string();
  if (base.size() > 200) base.resize(200);
  std::string pattern = (folder / ("." + base + ".tolvex-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    fail(outError);
    return false;
  }
  temporary_ = name.data();

  // mkstemp makes the file private; an output gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);

  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(outError);
      ::close(fd);
      return false;
    }
    p += n;
    left -= size_t(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    fail(outError);
    return false;
  }
  return true;
}

bool StagedFile::commit(std::string& outError) {
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    fail(outError);
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace tolvex
