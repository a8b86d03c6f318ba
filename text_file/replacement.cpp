#include "text_file/replacement.h"

#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text_file/output_file.h"

namespace text_file {

namespace {

// Random names are 48 bits; a clash with a name already there only costs another try.
constexpr int kNameAttempts = 16;

// How often the name is looked up again when what it names changes between the open and the
// check of the directory entry.
constexpr int kLookups = 8;

// ".<name>.<12 hex digits>" fits in NAME_MAX for every name: a long one is cut.
constexpr std::size_t kHiddenBase = NAME_MAX - 14;

constexpr const char* kAccessAcl = "system.posix_acl_access";

constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// How the suite's files are opened for writing: as the shell's `>` would with O_CREAT, which
// the callers add, but never truncated. No controlling terminal is taken from a terminal
// written in place.
constexpr int kOpenFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC;

// What a signal handler removes when the program is stopped while a replacement is under way.
// The programs replace one file at a time, so one slot serves; a second replacement opened
// meanwhile is still discarded by its destructor, but not on a signal.
struct Cleanup {
  volatile std::sig_atomic_t hiddenArmed = 0;
  volatile std::sig_atomic_t placeholderArmed = 0;
  int directory = AT_FDCWD;
  char hidden[NAME_MAX + 1] = {};
  char placeholder[NAME_MAX + 1] = {};
  dev_t placeholderDevice = 0;
  ino_t placeholderInode = 0;
};

Cleanup cleanup;

bool sameFile(const struct stat& a, dev_t device, ino_t inode) {
  return a.st_dev == device && a.st_ino == inode;
}

// Removes `name` from `directory` only while it is still the file this run created.
void removeIfStill(int directory, const char* name, dev_t device, ino_t inode) {
  struct stat status {};
  if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      sameFile(status, device, inode)) {
    unlinkat(directory, name, 0);
  }
}

// Only async-signal-safe calls: remove what the run made, then die by the same signal, so that
// whoever started the program sees how it ended.
extern "C" void removeAndRaise(int signal) {
  if (cleanup.hiddenArmed != 0) {
    unlinkat(cleanup.directory, cleanup.hidden, 0);
  }
  if (cleanup.placeholderArmed != 0) {
    removeIfStill(cleanup.directory, cleanup.placeholder, cleanup.placeholderDevice,
                  cleanup.placeholderInode);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

sigset_t cleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kCleanupSignals) {
    sigaddset(&set, signal);
  }
  return set;
}

// Takes over the signals that would end the program where it stands, once, while they are held
// back. One that was ignored when the program started stays ignored, as nohup and a
// shell's background jobs rely on: it is given back at once, and one that came in between,
// held back, is then discarded. SIGXFSZ is ignored, so that a file-size limit fails the write
// with EFBIG, which is reported and cleaned up like any other failure, instead of killing the
// program.
void takeOverSignals(const sigset_t& held) {
  static bool done = false;
  if (done) {
    return;
  }
  done = true;
  struct sigaction action {};
  action.sa_handler = removeAndRaise;
  action.sa_mask = held;
  for (const int signal : kCleanupSignals) {
    struct sigaction earlier {};
    if (sigaction(signal, &action, &earlier) == 0 &&
        (earlier.sa_handler != SIG_DFL || (earlier.sa_flags & SA_SIGINFO) != 0)) {
      sigaction(signal, &earlier, nullptr);
    }
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

// Holds back the signals that clean up, while a file is made and recorded for them, so that no
// signal comes between the two; the first time, it takes them over for the cleanup too.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t held = cleanupSignals();
    sigprocmask(SIG_BLOCK, &held, &saved_);
    takeOverSignals(held);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_{};
};

void copyName(char (&to)[NAME_MAX + 1], const std::string& from) {
  const std::size_t length = std::min(from.size(), sizeof to - 1);
  std::memcpy(to, from.data(), length);
  to[length] = '\0';
}

bool meansNoAcl(const std::error_code& error) {
  return error == std::errc::no_message_available || error == std::errc::not_supported ||
         error == std::errc::operation_not_supported;
}

// Gives `to` the access ACL of `from`, or none when `from` has none: a default ACL of the
// directory would otherwise widen who may read the new file.
std::error_code copyAcl(int from, int to) {
  std::vector<char> acl(256);
  ssize_t size = fgetxattr(from, kAccessAcl, acl.data(), acl.size());
  if (size < 0 && errno == ERANGE) {
    size = fgetxattr(from, kAccessAcl, nullptr, 0);
    if (size >= 0) {
      acl.resize(static_cast<std::size_t>(size));
      size = fgetxattr(from, kAccessAcl, acl.data(), acl.size());
    }
  }
  if (size >= 0) {
    return fsetxattr(to, kAccessAcl, acl.data(), static_cast<std::size_t>(size), 0) == 0
               ? std::error_code()
               : lastError();
  }
  if (const std::error_code error = lastError(); !meansNoAcl(error)) {
    return error;
  }
  if (fremovexattr(to, kAccessAcl) != 0) {
    if (const std::error_code error = lastError(); !meansNoAcl(error)) {
      return error;
    }
  }
  return {};
}

// Gives `to` the owner, group, ACL and permission bits of `from`, the file it replaces, in
// that order: a change of owner clears the set-ID bits, so the bits come after it, and the ACL
// replaces what the directory's default ACL gave the new file before the bits open it to
// anyone. The bits then set the ACL's mask as the earlier file's had it.
std::error_code keepAccess(int from, const struct stat& status, int to) {
  mode_t mode = status.st_mode & 07777;
  if (fchown(to, status.st_uid, status.st_gid) != 0) {
    // EINVAL: an owner that this user namespace cannot name, which only its root could keep.
    if (const std::error_code error = lastError();
        error != std::errc::operation_not_permitted && error != std::errc::invalid_argument) {
      return error;
    }
    // Only root gives a file away. A user who may write another user's file becomes the new
    // file's owner, and drops the set-ID bits, which would now act for them; the group must
    // still be kept, or those it shuts out would gain access.
    if (fchown(to, static_cast<uid_t>(-1), status.st_gid) != 0) {
      return lastError();
    }
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  if (const std::error_code error = copyAcl(from, to)) {
    return error;
  }
  return fchmod(to, mode) == 0 ? std::error_code() : lastError();
}

}  // namespace

Replacement::Replacement(Replacement&& other) noexcept
    : file_(std::move(other.file_)),
      directory_(std::move(other.directory_)),
      target_(std::exchange(other.target_, {})),
      hidden_(std::exchange(other.hidden_, {})),
      placeholder_(std::exchange(other.placeholder_, false)),
      placeholderDevice_(other.placeholderDevice_),
      placeholderInode_(other.placeholderInode_) {}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    directory_ = std::move(other.directory_);
    target_ = std::exchange(other.target_, {});
    hidden_ = std::exchange(other.hidden_, {});
    placeholder_ = std::exchange(other.placeholder_, false);
    placeholderDevice_ = other.placeholderDevice_;
    placeholderInode_ = other.placeholderInode_;
  }
  return *this;
}

