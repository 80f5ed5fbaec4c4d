#include <gtest/gtest.h>

#include <mutex>

#include "cd_assert.h"
#include "test_support.h"

namespace cdtest {
namespace {

std::mutex captureMutex;
AssertionCapture* activeCapture = nullptr;
std::vector<std::string>* activeReports = nullptr;

void failingHandler(const char* condition, const char* file, int line) {
  {
    std::lock_guard<std::mutex> lock(captureMutex);
    if (activeReports != nullptr) {
      activeReports->push_back(condition);
      return;
    }
  }
  ADD_FAILURE_AT(file, line) << "unexpected assertion report: " << condition;
}

std::vector<std::vector<std::string>> captureStack;

}  // namespace

AssertionCapture::AssertionCapture() {
  std::lock_guard<std::mutex> lock(captureMutex);
  previous_ = activeCapture;
  activeCapture = this;
  captureStack.emplace_back();
  activeReports = &captureStack.back();
}

AssertionCapture::~AssertionCapture() {
  std::lock_guard<std::mutex> lock(captureMutex);
  captureStack.pop_back();
  activeCapture = previous_;
  activeReports = captureStack.empty() ? nullptr : &captureStack.back();
}

std::vector<std::string> AssertionCapture::reports() const {
  std::lock_guard<std::mutex> lock(captureMutex);
  return captureStack.back();
}

}  // namespace cdtest

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  cd::setAssertHandler(cdtest::failingHandler);
  return RUN_ALL_TESTS();
}
