// How a fallible function of the suite returns: a std::error_code when it has nothing else to
// give, or an ErrorOr<T>, which holds either its result or the reason there is none.
#ifndef SUPPORT_ERROR_OR_H
#define SUPPORT_ERROR_OR_H

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <variant>

namespace support {

template <typename T>
class [[nodiscard]] ErrorOr {
 public:
  // Both conversions are implicit, so that a function returns its value or its error as it is.
  ErrorOr(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // A clear code is no reason, and is kept as EINVAL rather than taken for a result.
  ErrorOr(std::error_code error)  // NOLINT(google-explicit-constructor)
      : state_(std::in_place_index<1>,
               error ? error : std::make_error_code(std::errc::invalid_argument)) {}

  // True when there is a result.
  explicit operator bool() const { return state_.index() == 0; }
  // The reason there is no result, or a clear code when there is one.
  [[nodiscard]] std::error_code error() const {
    const std::error_code* error = std::get_if<1>(&state_);
    return error != nullptr ? *error : std::error_code();
  }

  // The result. Asked for where there is none, the program stops with a message, in every build.
  T& operator*() { return getStorage(); }
  const T& operator*() const { return getStorage(); }
  T* operator->() { return &getStorage(); }
  const T* operator->() const { return &getStorage(); }

 private:
  [[nodiscard]] T& getStorage() {
    T* value = std::get_if<0>(&state_);
    if (value == nullptr) {
      stopWithoutResult();
    }
    return *value;
  }
  [[nodiscard]] const T& getStorage() const {
    const T* value = std::get_if<0>(&state_);
    if (value == nullptr) {
      stopWithoutResult();
    }
    return *value;
  }

  [[noreturn]] void stopWithoutResult() const {
    std::fprintf(stderr, "internal error: a result read where there is only the error '%s'\n",
                 std::get<1>(state_).message().c_str());
    std::abort();
  }

  std::variant<T, std::error_code> state_;
};

}  // namespace support

#endif  // SUPPORT_ERROR_OR_H
