#pragma once
// The hidden temporary files of the outputs being written, kept in a list that a signal
// handler can walk: SIGINT, SIGTERM or SIGHUP during the write phase removes them
// before the process ends as the signal would have ended it.

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace tolvex {

// Notes path as a temporary file to remove on those signals. Safe from any thread.
void registerTemporary(const std::string& path);
// path is gone or has become an output: no longer remove it.
void forgetTemporary(const std::string& path);

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (the command does; the Python
// package leaves the interpreter's handlers alone).
void removeTemporariesOnSignals();

// Holds SIGINT, SIGTERM and SIGHUP back in this thread for its lifetime, and makes the
// handler, run by another thread, wait until every such section has ended: the file
// steps inside one (a temporary made and noted, the renames of a commit) happen whole
// or not at all. A section that would begin once a signal is ending the process waits
// for the end instead.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

// While a batch runs, the handlers also say in one line how far it came ("tolvex:
// interrupted: 3 of 10 meshes done, the rest not written"), done read as the signal
// comes; erase first clears a progress line drawn in place. done null: no longer.
void reportBatchOnSignals(const std::atomic<size_t>* done, size_t total, bool erase);

}  // namespace tolvex