Replacement::~Replacement() { discard(); }

std::error_code Replacement::open(const char* path) {
  discard();
  std::error_code error;
  for (int lookup = 0; lookup < kLookups; ++lookup) {
    error = lookUp(path);
    if (!error) {
      return {};
    }
    discard();
    if (error != std::errc::resource_unavailable_try_again) {
      break;
    }
  }
  return error;
}

// One try at open(): EAGAIN when what the name leads to changed while it was looked at.
std::error_code Replacement::lookUp(const char* path) {
  const std::string_view whole(path);
  const std::size_t slash = whole.rfind('/');
  const std::string name(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
  if (slash != std::string_view::npos) {
    if (const std::error_code error = openDirectory(std::string(whole.substr(0, slash + 1)))) {
      return error;
    }
  }
  if (name.empty()) {
    // A name that ends in a slash can only be a directory: the kernel says which error.
    const ErrorOr<Descriptor> opened = openDescriptor(AT_FDCWD, path, kOpenFlags | O_CREAT, 0666);
    return opened ? std::make_error_code(std::errc::is_a_directory) : opened.error();
  }
  struct stat entry {};
  if (fstatat(directory(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (const std::error_code error = lastError(); error != std::errc::no_such_file_or_directory) {
      return error;
    }
    // No name yet: the new file is made beside where it will stand, under the rules this user
    // meets for any new file of that name.
    target_ = name;
    return createHidden(0666);
  }
  // Something stands there. It is opened as the shell's `>` opens it, but for the truncation,
  // so that the kernel applies every rule it has for such an open: which links this user may
  // follow, fs.protected_regular and fs.protected_fifos for a file or FIFO that another user
  // left in a shared directory, the file's own mode, a read-only mount.
  bool dangling = false;
  if (S_ISLNK(entry.st_mode)) {
    struct stat named {};
    if (stat(path, &named) != 0) {
      const std::error_code error = lastError();
      if (error != std::errc::no_such_file_or_directory) {
        return error;
      }
      dangling = true;
    }
  }
  // Through a link that names nothing, O_CREAT makes its target, which this run then removes
  // unless committed: the signals are held until it is recorded for them, and O_NONBLOCK keeps
  // a FIFO made there meanwhile from holding the open while they are.
  std::optional<SignalsHeld> held;
  int flags = kOpenFlags | O_CREAT;
  if (dangling) {
    held.emplace();
    flags |= O_NONBLOCK;
  }
  ErrorOr<Descriptor> opened = openDescriptor(AT_FDCWD, path, flags, 0666);
  if (!opened) {
    return dangling && opened.error() == std::errc::no_such_device_or_address
               ? std::make_error_code(std::errc::resource_unavailable_try_again)
               : opened.error();
  }
  Descriptor found = std::move(*opened);
  struct stat status {};
  if (fstat(found.get(), &status) != 0) {
    return lastError();
  }
  if (!S_ISREG(status.st_mode)) {
    if (dangling) {
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    file_ = std::move(found);
    return {};
  }
  // A file that no name holds any longer, as through /proc/self/fd, cannot be replaced.
  if (status.st_nlink == 0) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  // The file this run made stands empty, with one name, and is this user's own.
  placeholder_ =
      dangling && status.st_size == 0 && status.st_nlink == 1 && status.st_uid == geteuid();
  if (const std::error_code error = locate(found.get(), status, name)) {
    // A placeholder that cannot be found again cannot be removed either; that takes /proc gone
    // or a rename racing with this run.
    placeholder_ = false;
    return error;
  }
  if (placeholder_) {
    placeholderDevice_ = status.st_dev;
    placeholderInode_ = status.st_ino;
    cleanup.directory = directory();
    copyName(cleanup.placeholder, target_);
    cleanup.placeholderDevice = placeholderDevice_;
    cleanup.placeholderInode = placeholderInode_;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    cleanup.placeholderArmed = 1;
  }
  held.reset();
  if (const std::error_code error = createHidden(0600)) {
    return error;
  }
  if (const std::error_code error = keepAccess(found.get(), status, file_.get())) {
    return error;
  }
  return found.close();
}

// Finds the directory entry under which the regular file open at `file` stands now, and makes
// it the one to replace: `name` in the directory opened, when that is the file itself and not a
// link to it, or else the entry that the kernel reports for the descriptor. EAGAIN when neither
// is that same file any longer.
std::error_code Replacement::locate(int file, const struct stat& status, std::string_view name) {
  const auto holdsTheFile = [&status](int directory, const std::string& entry) {
    struct stat there {};
    if (fstatat(directory, entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      const std::error_code error = lastError();
      return error == std::errc::no_such_file_or_directory
                 ? std::make_error_code(std::errc::resource_unavailable_try_again)
                 : error;
    }
    return sameFile(there, status.st_dev, status.st_ino)
               ? std::error_code()
               : std::make_error_code(std::errc::resource_unavailable_try_again);
  };
  target_ = name;
  if (const std::error_code error = holdsTheFile(directory(), target_);
      error != std::errc::resource_unavailable_try_again) {
    return error;
  }
  char where[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(file);
  const ssize_t length = readlink(self.c_str(), where, sizeof where);
  if (length < 0) {
    return lastError();
  }
  const std::string_view path(where, static_cast<std::size_t>(length));
  if (static_cast<std::size_t>(length) == sizeof where) {
    return std::make_error_code(std::errc::filename_too_long);
  }
  const std::size_t slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == path.size() - 1) {
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  }
  if (const std::error_code error = openDirectory(std::string(path.substr(0, slash + 1)))) {
    return error;
  }
  target_ = path.substr(slash + 1);
  return holdsTheFile(directory(), target_);
}

// Makes the directory at `path`, as the kernel resolves it, the one the file is replaced in.
std::error_code Replacement::openDirectory(const std::string& path) {
  ErrorOr<Descriptor> opened =
      openDescriptor(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!opened) {
    return opened.error();
  }
  directory_ = std::move(*opened);
  return {};
}

// Creates, exclusively, a hidden file of an unpredictable name beside target_, so that no file
// or link already there can be written through, and records it for the signals that clean up.
std::error_code Replacement::createHidden(mode_t mode) {
  const std::string prefix = '.' + target_.substr(0, kHiddenBase) + '.';
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    unsigned char random[6];
    const ErrorOr<ssize_t> count =
        uninterrupted([&random] { return getrandom(random, sizeof random, 0); });
    if (!count) {
      return count.error();
    }
    if (*count != static_cast<ssize_t>(sizeof random)) {
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    std::string name = prefix;
    for (const unsigned char byte : random) {
      appendHex(name, byte);
    }
    const SignalsHeld held;
    const int directory = this->directory();
    ErrorOr<Descriptor> created =
        openDescriptor(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (created) {
      file_ = std::move(*created);
      hidden_ = std::move(name);
      cleanup.directory = directory;
      copyName(cleanup.hidden, hidden_);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      cleanup.hiddenArmed = 1;
      return {};
    }
    if (created.error() != std::errc::file_exists) {
      return created.error();
    }
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code Replacement::write(std::string_view line) { return writeLine(file_.get(), line); }

std::error_code Replacement::commit() {
  std::error_code error = file_.close();
  if (!error && !hidden_.empty() &&
      renameat(directory(), hidden_.c_str(), directory(), target_.c_str()) != 0) {
    error = lastError();
  }
  if (error) {
    discard();
    return error;
  }
  // The new file has taken the hidden name away and stands where the placeholder stood: there
  // is nothing left to remove.
  cleanup.hiddenArmed = 0;
  cleanup.placeholderArmed = 0;
  hidden_.clear();
  placeholder_ = false;
  directory_ = Descriptor();
  return {};
}

void Replacement::discard() {
  file_ = Descriptor();
  if (!hidden_.empty()) {
    unlinkat(directory(), hidden_.c_str(), 0);
    cleanup.hiddenArmed = 0;
    hidden_.clear();
  }
  if (placeholder_) {
    removeIfStill(directory(), target_.c_str(), placeholderDevice_, placeholderInode_);
    cleanup.placeholderArmed = 0;
    placeholder_ = false;
  }
  directory_ = Descriptor();
  target_.clear();
}

}  // namespace text_file
