// What the tests of shared folders share: folders and FIFOs made as other users would make them,
// and a run of line_writer held by strace in one of its windows while another user changes what
// the name leads to, then checked against what the kernel lets its user write. Other users are
// played with setpriv, which takes root.
#ifndef TEXT_FILE_SHARED_FOLDER_TESTING_H
#define TEXT_FILE_SHARED_FOLDER_TESTING_H

#include <filesystem>
#include <optional>
#include <string>

#include "test_support/other_users.h"
#include "test_support/program_run.h"

namespace shared_folder_testing {

using test_support::User;

// The reason the kernel gives for an open it refuses.
inline constexpr const char* kDenied = "Permission denied";

// Gives the file at `path` to `user` and their group, or to root when empty.
void giveTo(const std::optional<User>& user, const std::filesystem::path& path);

// Makes `folder` a sticky folder that anyone may write, owned by a third user, as /tmp is.
void makeSticky(const std::filesystem::path& folder);

// Makes a FIFO at `path` that anyone may write, held open for reading and writing in `reader`:
// then no open of it blocks, and what it is sent waits there to be read.
void makeHeldFifo(const std::filesystem::path& path, int& reader);

// What the FIFO held open in `reader` was sent and holds still, up to 4096 bytes; empty when
// it holds nothing.
std::string sentTo(int reader);

// Expects `run` to have ended with status 0 where `err` is null, and else with status 1 and the
// one line that gives `err` as the reason the output could not be written.
void expectSucceededOrRefused(const test_support::RunResult& run, const char* err);

// Where the attacker acts, what they plant, and where, for whom, and with what outcome; for
// expectKeepsWhatWasPlanted.
enum class Window { kAfterLookUp, kAfterOpen, kBeforeCommit, kBeforeExchange };
enum class Plant { kFile, kLinkToTheirs, kLinkToTheVictims, kFifo, kRemoved };
struct RaceCase {
  const char* name;
  Window window;
  Plant plant;
  bool sticky;                 // a 1777 folder of a third user, else a 2775 one of the group
  std::optional<User> victim;  // root when empty
  const char* protection;      // the protections' value for the run, or null: as they are
  const char* err;             // the reason the run is refused, or null when it writes
};

// The user whose run the attacker of the race tests changes the name under; they share a group.
inline const User kVictim = {test_support::kUser, test_support::kGroup, {test_support::kGroup}};

// Runs the case `c` once cleanly under strace to find its window, then again, stopped there
// while the attacker plants, and checks the outcome.
void expectKeepsWhatWasPlanted(const RaceCase& c);

}  // namespace shared_folder_testing

#endif  // TEXT_FILE_SHARED_FOLDER_TESTING_H
