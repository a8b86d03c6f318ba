#include "text_file/internal/signals.h"

#include <ctime>
#include <utility>

namespace text_file::internal {

namespace {

// The mask is the thread's own, so the count of holds and the mask to put back are too.
thread_local int holds = 0;
thread_local sigset_t maskBefore;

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

// Whether `signal` would end the program once the mask the first hold found is back: its action
// is the default, the default ends a program, and that mask let it through. One the program held
// itself is the program's, to take when it will. The C library refuses to tell of the signals it
// keeps for itself, which cannot be held anyway.
bool wouldEnd(int signal) {
  struct sigaction action {};
  return sigismember(&maskBefore, signal) == 0 && sigaction(signal, nullptr, &action) == 0 &&
         (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL && defaultEnds(signal);
}

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (wouldEnd(signal)) {
      sigaddset(&set, signal);
    }
  }
  return set;
}

}  // namespace

SignalsHeld::SignalsHeld() {
  if (holds++ == 0) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &maskBefore);
  }
}

SignalsHeld::SignalsHeld(SignalsHeld&& other) noexcept
    : holding_(std::exchange(other.holding_, false)) {}

SignalsHeld::~SignalsHeld() {
  if (holding_ && --holds == 0) {
    pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
  }
}

bool endingSignalWaits() {
  sigset_t waiting;
  if (sigpending(&waiting) != 0) {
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
  const sigset_t ending = endingSignals();
  const std::chrono::seconds seconds = std::chrono::duration_cast<std::chrono::seconds>(pause);
  const timespec timeout = {static_cast<std::time_t>(seconds.count()),
                            static_cast<long>((pause - seconds).count())};
  const int signal = sigtimedwait(&ending, nullptr, &timeout);
  if (signal <= 0) {
    return false;  // the pause ran out, or a stop and a continue cut it short
  }
  // Taken off to be seen; sent again, it waits for the mask to come back, as it did before.
  raise(signal);
  return true;
}

}  // namespace text_file::internal
