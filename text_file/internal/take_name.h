// The last step of a replacement: the hidden file takes the name, but only while the name still
// leads where it did, checked once more and atomically, so that nothing is replaced that the run
// did not open and check. Runs at once serialise this step on an advisory lock of the file.
#ifndef TEXT_FILE_INTERNAL_TAKE_NAME_H
#define TEXT_FILE_INTERNAL_TAKE_NAME_H

#include <system_error>

#include "text_file/internal/hidden_file.h"
#include "text_file/internal/target.h"

namespace text_file::internal {

// Puts the hidden `file` under the name of `target`, a new name (kNewName) or a file (kFile): a new
// name must still be free, and a replaced one must still hold the very file that was opened. Fails
// with kNameChanged, having replaced nothing, when the name leads elsewhere now; with
// kStickyFolder where the folder's sticky bit refuses it; or with the reason of a call. Where
// the file system refuses the flags of renameat2, the name is checked and then renamed over.
// `patient` is cleared once the lock was waited for in vain, so that later tries do not wait.
[[nodiscard]] std::error_code takeTheName(const Target& target, HiddenFile& file, bool& patient);

}  // namespace text_file::internal

#endif  // TEXT_FILE_INTERNAL_TAKE_NAME_H
