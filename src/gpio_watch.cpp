// SPDX-License-Identifier: Apache-2.0
#include "gpio_watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "debounce.h"
#include "eapi.h"
#include "format.h"
#include "gpio.h"
#include "output.h"
#include "watch_textfile.h"

namespace {

using Nanoseconds = std::int64_t;
constexpr Nanoseconds kPerMillisecond = 1000000;
constexpr Nanoseconds kPerSecond = 1000000000;

// The signals that end a watch through its own loop: those a terminal, a
// service manager or a script sends to stop a program. Signals a maker's
// library may use for itself (SIGALRM, SIGIO, the real-time ones) and the
// faults (SIGSEGV and the like) keep their default action.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPWR};

// How long the watch's own loop has to hear an end signal before the
// signal ends the process instead: the loop hears a signal at once, so
// only a board library call that does not return, or a write of the
// textfile held by its disk, can hold it that long.
constexpr Nanoseconds kEndGrace = 750 * kPerMillisecond;
// How often the guard looks, within the grace, whether the loop heard it.
constexpr timespec kGuardNap = {0, 5 * 1000000};

// The end signals held back for the watch's loop.
sigset_t held_signals;
// The watch's textfile, for the guard to remove when a signal ends the
// process by itself. Made once and never freed: the guard may use it at
// any moment until the process has gone.
std::atomic<const WatchTextfile *> textfile_of_watch{nullptr};

// Where the watch's end stands. Once the loop has begun its end (whatever
// ended it), the end takes the time it takes: stopping the library, the
// exit's own work.
enum EndState { kWatching, kEnding, kForced };
std::atomic<int> end_state{kWatching};

// The guard thread, and how the loop wakes it when it begins its end.
struct Guard {
  pthread_t thread{};
  bool running = false;
  int wake_fd = -1;
};
Guard guard;

void begin_end();

Nanoseconds now_on(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<Nanoseconds>(t.tv_sec) * kPerSecond + t.tv_nsec;
}

// The next deadline after `now` on the grid of `deadline` and `period`: a
// tick that overran is skipped, never made up in a burst.
Nanoseconds next_deadline(Nanoseconds deadline, Nanoseconds period, Nanoseconds now) {
  deadline += period;
  if (deadline <= now) deadline += ((now - deadline) / period + 1) * period;
  return deadline;
}

// One read of the bank and when it was made: the wall-clock time goes into
// the lines, the monotonic one measures how long a level has held. Both
// are taken once the read has returned, so neither is before what it saw.
struct Reading {
  std::uint32_t levels;
  Nanoseconds wall;
  Nanoseconds monotonic;
};

enum class Wake { tick, end_signal, output_gone, failed };

// The watch's run. Every step that can end it returns the exit status it
// ends with, or nothing to go on.
class Watch {
 public:
  Watch(const GpioWatch &settings, const std::string &textfile, int signal_fd)
      : settings_(settings),
        period_(settings.interval_ms * kPerMillisecond),
        debounce_(settings.debounce_ms * kPerMillisecond),
        signal_fd_(signal_fd) {
    // Every line fits, so no tick allocates.
    line_.reserve(64);
    counts_.pins = settings.pins;
    if (!textfile.empty()) {
      textfile_ = new WatchTextfile(textfile);
      textfile_of_watch.store(textfile_);
    }
  }

  // Every end that the watch reaches itself removes its textfile.
  int run() {
    const int status = watch();
    begin_end();
    if (textfile_ != nullptr) textfile_->remove();
    return status;
  }

 private:
  int watch() {
    Reading reading{};
    if (!read(reading)) return 1;
    if (std::optional<int> end = print_start(reading)) return *end;
    Nanoseconds deadline = reading.monotonic + period_;
    keep_textfile(reading.monotonic);
    for (;;) {
      switch (wait_until(std::min(deadline, textfile_due()))) {
        case Wake::tick: break;
        case Wake::end_signal: return 0;
        case Wake::output_gone: return reader_gone();
        case Wake::failed: return 1;
      }
      if (Nanoseconds now = now_on(CLOCK_MONOTONIC); now >= deadline) {
        if (!read(reading)) return 1;
        if (std::optional<int> end = print_changes(reading)) return *end;
        deadline = next_deadline(deadline, period_, now_on(CLOCK_MONOTONIC));
      }
      keep_textfile(now_on(CLOCK_MONOTONIC));
    }
  }

  Nanoseconds textfile_due() const {
    return textfile_ != nullptr ? textfile_->due() : std::numeric_limits<Nanoseconds>::max();
  }

