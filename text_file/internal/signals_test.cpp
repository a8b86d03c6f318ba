#include "text_file/internal/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

using text_file::internal::SignalsHeld;

// Whether `signal` is held in this thread now.
bool held(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

// The set of `signal` alone; where `heldBefore`, held in this thread from now on, as a program
// holds a signal of its own before any hold.
sigset_t setOf(int signal, bool heldBefore) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  if (heldBefore) {
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
  }
  return one;
}

// Sets the action of `signal` for as long as it lives, and puts back the one before.
class ActionFor {
 public:
  ActionFor(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigaction(signal, &action, &before_);
  }
  ActionFor(const ActionFor&) = delete;
  ActionFor& operator=(const ActionFor&) = delete;
  ~ActionFor() { sigaction(signal_, &before_, nullptr); }

 private:
  int signal_;
  struct sigaction before_ {};
};

// Whether the process `pid` holds `signal`, as its status in /proc says; false where it cannot
// be read.
bool heldBy(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) {
      const std::uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
      return ((mask >> (signal - 1)) & 1U) != 0;
    }
  }
  return false;
}

volatile std::sig_atomic_t handled = 0;
void countSignal(int) { handled = handled + 1; }

// Every signal that can be held is, while any hold lives, whatever order the holds go in; the
// last puts back the mask the first found, with what it held already.
TEST(SignalsHeld, HoldsEverySignalUntilTheLastHoldGoes) {
  const sigset_t usr2 = setOf(SIGUSR2, true);  // held by the program before any hold
  {
    std::optional<SignalsHeld> first(std::in_place);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGSEGV, SIGCHLD, SIGRTMIN, SIGRTMAX}) {
      EXPECT_TRUE(held(signal)) << signal;
    }
    std::optional<SignalsHeld> second(std::in_place);
    SignalsHeld moved(std::move(*second));
    second.reset();
    first.reset();
    EXPECT_TRUE(held(SIGTERM)) << "the first hold to go let the signals through";
  }
  EXPECT_FALSE(held(SIGTERM));
  EXPECT_TRUE(held(SIGUSR2));
  pthread_sigmask(SIG_UNBLOCK, &usr2, nullptr);
}

// A signal that waits ends the program only where its action is the default and the default
// ends a program; one the program handles or ignores, or whose default ignores it or stops the
// program, does not.
TEST(SignalsHeld, TellsWhetherAWaitingSignalWouldEndTheProgram) {
  struct Case {
    const char* name;
    int signal;
    void (*action)(int);
    bool heldBefore;  // held by the program before the hold, and so still after it
    bool ends;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, SIG_DFL, false, true},
      {"SIGHUP", SIGHUP, SIG_DFL, false, true},
      {"the last real-time signal", SIGRTMAX, SIG_DFL, false, true},
      {"SIGTERM with a handler", SIGTERM, countSignal, false, false},
      {"an ignored SIGINT", SIGINT, SIG_IGN, false, false},
      {"SIGWINCH, which the default ignores", SIGWINCH, SIG_DFL, false, false},
      {"SIGCHLD, which the default ignores", SIGCHLD, SIG_DFL, false, false},
      {"SIGURG, which the default ignores", SIGURG, SIG_DFL, false, false},
      {"SIGTSTP, which stops the program", SIGTSTP, SIG_DFL, false, false},
      {"SIGTTOU, which stops the program", SIGTTOU, SIG_DFL, false, false},
      {"SIGTERM held by the program before the hold", SIGTERM, SIG_DFL, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handled = 0;
    const ActionFor action(c.signal, c.action);
    const sigset_t one = setOf(c.signal, c.heldBefore);
    {
      const SignalsHeld hold;
      EXPECT_FALSE(text_file::internal::endingSignalWaits());
      raise(c.signal);
      EXPECT_EQ(text_file::internal::endingSignalWaits(), c.ends);
      if (c.action == SIG_DFL && !c.heldBefore) {
        // Taken off again, unseen, so that the test lives on and goes on unstopped.
        int taken = 0;
        EXPECT_EQ(sigwait(&one, &taken), 0);
      }
    }
    if (c.heldBefore) {
      int taken = 0;
      EXPECT_EQ(sigwait(&one, &taken), 0) << "the program's own signal went";
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    }
    EXPECT_EQ(handled, c.action == countSignal ? 1 : 0) << "a handler runs once the mask is back";
  }
}

