#include "text_file/internal/signal_chain.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using text_file::internal::SignalsHeld;

// Writes `size` bytes of `text` to standard error, as a handler may; a write that fails only
// costs the test its message, which the death test's pattern then misses.
void say(const char* text, std::size_t size) {
  const ssize_t written = write(STDERR_FILENO, text, size);
  static_cast<void>(written);
}

// The cleanup of these tests: it says it ran.
void cleanup() { say("cleanup;", 8); }

// What the earlier handlers and the runs that survive the signal end with: status 0 where they
// found what they look for, and 1 where not.
void exitWith(bool found) {
  say(found ? "found" : "lost", found ? 5 : 4);
  _exit(found ? 0 : 1);
}

// Installs `handler` for `signal`, as a program may have before the handlers are installed.
void installEarlier(int signal, void (*handler)(int, siginfo_t*, void*), int flags) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}
void installEarlier(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigaction(signal, &action, nullptr);
}

// Writes to a pipe that nobody reads and ends as the write makes it: found where it failed
// with EPIPE.
void writeToABrokenPipe() {
  int ends[2];
  if (pipe(ends) != 0 || close(ends[0]) != 0) {
    exitWith(false);
  }
  exitWith(write(ends[1], "x", 1) < 0 && errno == EPIPE);
}

// Whether the thread `task` of this process waits in a read.
bool inRead(pid_t task) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(task) + "/syscall");
  long number = -1;
  return static_cast<bool>(syscall >> number) && number == SYS_read;
}

// A read that a signal comes to, whose handler then returns, goes on rather than failing with
// EINTR: found where it read the byte written after the signal.
void readThroughASignal() {
  int ends[2];
  if (pipe(ends) != 0) {
    exitWith(false);
  }
  const pid_t reader = gettid();
  const pthread_t readerThread = pthread_self();
  std::thread writer([&] {
    while (!inRead(reader)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pthread_kill(readerThread, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const ssize_t sent = write(ends[1], "x", 1);
    static_cast<void>(sent);  // the read that waits for it says whether it came
  });
  char byte = 0;
  const ssize_t count = read(ends[0], &byte, 1);
  writer.join();
  exitWith(count == 1);
}

// What the handlers do, by what the signal did before they were installed: the cleanup runs,
// then the handler that was there, with the arguments the kernel gave it and with every other
// signal that ends the program held while it runs, so that no second one cuts the first short;
// or, where there was none, the default action ends the program by the signal. A signal that
// was ignored stays ignored, without the cleanup: SIGPIPE too, so that a write to a pipe
// without a reader fails with EPIPE. And a call that the signal came to goes on, as it would
// have without the handlers, where the handler returns.
TEST(SignalsHeldDeathTest, RunsTheCleanupAndThenWhatWasThereBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*before)();  // sets the signal up before the handlers are installed
    void (*send)();    // comes to the signal once they are
    std::function<bool(int)> ends;
    const char* printed;  // what the cleanup and the run printed, as a regular expression
  };
  const Case cases[] = {
      {"a handler of SA_SIGINFO",
       [] {
         installEarlier(
             SIGUSR1,
             [](int signal, siginfo_t* info, void* context) {
               exitWith(signal == SIGUSR1 && info != nullptr && info->si_signo == SIGUSR1 &&
                        info->si_pid == getpid() && context != nullptr);
             },
             SA_SIGINFO);
       },
       [] { std::raise(SIGUSR1); }, testing::ExitedWithCode(0), "^cleanup;found$"},
      {"a plain handler",
       [] { installEarlier(SIGHUP, [](int signal) { exitWith(signal == SIGHUP); }); },
       [] { std::raise(SIGHUP); }, testing::ExitedWithCode(0), "^cleanup;found$"},
      {"a handler, which runs with the others held",
       [] {
         installEarlier(SIGUSR2, [](int) {
           sigset_t held;
           pthread_sigmask(SIG_BLOCK, nullptr, &held);
           exitWith(sigismember(&held, SIGTERM) == 1 && sigismember(&held, SIGINT) == 1 &&
                    sigismember(&held, SIGPIPE) == 1 && sigismember(&held, SIGRTMAX) == 1);
         });
       },
       [] { std::raise(SIGUSR2); }, testing::ExitedWithCode(0), "^cleanup;found$"},
      {"the default action", [] {}, [] { std::raise(SIGTERM); }, testing::KilledBySignal(SIGTERM),
       "^cleanup;$"},
      {"ignored", [] { std::signal(SIGINT, SIG_IGN); },
       [] {
         std::raise(SIGINT);
         exitWith(true);
       },
       testing::ExitedWithCode(0), "^found$"},
      {"SIGPIPE ignored", [] { std::signal(SIGPIPE, SIG_IGN); }, writeToABrokenPipe,
       testing::ExitedWithCode(0), "^found$"},
      {"SIGPIPE by default", [] { std::signal(SIGPIPE, SIG_DFL); }, writeToABrokenPipe,
       testing::KilledBySignal(SIGPIPE), "^cleanup;$"},
      {"a handler that returns, during a read", [] { installEarlier(SIGUSR1, [](int) {}); },
       readThroughASignal, testing::ExitedWithCode(0), "^cleanup;found$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          c.before();
          {
            const SignalsHeld held;
            text_file::internal::installCleanup(cleanup);
          }
          c.send();
          exitWith(false);
        },
        c.ends, c.printed);
  }
}

}  // namespace
