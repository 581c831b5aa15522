// SPDX-License-Identifier: Apache-2.0
// The ten calls as the tool sees them: lifecycle, the default board,
// string buffers, faults, GPIO rules, the trace and the quiet stdout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "eapi.h"
#include "sim_status.h"
#include "sim_test_support.h"

namespace kavro_sim {
namespace {

using test::read_file;
using test::SimTest;

// As an id, this value addresses all eight pins as one word, with bit n standing for pin n. Ids 0
// to 7 address a single pin, whose value is then 0 or 1.
constexpr std::uint32_t kBank = 0x10000;

// Every call, with valid arguments, for checks that apply to all of them.
struct AnyCall {
  // Streamed into the failure text, because the status alone would not tell which call in the loop
  // went wrong.
  const char *name;
  std::function<std::uint32_t()> call;
};

// The lambdas run after this function has returned, so the outputs they write to are static; that
// also lets them work without a capture. UnInitialize stays last in the list: on an initialised
// library it ends the session, and any entry after it would be refused.
std::vector<AnyCall> all_calls_but_init() {
  static char buf[64];
  static std::uint32_t len, a, b;
  return {
      {"GetStringA",
       [] {
         len = sizeof buf;
         return EApiBoardGetStringA(1, buf, &len);
       }},
      {"GetValue", [] { return EApiBoardGetValue(0x20000, &a); }},
      {"Backlight", [] { return EApiVgaGetBacklightBrightness(0, &a); }},
      {"DirectionCaps", [] { return EApiGPIOGetDirectionCaps(kBank, &a, &b); }},
      {"GetDirection", [] { return EApiGPIOGetDirection(kBank, 0xFF, &a); }},
      {"SetDirection", [] { return EApiGPIOSetDirection(4, 0xFF, 0); }},
      {"GetLevel", [] { return EApiGPIOGetLevel(kBank, 0xFF, &a); }},
      {"SetLevel", [] { return EApiGPIOSetLevel(4, 0xFF, 1); }},
      {"UnInitialize", [] { return EApiLibUnInitialize(); }},
  };
}

// ---------------------------------------------------------------------------
// Lifecycle

class Lifecycle : public SimTest {};

// The list holds both GPIO setters, so the final check on the state file also covers writes that
// were attempted while the library was not initialised.
TEST_F(Lifecycle, EveryCallFailsBeforeInitAndAfterUnInit) {
  for (const AnyCall &c : all_calls_but_init())
    EXPECT_EQ(c.call(), KAVRO_SIM_STATUS_NOT_INITIALIZED) << c.name << " before init";
  ASSERT_EQ(EApiLibInitialize(), 0u);
  ASSERT_EQ(EApiLibUnInitialize(), 0u);
  for (const AnyCall &c : all_calls_but_init())
    EXPECT_EQ(c.call(), KAVRO_SIM_STATUS_NOT_INITIALIZED) << c.name << " after uninit";
  EXPECT_FALSE(test::exists(state_path_)) << "failed calls must not write the state";
}

TEST_F(Lifecycle, InitTwiceFailsAndReInitAfterUnInitWorks) {
  ASSERT_EQ(EApiLibInitialize(), 0u);
  EXPECT_EQ(EApiLibInitialize(), KAVRO_SIM_STATUS_ALREADY_INITIALIZED);
  std::uint32_t v = 0;
  // The refused second init must leave the running session as it was, not tear it down or half
  // reset it.
  EXPECT_EQ(EApiBoardGetValue(0x20000, &v), 0u) << "still initialised";
  ASSERT_EQ(EApiLibUnInitialize(), 0u);
  ASSERT_EQ(EApiLibInitialize(), 0u);
  EXPECT_EQ(EApiBoardGetValue(0x20000, &v), 0u);
}

// A failed init leaves the library uninitialised, which is why the second half can try another
// board file without calling EApiLibUnInitialize in between.
TEST_F(Lifecycle, BadBoardFileFailsInitWithAMessage) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(init_with_board("value 1 2\n\nfault EApiBoardGetValue 1 explode\n"),
            KAVRO_SIM_STATUS_BOARD_FILE_ERROR);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "kavro-sim: " + board_path_ +
          ":3: unknown fault 'explode' (status <number>, nowrite, unterminated, truncate or hang)\n");
  std::uint32_t v;
  EXPECT_EQ(EApiBoardGetValue(0x20000, &v), KAVRO_SIM_STATUS_NOT_INITIALIZED);

