#pragma once
// assimp's own warnings and errors while one file is read. Some of its readers drop
// faces whose vertex indices are out of range (OFF, glTF) and only say so in the log;
// tolvex makes that an error, as it is for every other format.

#include <string>

namespace tolvex {

// Listens to assimp's log from construction to destruction. assimp's logger is
// process-wide: make one at a time (the child process that reads the file does).
class AssimpMessages {
 public:
  AssimpMessages();
  ~AssimpMessages();
  AssimpMessages(const AssimpMessages&) = delete;
  AssimpMessages& operator=(const AssimpMessages&) = delete;

  // The first message that says a face or index was out of range, without assimp's
  // prefix; "" when there was none.
  const std::string& indexComplaint() const { return complaint_; }

 private:
  class Stream;
  std::string complaint_;
  Stream* stream_;
};

}  // namespace tolvex