// A signal held comes once the last hold goes, and ends the program then, as it would have.
TEST(SignalsHeldDeathTest, DeliversAHeldSignalWhenTheHoldGoes) {
  EXPECT_EXIT(
      {
        {
          const SignalsHeld hold;
          raise(SIGTERM);
          if (write(STDERR_FILENO, "still here;", 11) != 11) {
            _exit(2);
          }
        }
        _exit(0);
      },
      testing::KilledBySignal(SIGTERM), "still here;");
}

// A hold is its thread's, as the mask is: one that goes in another thread, which could put back
// neither thread's mask, stops the program with a message.
TEST(SignalsHeldDeathTest, StopsTheProgramWhenAHoldGoesInAnotherThread) {
  EXPECT_DEATH(
      {
        std::optional<SignalsHeld> hold(std::in_place);
        std::thread([&hold] { hold.reset(); }).join();
      },
      "signals held in one thread cannot be let go in another");
}

// A pause is cut short by a signal that would end the program, a real-time one too, which then
// still waits; a signal the program handles, or held itself before the hold, does not cut it
// short.
TEST(SignalsHeld, PausesUntilASignalThatWouldEndTheProgram) {
  using std::chrono::milliseconds;
  {
    const SignalsHeld hold;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(text_file::internal::pauseUnlessEnding(milliseconds(20)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(20));
  }
  {
    handled = 0;
    const ActionFor action(SIGUSR1, countSignal);
    {
      const SignalsHeld hold;
      raise(SIGUSR1);
      EXPECT_FALSE(text_file::internal::pauseUnlessEnding(milliseconds(20)));
      EXPECT_EQ(handled, 0);
    }
    EXPECT_EQ(handled, 1);
  }
  {
    // Held by the program before the hold, it ends nothing when the mask is back.
    const sigset_t term = setOf(SIGTERM, true);
    {
      const SignalsHeld hold;
      raise(SIGTERM);
      EXPECT_FALSE(text_file::internal::pauseUnlessEnding(milliseconds(20)));
    }
    int taken = 0;
    EXPECT_EQ(sigwait(&term, &taken), 0) << "the program's own signal went";
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  }
  for (const int signal : {SIGTERM, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(signal);
    const sigset_t one = setOf(signal, false);
    const SignalsHeld hold;
    raise(signal);
    EXPECT_TRUE(text_file::internal::pauseUnlessEnding(std::chrono::seconds(10)));
    EXPECT_TRUE(text_file::internal::endingSignalWaits());
    int taken = 0;
    EXPECT_EQ(sigwait(&one, &taken), 0);
  }
}

// A stop from the terminal that comes while the signals are held in a pause stops the program
// at once, by that signal, as it would unheld, and the signals are still held while it stands
// stopped; continued, the pause ends without an ending signal, and the hold goes on. One that the
// program held itself before the hold stops nothing.
TEST(SignalsHeld, StopsAtOnceForAStopFromTheTerminalWhilePausing) {
  struct Case {
    const char* name;
    int signal;
    bool heldBefore;  // held by the program before the hold
  };
  const Case cases[] = {
      {"SIGTSTP", SIGTSTP, false},
      {"SIGTTIN", SIGTTIN, false},
      {"SIGTTOU", SIGTTOU, false},
      {"SIGTSTP held by the program before the hold", SIGTSTP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A group of its own under this process, as a shell with job control starts a job: the
      // kernel drops a stop from the terminal to a group that no process of the session outside
      // it looks after.
      setpgid(0, 0);
      setOf(c.signal, c.heldBefore);
      {
        const SignalsHeld hold;
        kill(getpid(), c.signal);  // to the process, as the terminal sends it
        if (text_file::internal::pauseUnlessEnding(
                std::chrono::milliseconds(c.heldBefore ? 20 : 1000)) ||
            !held(c.signal)) {
          _exit(2);
        }
      }
      _exit(held(c.signal) == c.heldBefore ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    if (!c.heldBefore) {
      ASSERT_TRUE(WIFSTOPPED(status)) << status;
      EXPECT_EQ(WSTOPSIG(status), c.signal);
      EXPECT_TRUE(heldBy(child, SIGTERM)) << "stopped only once the hold was gone";
      kill(child, SIGCONT);
      ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
