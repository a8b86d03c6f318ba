// The signals that end a program where it stands, SIGHUP, SIGINT, SIGQUIT and SIGTERM, and the
// one cleanup that runs before they do. The handlers are installed once, the first time the
// signals are held; a signal that was ignored then stays ignored, as nohup and a shell's
// background jobs rely on, and one that had a handler goes on to that handler after the cleanup.
#ifndef TEXT_FILE_INTERNAL_SIGNAL_CHAIN_H
#define TEXT_FILE_INTERNAL_SIGNAL_CHAIN_H

#include <csignal>

namespace text_file::internal {

// What runs on each of those signals before the handler found, or the default action. It must
// make only async-signal-safe calls. Set once, before the signals are first held.
using Cleanup = void (*)();

// Holds the signals back while it lives, so that no signal comes between making a file and
// recording it for the cleanup; the first time, it installs the handlers that run `cleanup`.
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