  // The variable is read again at each init, so pointing it at a path that does not exist is
  // enough to reach the error for a file that cannot be opened.
  setenv("KAVRO_SIM_BOARD", (dir_ + "/missing").c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(EApiLibInitialize(), KAVRO_SIM_STATUS_BOARD_FILE_ERROR);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kavro-sim: " + dir_ + "/missing: cannot open board file: No such file or directory\n");
}

TEST_F(Lifecycle, InjectedInitAndUnInitStatuses) {
  // An injected init status is a real failure: the session does not start. The next
  // init_with_board therefore works without an uninit before it.
  EXPECT_EQ(init_with_board("fault EApiLibInitialize status 0xE0000009\n"), 0xE0000009u);
  std::uint32_t v;
  EXPECT_EQ(EApiBoardGetValue(0x20000, &v), KAVRO_SIM_STATUS_NOT_INITIALIZED);

  EXPECT_EQ(init_with_board("fault EApiLibUnInitialize status 77\n"), 0u);
  EXPECT_EQ(EApiLibUnInitialize(), 77u);
  EXPECT_EQ(EApiBoardGetValue(0x20000, &v), KAVRO_SIM_STATUS_NOT_INITIALIZED)
      << "a failing uninit still uninitialises";
}

TEST_F(Lifecycle, EmptyBoardVariableMeansTheDefaultBoard) {
  setenv("KAVRO_SIM_BOARD", "", 1);
  ASSERT_EQ(EApiLibInitialize(), 0u);
  std::uint32_t v = 0;
  EXPECT_EQ(EApiVgaGetBacklightBrightness(0, &v), 0u);
  EXPECT_EQ(v, 80u);
}

// ---------------------------------------------------------------------------
// Reading the board

class BoardReads : public SimTest {
 protected:
  // The base part runs first, then the library starts on the default board. A fatal failure here
  // makes gtest skip the test body. A derived test that wants its own board file has to call
  // EApiLibUnInitialize first, since a second init is refused.
  void SetUp() override {
    SimTest::SetUp();
    ASSERT_EQ(EApiLibInitialize(), 0u);
  }
};

// On success len counts the closing zero, so the text is len - 1 bytes; building it by length
// keeps every byte exact. A failed call gives "<status>", which matches no expected text. Use it
// only where the call really fills its outputs: under a nowrite fault len would stay 1024 and the
// string would be made of unset bytes, so tests of such faults call the API directly.
std::string get_string(std::uint32_t id, std::uint32_t *status = nullptr) {
  char buf[1024];
  std::uint32_t len = sizeof buf;
  std::uint32_t s = EApiBoardGetStringA(id, buf, &len);
  if (status) *status = s;
  return s == 0 ? std::string(buf, len - 1) : std::string("<status>");
}

TEST_F(BoardReads, DefaultStringsValuesAndBacklight) {
  const std::pair<std::uint32_t, std::string> strings[] = {
      {0, KAVRO_SIM_VENDOR}, {1, "KV-3200"}, {3, "KV32A0001234"},
      {4, "KV32R108"},       {5, "B1"},      {7, "KV-3200-A1"},
  };
  for (const auto &[id, text] : strings) EXPECT_EQ(get_string(id), text) << id;
  std::uint32_t v = 0;
  ASSERT_EQ(EApiBoardGetValue(0x10001, &v), 0u);
  EXPECT_EQ(v, 0x01000005u);
  ASSERT_EQ(EApiBoardGetValue(0x2101C, &v), 0u);
  EXPECT_EQ(v, 1208u);
  ASSERT_EQ(EApiVgaGetBacklightBrightness(0, &v), 0u);
  EXPECT_EQ(v, 80u);
}

TEST_F(BoardReads, UnsupportedIdsFailAndLeaveOutputAlone) {
  std::uint32_t status = 0;
  // 2 and 6 are gaps between supported ids, 8 lies just past the last one, and 0xFFFFFFFF is the
  // largest id there is.
  for (std::uint32_t id : {2u, 6u, 8u, 0xFFFFFFFFu}) {
    get_string(id, &status);
    EXPECT_EQ(status, KAVRO_SIM_STATUS_UNSUPPORTED) << id;
  }
  // Two different marker values, neither of them zero, so that a cleared or swapped output shows
  // up in the checks at the end. The GPIO ids below sit at the edges: 8 follows the last pin,
  // while 0xFFFF and 0x10001 are the neighbours of the bank id.
  std::uint32_t v = 0x1234, w = 0x5678;
  EXPECT_EQ(EApiBoardGetValue(0x20002, &v), KAVRO_SIM_STATUS_UNSUPPORTED);
  EXPECT_EQ(EApiVgaGetBacklightBrightness(1, &v), KAVRO_SIM_STATUS_UNSUPPORTED);
  EXPECT_EQ(EApiGPIOGetDirectionCaps(8, &v, &w), KAVRO_SIM_STATUS_UNSUPPORTED);
  EXPECT_EQ(EApiGPIOGetDirection(0x10001, 0xFF, &v), KAVRO_SIM_STATUS_UNSUPPORTED);
  EXPECT_EQ(EApiGPIOGetLevel(8, 0xFF, &v), KAVRO_SIM_STATUS_UNSUPPORTED);
  EXPECT_EQ(EApiGPIOSetDirection(0xFFFF, 0xFF, 0), KAVRO_SIM_STATUS_UNSUPPORTED);
  EXPECT_EQ(EApiGPIOSetLevel(8, 0xFF, 0), KAVRO_SIM_STATUS_UNSUPPORTED);
  EXPECT_EQ(v, 0x1234u);
  EXPECT_EQ(w, 0x5678u);
}

TEST_F(BoardReads, NullOutputPointersAreInvalid) {
  char buf[8];
  std::uint32_t len = sizeof buf, v;
  // The calls run while the array is being filled, in the order written. Each passes a supported
  // id and, where it takes one, a valid mask, so the null pointer is the only reason left for a
  // refusal.
  const std::pair<const char *, std::uint32_t> cases[] = {
      {"string buffer", EApiBoardGetStringA(1, nullptr, &len)},
      {"string length", EApiBoardGetStringA(1, buf, nullptr)},
      {"value", EApiBoardGetValue(0x20000, nullptr)},
      {"backlight", EApiVgaGetBacklightBrightness(0, nullptr)},
      {"caps inputs", EApiGPIOGetDirectionCaps(0, nullptr, &v)},
      {"caps outputs", EApiGPIOGetDirectionCaps(0, &v, nullptr)},
      {"direction", EApiGPIOGetDirection(0, 0xFF, nullptr)},
      {"level", EApiGPIOGetLevel(kBank, 0xFF, nullptr)},
  };
  for (const auto &[name, status] : cases)
    EXPECT_EQ(status, KAVRO_SIM_STATUS_INVALID_PARAMETER) << name;
  // A refused call must not report a needed length, even when the length pointer itself was
  // usable.
  EXPECT_EQ(len, sizeof buf);
}

// "KV-3200" is 7 bytes and needs 8 with its zero.
struct BufferCase {
  // The size passed in as len. It may be at most 15, because the test looks at buf[buf_len] in a
  // 16-byte array.
  std::uint32_t buf_len;
  std::uint32_t status;
  // Built with an explicit size, because the literals contain a zero byte and a plain conversion
  // would stop there, dropping the zero and the '#' behind it from the comparison.
  std::string contents;  // up to and including the zero; '#' is untouched
  // 8 in every case: the call reports what the whole text needs, not how much it wrote.
  std::uint32_t len_after;
  friend void PrintTo(const BufferCase &c, std::ostream *os) { *os << "buffer of " << c.buf_len; }
};

class StringBuffer : public BoardReads, public ::testing::WithParamInterface<BufferCase> {};

// With a buffer of 7, six bytes of text and a zero are written, giving "KV-320", the status is
// MORE_DATA and len becomes 8, so a caller can retry with the right size. With a buffer of 0 not
// even the zero may be written.
TEST_P(StringBuffer, TruncatesZeroTerminatesAndReportsTheNeededLength) {
  const BufferCase &c = GetParam();
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  std::uint32_t len = c.buf_len;
  EXPECT_EQ(EApiBoardGetStringA(1, buf, &len), c.status);
  EXPECT_EQ(len, c.len_after);
  EXPECT_EQ(std::string(buf, c.contents.size()), c.contents);
  // The first byte past the size the call was told about; the array is larger than that size, so
  // an overrun lands in memory the test owns and can inspect.
  EXPECT_EQ(buf[c.buf_len], '#') << "wrote past the buffer";
}

// The sizes surround the 8 bytes needed: roomy, exact, one short, room for one character, room for
// the zero alone, and nothing. The roomy case also shows that the rest of the buffer is not
// padded, since the byte after the zero is still '#'.
INSTANTIATE_TEST_SUITE_P(
    Sizes, StringBuffer,
    ::testing::Values(BufferCase{15, 0, std::string("KV-3200\0#", 9), 8},
                      BufferCase{8, 0, std::string("KV-3200\0", 8), 8},
                      BufferCase{7, KAVRO_SIM_STATUS_MORE_DATA, std::string("KV-320\0", 7), 8},
                      BufferCase{2, KAVRO_SIM_STATUS_MORE_DATA, std::string("K\0", 2), 8},
                      BufferCase{1, KAVRO_SIM_STATUS_MORE_DATA, std::string("\0", 1), 8},
                      BufferCase{0, KAVRO_SIM_STATUS_MORE_DATA, "#", 8}));

class BoardFileReads : public SimTest {};

TEST_F(BoardFileReads, AnyBytesAndLongStringsComeBackExactly) {
  std::string long_text(300, 'L');
  // The escapes are doubled because the board parser has to see the backslashes itself. The bytes
  // c3 28 are not valid UTF-8 and must still come through unchanged. Id 20 is added to the board,
  // while "unsupported" takes away id 3, which the default board has.
  ASSERT_EQ(init_with_board("string 1 \"q\\\"b\\\\\\n\\t\\x01\\xff\\xc3\\x28\"\n"
                            "string 20 \"" +
                            long_text +
                            "\"\n"
                            "value 0x20000 0xffffffff\nbacklight 0 0\n"
                            "string 3 unsupported\n"),
            0u);
  EXPECT_EQ(get_string(1), "q\"b\\\n\t\x01\xff\xc3\x28");
  EXPECT_EQ(get_string(20), long_text);
  std::uint32_t status;
  get_string(3, &status);
  EXPECT_EQ(status, KAVRO_SIM_STATUS_UNSUPPORTED);
  char buf[100];
  std::uint32_t len = sizeof buf;
  EXPECT_EQ(EApiBoardGetStringA(20, buf, &len), KAVRO_SIM_STATUS_MORE_DATA);
  // 300 characters and the zero. The 100-byte buffer received 99 characters and its own zero, as
  // the next line checks.
  EXPECT_EQ(len, 301u);
  EXPECT_EQ(std::string(buf), long_text.substr(0, 99));
  std::uint32_t v = 0;
  EXPECT_EQ(EApiBoardGetValue(0x20000, &v), 0u);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_EQ(EApiVgaGetBacklightBrightness(0, &v), 0u);
  EXPECT_EQ(v, 0u);
}

// ---------------------------------------------------------------------------
// Faults through the calls

class Faults : public SimTest {};

// An exact id wins over '*', although the '*' line comes first in the file: 0x20001 gives
// 0xE0000004 and other ids give 0xE0000003. A status fault also leaves the output alone, so v is
// still 42 after three failed reads.
TEST_F(Faults, StatusHitsOnlyItsCallAndId) {
  ASSERT_EQ(init_with_board("fault EApiBoardGetStringA 7 status 0xE0000002\n"
                            "fault EApiBoardGetValue * status 0xE0000003\n"
                            "fault EApiBoardGetValue 0x20001 status 0xE0000004\n"),
            0u);
  std::uint32_t status;
  get_string(7, &status);
  EXPECT_EQ(status, 0xE0000002u);
  EXPECT_EQ(get_string(1), "KV-3200");
  std::uint32_t v = 42;
  EXPECT_EQ(EApiBoardGetValue(0x20000, &v), 0xE0000003u);
  EXPECT_EQ(EApiBoardGetValue(0x99999, &v), 0xE0000003u) << "'*' applies even to unknown ids";
  EXPECT_EQ(EApiBoardGetValue(0x20001, &v), 0xE0000004u);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(EApiVgaGetBacklightBrightness(0, &v), 0u);
}

// "after N" lets the first N calls the fault matches through, counted
// from EApiLibInitialize: a watch can read a few ticks before failing.
TEST_F(Faults, AfterLetsItsFirstCallsThroughInEveryRun) {
  ASSERT_EQ(init_with_board("fault EApiGPIOGetLevel 0x10000 status 0xE0000002 after 3\n"
                            "fault EApiBoardGetValue * nowrite after 1\n"
                            "fault EApiLibUnInitialize status 7 after 0\n"),
            0u);
  // The second round repeats the same expectations after an uninit and a new init, which fails if
  // the counters carry over from one session to the next.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::uint32_t v = 0;
    for (int call = 0; call < 3; ++call) {
      v = 0;
      EXPECT_EQ(EApiGPIOGetLevel(0x10000, 0xFF, &v), 0u) << call;
      EXPECT_EQ(v, 0x05u);
    }
    // This read comes after the three allowed ones, yet it succeeds and does not match the fault,
    // because the fault names id 0x10000.
    EXPECT_EQ(EApiGPIOGetLevel(3, 0xFF, &v), 0u) << "another id does not count";
    for (int call = 3; call < 5; ++call)
      EXPECT_EQ(EApiGPIOGetLevel(0x10000, 0xFF, &v), 0xE0000002u) << call;
    v = 42;
    // A '*' fault keeps one count for all ids together. This read of 0x20000 uses up the single
    // free call, so the first read of 0x20001 already gets nowrite: status 0 with v still 42.
    EXPECT_EQ(EApiBoardGetValue(0x20000, &v), 0u);
    EXPECT_EQ(v, 4550u);
    v = 42;
    EXPECT_EQ(EApiBoardGetValue(0x20001, &v), 0u);
    EXPECT_EQ(v, 42u) << "the second call of any id gets the fault";
    // "after 0" lets no call through. The injected 7 does not keep the session open, so the init
    // on the next line succeeds.
    EXPECT_EQ(EApiLibUnInitialize(), 7u);
    ASSERT_EQ(EApiLibInitialize(), 0u);
  }
}

