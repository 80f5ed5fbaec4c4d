#pragma once
// Whole-file reads and writes for the command's end-to-end tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace clitest {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace clitest
