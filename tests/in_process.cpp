// SPDX-License-Identifier: Apache-2.0
#include "in_process.h"

#include "output.h"
#include "run.h"

namespace capture {

std::string printed() { return std::string(out::pending()); }

void reset() { out::discard(); }

Parsed parse_command_line(const std::vector<std::string> &args) {
  reset();
  std::vector<std::string> words = {"kavroctl"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  Parsed parsed{ParseCommand(argc, argv.data()), std::nullopt};
  // Such a run makes no library call: it prints its text, no more.
  if (parsed.command.action == Action::end) parsed.status = run(parsed.command);
  return parsed;
}

}  // namespace capture
