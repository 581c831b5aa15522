// SPDX-License-Identifier: Apache-2.0
// Drives a fuzz target's entry point over saved inputs, without libFuzzer,
// so that the normal build checks every known input on every change:
//
//   <target>_replay FOLDER_OR_FILE...
//
// Every file of each folder is given once, in name order, then every file
// named; as in a fuzz run, an input that breaks the target's invariants
// aborts. Finding no input at all is a failure too: a corpus that moved
// must not pass unseen.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
// Defined by the targets that prepare something once.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

namespace fs = std::filesystem;

bool collect(const fs::path &place, std::vector<fs::path> &inputs) {
  std::error_code error;
  if (fs::is_regular_file(place, error)) {
    inputs.push_back(place);
    return true;
  }
  if (!fs::is_directory(place, error)) return false;
  std::vector<fs::path> files;
  for (const fs::directory_entry &entry : fs::directory_iterator(place, error))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  inputs.insert(inputs.end(), files.begin(), files.end());
  return !error;
}

bool read_bytes(const fs::path &path, std::vector<std::uint8_t> &bytes) {
  std::ifstream file(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], inputs)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 1;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "%s: no input to replay\n", argv[0]);
    return 1;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::uint8_t> bytes;
  for (const fs::path &input : inputs) {
    if (!read_bytes(input, bytes)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], input.c_str());
      return 1;
    }
    // A buffer of exactly the input's size, as libFuzzer gives, so that a
    // sanitizer build sees a read past its end.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
