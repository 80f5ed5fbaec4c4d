#pragma once
// The hidden temporary files of the outputs being written, kept in a list that a signal
// handler can walk: SIGINT, SIGTERM or SIGHUP during the write phase removes them
// before the process ends as the signal would have ended it.

#include <string>

namespace tolvex {

// Notes path as a temporary file to remove on those signals. Safe from any thread.
void registerTemporary(const std::string& path);
// path is gone or has become an output: no longer remove it.
void forgetTemporary(const std::string& path);

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (the command does; the Python
// package leaves the interpreter's handlers alone).
void removeTemporariesOnSignals();

}  // namespace tolvex
