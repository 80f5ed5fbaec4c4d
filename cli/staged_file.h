#pragma once
// Output files that appear whole or not at all.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace tolvex {

// path with every symbolic link followed, its own last one included, and made absolute
// and normal, whether or not the file exists yet: two names of one output give the
// same text. A link that cannot be followed (a loop) is left as it is.
std::string resolvedPath(const std::string& path);

// True when a and b name the same file: the same resolved path, or, for files that
// exist, the same device and inode (a hard link).
bool sameTarget(const std::string& a, const std::string& b);

// Writes the contents to a temporary file beside the target and renames it onto the
// target only on commit, so that a failed run leaves an existing target as it was and
// never leaves a half-written one. A target that is a symbolic link is written where
// the link points, and the link stays. A target that is a special file (a terminal,
// /dev/null, a FIFO) cannot be replaced: it is written through on commit.
class StagedFile {
 public:
  explicit StagedFile(std::string target);
  ~StagedFile();  // removes the temporary file unless it was committed
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;

  const std::string& target() const { return target_; }

  // Writes bytes to the temporary file (or keeps them for a special file); on
  // failure outError is one line.
  bool write(const std::string& bytes, std::string& outError);
  // Whether commit can still be expected to succeed: the target has not become a folder.
  bool check(std::string& outError);
  // Moves the written file onto the target, or writes a special file through.
  bool commit(std::string& outError);
  // The errno of the last failure of write, check or commit.
  int errorNumber() const { return errorNumber_; }

 private:
  friend bool commitAll(std::vector<StagedFile>& files, std::string& outError, std::atomic<size_t>* outCommitted);

  // Notes errno (or number) and the one-line message for it.
  void fail(std::string& outError, int number = 0);
  bool writeThrough(std::string& outError);

  std::string target_;     // as the user named it, for messages
  std::string resolved_;   // where the bytes go
  std::string temporary_;  // empty while there is none
  std::string backup_;     // a second name of the file that commit replaced, until all are in place
  std::string pending_;    // the bytes for a special file
  bool through_ = false;   // the target is a special file
  bool committed_ = false;
  int errorNumber_ = 0;
};

// Checks every file, then commits them all; when one fails, the ones already in place
// are put back as they were (the replaced files restored, the new ones removed), so
// that the run commits all of its outputs or none. Special files are written last,
// since what reached them cannot be taken back. outCommitted, when given, is counted
// up once all are in place, before a signal can end the process.
bool commitAll(std::vector<StagedFile>& files, std::string& outError, std::atomic<size_t>* outCommitted = nullptr);

}  // namespace tolvex
