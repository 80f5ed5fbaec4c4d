#pragma once
// Progress on standard error while the library works.

#include <string>

namespace tolvex {

class Progress {
 public:
  enum class Mode {
    SILENT,  // --quiet
    LINES,   // standard error is no terminal: one line when a new stage starts
    LIVE,    // a terminal: one line redrawn in place
  };

  explicit Progress(Mode mode) : mode_(mode) {}

  void report(const char* stage, float fraction);
  // Erases the live line, so that the next message starts on a clean line.
  void clear();

 private:
  Mode mode_;
  std::string stage_;
  int percent_ = -1;
  bool drawn_ = false;
};

}  // namespace tolvex
