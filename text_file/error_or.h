// The one way a fallible function of the suite returns: a std::error_code when it has nothing
// else to give, or an ErrorOr<T>, which holds either its result or the reason there is none.
#ifndef TEXT_FILE_ERROR_OR_H
#define TEXT_FILE_ERROR_OR_H

#include <system_error>
#include <utility>

namespace text_file {

template <typename T>
class [[nodiscard]] ErrorOr {
 public:
  // Both conversions are implicit, so that a function returns its value or its error as it is.
  ErrorOr(T value) : value_(std::move(value)) {}     // NOLINT(google-explicit-constructor)
  ErrorOr(std::error_code error) : error_(error) {}  // NOLINT(google-explicit-constructor)

  // True when there is a result.
  explicit operator bool() const { return !error_; }
  // The reason there is no result, or a clear code when there is one.
  [[nodiscard]] std::error_code error() const { return error_; }

  // The result; only when there is one.
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

 private:
  T value_{};
  std::error_code error_;
};

}  // namespace text_file

#endif  // TEXT_FILE_ERROR_OR_H
