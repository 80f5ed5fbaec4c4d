/*
 * Routes failed checks to one process-wide handler, held in an atomic so that threads may report
 * while another swaps it.
 */
#include "cd_assert.h"

#include <atomic>
#include <cstdio>

namespace cd {
namespace {

void defaultHandler(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
}

std::atomic<AssertHandler> currentHandler{defaultHandler};

}  // namespace

AssertHandler setAssertHandler(AssertHandler handler) {
  // Storing defaultHandler in place of null lets reportAssertion call the loaded pointer
  // unchecked.
  return currentHandler.exchange(handler ? handler : defaultHandler);
}

void reportAssertion(const char* condition, const char* file, int line) {
  currentHandler.load()(condition, file, line);
}

}  // namespace cd
