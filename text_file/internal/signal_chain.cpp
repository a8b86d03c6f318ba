#include "text_file/internal/signal_chain.h"

#include <atomic>

namespace text_file::internal {

namespace {

// The signals of fixed number whose default action ends the program, Term or Core in
// signal(7). SIGIO and SIGPOLL are one signal on Linux; SIGSTKFLT, SIGPWR and SIGEMT are not on
// every architecture. SIGKILL and SIGSTOP are not here: no handler can be installed for them.
constexpr int kFixedSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
    // Ignored by the programs, so that a file-size limit fails the write with EFBIG; it then
    // stays ignored, as any signal ignored when the handlers are installed.
    SIGXFSZ};

// Calls `use` with every signal that the cleanup runs on: the fixed ones, then the real-time
// ones. SIGRTMIN is read at run time, as the C library keeps the kernel's first real-time
// signals for itself. Every one is below NSIG, the size of the table of earlier actions; the
// loop stops there all the same.
template <typename Use>
void forEachEndingSignal(const Use& use) {
  for (const int signal : kFixedSignals) {
    use(signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX && signal < NSIG; ++signal) {
    use(signal);
  }
}

// What each signal did before the handler took it over, by signal number. Written once, before
// the handler is installed, and only read after.
struct sigaction earlier[NSIG];
std::atomic<Cleanup> cleanupToRun{nullptr};
static_assert(std::atomic<Cleanup>::is_always_lock_free, "read from a signal handler");

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  forEachEndingSignal([&set](int signal) { sigaddset(&set, signal); });
  return set;
}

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
  forEachEndingSignal([&action](int signal) {
    struct sigaction& before = earlier[signal];
    if (sigaction(signal, nullptr, &before) == 0 &&
        ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_IGN)) {
      sigaction(signal, &action, nullptr);
    }
  });
}

}  // namespace

SignalsHeld::SignalsHeld(Cleanup cleanup) {
  const sigset_t held = endingSignals();
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
  static const bool installed = [cleanup] {
    cleanupToRun.store(cleanup);
    install();
    return true;
  }();
  (void)installed;
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace text_file::internal
