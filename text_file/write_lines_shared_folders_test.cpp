// What another user puts under line_writer's file name, while a run is under way, in a folder
// the two users' group may write: the run writes only where the shell's `>` would for its user
// and leaves the rest as planted. The same in sticky folders, under the kernel's protections
// of shared folders, which change the whole machine, is in protected_shared_folders_test.cpp.
// Other users are played with setpriv, which takes root.
#include <gtest/gtest.h>

#include <optional>

#include "test_support/other_users.h"
#include "text_file/shared_folder_testing.h"

namespace {

using shared_folder_testing::expectKeepsWhatWasPlanted;
using shared_folder_testing::kDenied;
using shared_folder_testing::kVictim;
using shared_folder_testing::Plant;
using shared_folder_testing::RaceCase;
using shared_folder_testing::Window;

// Another user changes what the name leads to while the victim's run is under way, in each of
// its windows: right after it looked the name up, right after it opened what stood there, after
// the whole file is written, and between its last check of the name and the exchange. strace stops
// the run there, the test plants, and the run goes on. In a folder that the two users' group may
// write, as in a 2775 project folder, the attacker replaces the victim's file with one of their
// own, replaces it with a link to one of their own or with a FIFO, or removes it; in a sticky
// folder that anyone may write, as /tmp is, they put a file or a link under a name the victim is
// about to take. The run must end as `>` would had it been started after the plant: write only what
// the kernel lets this user write, refuse the rest with the kernel's reason and leave it byte for
// byte as planted, and leave no hidden file either way.
TEST(WriteLinesSharedFolders, KeepsWhatAnotherUserPutUnderTheNameWhileItRuns) {
  SKIP_UNLESS_ROOT();
  const RaceCase cases[] = {
      {"their file, after the look-up", Window::kAfterLookUp, Plant::kFile, false, kVictim, nullptr,
       kDenied},
      {"their file, after the open", Window::kAfterOpen, Plant::kFile, false, kVictim, nullptr,
       kDenied},
      {"their file, before the commit", Window::kBeforeCommit, Plant::kFile, false, kVictim,
       nullptr, kDenied},
      {"a link to their file, after the look-up", Window::kAfterLookUp, Plant::kLinkToTheirs, false,
       kVictim, nullptr, kDenied},
      {"a link to their file, after the open", Window::kAfterOpen, Plant::kLinkToTheirs, false,
       kVictim, nullptr, kDenied},
      {"a link to their file, before the commit", Window::kBeforeCommit, Plant::kLinkToTheirs,
       false, kVictim, nullptr, kDenied},
      {"a FIFO, after the look-up", Window::kAfterLookUp, Plant::kFifo, false, kVictim, nullptr,
       nullptr},
      {"a FIFO, after the open", Window::kAfterOpen, Plant::kFifo, false, kVictim, nullptr,
       nullptr},
      {"a FIFO, before the commit", Window::kBeforeCommit, Plant::kFifo, false, kVictim, nullptr,
       nullptr},
      {"the name removed, after the look-up", Window::kAfterLookUp, Plant::kRemoved, false, kVictim,
       nullptr, nullptr},
      {"the name removed, after the open", Window::kAfterOpen, Plant::kRemoved, false, kVictim,
       nullptr, nullptr},
      {"the name removed, before the commit", Window::kBeforeCommit, Plant::kRemoved, false,
       kVictim, nullptr, nullptr},
      {"their file, between the last check and the exchange", Window::kBeforeExchange, Plant::kFile,
       false, kVictim, nullptr, kDenied},
      {"a FIFO, between the last check and the exchange", Window::kBeforeExchange, Plant::kFifo,
       false, kVictim, nullptr, nullptr},
      {"the name removed, between the last check and the exchange", Window::kBeforeExchange,
       Plant::kRemoved, false, kVictim, nullptr, nullptr},
      {"their file, after the open, for root", Window::kAfterOpen, Plant::kFile, false,
       std::nullopt, nullptr, nullptr},
      {"their file, before the commit, for root", Window::kBeforeCommit, Plant::kFile, false,
       std::nullopt, nullptr, nullptr},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(expectKeepsWhatWasPlanted(c));
  }
}

}  // namespace
