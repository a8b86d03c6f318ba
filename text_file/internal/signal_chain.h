// The signals that end a program where it stands, and the one cleanup that runs before they do.
// Those are the signals whose default action ends the program (signal(7)): SIGHUP, SIGINT,
// SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
// SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO (SIGPOLL), SIGPWR,
// SIGSYS and every real-time signal from SIGRTMIN to SIGRTMAX, as the C library counts them at
// run time. SIGKILL and SIGSTOP cannot be caught: a SIGKILL leaves the hidden file behind, and a
// SIGSTOP only pauses the run. Nor can the two signals below SIGRTMIN, 32 and 33, which the C
// library keeps for its threads: sent from outside, they end the run as a SIGKILL does. The
// handlers are installed once, when the first name is armed for the cleanup (armed_names.h); a
// signal that was ignored then stays ignored, as nohup and a shell's background jobs rely on and as
// the programs ignore SIGXFSZ to see a file-size limit as a failed write, and one that had a
// handler goes on to that handler after the cleanup.
#ifndef TEXT_FILE_INTERNAL_SIGNAL_CHAIN_H
#define TEXT_FILE_INTERNAL_SIGNAL_CHAIN_H

#include <csignal>

namespace text_file::internal {

// What runs on each of those signals before the handler found, or the default action. It must
// make only async-signal-safe calls.
using Cleanup = void (*)();

// Installs the handlers that run `cleanup` on each of those signals, the first time it is called;
// a later call changes nothing. Call it while the signals are held (SignalsHeld), so that no
// signal comes while some handlers are installed and others not.
void installCleanup(Cleanup cleanup);

// Holds all of those signals back while it lives, so that no signal comes between making a file
// and recording it for the cleanup; what each signal does is left as it is. A fault while they
// are held (a SIGSEGV of the program's own) still ends the program, as the kernel then takes the
// default action, without the cleanup.
class SignalsHeld {
 public:
  SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld();

 private:
  sigset_t saved_{};
};

}  // namespace text_file::internal

#endif  // TEXT_FILE_INTERNAL_SIGNAL_CHAIN_H