TEST_F(Faults, NoWriteSucceedsAndTouchesNoOutput) {
  ASSERT_EQ(init_with_board("fault EApiBoardGetStringA 1 nowrite\n"
                            "fault EApiBoardGetValue * nowrite\n"
                            "fault EApiVgaGetBacklightBrightness 0 nowrite\n"
                            "fault EApiGPIOGetDirectionCaps * nowrite\n"
                            "fault EApiGPIOGetDirection * nowrite\n"
                            "fault EApiGPIOGetLevel * nowrite\n"
                            "fault EApiGPIOSetLevel * nowrite\n"
                            "fault EApiGPIOSetDirection * nowrite\n"),
            0u);
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  std::uint32_t len = sizeof buf;
  EXPECT_EQ(EApiBoardGetStringA(1, buf, &len), 0u);
  // Still the 16 that was passed in; a normal read of this string would have set it to 8.
  EXPECT_EQ(len, sizeof buf);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(16, '#'));
  // a is handed to several getters in a row and checked once at the end, so a write by any of them
  // is caught.
  std::uint32_t a = 0xAAAA, b = 0xBBBB;
  EXPECT_EQ(EApiBoardGetValue(0x20000, &a), 0u);
  EXPECT_EQ(EApiVgaGetBacklightBrightness(0, &a), 0u);
  EXPECT_EQ(EApiGPIOGetDirectionCaps(kBank, &a, &b), 0u);
  EXPECT_EQ(EApiGPIOGetDirection(kBank, 0xFF, &a), 0u);
  EXPECT_EQ(EApiGPIOGetLevel(3, 0xFF, &a), 0u);
  EXPECT_EQ(a, 0xAAAAu);
  EXPECT_EQ(b, 0xBBBBu);
  EXPECT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), 0u);
  EXPECT_EQ(EApiGPIOSetDirection(0, 0xFF, 0), 0u);
  EXPECT_FALSE(test::exists(state_path_)) << "a nowrite setter changes nothing";
}

