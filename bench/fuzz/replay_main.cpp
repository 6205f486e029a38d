// The main of a fuzz target's replay binary: feeds LLVMFuzzerTestOneInput the empty input, then
// every file named and every file of every folder named, in name order, as libFuzzer replays a
// corpus. Built by the test build with the normal compiler and the sanitizers, so that the seeds,
// and every input kept among them once it crashed, run with the tests. A path that does not exist
// is reported and passed over (a new target may have no seeds yet).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void Feed(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path path(argv[i]);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      for (const auto& entry : fs::directory_iterator(path))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else if (fs::is_regular_file(path, ec)) {
      files.push_back(path);
    } else {
      std::printf("no inputs at %s\n", argv[i]);
    }
  }
  std::sort(files.begin(), files.end());
  Feed("");
  for (const fs::path& file : files) {
    // Named before it runs: a crash report is then followed by nothing, and this line tells the input.
    std::printf("%s\n", file.c_str());
    std::fflush(stdout);
    std::ifstream in(file, std::ios::binary);
    Feed(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  std::printf("replayed %zu inputs\n", files.size() + 1);
  return 0;
}
