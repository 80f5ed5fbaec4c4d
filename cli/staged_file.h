#pragma once
// Output files that appear whole or not at all.

#include <string>

namespace tolvex {

// Writes the contents to a temporary file in the target's folder and renames it onto
// the target only on commit, so that a failed run leaves an existing target as it was
// and never leaves a half-written one.
class StagedFile {
 public:
  explicit StagedFile(std::string target);
  ~StagedFile();  // removes the temporary file unless it was committed
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;

  const std::string& target() const { return target_; }

  // Writes bytes to the temporary file; on failure outError is one line.
  bool write(const std::string& bytes, std::string& outError);
  // Moves the written file onto the target.
  bool commit(std::string& outError);
  // The errno of the last failure of write or commit.
  int errorNumber() const { return errorNumber_; }

 private:
  // Notes errno and the one-line message for it.
  void fail(std::string& outError);

  std::string target_;
  std::string temporary_;  // empty while there is none
  int errorNumber_ = 0;
};

}  // namespace tolvex