// A call that never returns, in a child of its own: the trace says where it
// is held, and only a signal ends it.
TEST_F(Faults, HangNeverReturnsAndTheTraceSaysWhere) {
  ASSERT_EQ(init_with_board("fault EApiGPIOGetLevel * hang after 1\n"), 0u);
  std::uint32_t level = 0;
  // This uses up the one free call in the parent. The child inherits the count through fork, so
  // its first read is the one that hangs.
  ASSERT_EQ(EApiGPIOGetLevel(kBank, 0xFF, &level), 0u) << "the first call goes through";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    EApiGPIOGetLevel(kBank, 0xFF, &level);
    // Reached only if the call returns. _exit ends the child at once, so it does not go on to run
    // the rest of the test program as a second copy.
    _exit(0);
  }
  const std::string held = "EApiGPIOGetLevel id=0x00010000 mask=0x000000ff -> hangs\n";
  bool said = false;
  // Polls every 5 ms for about ten seconds at most, since the parent cannot know when the child
  // has reached the call. The line has to be written before the call blocks, or it would never
  // appear.
  for (int waited_ms = 0; waited_ms < 10000 && !said; waited_ms += 5) {
    said = read_file(trace_path_).find(held) != std::string::npos;
    if (!said) usleep(5000);
  }
  int status = 0;
  // These two checks are EXPECT and not ASSERT: a fatal failure would leave the test before the
  // kill below and the hanging child would live on.
  EXPECT_TRUE(said) << read_file(trace_path_);
  // With WNOHANG, 0 means that the child exists and has not ended; its pid would mean that the
  // call came back.
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the call returned";
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// The array is longer than the len passed in and starts out zeroed. Comparing 11 bytes for a len
// of 10 shows ten characters without a zero and the byte after them untouched.
TEST_F(Faults, UnterminatedFillsTheWholeBufferWithoutZero) {
  ASSERT_EQ(init_with_board("fault EApiBoardGetStringA 1 unterminated\n"
                            "fault EApiBoardGetStringA 20 unterminated\n"
                            "string 20 \"0123456789abcdefghij\"\n"),
            0u);
  char buf[12];
  std::memset(buf, 0, sizeof buf);
  std::uint32_t len = 10;
  EXPECT_EQ(EApiBoardGetStringA(20, buf, &len), 0u);
  EXPECT_EQ(std::string(buf, 11), std::string("0123456789\0", 11));
  EXPECT_EQ(len, 10u);
  // Shorter text is repeated: still no zero inside the buffer.
  len = 10;
  EXPECT_EQ(EApiBoardGetStringA(1, buf, &len), 0u);
  // Seven characters of "KV-3200" and the first three again make up the ten.
  EXPECT_EQ(std::string(buf, 11), std::string("KV-3200KV-\0", 11));
}

