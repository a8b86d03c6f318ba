// What the machine lets a test do, found by trying it rather than guessed from the user id:
// a chroot, a container or a process without CAP_SYS_ADMIN refuses what root may do elsewhere.
// Each gives the reason it cannot, in words for GTEST_SKIP, or an empty string where it can, and
// tries only once in a test process.
#ifndef TEST_SUPPORT_PROBES_H
#define TEST_SUPPORT_PROBES_H

#include <string>

namespace test_support {

// A mount namespace of its own in which this process may mount (unshare --mount, then a tmpfs),
// as the tests that hide or bind files for one run need.
const std::string& whyNoMountNamespace();

// A user namespace of its own (unshare --user), which a chroot refuses.
const std::string& whyNoUserNamespace();

// /proc mounted, as /proc/self/fd shows it.
const std::string& whyNoProc();

}  // namespace test_support

#endif  // TEST_SUPPORT_PROBES_H
