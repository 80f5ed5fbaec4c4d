#pragma once
// Test harness support: every test binary installs an assertion handler that fails the
// running test when the library reports a broken invariant, unless the test expects
// reports and collects them with an AssertionCapture.

#include <string>
#include <vector>

namespace cdtest {

// While alive, assertion reports are collected here instead of failing the test.
// Captures nest; the innermost one collects.
class AssertionCapture {
 public:
  AssertionCapture();
  ~AssertionCapture();
  AssertionCapture(const AssertionCapture&) = delete;
  AssertionCapture& operator=(const AssertionCapture&) = delete;

  // The condition texts reported so far, in order.
  std::vector<std::string> reports() const;

 private:
  friend void collectReport(const char* condition);
  std::vector<std::string> reports_;
};

}  // namespace cdtest
