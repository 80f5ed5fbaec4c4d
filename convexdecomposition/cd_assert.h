#pragma once
// Invariant checks of the library. A failed check is a programming error, not an
// outcome: it is reported with the condition in the library's own words and the code
// then goes on, so a build never aborts on a report.

namespace cd {

// Receives one report: the failed condition's text, the source file and the line.
using AssertHandler = void (*)(const char* condition, const char* file, int line);

// Installs handler for every later report and returns the one it replaces.
// Null restores the default handler, which writes one line to standard error.
AssertHandler setAssertHandler(AssertHandler handler);

// Sends one report to the installed handler.
void reportAssertion(const char* condition, const char* file, int line);

}  // namespace cd

#define CD_ASSERT(cond, text) \
  ((cond) ? static_cast<void>(0) : ::cd::reportAssertion((text), __FILE__, __LINE__))
