// The signals of a run while a name of its own exists. They are held, not caught: from right
// before a hidden name or a lock is made until it has taken its name or gone, every signal that
// can be held waits; while the new content is in a file of no name, nothing is held. Before a name
// is taken, the run looks at what waits; where a signal would end the program once the mask the
// hold found is back, the run removes what it made and puts the mask back, and the kernel then ends
// the program as that signal would have. Nothing is installed: no handler, no errno to save, no
// list for a handler to read. SIGKILL and SIGSTOP cannot be held, nor can 32 and 33, which the C
// library keeps for itself: those end a run where it stands, and leave what it made. A fault of the
// program's own (a real SIGSEGV) ends it at once, held or not.
#ifndef TEXT_FILE_INTERNAL_SIGNALS_H
#define TEXT_FILE_INTERNAL_SIGNALS_H

#include <chrono>
#include <csignal>
#include <cstdint>

namespace text_file::internal {

// A number that tells the calling thread from every other thread the process has had, those
// that have ended too.
[[nodiscard]] std::uint64_t thisThread();

// Holds every signal that can be held, in this thread, while any SignalsHeld lives. The last one
// to go puts back the mask that the first one found, in whatever order they go. A mask is its
// thread's: a hold that goes in another thread than the one that made it, which could put back
// neither mask, stops the program with a message.
class SignalsHeld {
 public:
  SignalsHeld();
  SignalsHeld(SignalsHeld&& other) noexcept;
  SignalsHeld& operator=(SignalsHeld&&) = delete;
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld();

 private:
  bool holding_ = true;  // false once moved from
  std::uint64_t thread_;
};

// Whether a signal that waits for this thread would end the program once the mask that the
// first hold found is back: its action is the default, the default ends a program (signal(7):
// Term or Core), and that mask did not hold it. A signal the program held itself is the
// program's: it ends nothing when the mask is back, and waits on. Call it while a SignalsHeld
// lives.
[[nodiscard]] bool endingSignalWaits();

// Pauses for `pause`, or less where a signal that would end the program, as endingSignalWaits
// tells, comes first. Gives whether one came; it is left waiting, for the mask's return to
// deliver. A stop from the terminal (SIGTSTP, SIGTTIN, SIGTTOU) that would stop the program
// once the mask is back, as its action is the default and the mask let it through, stops it at
// once instead, by that signal; continued, the pause ends with none come, and the signals held
// again. Call it while a SignalsHeld lives.
[[nodiscard]] bool pauseUnlessEnding(std::chrono::nanoseconds pause);

}  // namespace text_file::internal

#endif  // TEXT_FILE_INTERNAL_SIGNALS_H
