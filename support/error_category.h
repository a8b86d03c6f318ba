// An error category of the suite's own, for the reasons of a failure that no system call gives:
// its name, and one message a code, each a line that stands after "cannot <do> <file>: ".
#ifndef SUPPORT_ERROR_CATEGORY_H
#define SUPPORT_ERROR_CATEGORY_H

#include <string>
#include <system_error>

namespace support {

template <typename Code>
class MessageCategory final : public std::error_category {
 public:
  // `describe` gives the message of each code, and of an unknown one.
  using Describe = const char* (*)(Code);
  constexpr MessageCategory(const char* name, Describe describe)
      : name_(name), describe_(describe) {}

  [[nodiscard]] const char* name() const noexcept override { return name_; }
  [[nodiscard]] std::string message(int code) const override {
    return describe_(static_cast<Code>(code));
  }

 private:
  const char* name_;
  Describe describe_;
};

}  // namespace support

#endif  // SUPPORT_ERROR_CATEGORY_H
