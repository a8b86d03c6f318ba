#include "text_file/internal/signal_chain.h"

#include <atomic>
#include <cstddef>

namespace text_file::internal {

namespace {

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr std::size_t kCount = sizeof kSignals / sizeof kSignals[0];

// What each signal did before the handler took it over. Written once, before the handler is
// installed, and only read after.
struct sigaction earlier[kCount];
std::atomic<Cleanup> cleanupToRun{nullptr};
static_assert(std::atomic<Cleanup>::is_always_lock_free, "read from a signal handler");

sigset_t heldSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) {
    sigaddset(&set, signal);
  }
  return set;
}

// Only async-signal-safe calls: the cleanup, then the handler found before, or the default
// action, so that whoever started the program sees it die by the signal that stopped it.
extern "C" void onSignal(int signal, siginfo_t* info, void* context) {
  if (const Cleanup cleanup = cleanupToRun.load()) {
    cleanup();
  }
  std::size_t k = 0;
  while (k + 1 < kCount && kSignals[k] != signal) {
    ++k;
  }
  const struct sigaction& before = earlier[k];
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(signal, info, context);
  } else if (before.sa_handler != SIG_DFL) {
    before.sa_handler(signal);
  } else {
    // Held while this handler runs, the signal comes again, to its default action, on return.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
  }
}

// Installs the handler for every signal not ignored now. Called while the signals are held.
void install() {
  struct sigaction action {};
  action.sa_sigaction = onSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  action.sa_mask = heldSignals();
  for (std::size_t k = 0; k < kCount; ++k) {
    if (sigaction(kSignals[k], nullptr, &earlier[k]) == 0 &&
        ((earlier[k].sa_flags & SA_SIGINFO) != 0 || earlier[k].sa_handler != SIG_IGN)) {
      sigaction(kSignals[k], &action, nullptr);
    }
  }
}

}  // namespace

SignalsHeld::SignalsHeld(Cleanup cleanup) {
  const sigset_t held = heldSignals();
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