// The text is cut as in a normal short read, but the call claims success and reports the cut size:
// with len 5 the result is "KV-3" and a zero, status 0, and len stays 5 instead of becoming 8.
// When the text fits, the fault changes nothing.
TEST_F(Faults, TruncateCutsSilently) {
  ASSERT_EQ(init_with_board("fault EApiBoardGetStringA * truncate\n"), 0u);
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  std::uint32_t len = 5;
  EXPECT_EQ(EApiBoardGetStringA(1, buf, &len), 0u);
  EXPECT_EQ(std::string(buf, 6), std::string("KV-3\0#", 6));
  EXPECT_EQ(len, 5u);
  len = sizeof buf;
  EXPECT_EQ(EApiBoardGetStringA(1, buf, &len), 0u);
  EXPECT_EQ(std::string(buf), "KV-3200");
  EXPECT_EQ(len, 8u);
  std::uint32_t status;
  get_string(2, &status);
  EXPECT_EQ(status, KAVRO_SIM_STATUS_UNSUPPORTED) << "an unsupported id stays unsupported";
}

// ---------------------------------------------------------------------------
// GPIO

class Gpio : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    ASSERT_EQ(EApiLibInitialize(), 0u);
  }
  // Reads the level word when level is true, otherwise the direction word. The start value 0xDEAD
  // equals none of the words expected here, so a call that succeeds without writing is noticed.
  // The 0xFF mask does not strip bits above pin 7.
  std::uint32_t bank(bool level) {
    std::uint32_t v = 0xDEAD;
    std::uint32_t s =
        level ? EApiGPIOGetLevel(kBank, 0xFF, &v) : EApiGPIOGetDirection(kBank, 0xFF, &v);
    EXPECT_EQ(s, 0u);
    return v;
  }
};

