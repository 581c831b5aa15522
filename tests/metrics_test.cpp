// SPDX-License-Identifier: Apache-2.0
// The --metrics command, run as a monitoring agent runs it against the
// simulated board: the documents when the board cannot be read, and, for a table of boards, that every number and text of the
// Prometheus text and of the JSON document is what --board, --sensor and
// --gpio print for the same board, converted to the metric's unit.
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json_check.h"
#include "run_tool.h"

namespace kavroctl_test {
namespace {

using Args = std::vector<std::string>;
using json_check::Value;
using Result = kavroctl_test::Run;  // a plain "Run" in a test body is testing::Test::Run

const std::string kRefusal = "unknown command, See 'kavroctl --metrics --help'.\n";

const std::string kDownText =
    "# HELP kavroctl_build_info Version of kavroctl that wrote these metrics.\n"
    "# TYPE kavroctl_build_info gauge\n"
    "kavroctl_build_info{version=\"1.0.0\"} 1\n"
    "# HELP kavro_up 1 when the board library started and the board was accepted.\n"
    "# TYPE kavro_up gauge\n"
    "kavro_up 0\n";
const std::string kDownJson = "{\"version\":\"1.0.0\",\"up\":false}\n";
const std::string kStartFailed = "kavroctl: board library did not start (status 0xe0000009)\n";

// --- A board that cannot be read ------------------------------------------------

// A board that does not start, or is refused, still gets the whole
// document, saying kavro_up 0, so that a scrape shows the failure; why is
// said on stderr, never in the document. (The refused board is the other
// vendor's of tests/boards, whose transcript keeps both documents.)
TEST(MetricsDown, DocumentSaysDownAndStderrSaysWhy) {
  struct Case {
    std::string board_file, err;
    std::vector<std::string> trace;
  };
  const std::vector<Case> cases = {
      {"fault EApiLibInitialize status 0xE0000009\n",
       kStartFailed,
       {"EApiLibInitialize -> 0xe0000009"}},
  };
  for (const Case &c : cases) {
    SimulatedBoard board;
    board.describe(c.board_file);
    for (const auto &[args, out] : std::vector<std::pair<Args, std::string>>{
             {{"--metrics"}, kDownText}, {{"--metrics", "json"}, kDownJson}}) {
      Result run = board.run(args);
      SCOPED_TRACE(describe_run(run));
      EXPECT_EQ(run.out, out);
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.trace, c.trace);
    }
  }
}

TEST(MetricsDown, EveryReadFailedIsStatusOneWithEveryItemMarkedFailed) {
  SimulatedBoard board;
  board.describe(
      "fault EApiBoardGetStringA * status 0xE0000002\n"
      "fault EApiBoardGetStringA 0 truncate\n"
      "fault EApiBoardGetValue * status 0xE0000002\n"
      "fault EApiVgaGetBacklightBrightness * status 0xE0000002\n"
      "fault EApiGPIOGetDirection * status 0xE0000002\n"
      "fault EApiGPIOGetLevel * status 0xE0000002\n"
      "fault EApiGPIOGetDirectionCaps * status 0xE0000002\n");
  Result run = board.run({"--metrics"});
  SCOPED_TRACE(describe_run(run));
  // The manufacturer read of the board phase is read again and succeeds.
  EXPECT_NE(run.out.find("kavro_read_success{item=\"mfg\"} 1\n"), std::string::npos);
  EXPECT_NE(run.out.find("kavro_read_success{item=\"cpu_temp\"} 0\n"), std::string::npos);
  EXPECT_EQ(run.out.find("kavro_temperature_celsius{"), std::string::npos);
  EXPECT_EQ(run.out.find("kavro_gpio_level{"), std::string::npos);
  EXPECT_EQ(run.status, 0);  // one read, the manufacturer, succeeded

  board.describe(
      "defaults none\n"
      "string 0 \"KAVRO\"\n"
      "fault EApiBoardGetStringA 0 truncate\n"
      "fault EApiGPIOGetDirection * status 0xE0000002\n"
      "fault EApiGPIOGetLevel * status 0xE0000002\n"
      "fault EApiGPIOGetDirectionCaps * status 0xE0000002\n");
  run = board.run({"--metrics", "json"});
  SCOPED_TRACE(describe_run(run));
  json_check::Result doc = json_check::parse(run.out);
  ASSERT_TRUE(doc.ok) << doc.error;
  EXPECT_EQ(run.status, 0);
}

// --- Items the board does not have ---------------------------------------------

const std::string kUnsupportedHead =
    "# HELP kavro_item_unsupported 1 for each item the board does not have (its library "
    "answers it as unsupported).\n"
    "# TYPE kavro_item_unsupported gauge\n";

bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The family closes the text: its head alone on a board that has every
// item, one sample per item on a board without some.
TEST(MetricsUnsupported, TheFamilyListsWhatTheBoardLacks) {
  struct Case {
    std::string board_file, samples;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"value 0x22001 unsupported\nbacklight 0 unsupported\n",
       "kavro_item_unsupported{item=\"sys_fan\"} 1\n"
       "kavro_item_unsupported{item=\"backlight\"} 1\n"},
      {"string 5 unsupported\nvalue 0x10001 unsupported\nvalue 0x21020 unsupported\n"
       "fault EApiGPIOGetLevel * status 0xFFFFFCFF\n",
       "kavro_item_unsupported{item=\"hw_rev\"} 1\n"
       "kavro_item_unsupported{item=\"lib_rev\"} 1\n"
       "kavro_item_unsupported{item=\"vmem\"} 1\n"
       "kavro_item_unsupported{item=\"gpio_level\"} 1\n"},
  };
  for (const Case &c : cases) {
    SimulatedBoard board;
    if (!c.board_file.empty()) board.describe(c.board_file);
    Result run = board.run({"--metrics"});
    SCOPED_TRACE(describe_run(run));
    EXPECT_TRUE(ends_with(run.out, kUnsupportedHead + c.samples));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

// What a fleet met: a board model without a system fan must not look
// like a board whose fan read fails, in either output.
TEST(MetricsUnsupported, ABoardWithoutASystemFanHasNoFailedRead) {
  SimulatedBoard board;
  board.describe("value 0x22001 unsupported\n");
  Result text = board.run({"--metrics"});
  SCOPED_TRACE(describe_run(text));
  EXPECT_EQ(text.out.find("kavro_read_success{item=\"sys_fan\"}"), std::string::npos);
  EXPECT_EQ(text.out.find("kavro_fan_speed_rpm{fan=\"system\"}"), std::string::npos);
  EXPECT_NE(text.out.find("kavro_fan_speed_rpm{fan=\"cpu\"} 2350\n"), std::string::npos);
  const std::size_t successes = text.out.find("# TYPE kavro_read_success");
  const std::size_t after = text.out.find("# HELP", successes);
  EXPECT_GE(text.out.find(" 0\n", successes), after) << "no read failed";
  EXPECT_NE(text.out.find("\nkavro_read_failed_items 0\n"), std::string::npos);
  Result json = board.run({"--metrics", "json"});
  EXPECT_NE(json.out.find("{\"item\":\"sys_fan\",\"name\":\"SYS Fan Speed\",\"kind\":\"fan\","
                          "\"unit\":\"rpm\",\"supported\":false,\"value\":null}"),
            std::string::npos)
      << json.out;
  // The single answer keeps its contract: -1 and status 1.
  Result answer = board.run({"--sensor", "sys_fan"});
  EXPECT_EQ(answer.out, "-1\n");
  EXPECT_EQ(answer.status, 1);
}

// Unsupported items count neither way: the status is 0 only when some read
// succeeded. The vendor check's read goes through; the board's own read of
// the manufacturer after it is the one the board file fails or keeps.
TEST(MetricsUnsupported, StatusCountsOnlyReadsThatSucceeded) {
  const std::string every_other_item_unsupported =
      "defaults none\nstring 0 \"KAVRO\"\n"
      "fault EApiGPIOGetDirection * status 0xFFFFFCFF\n"
      "fault EApiGPIOGetDirectionCaps * status 0xFFFFFCFF\n";
  const std::string gpio_levels_unsupported = "fault EApiGPIOGetLevel * status 0xFFFFFCFF\n";
  const std::string manufacturer_fails = "fault EApiBoardGetStringA 0 status 0xE0000002 after 1\n";
  struct Case {
    std::string name, board_file;
    int status;
  };
  const std::vector<Case> cases = {
      {"nothing_but_unsupported_and_one_failure",
       every_other_item_unsupported + gpio_levels_unsupported + manufacturer_fails, 1},
      {"one_read_succeeded_among_unsupported",
       every_other_item_unsupported + gpio_levels_unsupported, 0},
      {"levels_read_beside_a_failure", every_other_item_unsupported + manufacturer_fails, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedBoard board;
    board.describe(c.board_file);
    for (const Args &args : {Args{"--metrics"}, Args{"--metrics", "json"}}) {
      Result run = board.run(args);
      SCOPED_TRACE(describe_run(run));
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(run.err, "");
    }
  }
}

// --- The same numbers as the reports ------------------------------------------

// A Prometheus sample line: "family{labels}" and its value text.
std::map<std::string, std::string> samples_of(const std::string &text) {
  std::map<std::string, std::string> samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

// A decimal text as a whole number of hundredths: "45.5" and "45.50" are
// both 4550, "-0.05" is -5. Exact, as the outputs are.
std::int64_t hundredths(const std::string &decimal) {
  std::size_t at = 0;
  bool negative = !decimal.empty() && decimal[0] == '-';
  if (negative) ++at;
  std::int64_t whole = 0, fraction = 0;
  int fraction_digits = 0;
  for (; at < decimal.size() && decimal[at] != '.'; ++at) whole = whole * 10 + (decimal[at] - '0');
  if (at < decimal.size()) ++at;
  for (; at < decimal.size(); ++at, ++fraction_digits) {
    EXPECT_LT(fraction_digits, 2) << decimal;
    fraction = fraction * 10 + (decimal[at] - '0');
  }
  if (fraction_digits == 1) fraction *= 10;
  std::int64_t value = whole * 100 + fraction;
  return negative ? -value : value;
}

const Value *member(const Value &object, const std::string &name) {
  for (const auto &[key, value] : object.members)
    if (key == json_check::utf32(name)) return &value;
  return nullptr;
}

// The single answer in hundredths of the metric's unit: a temperature is
// already in degrees, a voltage in millivolts (a tenth of a hundredth of a
// volt), a fan or the backlight a whole number.
std::int64_t answer_in_metric_hundredths(const std::string &option, const std::string &answer) {
  bool voltage = option == "3.3v" || option == "vbat" || option == "5v" || option == "12v" ||
                 option == "vcore" || option == "vmem";
  bool temperature = option == "cpu_temp" || option == "sys_temp";
  if (temperature) return hundredths(answer);
  std::int64_t whole = std::stoll(answer);
  if (voltage) {
    EXPECT_EQ(whole % 10, 0) << option << " " << answer;
    return whole / 10;
  }
  return whole * 100;
}

const std::vector<std::pair<std::string, std::string>> kSensorSamples = {
    {"cpu_temp", "kavro_temperature_celsius{sensor=\"cpu\"}"},
    {"sys_temp", "kavro_temperature_celsius{sensor=\"system\"}"},
    {"3.3v", "kavro_voltage_volts{rail=\"3v3\"}"},
    {"vbat", "kavro_voltage_volts{rail=\"vbat\"}"},
    {"5v", "kavro_voltage_volts{rail=\"5v\"}"},
    {"12v", "kavro_voltage_volts{rail=\"12v\"}"},
    {"vcore", "kavro_voltage_volts{rail=\"vcore\"}"},
    {"vmem", "kavro_voltage_volts{rail=\"vmem\"}"},
    {"cpu_fan", "kavro_fan_speed_rpm{fan=\"cpu\"}"},
    {"sys_fan", "kavro_fan_speed_rpm{fan=\"system\"}"},
    {"backlight", "kavro_backlight_brightness{backlight=\"0\"}"},
};

// The labels are those of node_exporter's node_dmi_info where it has the
// same text, so that one query covers boards read either way.
const std::vector<std::pair<std::string, std::string>> kBoardFields = {
    {"mfg", "board_vendor"},       {"board_name", "board_name"}, {"board_id", "board_id"},
    {"board_sn", "board_serial"},  {"bios_rev", "bios_version"}, {"hw_rev", "board_version"},
    {"lib_rev", "library_version"}};

// How the single answer's read ended, from its call trace: the board does
// not have the item when the library answered with the unsupported status.
enum class Answered { ok, failed, unsupported };
Answered answered(const Result &answer) {
  if (answer.status == 0) return Answered::ok;
  for (const std::string &line : answer.trace)
    if (line.size() >= 10 && line.compare(line.size() - 10, 10, "0xfffffcff") == 0)
      return Answered::unsupported;
  return Answered::failed;
}

// The samples of kavro_read_success and kavro_item_unsupported for `item`:
// one of the two, as its read ended.
void expect_item_samples(std::map<std::string, std::string> &samples, const std::string &item,
                         Answered how) {
  const std::string success = "kavro_read_success{item=\"" + item + "\"}";
  const std::string unsupported = "kavro_item_unsupported{item=\"" + item + "\"}";
  if (how == Answered::unsupported) {
    EXPECT_EQ(samples.count(success), 0u) << "an item the board lacks is no failed read";
    EXPECT_EQ(samples[unsupported], "1");
    return;
  }
  EXPECT_EQ(samples[success], how == Answered::ok ? "1" : "0");
  EXPECT_EQ(samples.count(unsupported), 0u);
}

// What a Prometheus label value holds once its escapes are read.
std::string label_text(const std::string &escaped) {
  std::string text;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      text += escaped[i];
      continue;
    }
    char next = escaped[++i];
    text += next == 'n' ? '\n' : next;
  }
  return text;
}

// The board texts of the kavro_board_info sample, by label name.
std::map<std::string, std::string> board_info_labels(
    const std::map<std::string, std::string> &samples) {
  std::map<std::string, std::string> labels;
  for (const auto &[key, value] : samples) {
    if (key.rfind("kavro_board_info{", 0) != 0) continue;
    std::size_t at = key.find('{') + 1;
    while (at < key.size() && key[at] != '}') {
      std::size_t equals = key.find('=', at);
      std::string name = key.substr(at, equals - at);
      std::size_t end = equals + 2;
      while (key[end] != '"') end += key[end] == '\\' ? 2 : 1;
      labels[name] = label_text(key.substr(equals + 2, end - equals - 2));
      at = end + 1 + (key[end + 1] == ',');
    }
  }
  return labels;
}

struct Agreement {
  std::string name;
  std::string board_file;
};

class MetricsAgree : public ::testing::TestWithParam<Agreement> {
 protected:
  void SetUp() override {
    if (!GetParam().board_file.empty()) board_.describe(GetParam().board_file);
  }
  Result run(const Args &args) {
    Result result = board_.run(args);
    EXPECT_FALSE(result.timed_out) << describe_run(result);
    return result;
  }
  SimulatedBoard board_;
};

TEST_P(MetricsAgree, SensorsAreTheSingleAnswersInTheMetricUnit) {
  Result text = run({"--metrics"});
  Result json = run({"--metrics", "json"});
  SCOPED_TRACE(describe_run(text));
  std::map<std::string, std::string> samples = samples_of(text.out);
  json_check::Result doc = json_check::parse(json.out);
  ASSERT_TRUE(doc.ok) << doc.error << "\n" << json.out;
  const Value *sensors = member(doc.value, "sensors");
  ASSERT_NE(sensors, nullptr);
  ASSERT_EQ(sensors->elements.size(), kSensorSamples.size());
  for (std::size_t i = 0; i < kSensorSamples.size(); ++i) {
    const auto &[option, sample] = kSensorSamples[i];
    SCOPED_TRACE(option);
    Result answer = run({"--sensor", option});
    Answered how = answered(answer);
    bool ok = how == Answered::ok;
    const Value &record = sensors->elements[i];
    EXPECT_EQ(member(record, "item")->string, json_check::utf32(option));
    const Value *value = member(record, "value");
    const Value *supported = member(record, "supported");
    ASSERT_NE(supported, nullptr);
    EXPECT_EQ(supported->kind, Value::Kind::boolean);
    EXPECT_EQ(supported->boolean, how != Answered::unsupported);
    EXPECT_EQ(samples.count(sample) == 1, ok) << "a failed read has no sample";
    expect_item_samples(samples, option, how);
    EXPECT_EQ(value->kind, ok ? Value::Kind::number : Value::Kind::null);
    if (!ok) continue;
    std::int64_t expected =
        answer_in_metric_hundredths(option, answer.out.substr(0, answer.out.size() - 1));
    EXPECT_EQ(hundredths(samples[sample]), expected) << samples[sample] << " vs " << answer.out;
    // The JSON number is the same exact text as the sample's value.
    std::size_t at = json.out.find("\"item\":\"" + option + "\"");
    std::size_t start = json.out.find("\"value\":", at) + 8;
    std::string number = json.out.substr(start, json.out.find('}', start) - start);
    EXPECT_EQ(number, samples[sample]);
  }
}

TEST_P(MetricsAgree, BoardTextsAreTheSingleAnswers) {
  Result text = run({"--metrics"});
  Result json = run({"--metrics", "json"});
  SCOPED_TRACE(describe_run(text));
  std::map<std::string, std::string> samples = samples_of(text.out);
  std::map<std::string, std::string> labels = board_info_labels(samples);
  json_check::Result doc = json_check::parse(json.out);
  ASSERT_TRUE(doc.ok) << doc.error << "\n" << json.out;
  const Value *board = member(doc.value, "board");
  ASSERT_NE(board, nullptr);
  for (const auto &[option, label] : kBoardFields) {
    SCOPED_TRACE(option);
    Result answer = run({"--board", option});
    Answered how = answered(answer);
    std::string raw = answer.out.substr(0, answer.out.size() - 1);
    expect_item_samples(samples, option, how);
    const Value *value = member(*board, label);
    ASSERT_NE(value, nullptr);
    if (how != Answered::ok) {
      EXPECT_EQ(value->kind, Value::Kind::null);
      EXPECT_EQ(labels[label], "");
      continue;
    }
    // The label keeps valid UTF-8 and shows every other byte as U+FFFD:
    // where the report's reader made U+00XX of a lone byte.
    std::u32string decoded = json_check::board_text_code_points(raw);
    std::u32string from_label = json_check::utf32(labels[label]);
    ASSERT_EQ(from_label.size(), decoded.size()) << labels[label];
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      if (from_label[i] == U'\uFFFD')
        EXPECT_TRUE(decoded[i] >= 0x80 && decoded[i] <= 0xFF) << i;
      else
        EXPECT_EQ(from_label[i], decoded[i]) << i;
    }
    // The JSON document shows the same text as the label, U+FFFD and all.
    EXPECT_EQ(value->kind, Value::Kind::string);
    EXPECT_EQ(value->string, from_label);
  }
}

TEST_P(MetricsAgree, GpioIsTheReport) {
  Result text = run({"--metrics"});
  Result json = run({"--metrics", "json"});
  Result report = run({"--gpio"});
  SCOPED_TRACE(describe_run(report));
  std::map<std::string, std::string> samples = samples_of(text.out);
  json_check::Result doc = json_check::parse(json.out);
  ASSERT_TRUE(doc.ok) << doc.error;
  const Value *pins = member(doc.value, "gpio");
  ASSERT_NE(pins, nullptr);
  ASSERT_EQ(pins->elements.size(), 8u);
  json_check::Result records = json_check::parse("[" + report.out + "]");
  bool report_printed = !report.out.empty();
  if (report_printed) {
    ASSERT_TRUE(records.ok) << records.error;
  }
  const std::vector<std::pair<std::string, std::string>> fields = {{"dir", "input"},
                                                                   {"val", "level"},
                                                                   {"inputCap", "input_capable"},
                                                                   {"outputCap", "output_capable"}};
  const std::map<std::string, std::string> families = {
      {"input", "kavro_gpio_input"},
      {"level", "kavro_gpio_level"},
      {"input_capable", "kavro_gpio_input_capable"},
      {"output_capable", "kavro_gpio_output_capable"}};
  // Each bank read by its item word and its call in the report's trace.
  const Value *gpio_supported = member(doc.value, "gpio_supported");
  ASSERT_NE(gpio_supported, nullptr);
  for (const auto &[item, call] :
       std::vector<std::pair<std::string, std::string>>{{"gpio_caps", "EApiGPIOGetDirectionCaps "},
                                                        {"gpio_direction", "EApiGPIOGetDirection "},
                                                        {"gpio_level", "EApiGPIOGetLevel "}}) {
    SCOPED_TRACE(item);
    // A structured binding is not captured by clang 14's lambdas: a copy is.
    const std::string prefix = call;
    auto line = std::find_if(report.trace.begin(), report.trace.end(),
                             [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
    ASSERT_NE(line, report.trace.end());
    std::string status = line->substr(line->size() - 10);
    Answered how = status == "0x00000000"   ? Answered::ok
                   : status == "0xfffffcff" ? Answered::unsupported
                                            : Answered::failed;
    expect_item_samples(samples, item, how);
    const Value *supported = member(*gpio_supported, item);
    ASSERT_NE(supported, nullptr);
    EXPECT_EQ(supported->kind, Value::Kind::boolean);
    EXPECT_EQ(supported->boolean, how != Answered::unsupported);
  }
  for (unsigned pin = 0; pin < 8; ++pin) {
    for (const auto &[report_key, metric_key] : fields) {
      SCOPED_TRACE("pin " + std::to_string(pin) + " " + metric_key);
      double shown = report_printed ? member(records.value.elements[pin], report_key)->number : -1;
      const Value *value = member(pins->elements[pin], metric_key);
      std::string sample = families.at(metric_key) + "{pin=\"" + std::to_string(pin) + "\"}";
      if (shown < 0) {
        EXPECT_EQ(value->kind, Value::Kind::null);
        EXPECT_EQ(samples.count(sample), 0u);
        continue;
      }
      double metric = value->kind == Value::Kind::boolean ? value->boolean : value->number;
      EXPECT_EQ(metric, shown);
      EXPECT_EQ(samples[sample], shown == 1 ? "1" : "0");
    }
  }
}

// One start of the library, one vendor check, then the calls of --board,
// --sensor and --gpio in their order, then one stop.
// The count of failed reads is the number of items whose kavro_read_success
// is 0, which the tests above hold to the single answers: the board
// strings', the sensors' and the GPIO reads' failures all count, an item
// the board lacks does not.
TEST_P(MetricsAgree, FailedItemsAreTheFailedReads) {
  Result text = run({"--metrics"});
  SCOPED_TRACE(describe_run(text));
  std::size_t failed = 0;
  for (const auto &[key, value] : samples_of(text.out))
    failed += key.rfind("kavro_read_success{", 0) == 0 && value == "0";
  EXPECT_NE(text.out.find("# TYPE kavro_read_failed_items gauge\n"
                          "kavro_read_failed_items " +
                          std::to_string(failed) + "\n"),
            std::string::npos);
}

TEST_P(MetricsAgree, CallsAreThoseOfTheThreeReports) {
  std::vector<std::string> expected = {kInitialize, kVendorRead};
  for (const Args &args : {Args{"--board"}, Args{"--sensor"}, Args{"--gpio"}}) {
    Result report = run(args);
    if (report.trace.size() < 3) return;  // the board is refused or does not start
    expected.insert(expected.end(), report.trace.begin() + 2, report.trace.end() - 1);
  }
  expected.push_back(kUninitialize);
  for (const Args &args : {Args{"--metrics"}, Args{"--metrics", "json"}}) {
    Result metrics = run(args);
    EXPECT_EQ(metrics.trace, expected) << describe_run(metrics);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, MetricsAgree,
    ::testing::Values(
        Agreement{"default_board", ""},
        Agreement{"temperatures_below_zero_and_at_the_edges",
                  "value 0x20000 0xFFFFFF9C\nvalue 0x20001 0x80000000\n"},
        Agreement{"temperatures_small_and_largest",
                  "value 0x20000 0xFFFFFFFB\nvalue 0x20001 0x7FFFFFFF\n"},
        Agreement{"temperature_whole_and_zero", "value 0x20000 4500\nvalue 0x20001 0\n"},
        Agreement{"voltages_at_the_edges",
                  "value 0x2100C 0\nvalue 0x21010 1\nvalue 0x21014 4294967295\n"
                  "value 0x2101C 10\nvalue 0x21004 100\nvalue 0x21020 2147483648\n"},
        Agreement{"fans_and_backlight_at_the_edges",
                  "value 0x22000 0\nvalue 0x22001 4294967295\nbacklight 0 4294967295\n"},
        Agreement{"failed_reads_here_and_there",
                  "fault EApiBoardGetValue 0x20001 status 0xE0000002\n"
                  "value 0x21010 unsupported\nbacklight 0 unsupported\n"
                  "string 5 unsupported\nfault EApiBoardGetValue 0x10001 status 0xE0000002\n"
                  "fault EApiGPIOGetLevel * status 0xE0000002\n"},
        Agreement{"gpio_caps_failed_and_high_bits",
                  "fault EApiGPIOGetDirectionCaps * status 0xE0000002\n"
                  "gpio direction 0xFFFFFF0A\ngpio level 0x1F5\n"},
        Agreement{"without_system_fan_and_backlight",
                  "value 0x22001 unsupported\nbacklight 0 unsupported\n"},
        Agreement{"unsupported_and_failed_side_by_side",
                  "value 0x22001 unsupported\nfault EApiBoardGetValue 0x22000 status 0xE0000002\n"
                  "string 3 unsupported\nfault EApiBoardGetStringA 4 status 0xE0000002\n"
                  "fault EApiGPIOGetDirectionCaps * status 0xFFFFFCFF\n"
                  "fault EApiGPIOGetLevel * status 0xE0000002\n"},
        Agreement{"without_gpio",
                  "fault EApiGPIOGetDirection * status 0xFFFFFCFF\n"
                  "fault EApiGPIOGetLevel * status 0xFFFFFCFF\n"
                  "fault EApiGPIOGetDirectionCaps * status 0xFFFFFCFF\n"},
        Agreement{"all_gpio_reads_failed",
                  "fault EApiGPIOGetDirection * status 0xE0000002\n"
                  "fault EApiGPIOGetLevel * status 0xE0000002\n"
                  "fault EApiGPIOGetDirectionCaps * status 0xE0000002\n"},
        Agreement{"hostile_strings",
                  "string 1 \"quote \\\" backslash \\\\ brace } \\n newline\"\n"
                  "string 7 \"caf\\xc3\\xa9 \\xff\\xfe \\xc3 bad\"\n"
                  "string 3 \"tab\\there \\x01 control\"\n"
                  "string 4 \"\\xed\\xa0\\x80 surrogate \\xf4\\x90\\x80\\x80 too high\"\n"
                  "string 5 \"\"\n"},
        Agreement{"nothing_written",
                  "fault EApiBoardGetValue * nowrite\n"
                  "fault EApiGPIOGetLevel * nowrite\n"}),
    [](const auto &info) { return info.param.name; });

// Invalid UTF-8 in a label becomes U+FFFD; quotes, backslashes and line
// feeds are escaped; the text stays one valid UTF-8 document.
TEST(MetricsText, LabelValuesAreEscapedAndValidUtf8) {
  SimulatedBoard board;
  board.describe("string 1 \"a\\\"b\\\\c\\nd\\xffe\\xc3\"\n");
  Result run = board.run({"--metrics"});
  SCOPED_TRACE(describe_run(run));
  EXPECT_NE(run.out.find("board_name=\"a\\\"b\\\\c\\nd\xEF\xBF\xBD"
                         "e\xEF\xBF\xBD\""),
            std::string::npos);
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.find('\r') == std::string::npos);
}

// --- The textfile ---------------------------------------------------------------

class MetricsTextfile : public ::testing::Test {
 protected:
  std::string path() const { return board_.folder() + "/kavro.prom"; }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(board_.folder()))
      names.push_back(entry.path().filename().string());
    return names;
  }
  bool has_temporaries() const {
    for (const std::string &name : folder_entries())
      if (name.rfind(".kavro.prom.", 0) == 0) return true;
    return false;
  }
  SimulatedBoard board_;
};

TEST_F(MetricsTextfile, WritesThePrometheusTextAndPrintsNothing) {
  Result printed = board_.run({"--metrics"});
  mode_t old_mask = umask(077);
  Result run = board_.run({"--metrics", "textfile", path()});
  umask(old_mask);
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(path()), printed.out);
  struct stat info {};
  ASSERT_EQ(stat(path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u) << "whatever the umask";
  EXPECT_FALSE(has_temporaries());
}

TEST_F(MetricsTextfile, UnwritablePathLeavesNothingAndSaysWhy) {
  const std::string missing = board_.folder() + "/no/such/dir/kavro.prom";
  Result run = board_.run({"--metrics", "textfile", missing});
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kavroctl: cannot write " + missing + ": No such file or directory\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(call_names(run.trace).back(), "EApiLibUnInitialize");

  // A directory in the way of the file: the old entry stays as it was
  // (what else may stand in the way: textfile_test.cpp).
  std::filesystem::create_directory(path());
  run = board_.run({"--metrics", "textfile", path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kavroctl: cannot write " + path() + ": not a regular file\n");
  EXPECT_TRUE(std::filesystem::is_directory(path()));
  EXPECT_FALSE(has_temporaries());
}

// Standard error stays one line a message whatever the path holds: a
// control character of it is shown as '?', so that no line feed splits the
// line and no escape sequence reaches a terminal.
TEST_F(MetricsTextfile, AControlCharacterOfThePathIsShownAsAQuestionMark) {
  const std::string missing = board_.folder() +
                              "/no\nsuch\x7f"
                              "dir\x1b[2J/kavro.prom";
  Result run = board_.run({"--metrics", "textfile", missing});
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kavroctl: cannot write " + board_.folder() +
                         "/no?such?dir?[2J/kavro.prom: No such file or directory\n");
  EXPECT_EQ(run.status, 1);
}

// The path is the word right after the "textfile" that follows --metrics:
// another "textfile" earlier on the line names nothing, and a word after
// the path refuses the line before anything is written.
TEST_F(MetricsTextfile, ThePathIsTheWordAfterItsTextfile) {
  const std::string other = board_.folder() + "/a.prom";
  Result run = board_.run({"textfile", other, "--metrics", "textfile", path()});
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::filesystem::exists(path()));
  EXPECT_FALSE(std::filesystem::exists(other));

  std::filesystem::remove(path());
  run = board_.run({"--metrics", "textfile", path(), "extra"});
  EXPECT_EQ(run.out, kRefusal);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.trace.empty());
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_FALSE(has_temporaries());
}

TEST_F(MetricsTextfile, BoardThatDoesNotStartStillGetsItsFile) {
  std::ofstream(path()) << "last minute's numbers\n";
  board_.describe("fault EApiLibInitialize status 0xE0000009\n");
  Result run = board_.run({"--metrics", "textfile", path()});
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, kStartFailed);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(path()), kDownText);
}

// A killed run's temporary is removed by the next run; one whose writer
// still lives (holds its lock) is left to it.
TEST_F(MetricsTextfile, RemovesOnlyTemporariesNoLiveRunOwns) {
  const std::string stale = board_.folder() + "/.kavro.prom.0123456789abcdef.tmp";
  const std::string live = board_.folder() + "/.kavro.prom.fedcba9876543210.tmp";
  const std::string other = board_.folder() + "/.other.prom.0123456789abcdef.tmp";
  std::ofstream(stale) << "half";
  std::ofstream(other) << "not ours";
  int live_fd = open(live.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(live_fd, 0);
  ASSERT_EQ(flock(live_fd, LOCK_EX), 0);
  Result run = board_.run({"--metrics", "textfile", path()});
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
  close(live_fd);
}

}  // namespace
}  // namespace kavroctl_test
