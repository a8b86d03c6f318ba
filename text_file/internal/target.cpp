#include "text_file/internal/target.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string_view>
#include <utility>

#include "text_file/internal/access.h"
#include "text_file/replace_error.h"

namespace text_file::internal {

namespace {

// How an existing name is opened: as the shell's `>` opens it, O_CREAT and all, so that the
// kernel applies every rule it has for such an open, but never truncated. No controlling
// terminal is taken from a terminal written in place.
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC;

// As many links as the kernel follows in one look-up.
constexpr int kMaxLinks = 40;

// A path cut after its last slash: the folder part (".", when there is none) and the name.
struct SplitPath {
  std::string folder;
  std::string name;
};

SplitPath split(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return {".", std::string(path)};
  }
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

// A folder open for reading where this user may list it, or else only as a place.
struct Folder {
  support::Descriptor descriptor;
  bool readable = false;
};

// Opens the folder at `path`, from the folder open at `from`, for reading where this user may
// list it, or else only as a place. Fails with the reason of the open.
support::ErrorOr<Folder> openFolder(int from, const std::string& path) {
  support::ErrorOr<support::Descriptor> folder =
      support::openDescriptor(from, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool readable = static_cast<bool>(folder);
  if (!folder && folder.error() == std::errc::permission_denied) {
    folder = support::openDescriptor(from, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (!folder) {
    return folder.error();
  }
  return Folder{std::move(*folder), readable};
}

// The entry `name` of `folder`, as a target of no kind yet.
Target makeEntry(Folder folder, std::string name) {
  Target entry;
  entry.folder = std::move(folder.descriptor);
  entry.readable = folder.readable;
  entry.name = std::move(name);
  return entry;
}

// Whether this process may rename over the file of `status` in a sticky folder as over any
// other: CAP_FOWNER, which root has, over a file whose owner and group its user namespace names.
// Where capget fails, it is taken to have it, so that only the rename itself would refuse.
bool mayRenameOver(const struct stat& status) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) {
    return true;
  }
  return (data[CAP_FOWNER / 32].effective & (1U << (CAP_FOWNER % 32))) != 0 &&
         namesOwnerAndGroup(status);
}

// Why the folder of `target` takes no replacement, or no error where it may. A folder marked
// append-only keeps every entry made in it: a hidden file there could neither take the name nor
// be removed. One marked immutable takes no entry at all; where both marks are set, that one is
// named, since taking off append-only alone would not help. In a sticky folder the kernel lets
// only the file's owner, the folder's owner and CAP_FOWNER rename over a file; that is the
// reason only where this user may make a file there, else the folder's refusal of a new file
// is. statx reads all of it through any descriptor, one opened only as a place included. Where
// the file system does not report a mark, or the folder's mode and owner, nothing is assumed.
std::error_code folderRefusal(const Target& target) {
  struct statx status {};
  if (statx(target.folder.get(), "", AT_EMPTY_PATH, STATX_MODE | STATX_UID, &status) != 0) {
    return {};
  }
  const auto marked = [&status](std::uint64_t mark) {
    return (status.stx_attributes_mask & mark) != 0 && (status.stx_attributes & mark) != 0;
  };
  if (marked(STATX_ATTR_IMMUTABLE)) {
    return make_error_code(ReplaceError::kImmutableFolder);
  }
  if (marked(STATX_ATTR_APPEND)) {
    return make_error_code(ReplaceError::kAppendOnlyFolder);
  }
  const bool sticky = (status.stx_mask & (STATX_MODE | STATX_UID)) == (STATX_MODE | STATX_UID) &&
                      (status.stx_mode & S_ISVTX) != 0;
  const uid_t user = geteuid();
  if (sticky && target.kind == Target::Kind::kFile && target.status.st_uid != user &&
      status.stx_uid != user &&
      faccessat(target.folder.get(), "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0 &&
      !mayRenameOver(target.status)) {
    return make_error_code(ReplaceError::kStickyFolder);
  }
  return {};
}

// The mount that the file open at `fd` is on: its id where the kernel gives one, else its
// device, which tells apart a mount of another file system only.
support::ErrorOr<std::uint64_t> mountOf(int fd) {
  struct statx status {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0) {
    return support::lastError();
  }
  if ((status.stx_mask & STATX_MNT_ID) != 0) {
    return status.stx_mnt_id;
  }
  return std::uint64_t{status.stx_dev_major} << 32 | status.stx_dev_minor;
}

// Decides whether a target found for a name is replaced or written in place, or refused. A file
// that is mounted over its entry, as a bind mount of one file is, cannot be renamed over: like
// `>`, the run writes it in place. The rest is refused where its folder takes no replacement
// (folderRefusal), before anything is made.
support::ErrorOr<Target> replaceableOrInPlace(Target&& target) {
  if (target.kind == Target::Kind::kFile) {
    const support::ErrorOr<std::uint64_t> folder = mountOf(target.folder.get());
    const support::ErrorOr<std::uint64_t> file = mountOf(target.earlier.get());
    if (!folder || !file) {
      return !folder ? folder.error() : file.error();
    }
    if (*folder != *file) {
      target.kind = Target::Kind::kInPlace;
      return std::move(target);
    }
  }
  if (const std::error_code refusal = folderRefusal(target)) {
    return refusal;
  }
  return std::move(target);
}

// What a failed look-up gives. Where it only found nothing there (ENOENT, or ENOTDIR for a name
// under something that is no folder), an empty target: that is no fault of the system's. Else
// the failure's reason.
support::ErrorOr<Target> notFoundOrFailure(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    return Target();
  }
  return error;
}

// Where the link `at.name` in the folder of `at` leads, read as the kernel reads it: the
// entry its last slash names, in the folder before it, from `/` for an absolute link. Gives an
// empty target where the link is empty or longer than a path; else as notFoundOrFailure.
support::ErrorOr<Target> followLink(const Target& at) {
  char link[PATH_MAX];
  const ssize_t length = readlinkat(at.folder.get(), at.name.c_str(), link, sizeof link);
  if (length < 0) {
    return notFoundOrFailure(support::lastError());
  }
  if (length == 0 || static_cast<std::size_t>(length) >= sizeof link) {
    return Target();
  }
  SplitPath path = split(std::string_view(link, static_cast<std::size_t>(length)));
  support::ErrorOr<Folder> next =
      openFolder(link[0] == '/' ? AT_FDCWD : at.folder.get(), path.folder);
  if (!next) {
    return notFoundOrFailure(next.error());
  }
  return makeEntry(std::move(*next), std::move(path.name));
}

// The entry at the end of the links from `name` in the folder of `opened`, followed one link at
// a time, up to as many as the kernel follows. It is found only when it holds the file that the
// kernel's open gave (the same st_dev and st_ino): the walk finds where the file stands, never
// what may be written.
//
// This is the one way the entry is found. /proc/self/fd would name it too, as the kernel sees
// it, but it is missing where /proc is not mounted and cannot name a folder deeper than
// PATH_MAX, where the walk, going from descriptor to descriptor, still goes. Whatever either
// found is believed only when it holds the opened file, so they differ only for a file renamed
// between the open and the look, which the walk does not find and which is then written in place.
support::ErrorOr<Target> byWalk(const Target& opened) {
  support::ErrorOr<Folder> start = openFolder(opened.folder.get(), ".");
  if (!start) {
    return start.error();
  }
  support::ErrorOr<Target> at = makeEntry(std::move(*start), opened.name);
  for (int links = 0; at && at->folder.valid() && links <= kMaxLinks; ++links) {
    struct stat entry {};
    if (fstatat(at->folder.get(), at->name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      return notFoundOrFailure(support::lastError());
    }
    if (!S_ISLNK(entry.st_mode)) {
      return sameFile(entry, opened.status) ? std::move(*at) : Target();
    }
    at = followLink(*at);
  }
  if (at && at->folder.valid()) {
    return Target();  // more links than the kernel follows
  }
  return at;
}

// Finds the entry that holds the regular file `opened.earlier`, which the kernel reached through
// the link `opened.name`, whose status was `link` before the open.
support::ErrorOr<Target> locate(Target opened, const struct stat& link) {
  if (opened.status.st_nlink > 0) {
    support::ErrorOr<Target> found = byWalk(opened);
    if (!found) {
      return found.error();
    }
    if (found->folder.valid()) {
      found->kind = Target::Kind::kFile;
      found->earlier = std::move(opened.earlier);
      found->status = opened.status;
      return replaceableOrInPlace(std::move(*found));
    }
  }
  // No entry holds the file, or none that could be replaced. While the name is still the link
  // it was, the file is written in place, as `>` writes it; otherwise the name changed.
  struct stat now {};
  if (fstatat(opened.folder.get(), opened.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameFile(now, link)) {
    return make_error_code(ReplaceError::kNameChanged);
  }
  opened.kind = Target::Kind::kInPlace;
  return opened;
}

// Opens what stands under the name of `target`, whose entry's status is `entry`, as `>` opens
// it, so that the kernel decides whether it may be written, and settles how it is written. Where
// the open may not wait, a FIFO without a reader or a file under a lease is a name that changed.
support::ErrorOr<Target> openWhatStands(Target&& target, const struct stat& entry, bool mayWait) {
  support::ErrorOr<support::Descriptor> file = support::openDescriptor(
      target.folder.get(), target.name.c_str(), kWriteFlags | (mayWait ? 0 : O_NONBLOCK), 0666);
  if (!file && !mayWait &&
      (file.error() == std::errc::no_such_device_or_address ||
       file.error() == std::errc::operation_would_block)) {
    return make_error_code(ReplaceError::kNameChanged);
  }
  if (!file) {
    return file.error();
  }
  target.earlier = std::move(*file);
  if (fstat(target.earlier.get(), &target.status) != 0) {
    return support::lastError();
  }
  if (!S_ISREG(target.status.st_mode)) {
    // Written in place, where a write waits as it would after `>`: O_NONBLOCK is the one status
    // flag of the open that F_SETFL changes, and goes.
    if (!mayWait && fcntl(target.earlier.get(), F_SETFL, 0) != 0) {
      return support::lastError();
    }
    target.kind = Target::Kind::kInPlace;
    return std::move(target);
  }
  if (S_ISREG(entry.st_mode) && sameFile(entry, target.status)) {
    target.kind = Target::Kind::kFile;
    return replaceableOrInPlace(std::move(target));
  }
  if (!S_ISLNK(entry.st_mode)) {
    return make_error_code(ReplaceError::kNameChanged);
  }
  return locate(std::move(target), entry);
}

}  // namespace

support::ErrorOr<bool> entryHoldsFile(int folder, const std::string& name,
                                      const struct stat& status) {
  struct stat entry {};
  if (fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    const std::error_code error = support::lastError();
    if (error == std::errc::no_such_file_or_directory) {
      return false;
    }
    return error;
  }
  return sameFile(entry, status);
}

support::ErrorOr<Target> findTarget(const char* path, bool mayWait) {
  SplitPath where = split(path);
  if (where.name.empty()) {
    // A name that ends in a slash can only be a folder: the kernel says which error.
    const support::ErrorOr<support::Descriptor> opened =
        support::openDescriptor(AT_FDCWD, path, kWriteFlags, 0666);
    return opened ? std::make_error_code(std::errc::is_a_directory) : opened.error();
  }
  support::ErrorOr<Folder> folder = openFolder(AT_FDCWD, where.folder);
  if (!folder) {
    return folder.error();
  }
  Target target = makeEntry(std::move(*folder), std::move(where.name));
  struct stat entry {};
  if (fstatat(target.folder.get(), target.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (const std::error_code error = support::lastError();
        error != std::errc::no_such_file_or_directory) {
      return error;
    }
    // No name yet: the new file is made beside where it will stand, under the rules this user
    // meets for any new file of that name.
    target.kind = Target::Kind::kNewName;
    return replaceableOrInPlace(std::move(target));
  }
  return openWhatStands(std::move(target), entry, mayWait);
}

}  // namespace text_file::internal