TEST_F(Gpio, DefaultWordsReadPerPinAndPerBank) {
  EXPECT_EQ(bank(false), 0x0Fu);
  EXPECT_EQ(bank(true), 0x05u);
  // A direction bit of 1 means input, so 0x0F makes pins 0 to 3 inputs. A pin read moves its bit
  // down to bit 0: pin 2 of level 0x05 reads 1 and pin 3 reads 0. Both masks used here are valid
  // for a pin because both have bit 0 set.
  for (std::uint32_t pin = 0; pin < 8; ++pin) {
    std::uint32_t d = 9, l = 9;
    ASSERT_EQ(EApiGPIOGetDirection(pin, 0xFF, &d), 0u);
    ASSERT_EQ(EApiGPIOGetLevel(pin, 0x01, &l), 0u);
    EXPECT_EQ(d, (0x0Fu >> pin) & 1) << pin;
    EXPECT_EQ(l, (0x05u >> pin) & 1) << pin;
  }
  std::uint32_t in = 0, out = 0;
  ASSERT_EQ(EApiGPIOGetDirectionCaps(kBank, &in, &out), 0u);
  EXPECT_EQ(in, 0xFFu);
  EXPECT_EQ(out, 0xFFu);
  ASSERT_EQ(EApiGPIOGetDirectionCaps(3, &in, &out), 0u);
  EXPECT_EQ(in, 1u);
  EXPECT_EQ(out, 1u);
}

TEST_F(Gpio, BankReadClearsUnselectedPinsAndPassesHighBits) {
  // SetUp has already started a session on the default board, and a new board file is only taken
  // up by a fresh init.
  ASSERT_EQ(EApiLibUnInitialize(), 0u);
  ASSERT_EQ(init_with_board("gpio direction 0xabcd000f\ngpio level 0x12340055\n"
                            "gpio inputcaps 0x1ff\ngpio outputcaps 0x0f\n"),
            0u);
  struct Case {
    std::uint32_t mask, direction, level;
  };
  // The mask acts on the low eight bits alone and the higher ones always pass. Mask 0xF0 turns
  // level 0x12340055 into 0x12340050, and 0xFFFFFF00 selects no pin, giving 0x12340000, yet is
  // accepted because it is not zero. Bank writes are stricter and refuse mask bits above pin 7.
  for (Case c : {Case{0xFF, 0xABCD000F, 0x12340055}, Case{0x01, 0xABCD0001, 0x12340001},
                 Case{0xF0, 0xABCD0000, 0x12340050}, Case{0xFFFFFF00, 0xABCD0000, 0x12340000},
                 Case{0xFFFFFFFF, 0xABCD000F, 0x12340055}}) {
    std::uint32_t d = 0, l = 0;
    ASSERT_EQ(EApiGPIOGetDirection(kBank, c.mask, &d), 0u) << std::hex << c.mask;
    ASSERT_EQ(EApiGPIOGetLevel(kBank, c.mask, &l), 0u) << std::hex << c.mask;
    EXPECT_EQ(d, c.direction) << std::hex << c.mask;
    EXPECT_EQ(l, c.level) << std::hex << c.mask;
  }
  std::uint32_t in = 0, out = 0;
  ASSERT_EQ(EApiGPIOGetDirectionCaps(kBank, &in, &out), 0u);
  // The caps word is returned as the board gives it, with bit 8 included, although there are only
  // eight pins.
  EXPECT_EQ(in, 0x1FFu);
  EXPECT_EQ(out, 0x0Fu);
  ASSERT_EQ(EApiGPIOGetDirectionCaps(7, &in, &out), 0u);
  EXPECT_EQ(in, 1u);
  EXPECT_EQ(out, 0u);
}

