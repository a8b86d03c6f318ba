#include "text_file/internal/access.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "support/system_call.h"
#include "text_file/replace_error.h"

namespace text_file::internal {

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

bool meansNoAcl(const std::error_code& error) {
  return error == std::errc::no_message_available || error == std::errc::not_supported ||
         error == std::errc::operation_not_supported;
}

// The first line of a small file of /proc, read into `buffer`, or empty when it cannot be read.
std::string_view firstLine(const char* path, char (&buffer)[128]) {
  support::ErrorOr<support::Descriptor> file =
      support::openDescriptor(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (!file) {
    return {};
  }
  const support::ErrorOr<ssize_t> count = support::uninterrupted(
      [fd = file->get(), &buffer] { return read(fd, buffer, sizeof buffer); });
  if (!count) {
    return {};
  }
  const std::string_view text(buffer, static_cast<std::size_t>(*count));
  return text.substr(0, text.find('\n'));
}

// Whether a line of uid_map or gid_map maps every id to itself, as in the first namespace.
bool mapsEveryId(std::string_view line) {
  std::size_t at = 0;
  for (const std::string_view expected : {"0", "0", "4294967295"}) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos || line.compare(at, expected.size(), expected) != 0) {
      return false;
    }
    at += expected.size();
    if (at < line.size() && line[at] != ' ') {
      return false;
    }
  }
  return line.find_first_not_of(' ', at) == std::string_view::npos;
}

// Whether `id` is the overflow id that the kernel shows for an owner or group this user
// namespace cannot name. Only a namespace whose map leaves some ids out has such ids. Where the
// map maps every id, as the first namespace's does, or cannot be read, as without /proc, the id
// is taken for what it says; fchown then tells of one it cannot name, with EINVAL.
bool isUnmapped(unsigned id, const char* map, const char* overflow) {
  char buffer[128];
  const std::string_view range = firstLine(map, buffer);
  if (range.empty() || mapsEveryId(range)) {
    return false;
  }
  char digits[16];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, id);
  const std::string_view shown(digits, static_cast<std::size_t>(end.ptr - digits));
  return firstLine(overflow, buffer) == shown;
}

// The access ACL of the file open at `from`. Where it is too long for the buffer (ERANGE), it is
// read again into a buffer of the size the kernel then gives, as often as it grows in between.
support::ErrorOr<std::vector<char>> readAcl(int from) {
  std::vector<char> acl(256);
  for (;;) {
    const ssize_t size = fgetxattr(from, kAccessAcl, acl.data(), acl.size());
    if (size >= 0) {
      acl.resize(static_cast<std::size_t>(size));
      return acl;
    }
    if (const std::error_code error = support::lastError();
        error != std::errc::result_out_of_range) {
      return error;
    }
    const ssize_t needed = fgetxattr(from, kAccessAcl, nullptr, 0);
    if (needed < 0) {
      return support::lastError();
    }
    acl.resize(static_cast<std::size_t>(needed));
  }
}

// The access ACL of the file open at `fd`, or none, as an empty one, where it has none.
support::ErrorOr<std::vector<char>> aclOrNone(int fd) {
  support::ErrorOr<std::vector<char>> acl = readAcl(fd);
  if (!acl && meansNoAcl(acl.error())) {
    return std::vector<char>();
  }
  return acl;
}

// Gives `to` the access ACL of `from`, or none when `from` has none: a default ACL of the
// folder would otherwise widen who may read the new file.
std::error_code copyAcl(int from, int to) {
  const support::ErrorOr<std::vector<char>> acl = readAcl(from);
  if (acl) {
    return fsetxattr(to, kAccessAcl, acl->data(), acl->size(), 0) == 0 ? std::error_code()
                                                                       : support::lastError();
  }
  if (!meansNoAcl(acl.error())) {
    return acl.error();
  }
  if (fremovexattr(to, kAccessAcl) != 0) {
    if (const std::error_code error = support::lastError(); !meansNoAcl(error)) {
      return error;
    }
  }
  return {};
}

