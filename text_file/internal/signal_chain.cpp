#include "text_file/internal/signal_chain.h"

#include <atomic>
#include <initializer_list>

namespace text_file::internal {

namespace {

// The signals whose default action ends the program, Term or Core in signal(7), as a set: every
// signal but those whose default action is to be ignored, to stop or to continue, and SIGKILL and
// SIGSTOP, for which no handler can be installed. SIGXFSZ is among them: the programs ignore it,
// so that a file-size limit fails the write with EFBIG, and it then stays ignored. A full set of
// the C library leaves out the first real-time signals, which it keeps for itself, so that the
// real-time signals here run from SIGRTMIN, as it counts them, to SIGRTMAX.
sigset_t makeEndingSignals() {
  sigset_t set;
  sigfillset(&set);
  for (const int signal :
       {SIGKILL, SIGSTOP, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH}) {
    sigdelset(&set, signal);
  }
  return set;
}

const sigset_t& endingSignals() {
  static const sigset_t set = makeEndingSignals();
  return set;
}

// What each signal did before the handler took it over, by signal number. Written as each
// handler is installed, while the signals are held, so that the handler only reads it after.
struct sigaction earlier[NSIG];
std::atomic<Cleanup> cleanupToRun{nullptr};
static_assert(std::atomic<Cleanup>::is_always_lock_free, "read from a signal handler");

// Only async-signal-safe calls: the cleanup, then the handler found before, or the default
// action, so that whoever started the program sees it die by the signal that stopped it.
extern "C" void onSignal(int signal, siginfo_t* info, void* context) {
  if (const Cleanup cleanup = cleanupToRun.load()) {
    cleanup();
  }
  if (signal > 0 && signal < NSIG) {
    const struct sigaction& before = earlier[signal];
    if ((before.sa_flags & SA_SIGINFO) != 0) {
      before.sa_sigaction(signal, info, context);
      return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(signal);
      return;
    }
  }
  // Held while this handler runs, the signal comes again, to its default action, on return. A
  // fault comes again as its instruction runs again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

// Installs the handler for every signal not ignored now. Called while the signals are held.
void install() {
  struct sigaction action {};
  action.sa_sigaction = onSignal;
  // On the alternate stack where one is set up, as the sanitizers set one up for their own
  // handlers, so that the SIGSEGV of an overflowed stack still reaches the cleanup and theirs.
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  action.sa_mask = endingSignals();
  // One call a signal, which gives the earlier action too; an ignored one is put back at once,
  // and, as the signals are held, no signal comes between the two.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction& before = earlier[signal];
    if (sigismember(&action.sa_mask, signal) == 1 && sigaction(signal, &action, &before) == 0 &&
        (before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN) {
      sigaction(signal, &before, nullptr);
    }
  }
}

}  // namespace

void installCleanup(Cleanup cleanup) {
  static const bool installed = [cleanup] {
    cleanupToRun.store(cleanup);
    install();
    return true;
  }();
  (void)installed;
}

SignalsHeld::SignalsHeld() { pthread_sigmask(SIG_BLOCK, &endingSignals(), &saved_); }

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace text_file::internal