  // Writes the textfile when it is due: at the start, after changes, and
  // now and then to show the watch is alive.
  void keep_textfile(Nanoseconds now) {
    if (textfile_ != nullptr && now >= textfile_->due()) textfile_->write(counts_, now);
  }

  bool watched(unsigned pin) const { return (settings_.pins >> pin & 1u) != 0; }

  bool read(Reading &reading) {
    EApiStatus status = EAPI_STATUS_OK;
    std::optional<std::uint32_t> levels = read_bank_levels(&status);
    reading = {levels.value_or(0), now_on(CLOCK_REALTIME), now_on(CLOCK_MONOTONIC)};
    if (levels) return true;
    line_.assign("reading the GPIO levels failed ");
    append_status(line_, status);
    out::error_line(line_);
    return false;
  }

  // Without the level each pin starts at, a script cannot know the state
  // before the first change.
  std::optional<int> print_start(const Reading &reading) {
    for (unsigned pin = 0; pin < EAPI_ID_GPIO_PIN_COUNT; ++pin) {
      if (!watched(pin)) continue;
      pins_[pin].printed = reading.levels >> pin & 1u;
      counts_.pin[pin] = {pins_[pin].printed, 0, reading.wall};
      if (std::optional<int> end = print(pin, pins_[pin].printed, reading.wall)) return end;
    }
    counts_.start = reading.wall;
    return std::nullopt;
  }

  std::optional<int> print_changes(const Reading &reading) {
    for (unsigned pin = 0; pin < EAPI_ID_GPIO_PIN_COUNT; ++pin) {
      if (!watched(pin)) continue;
      const std::uint32_t level = reading.levels >> pin & 1u;
      const DebounceStep step =
          debounce_read(pins_[pin], level, reading.wall, reading.monotonic, debounce_);
      pins_[pin] = step.next;
      if (!step.print) continue;
      if (std::optional<int> end = print(pin, level, step.next.first_wall)) return end;
      count_change(pin, level, step.next.first_wall);
      if (settings_.count != 0 && ++changes_printed_ == settings_.count) return 0;
    }
    return std::nullopt;
  }

  // A change line printed: the textfile counts it.
  void count_change(unsigned pin, std::uint32_t level, Nanoseconds first_wall) {
    WatchedPin &counted = counts_.pin[pin];
    counted.level = level;
    ++counted.changes;
    counted.last_change = first_wall;
    if (textfile_ != nullptr) textfile_->changed();
  }

  // Sleeps until `deadline` on the monotonic clock, waking at once for an
  // end signal or for standard output losing its reader, so that a
  // pipeline does not hang until the next change.
  Wake wait_until(Nanoseconds deadline) {
    // Polled for no event, standard output reports only an error or a
    // hang-up: for a pipe, that its reader has gone.
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
    for (;;) {
      Nanoseconds left = deadline - now_on(CLOCK_MONOTONIC);
      if (left <= 0) return Wake::tick;
      timespec timeout = {static_cast<time_t>(left / kPerSecond),
                          static_cast<long>(left % kPerSecond)};
      if (::ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) {
        say_failed("waiting for the next read");
        return Wake::failed;
      }
      if (fds[0].revents != 0) return Wake::end_signal;
      if (fds[1].revents != 0) return Wake::output_gone;
    }
  }

  // One line, handed to the kernel at once in one write. A reader that is
  // slow to read must not keep an end signal from being heard, so the line
  // waits for room in standard output beside the signals.
  std::optional<int> print(unsigned pin, std::uint32_t level, Nanoseconds wall) {
    line_.clear();
    append_seconds_with_milliseconds(line_, wall);
    line_ += ' ';
    append_pin_level_line(line_, pin, level);
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {STDOUT_FILENO, POLLOUT, 0}};
    while (::ppoll(fds, 2, nullptr, nullptr) < 0) {
      if (errno != EINTR) {
        say_failed("waiting for standard output");
        return 1;
      }
    }
    if (fds[0].revents != 0) return 0;
    out::text(line_);
    switch (out::flush()) {
      case 0: return std::nullopt;
      case EPIPE: return reader_gone();
      default: return 1;  // said when the process ends
    }
  }

  // The reader chose to stop: no error, and nothing left to say.
  static int reader_gone() {
    out::discard();
    return 0;
  }

  // Says what failed and why, from errno.
  static void say_failed(std::string_view what) {
    int error = errno;
    std::string line(what);
    line += " failed: ";
    line += std::strerror(error);
    out::error_line(line);
  }

