// Replays fuzz inputs through a target's entry function without libFuzzer, so that
// the seed and regression corpora run as ordinary tests in every build.
//
//   <target>_replay SEED_DIR [MORE_DIRS_OR_FILES...]
//
// The first directory must hold at least one input (a wrong path must not pass
// quietly); later ones may be missing or empty. A broken property aborts, which fails
// the test with the input's name printed just before.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsIn(const fs::path& place) {
  std::vector<fs::path> inputs;
  std::error_code ec;
  if (fs::is_regular_file(place, ec)) {
    inputs.push_back(place);
  } else if (fs::is_directory(place, ec)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(place, ec)) {
      if (entry.is_regular_file(ec) && entry.path().filename().string()[0] != '.') inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

bool replay(const fs::path& input) {
  std::ifstream file(input, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "replaying %s\n", input.string().c_str());
  // A copy of exactly the input's size, so that a read past the end is caught.
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  static const uint8_t NONE = 0;
  LLVMFuzzerTestOneInput(data.empty() ? &NONE : data.data(), data.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SEED_DIR [MORE_DIRS_OR_FILES...]\n", argv[0]);
    return 2;
  }
  size_t replayed = 0;
  for (int a = 1; a < argc; ++a) {
    const std::vector<fs::path> inputs = inputsIn(argv[a]);
    if (a == 1 && inputs.empty()) {
      std::fprintf(stderr, "%s holds no input\n", argv[a]);
      return 1;
    }
    for (const fs::path& input : inputs) {
      if (!replay(input)) return 1;
      ++replayed;
    }
  }
  std::printf("%zu inputs replayed\n", replayed);
  return 0;
}