// Gives `to` the owner and group of `status`, and true when it did. False where the owner cannot
// be kept: only root gives a file away (EPERM), or this user namespace cannot name the owner
// (unmapped, or EINVAL from fchown). Fails with the reason of any other failure.
support::ErrorOr<bool> keepOwner(const struct stat& status, int to) {
  if (isUnmapped(status.st_uid, "/proc/self/uid_map", "/proc/sys/kernel/overflowuid")) {
    return false;
  }
  if (fchown(to, status.st_uid, status.st_gid) == 0) {
    return true;
  }
  const std::error_code error = support::lastError();
  if (error == std::errc::operation_not_permitted || error == std::errc::invalid_argument) {
    return false;
  }
  return error;
}

// Gives `to`, which stays this user's, the group `group`. Fails with kGroupNotKept where this user
// may not give it, else with the reason of the call.
std::error_code keepGroup(gid_t group, int to) {
  if (fchown(to, static_cast<uid_t>(-1), group) == 0) {
    return {};
  }
  const std::error_code error = support::lastError();
  return error == std::errc::operation_not_permitted || error == std::errc::invalid_argument
             ? make_error_code(ReplaceError::kGroupNotKept)
             : error;
}

}  // namespace

// Owner and group come first, as a change of owner clears the set-ID bits; a new file that has
// them already, as one made by the earlier file's owner most often has, needs no change. The ACL
// comes next: it replaces what the folder's default ACL gave the new file before the bits open it
// to anyone. The bits come last, and set the ACL's mask as the earlier file's had it.
std::error_code keepAccess(int from, const struct stat& status, int to) {
  struct stat made {};
  if (fstat(to, &made) != 0) {
    return support::lastError();
  }
  const bool sameOwners = made.st_uid == status.st_uid && made.st_gid == status.st_gid;
  if (!sameOwners &&
      isUnmapped(status.st_gid, "/proc/self/gid_map", "/proc/sys/kernel/overflowgid")) {
    return make_error_code(ReplaceError::kGroupNotKept);
  }
  const support::ErrorOr<bool> ownerKept =
      sameOwners ? support::ErrorOr<bool>(true) : keepOwner(status, to);
  if (!ownerKept) {
    return ownerKept.error();
  }
  mode_t mode = status.st_mode & 07777;
  if (!*ownerKept) {
    // Only root gives a file away. A user who may write another user's file becomes the new
    // file's owner, and drops the set-ID bits, which would now act for them; the group must
    // still be kept, or those it shuts out would gain access.
    if (const std::error_code error = keepGroup(status.st_gid, to)) {
      return error;
    }
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  if (const std::error_code error = copyAcl(from, to)) {
    return error;
  }
  return fchmod(to, mode) == 0 ? std::error_code() : support::lastError();
}

bool namesOwnerAndGroup(const struct stat& status) {
  return !isUnmapped(status.st_uid, "/proc/self/uid_map", "/proc/sys/kernel/overflowuid") &&
         !isUnmapped(status.st_gid, "/proc/self/gid_map", "/proc/sys/kernel/overflowgid");
}

support::ErrorOr<bool> hasAccessOf(int from, const struct stat& status, int to) {
  struct stat has {};
  if (fstat(to, &has) != 0) {
    return support::lastError();
  }
  if (has.st_uid != status.st_uid || has.st_gid != status.st_gid ||
      (has.st_mode & 07777) != (status.st_mode & 07777)) {
    return false;
  }
  const support::ErrorOr<std::vector<char>> wanted = aclOrNone(from);
  const support::ErrorOr<std::vector<char>> given = aclOrNone(to);
  if (!wanted || !given) {
    return !wanted ? wanted.error() : given.error();
  }
  return *wanted == *given;
}

}  // namespace text_file::internal
