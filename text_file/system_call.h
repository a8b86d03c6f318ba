// How the suite makes a system call that a signal may interrupt. Header-only, so that the
// reader of the choices file shares it without linking the output code.
#ifndef TEXT_FILE_SYSTEM_CALL_H
#define TEXT_FILE_SYSTEM_CALL_H

#include <cerrno>
#include <system_error>

namespace text_file {

// Returns the reason of the call that just failed. Read right after the call, as errno holds
// it only until the next one.
[[nodiscard]] inline std::error_code lastError() { return {errno, std::generic_category()}; }

// Makes `call` again for as long as a signal interrupts it. Returns its last result, and sets
// `error` to the reason when that result is negative, or clears it.
template <typename Call>
[[nodiscard]] auto uninterrupted(Call call, std::error_code& error) {
  for (;;) {
    const auto result = call();
    if (result >= 0) {
      error.clear();
      return result;
    }
    error = lastError();
    if (error != std::errc::interrupted) {
      return result;
    }
  }
}

}  // namespace text_file

#endif  // TEXT_FILE_SYSTEM_CALL_H
