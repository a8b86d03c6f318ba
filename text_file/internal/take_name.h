// The last step of a replacement: the hidden file takes the name. It does so only while the name
// still leads where it did, checked once more, so that nothing is replaced that the run did not
// open and check; and only while no signal that ends the program waits. How is decided from the
// folder alone, so that every run on the name takes it alike, whoever runs it and from whatever
// user namespace: two runs that took it in different ways could undo each other. Where nobody
// but the file's owner, the folder's owner and root may rename or remove the entry (a folder
// whose mode grants write to nobody else; a sticky folder), one rename after the check is as
// safe as any: it never fails for another run at once and leaves nothing. Elsewhere a new name
// is taken only while it is free, atomically, and a file is exchanged for the hidden one, and
// both names checked again, under the lock of the file (lock_file.h), so that runs at once never
// exchange each other's files. On FUSE, whose mode bits say nothing, every file is exchanged
// under the lock; as the same folder may be reached through another mount without it, a file
// found under the name after the exchange is never put back over.
#ifndef TEXT_FILE_INTERNAL_TAKE_NAME_H
#define TEXT_FILE_INTERNAL_TAKE_NAME_H

#include <system_error>

#include "text_file/internal/hidden_file.h"
#include "text_file/internal/lock_file.h"
#include "text_file/internal/target.h"

namespace text_file::internal {

// Puts the hidden `file` under the name of `target`, a new name (kNewName) or a file (kFile). A new
// name must still be free; a replaced one must still hold the file that was opened (the same
// st_dev and st_ino). Fails with kNameChanged when the name leads elsewhere now, kStoppedBySignal
// where a signal that ends the program waits, kStickyFolder where the folder's sticky bit
// refuses the rename, kLockHeld when another run still holds the lock at `deadline`, or the
// reason of a call; each leaves the earlier file under the name. Fails with kEarlierFileLeft
// when the file took the name but the earlier one could not be removed from the hidden name it
// came out under, or the names could not be looked at after the exchange, and with kLockLeft
// when the file took the name but the lock could not be removed.
[[nodiscard]] std::error_code takeName(const Target& target, HiddenFile& file,
                                       LockFile::Clock::time_point deadline);

}  // namespace text_file::internal

#endif  // TEXT_FILE_INTERNAL_TAKE_NAME_H
