// Runs a fuzz target without libFuzzer: every file of the corpus directories
// (or files) named on the command line, then inputs drawn from a fixed seed,
// so that an ordinary test run covers the target and repeats identically.
//   replay [--random=N] corpus...   (N random inputs, 2000 unless given)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

constexpr int kDefaultRandomInputs = 2000;
constexpr std::size_t kMaxRandomSize = 1024;

void RunBytes(const std::vector<uint8_t>& bytes) {
  // A copy of exactly the input's size, so that a read past its end is one
  // under AddressSanitizer here as under libFuzzer.
  std::vector<uint8_t> input(bytes);
  LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}

bool RunFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.string().c_str());
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  RunBytes(bytes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 0;
  int randomInputs = kDefaultRandomInputs;
  for (int i = 1; i < argc; ++i) {
    const std::string argument(argv[i]);
    if (argument.rfind("--random=", 0) == 0) {
      randomInputs = std::stoi(argument.substr(9));
      continue;
    }
    const std::filesystem::path path(argument);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      std::vector<std::filesystem::path> entries;
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) entries.push_back(entry.path());
      }
      std::sort(entries.begin(), entries.end());
      for (const auto& entry : entries) {
        if (!RunFile(entry)) return 1;
        ++files;
      }
    } else {
      if (!RunFile(path)) return 1;
      ++files;
    }
  }
  if (files == 0) {
    std::fprintf(stderr, "replay: no corpus file found\n");
    return 1;
  }
  std::mt19937_64 random(0x5155564Eu);
  for (int i = 0; i < randomInputs; ++i) {
    std::vector<uint8_t> bytes(random() % (kMaxRandomSize + 1));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    RunBytes(bytes);
  }
  std::printf("replay: %d corpus files and %d random inputs passed\n", files, randomInputs);
  return 0;
}
