// SPDX-License-Identifier: Apache-2.0
#include "in_process.h"

#include "cmdline.h"
#include "output.h"

namespace capture {

std::string printed() { return std::string(out::pending()); }

void reset() {
  out::discard();
  ClearSelection();
}

std::optional<int> parse_command_line(const std::vector<std::string> &args) {
  reset();
  std::vector<std::string> words = {"kavroctl"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // The pointers go into the storage of words, so words must be complete before this loop; a later
  // insertion could move the strings and leave argv dangling.
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The closing null is not counted, so argv[argc] is null as in main.
  const int argc = static_cast<int>(words.size());
  ParseResult parsed = ParseCommand(argc, argv.data());
  if (parsed.run) return std::nullopt;
  out::text(parsed.text);
  return parsed.status;
}

}  // namespace capture
