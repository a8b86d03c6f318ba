// The signals that end a program where it stands, and the one cleanup that runs before they do.
// Those are the signals whose default action ends the program (signal(7)): SIGHUP, SIGINT,
// SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
// SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO (SIGPOLL), SIGPWR,
// SIGSYS and every real-time signal from SIGRTMIN to SIGRTMAX, as the C library counts them at
// run time. SIGKILL and SIGSTOP cannot be caught: a SIGKILL leaves the hidden file behind, and a
// SIGSTOP only pauses the run. The handlers are installed once, the first time the signals are
// held; a signal that was ignored then stays ignored, as nohup and a shell's background jobs
// rely on and as the programs ignore SIGXFSZ to see a file-size limit as a failed write, and one
// that had a handler goes on to that handler after the cleanup.
#ifndef TEXT_FILE_INTERNAL_SIGNAL_CHAIN_H
#define TEXT_FILE_INTERNAL_SIGNAL_CHAIN_H

#include <csignal>

namespace text_file::internal {

// What runs on each of those signals before the handler found, or the default action. It must
// make only async-signal-safe calls. Set once, before the signals are first held.
using Cleanup = void (*)();

// Holds all of those signals back while it lives, so that no signal comes between making a file
// and recording it for the cleanup; the first time, it installs the handlers that run `cleanup`.
// A fault while they are held (a SIGSEGV of the program's own) still ends the program, as the
// kernel then takes the default action, without the cleanup.
class SignalsHeld {
 public:
  explicit SignalsHeld(Cleanup cleanup);
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld();

 private:
  sigset_t saved_{};
};

}  // namespace text_file::internal

#endif  // TEXT_FILE_INTERNAL_SIGNAL_CHAIN_H
