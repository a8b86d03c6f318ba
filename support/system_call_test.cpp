#include "support/system_call.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace {

// Whether `fd` is open in this process.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A descriptor is owned whatever its number, 0 included, and closed once: close() closes it and
// forgets the number, so that neither a second close() nor the owner's end closes the file that
// the system gives that number next.
TEST(Descriptor, ClosesItsNumberOnce) {
  const int savedInput = dup(STDIN_FILENO);
  ASSERT_GE(savedInput, 0);
  struct Case {
    const char* name;
    int number;
  };
  // A number that nothing holds in this process: the lowest free one from 100 on.
  const int free = fcntl(savedInput, F_DUPFD_CLOEXEC, 100);
  ASSERT_GE(free, 0);
  close(free);
  const Case cases[] = {{"descriptor 0", 0}, {"another", free}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(dup2(savedInput, c.number), c.number);
    int next = -1;
    {
      support::Descriptor owner(c.number);
      EXPECT_TRUE(owner.valid());
      EXPECT_EQ(owner.close(), std::error_code());
      EXPECT_EQ(owner.get(), -1);
      EXPECT_FALSE(isOpen(c.number));
      ASSERT_EQ(dup2(savedInput, c.number), c.number);  // the number's next file
      EXPECT_EQ(owner.close(), std::error_code());
      next = c.number;
    }
    EXPECT_TRUE(isOpen(next));
    {
      const support::Descriptor owner(c.number);
      EXPECT_TRUE(owner.valid());
    }
    EXPECT_FALSE(isOpen(c.number));
  }
  ASSERT_EQ(dup2(savedInput, STDIN_FILENO), STDIN_FILENO);
  close(savedInput);
}

// An owner that takes another's descriptor by a move closes the one it held, and from then on
// owns the one it took, which it closes when it goes.
TEST(Descriptor, MoveAssignmentClosesTheDescriptorItHeld) {
  const int held = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 100);
  const int taken = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 100);
  ASSERT_GE(held, 0);
  ASSERT_GE(taken, 0);
  {
    support::Descriptor owner(held);
    support::Descriptor other(taken);
    owner = std::move(other);
    EXPECT_FALSE(isOpen(held));
    EXPECT_EQ(owner.get(), taken);
    EXPECT_TRUE(isOpen(taken));
  }
  EXPECT_FALSE(isOpen(taken));
}

}  // namespace
