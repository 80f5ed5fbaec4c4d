/*
 * Runs the tests with a handler that hands each assertion report, from whichever thread, to the
 * innermost live capture, or fails the running test if there is none.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "cd_assert.h"
#include "test_support.h"

namespace cdtest {
namespace {

std::mutex captureMutex;
std::vector<AssertionCapture*> captures;  // innermost last

}  // namespace

// Kept out of the unnamed namespace to match the class's friend declaration; callers must hold
// captureMutex and have found captures non-empty.
void collectReport(const char* condition) { captures.back()->reports_.push_back(condition); }

namespace {

void failingHandler(const char* condition, const char* file, int line) {
  {
    std::lock_guard<std::mutex> lock(captureMutex);
    if (!captures.empty()) {
      collectReport(condition);
      return;
    }
  }
  ADD_FAILURE_AT(file, line) << "unexpected assertion report: " << condition;
}

}  // namespace

AssertionCapture::AssertionCapture() {
  std::lock_guard<std::mutex> lock(captureMutex);
  captures.push_back(this);
}

AssertionCapture::~AssertionCapture() {
  std::lock_guard<std::mutex> lock(captureMutex);
  // Removes the last entry without looking for this one, so captures must be destroyed in reverse
  // order of construction.
  captures.pop_back();
}

std::vector<std::string> AssertionCapture::reports() const {
  std::lock_guard<std::mutex> lock(captureMutex);
  return reports_;
}

}  // namespace cdtest

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  cd::setAssertHandler(cdtest::failingHandler);
  return RUN_ALL_TESTS();
}
