// The last step of a replacement: the hidden file takes the name, but only while the name still
// leads where it did, checked once more, so that nothing is replaced that the run did not open
// and check. How depends on who may change the folder's names. Where only this user, or root,
// may write the folder, nothing but this user's own programs can change the name, and one rename
// after the check is as safe as any: it never fails for another run at once and leaves nothing.
// Where others may write it too, a new name is taken only while it is free, atomically, and a
// file is exchanged for the hidden one and what came out checked again, while the run holds the
// lock of the file (lock_file.h), so that runs at once never exchange each other's files.
#ifndef TEXT_FILE_INTERNAL_TAKE_NAME_H
#define TEXT_FILE_INTERNAL_TAKE_NAME_H

#include <chrono>
#include <system_error>

#include "text_file/internal/hidden_file.h"
#include "text_file/internal/lock_file.h"
#include "text_file/internal/target.h"

namespace text_file::internal {

// How long a run waits, in all, for the lock that another run holds, before it gives up: a run
// holds it for microseconds, but anyone who may write the folder may make it and keep it.
inline constexpr std::chrono::seconds kLockPatience{4};

// Puts the hidden `file` under the name of `target`, a new name (kNewName) or a file (kFile): a
// new name must still be free, and a replaced one must still hold the very file that was
// opened. Fails with kNameChanged, having replaced nothing, when the name leads elsewhere now;
// with kStickyFolder where the folder's sticky bit refuses it; with kLockHeld when another run
// still held the lock at `deadline`; or with the reason of a call. Where the file system refuses
// the flags of renameat2, a new name is taken with a second link, which is as atomic, and a file
// is checked and then renamed over.
[[nodiscard]] std::error_code takeTheName(const Target& target, HiddenFile& file,
                                          LockFile::Clock::time_point deadline);

}  // namespace text_file::internal

#endif  // TEXT_FILE_INTERNAL_TAKE_NAME_H