  const GpioWatch settings_;
  const Nanoseconds period_;
  const Nanoseconds debounce_;
  const int signal_fd_;
  PinDebounce pins_[EAPI_ID_GPIO_PIN_COUNT];
  std::uint32_t changes_printed_ = 0;
  std::string line_;
  WatchCounts counts_;
  WatchTextfile *textfile_ = nullptr;  // never freed: see textfile_of_watch
};

// Lets the end signals that came through to this thread with their default
// action, which ends the process as it would have without a watch; its
// textfile goes first.
void let_end_signals_through() {
  if (const WatchTextfile *textfile = textfile_of_watch.load()) textfile->remove();
  sigset_t arrived;
  ::sigpending(&arrived);
  for (int signal_number : kEndSignals) {
    if (sigismember(&held_signals, signal_number) != 1 || sigismember(&arrived, signal_number) != 1)
      continue;
    ::signal(signal_number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  }
}

// Whether the loop begins its end within the grace; if not, the guard
// takes the end over, and the loop can no longer begin its own.
bool loop_ends_within_grace() {
  const Nanoseconds deadline = now_on(CLOCK_MONOTONIC) + kEndGrace;
  while (end_state.load() == kWatching && now_on(CLOCK_MONOTONIC) < deadline) {
    timespec nap = kGuardNap;
    ::nanosleep(&nap, nullptr);
  }
  int watching = kWatching;
  return !end_state.compare_exchange_strong(watching, kForced);
}

// Waits for an end signal beside the watch's loop, without taking it. If
// the loop has not heard it after the grace, a library call or a write is
// holding the loop: the signal ends the process. It returns once the loop
// has begun its end, told so through its wake descriptor.
void *end_signal_guard(void *signal_fd) {
  pollfd fds[2] = {{static_cast<int>(reinterpret_cast<std::intptr_t>(signal_fd)), POLLIN, 0},
                   {guard.wake_fd, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return nullptr;
  }
  if (fds[1].revents != 0 || loop_ends_within_grace()) return nullptr;
  let_end_signals_through();
  return nullptr;
}

// Starts the guard; a watch without it still ends on a signal whenever no
// library call blocks, so a failure to start it is not fatal.
void start_end_signal_guard(int signal_fd) {
  guard.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  pthread_attr_t attributes;
  if (guard.wake_fd >= 0 && ::pthread_attr_init(&attributes) == 0) {
    // It only polls and sleeps.
    ::pthread_attr_setstacksize(&attributes, 64 * 1024);
    void *argument = reinterpret_cast<void *>(static_cast<std::intptr_t>(signal_fd));
    guard.running = ::pthread_create(&guard.thread, &attributes, end_signal_guard, argument) == 0;
    ::pthread_attr_destroy(&attributes);
  }
  if (!guard.running)
    out::error_line("cannot guard the end signals: a blocked library call will hold them");
}

// The loop has begun its end: the guard stands down, and is gone before
// the end goes on, so that the process ends with the one thread it
// started with (a sanitizer's leak check at the exit, which stops every
// thread, was seen to hang on a second one). The end signals that came,
// and any that come from now on, are dropped: the end is under way, and a
// copy of the signal that began it (timeout(1) sends one to the process
// and one to its group) must not cut it short.
void begin_end() {
  int watching = kWatching;
  if (!end_state.compare_exchange_strong(watching, kEnding)) return;  // the guard ends it
  if (guard.running) {
    const std::uint64_t one = 1;
    if (::write(guard.wake_fd, &one, sizeof one) == sizeof one)
      ::pthread_join(guard.thread, nullptr);
    guard.running = false;
  }
  for (int signal_number : kEndSignals)
    if (sigismember(&held_signals, signal_number) == 1) ::signal(signal_number, SIG_IGN);
  ::sigprocmask(SIG_UNBLOCK, &held_signals, nullptr);
}

}  // namespace

int hold_end_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : kEndSignals) {
    struct sigaction current {};
    // A blocked signal is queued even when ignored: holding one the
    // process was told to ignore would make it end the watch.
    if (::sigaction(signal_number, nullptr, &current) != 0) current.sa_handler = SIG_DFL;
    if (current.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, signal_number);
  }
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  held_signals = signals;
  int fd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) {
    std::string line = "cannot wait for signals: ";
    line += std::strerror(errno);
    out::error_line(line);
    return fd;
  }
  start_end_signal_guard(fd);
  return fd;
}

void release_end_signals() { begin_end(); }

int watch_gpio(const GpioWatch &watch, const std::string &textfile, int signal_fd) {
  return Watch(watch, textfile, signal_fd).run();
}
