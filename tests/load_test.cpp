// SPDX-License-Identifier: Apache-2.0
// Load on the simulated board, end to end: bursts of kavroctl processes
// writing GPIO levels of one board at once, and a GPIO state file that is
// damaged or replaced while nobody writes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

using kavroctl_test::describe_run;
using Result = kavroctl_test::Run;  // a plain "Run" in a test body is testing::Test::Run
using kavroctl_test::SimulatedBoard;

using Args = std::vector<std::string>;

constexpr int kBurstRuns = 200;
// Each run's, counted from its start: the runs start within moments of one
// another, so this bounds the whole burst too; one run takes milliseconds.
constexpr auto kBurstTimeLimit = std::chrono::milliseconds(std::chrono::seconds(60));

std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> folder_entries(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (dirent *entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

std::string hex_byte(std::uint32_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", byte);
  return text;
}

// The state file as the simulated board writes it.
std::string state_text(std::uint32_t direction, std::uint32_t level) {
  char text[80];
  std::snprintf(text, sizeof text, "kavro-sim-gpio-state 1\ndirection 0x%08x\nlevel 0x%08x\n",
                direction, level);
  return text;
}

// The eight-pin report of a board whose pins are all outputs, capable both ways.
std::string output_report(std::uint32_t level) {
  std::string report;
  for (unsigned pin = 0; pin < 8; ++pin) {
    report += "{\"name\":\"gpio" + std::to_string(pin) + "\",\"dir\":0,\"val\":" +
              std::to_string((level >> pin) & 1u) + ",\"inputCap\":1,\"outputCap\":1}";
    if (pin < 7) report += ",";
  }
  return report;
}

void expect_quiet_success(const Result &run) {
  EXPECT_EQ(run.out, "") << describe_run(run);
  EXPECT_EQ(run.err, "") << describe_run(run);
  EXPECT_EQ(run.status, 0) << describe_run(run);
}

// Starts every run before waiting for any, all on the board's one GPIO
// state file, each with its own output and trace; gives their ends, and
// the wall time in ms from the first start to the last end.
std::vector<Result> run_burst(const SimulatedBoard &board, const std::vector<Args> &arguments,
                              long long &wall_ms) {
  auto started_at = std::chrono::steady_clock::now();
  std::vector<kavroctl_test::StartedRun> started;
  for (const Args &args : arguments)
    started.push_back(board.start(args, kavroctl_test::Stdout::pipe, kBurstTimeLimit));
  std::vector<Result> ends = kavroctl_test::wait_all(started);
  wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started_at)
                .count();
  return ends;
}

// A burst in which a lost update cannot hide: each changing pin is written
// by exactly one run, to the opposite of its level, while every other run
// writes the stable pins to the levels they already have. A run that
// rewrote the state from a stale copy would put a changing pin back, and no
// later run could repair it.
struct BurstCase {
  const char *name;
  std::uint32_t initial_level;
  std::uint32_t changing_pins;  // a mask; the others are stable
};

void PrintTo(const BurstCase &c, std::ostream *os) { *os << c.name; }

Args pin_write(unsigned pin, std::uint32_t level) {
  return {"--gpio", "setval", std::to_string(pin), "val", std::to_string((level >> pin) & 1u)};
}

Args bank_write(std::uint32_t mask, std::uint32_t level) {
  return {"--gpio", "setbankval", hex_byte(mask), "val", hex_byte(level & mask)};
}

// The runs of a burst: the changing pins' single writes spread among the
// others, alternately as a pin write and as a one-pin bank write; the
// stable pins written one by one and as every subset of them in turn.
std::vector<Args> burst_arguments(const BurstCase &c) {
  std::uint32_t target = c.initial_level ^ c.changing_pins;
  std::uint32_t stable = 0xFFu & ~c.changing_pins;
  std::vector<Args> stable_writes;
  for (unsigned pin = 0; pin < 8; ++pin)
    if (stable >> pin & 1u) stable_writes.push_back(pin_write(pin, target));
  for (std::uint32_t mask = 1; mask <= 0xFF; ++mask)
    if ((mask & ~stable) == 0) stable_writes.push_back(bank_write(mask, target));

  std::vector<Args> changing_writes;
  for (unsigned pin = 0; pin < 8; ++pin) {
    if ((c.changing_pins >> pin & 1u) == 0) continue;
    bool as_pin = changing_writes.size() % 2 == 0;
    changing_writes.push_back(as_pin ? pin_write(pin, target) : bank_write(1u << pin, target));
  }

  std::vector<Args> all;
  std::size_t spacing = kBurstRuns / (changing_writes.size() + 1);
  for (int i = 0; static_cast<int>(all.size()) < kBurstRuns; ++i) {
    std::size_t slot = all.size() + 1;
    if (slot % spacing == 0 && slot / spacing <= changing_writes.size())
      all.push_back(changing_writes[slot / spacing - 1]);
    else
      all.push_back(stable_writes[static_cast<std::size_t>(i) % stable_writes.size()]);
  }
  return all;
}

class ConcurrentWrites : public ::testing::TestWithParam<BurstCase> {};

TEST_P(ConcurrentWrites, EveryLevelIsAsWritten) {
  const BurstCase &c = GetParam();
  const std::uint32_t target = c.initial_level ^ c.changing_pins;
  SimulatedBoard board;
  expect_quiet_success(board.run({"--gpio", "setbankdir", "0xff", "dir", "0"}));
  expect_quiet_success(board.run({"--gpio", "setbankval", "0xff", "val", hex_byte(c.initial_level)}));
  ASSERT_EQ(read_file(board.state_path()), state_text(0x00, c.initial_level));

  std::vector<Args> arguments = burst_arguments(c);
  ASSERT_EQ(arguments.size(), static_cast<std::size_t>(kBurstRuns));
  long long wall_ms = 0;
  std::vector<Result> results = run_burst(board, arguments, wall_ms);
  std::printf("[ load ] %s: %d concurrent runs in %lld ms\n", c.name, kBurstRuns, wall_ms);
  RecordProperty("burst_ms", static_cast<int>(wall_ms));

  ASSERT_EQ(results.size(), arguments.size());
  EXPECT_EQ(std::count_if(results.begin(), results.end(), [](const Result &r) { return r.timed_out; }), 0)
      << "runs of the burst did not end within the time limit";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Result &result = results[i];
    SCOPED_TRACE(::testing::PrintToString(arguments[i]));
    expect_quiet_success(result);
    ASSERT_FALSE(result.trace.empty()) << describe_run(result);
    EXPECT_EQ(result.trace.back(), "EApiLibUnInitialize -> 0x00000000") << describe_run(result);
  }
  EXPECT_EQ(read_file(board.state_path()), state_text(0x00, target))
      << "expected level " << hex_byte(target);
  Result report = board.run({"--gpio"});
  EXPECT_EQ(report.out, output_report(target)) << describe_run(report);
  EXPECT_EQ(report.status, 0);
  for (const std::string &name : folder_entries(board.folder()))
    EXPECT_EQ(name.find("gpio-state.tmp"), std::string::npos) << "left behind: " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Burst, ConcurrentWrites,
    ::testing::Values(BurstCase{"even_pins_change", 0x5A, 0x55},
                      BurstCase{"odd_pins_change", 0x5A, 0xAA},
                      BurstCase{"high_pins_rise_among_low_writers", 0x00, 0xF0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- a damaged or replaced state file -------------------------------------------

// What is put at the state path: a file of this text; a symlink to a file
// elsewhere holding it, so that following the link would "work"; or a
// symlink to a file that does not exist, which must not be created.
enum class At { file, link, dangling_link };

struct DamageCase {
  const char *name;
  std::string text;
  At at;
  const char *reason;  // the part of the message that names the fault
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

const std::string kGoodState = state_text(0x00, 0xA5);

// A read and a write of pin 3, which the file (or the link's target) holds as 0.
struct Command {
  Args args;
  std::string out;
  std::string call;  // the GPIO call in the trace
};

const Command kRefusedCommands[] = {
    {{"--gpio", "getval", "3"}, "gpio3: value -1\n", "EApiGPIOGetLevel id=0x00000003 mask=0x000000ff"},
    {{"--gpio", "setval", "3", "val", "1"}, "Set Level Error\n",
     "EApiGPIOSetLevel id=0x00000003 mask=0x000000ff level=0x00000001"},
};

class DamagedState : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedState, IsRefusedNeitherFollowedNorOverwritten) {
  const DamageCase &c = GetParam();
  SimulatedBoard board;
  const std::string target = board.folder() + "/elsewhere";
  if (c.at == At::file) write_file(board.state_path(), c.text);
  if (c.at == At::link) write_file(target, c.text);
  if (c.at != At::file) {
    ASSERT_EQ(symlink(target.c_str(), board.state_path().c_str()), 0);
  }

  for (const Command &command : kRefusedCommands) {
    Result run = board.run(command.args);
    SCOPED_TRACE(describe_run(run));
    EXPECT_EQ(run.out, command.out);
    EXPECT_EQ(run.status, 1);
    // One line from the board library that names the state file and the fault.
    const std::string prefix = "kavro-sim: " + board.state_path() + ": ";
    EXPECT_EQ(run.err.substr(0, prefix.size()), prefix);
    EXPECT_NE(run.err.find(c.reason), std::string::npos);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
    EXPECT_NE(std::find(run.trace.begin(), run.trace.end(), command.call + " -> 0xe5100009"),
              run.trace.end());
  }

  struct stat st {};
  ASSERT_EQ(lstat(board.state_path().c_str(), &st), 0);
  EXPECT_EQ(S_ISLNK(st.st_mode), c.at != At::file) << "the state path was replaced";
  if (c.at == At::dangling_link) {
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link's target was created";
  } else {
    EXPECT_EQ(read_file(c.at == At::file ? board.state_path() : target), c.text)
        << "the state was overwritten";
  }
  for (const std::string &name : folder_entries(board.folder()))
    EXPECT_EQ(name.find("gpio-state.tmp"), std::string::npos) << "left behind: " << name;
}

INSTANTIATE_TEST_SUITE_P(
    StateFile, DamagedState,
    ::testing::Values(
        DamageCase{"empty", "", At::file, "corrupt"},
        DamageCase{"truncated_in_a_word", kGoodState.substr(0, 40), At::file, "corrupt"},
        DamageCase{"last_line_end_cut", kGoodState.substr(0, kGoodState.size() - 1), At::file, "corrupt"},
        DamageCase{"bad_digit", state_text(0x00, 0xA5).replace(54, 1, "g"), At::file, "corrupt"},
        DamageCase{"other_header", "kavro-sim-gpio-state 2" + kGoodState.substr(22), At::file, "corrupt"},
        DamageCase{"bytes_appended", kGoodState + "level 0x000000ff\n", At::file, "corrupt"},
        DamageCase{"symlink_to_a_valid_state", kGoodState, At::link, "symbolic link"},
        DamageCase{"symlink_to_a_corrupt_state", "garbage\n", At::link, "symbolic link"},
        DamageCase{"symlink_to_nowhere", "", At::dangling_link, "symbolic link"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