// A pin read needs bit 0 in its mask, so 0xFE is refused; a bank read needs any bit at all.
TEST_F(Gpio, BadMasksOnReadsAreInvalid) {
  std::uint32_t v = 7;
  EXPECT_EQ(EApiGPIOGetDirection(2, 0xFE, &v), KAVRO_SIM_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(EApiGPIOGetLevel(2, 0, &v), KAVRO_SIM_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(EApiGPIOGetDirection(kBank, 0, &v), KAVRO_SIM_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(EApiGPIOGetLevel(kBank, 0, &v), KAVRO_SIM_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(v, 7u);
}

// Writes on a board whose pin 6 cannot be an input and pin 1 cannot be an
// output; from the default words: pins 0-3 inputs, 4-7 outputs, level 0x05.
struct WriteCase {
  const char *name;
  bool level;  // SetLevel, else SetDirection
  std::uint32_t id, mask, value;
  std::uint32_t status;
  // The whole bank as read back afterwards. Refused writes expect the default 0x0F and 0x05, which
  // proves that nothing was changed in part.
  std::uint32_t direction_after, level_after;
  friend void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }
};

class GpioWrite : public SimTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(GpioWrite, FollowsThePinRules) {
  const WriteCase &c = GetParam();
  // 0xbf has bit 6 clear and 0xfd has bit 1 clear; all other pins can go both ways.
  ASSERT_EQ(init_with_board("gpio inputcaps 0xbf\ngpio outputcaps 0xfd\n"), 0u);
  std::uint32_t s = c.level ? EApiGPIOSetLevel(c.id, c.mask, c.value)
                            : EApiGPIOSetDirection(c.id, c.mask, c.value);
  EXPECT_EQ(s, c.status);
  restart();  // what a later process sees
  std::uint32_t d = 0, l = 0;
  ASSERT_EQ(EApiGPIOGetDirection(kBank, 0xFF, &d), 0u);
  ASSERT_EQ(EApiGPIOGetLevel(kBank, 0xFF, &l), 0u);
  EXPECT_EQ(d, c.direction_after);
  EXPECT_EQ(l, c.level_after);
}

constexpr std::uint32_t kInvalid = KAVRO_SIM_STATUS_INVALID_PARAMETER;
constexpr std::uint32_t kNotCapable = KAVRO_SIM_STATUS_DIRECTION_NOT_CAPABLE;
constexpr std::uint32_t kIsInput = KAVRO_SIM_STATUS_PIN_IS_INPUT;

// A bank write replaces just the selected bits: level 0x05 with mask 0x30 and all value bits set
// gives 0x35, and direction 0x0F with mask 0x81 and value 0x80 gives 0x8E. One bad pin refuses the
// whole write: mask 0x18 covers input 3 and output 4, and pin 4 stays low too. The lambda turns
// each name into part of the test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, GpioWrite,
    ::testing::Values(
        WriteCase{"level_pin_output_high", true, 4, 0xFF, 1, 0, 0x0F, 0x15},
        WriteCase{"level_pin_output_low_mask_1", true, 5, 0x01, 0, 0, 0x0F, 0x05},
        WriteCase{"level_pin_input_refused", true, 1, 0xFF, 0, kIsInput, 0x0F, 0x05},
        WriteCase{"level_pin_value_2", true, 4, 0xFF, 2, kInvalid, 0x0F, 0x05},
        WriteCase{"level_pin_mask_without_bit0", true, 4, 0xFE, 1, kInvalid, 0x0F, 0x05},
        WriteCase{"level_bank_outputs", true, kBank, 0xF0, 0xA5, 0, 0x0F, 0xA5},
        WriteCase{"level_bank_ignores_unselected_value_bits", true, kBank, 0x30, 0xFFFFFFFF, 0,
                  0x0F, 0x35},
        WriteCase{"level_bank_one_input_refuses_all", true, kBank, 0x18, 0x18, kIsInput, 0x0F,
                  0x05},
        WriteCase{"level_bank_mask_zero", true, kBank, 0, 0, kInvalid, 0x0F, 0x05},
        WriteCase{"level_bank_mask_above_pins", true, kBank, 0x1F0, 0, kInvalid, 0x0F, 0x05},
        WriteCase{"dir_pin_to_output", false, 0, 0xFF, 0, 0, 0x0E, 0x05},
        WriteCase{"dir_pin_to_input", false, 7, 0xFF, 1, 0, 0x8F, 0x05},
        WriteCase{"dir_pin_input_without_cap", false, 6, 0xFF, 1, kNotCapable, 0x0F, 0x05},
        WriteCase{"dir_pin_output_without_cap", false, 1, 0xFF, 0, kNotCapable, 0x0F, 0x05},
        WriteCase{"dir_pin_value_2", false, 0, 0xFF, 2, kInvalid, 0x0F, 0x05},
        WriteCase{"dir_pin_mask_without_bit0", false, 0, 0x02, 0, kInvalid, 0x0F, 0x05},
        WriteCase{"dir_bank", false, kBank, 0x81, 0x80, 0, 0x8E, 0x05},
        WriteCase{"dir_bank_one_pin_not_capable", false, kBank, 0x42, 0x40, kNotCapable, 0x0F,
                  0x05},
        WriteCase{"dir_bank_mask_zero", false, kBank, 0, 0, kInvalid, 0x0F, 0x05},
        WriteCase{"dir_bank_mask_above_pins", false, kBank, 0x100, 0, kInvalid, 0x0F, 0x05}),
    [](const auto &info) { return std::string(info.param.name); });

// Pin 2 starts as an input that reads 1. Once it is an output it can be driven low, which takes
// level from 0x05 to 0x01 and direction from 0x0F to 0x0B.
TEST_F(Gpio, LevelWriteFollowsADirectionChange) {
  EXPECT_EQ(EApiGPIOSetLevel(2, 0xFF, 0), KAVRO_SIM_STATUS_PIN_IS_INPUT);
  ASSERT_EQ(EApiGPIOSetDirection(2, 0xFF, 0), 0u);
  ASSERT_EQ(EApiGPIOSetLevel(2, 0xFF, 0), 0u);
  EXPECT_EQ(bank(true), 0x01u);
  EXPECT_EQ(bank(false), 0x0Bu);
}

// Only pin bits may change in the stored words: setting the upper four pins makes 0x00aa0005 into
// 0x00AA00F5, and turning pin 0 into an output makes 0xff00000f into 0xFF00000E.
TEST_F(Gpio, WritesKeepHighBitsOfTheStoredWords) {
  ASSERT_EQ(EApiLibUnInitialize(), 0u);
  ASSERT_EQ(init_with_board("gpio direction 0xff00000f\ngpio level 0x00aa0005\n"), 0u);
  ASSERT_EQ(EApiGPIOSetLevel(kBank, 0xF0, 0xF0), 0u);
  ASSERT_EQ(EApiGPIOSetDirection(kBank, 0x01, 0x00), 0u);
  EXPECT_EQ(bank(true), 0x00AA00F5u);
  EXPECT_EQ(bank(false), 0xFF00000Eu);
}

// ---------------------------------------------------------------------------
// Trace

class Trace : public SimTest {};

TEST_F(Trace, OneExactLinePerCallIncludingBeforeInit) {
  char buf[100];
  std::uint32_t len = 100, v, w;
  // The statuses of these calls are not checked one by one, because each ends up in its trace
  // line. This first one is refused for want of an init and is traced all the same.
  EApiBoardGetValue(0x10001, &v);
  EApiLibInitialize();
  EApiBoardGetStringA(0, buf, &len);
  // Too small for the 8 bytes of "KV-3200", to get a MORE_DATA line. The trace shows len as the
  // caller passed it, not the needed size written back.
  len = 3;
  EApiBoardGetStringA(1, buf, &len);
  EApiBoardGetStringA(1, buf, nullptr);
  EApiBoardGetValue(0x10001, &v);
  EApiVgaGetBacklightBrightness(0, &v);
  EApiGPIOGetDirectionCaps(kBank, &v, &w);
  EApiGPIOGetDirection(kBank, 0xFF, &v);
  // Has to come before the level write to pin 3, which is an input by default and would otherwise
  // refuse it.
  EApiGPIOSetDirection(3, 0xFF, 0);
  EApiGPIOGetLevel(3, 0xFF, &v);
  EApiGPIOSetLevel(3, 0xFF, 1);
  // Three unlike arguments, so that a swapped or shortened field would show. The id is
  // unsupported, so nothing is written to a pin.
  EApiGPIOSetLevel(0xDEADBEEF, 0x12345678, 0x9ABCDEF0);
  EApiLibUnInitialize();
  EXPECT_EQ(read_file(trace_path_),
            "EApiBoardGetValue id=0x00010001 -> 0xe5100001\n"
            "EApiLibInitialize -> 0x00000000\n"
            "EApiBoardGetStringA id=0x00000000 len=100 -> 0x00000000\n"
            "EApiBoardGetStringA id=0x00000001 len=3 -> 0xe5100006\n"
            "EApiBoardGetStringA id=0x00000001 len=null -> 0xe5100005\n"
            "EApiBoardGetValue id=0x00010001 -> 0x00000000\n"
            "EApiVgaGetBacklightBrightness id=0x00000000 -> 0x00000000\n"
            "EApiGPIOGetDirectionCaps id=0x00010000 -> 0x00000000\n"
            "EApiGPIOGetDirection id=0x00010000 mask=0x000000ff -> 0x00000000\n"
            "EApiGPIOSetDirection id=0x00000003 mask=0x000000ff dir=0x00000000 -> 0x00000000\n"
            "EApiGPIOGetLevel id=0x00000003 mask=0x000000ff -> 0x00000000\n"
            "EApiGPIOSetLevel id=0x00000003 mask=0x000000ff level=0x00000001 -> 0x00000000\n"
            "EApiGPIOSetLevel id=0xdeadbeef mask=0x12345678 level=0x9abcdef0 -> 0xfffffcff\n"
            "EApiLibUnInitialize -> 0x00000000\n");
  struct stat st;
  ASSERT_EQ(stat(trace_path_.c_str(), &st), 0);
  // Trace files are created readable and writable by their owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Trace, AppendsToAnExistingFile) {
  test::write_file(trace_path_, "earlier run\n");
  EApiLibInitialize();
  restart();
  // The restart adds an init line but no uninit line, and the text that was there before stays in
  // front.
  EXPECT_EQ(read_file(trace_path_),
            "earlier run\nEApiLibInitialize -> 0x00000000\nEApiLibInitialize -> 0x00000000\n");
}

TEST_F(Trace, SymlinkAtTheTracePathIsNotFollowed) {
  std::string target = dir_ + "/target";
  test::write_file(target, "keep\n");
  ASSERT_EQ(symlink(target.c_str(), trace_path_.c_str()), 0);
  ::testing::internal::CaptureStderr();
  // A trace that cannot be opened does not stop the library: init and the read after it both
  // succeed.
  EXPECT_EQ(EApiLibInitialize(), 0u);
  std::uint32_t v;
  EXPECT_EQ(EApiBoardGetValue(0x20000, &v), 0u);
  std::string err = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 tests for a prefix, so the system's reason at the end of the message is
  // left open.
  EXPECT_EQ(err.rfind("kavro-sim: " + trace_path_ + ": cannot open trace file: ", 0), 0u) << err;
  // Two calls had something to trace, but the failure is reported a single time.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "reported once";
  EXPECT_EQ(read_file(target), "keep\n");
}

// ---------------------------------------------------------------------------
// Output channels

class Quiet : public SimTest {};

TEST_F(Quiet, NothingEverGoesToStdoutAndStderrOnlyForProblems) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Nothing is checked inside the captured stretch, since a failing check would print into the
  // very output under test. This first round makes every call fail for want of an init.
  for (const AnyCall &c : all_calls_but_init()) c.call();
  EApiLibInitialize();
  for (const AnyCall &c : all_calls_but_init()) c.call();
  // Needed again because the list ends with UnInitialize.
  EApiLibInitialize();
  std::uint32_t v;
  // Refused because pin 0 is an input; the next read fails because there is no pin 9. Errors that
  // the caller learns from the status are not repeated on stderr.
  EApiGPIOSetLevel(0, 0xFF, 1);
  EApiGPIOGetLevel(9, 0xFF, &v);
  EApiLibUnInitialize();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace kavro_sim
