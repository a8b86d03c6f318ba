// Who may use a replaced file: the new file takes the earlier one's owner, group, access ACL and
// permission bits, as far as this user may give them.
#ifndef TEXT_FILE_INTERNAL_ACCESS_H
#define TEXT_FILE_INTERNAL_ACCESS_H

#include <sys/stat.h>

#include <system_error>

#include "support/error_or.h"

namespace text_file::internal {

// Gives the file open at `to` the owner, group, access ACL (or none) and permission bits of the
// file open at `from`, whose status is `status`. Where the owner cannot be kept (only root gives
// a file away, or this user namespace cannot name it), the caller stays the owner, and the
// set-user-ID and set-group-ID bits are dropped. Fails with kGroupNotKept where the group cannot
// be kept, else with the reason of the call that failed.
[[nodiscard]] std::error_code keepAccess(int from, const struct stat& status, int to);

// Whether the file open at `to` already has the owner, group, permission bits and access ACL (or
// none) of the file open at `from`, whose status is `status`: keepAccess would then change
// nothing. Fails with the reason of the call that failed.
[[nodiscard]] support::ErrorOr<bool> hasAccessOf(int from, const struct stat& status, int to);

// Whether this user namespace can name both the owner and the group of `status`. Where it cannot,
// its capabilities do not reach the file.
[[nodiscard]] bool namesOwnerAndGroup(const struct stat& status);

}  // namespace text_file::internal

#endif  // TEXT_FILE_INTERNAL_ACCESS_H
