#include "text_file/internal/signals.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace text_file::internal {

namespace {

// The mask is the thread's own, so the count of holds and the mask to put back are too.
thread_local int holds = 0;
thread_local sigset_t maskBefore;

std::atomic<std::uint64_t> threadsNumbered{0};

// Whether the default action of `signal` ends a program: all but those it ignores, stops on or
// continues on.
bool defaultEnds(int signal) {
  switch (signal) {
    case SIGCHLD:
    case SIGCONT:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH:
      return false;
    default:
      return true;
  }
}

// Whether `signal` would take its default action once the mask the first hold found is back:
// that mask lets it through, and the program set no action of its own. One the program held
// itself is the program's, to take when it will. The C library refuses to tell of the signals it
// keeps for itself, which cannot be held anyway.
bool takesTheDefault(int signal) {
  struct sigaction action {};
  return sigismember(&maskBefore, signal) == 0 && sigaction(signal, nullptr, &action) == 0 &&
         (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

bool wouldEnd(int signal) { return takesTheDefault(signal) && defaultEnds(signal); }

// What a pause waits for: the signals that would end the program, and the stops from the
// terminal that would stop it.
sigset_t awaitedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (wouldEnd(signal)) {
      sigaddset(&set, signal);
    }
  }
  for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    if (takesTheDefault(stop)) {
      sigaddset(&set, stop);
    }
  }
  return set;
}

// Stops the program by `stop`, which a pause took, as the kernel would have stopped it unheld:
// sent again and let through for a moment, it stops the program before the mask holds it again.
// Continued, the program goes on from here.
void stopBy(int stop) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, stop);
  raise(stop);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

}  // namespace

std::uint64_t thisThread() {
  thread_local const std::uint64_t number = ++threadsNumbered;
  return number;
}

SignalsHeld::SignalsHeld() : thread_(thisThread()) {
  if (holds++ == 0) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &maskBefore);
  }
}

SignalsHeld::SignalsHeld(SignalsHeld&& other) noexcept
    : holding_(std::exchange(other.holding_, false)), thread_(other.thread_) {}

SignalsHeld::~SignalsHeld() {
  if (!holding_) {
    return;
  }
  if (thread_ != thisThread()) {
    std::fputs("text_file: signals held in one thread cannot be let go in another\n", stderr);
    std::abort();
  }
  if (--holds == 0) {
    pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
  }
}

bool endingSignalWaits() {
  // Most often none waits at all: a set the same as an empty one spares a look at each signal.
  // (The C library's sigisemptyset misses the signals past 32.)
  sigset_t none;
  sigemptyset(&none);
  sigset_t waiting = none;
  if (sigpending(&waiting) != 0 || std::memcmp(&waiting, &none, sizeof none) == 0) {
    return false;
  }
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&waiting, signal) == 1 && wouldEnd(signal)) {
      return true;
    }
  }
  return false;
}

bool pauseUnlessEnding(std::chrono::nanoseconds pause) {
  const sigset_t awaited = awaitedSignals();
  const std::chrono::seconds seconds = std::chrono::duration_cast<std::chrono::seconds>(pause);
  const timespec timeout = {static_cast<std::time_t>(seconds.count()),
                            static_cast<long>((pause - seconds).count())};
  const int signal = sigtimedwait(&awaited, nullptr, &timeout);
  if (signal <= 0) {
    return false;  // the pause ran out, or a SIGSTOP and a continue cut it short
  }
  if (!defaultEnds(signal)) {
    stopBy(signal);
    return false;
  }
  // Taken off to be seen; sent again, it waits for the mask to come back, as it did before.
  raise(signal);
  return true;
}

}  // namespace text_file::internal
