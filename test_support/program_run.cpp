/*
 * Runs a command in a scratch directory and collects its exit status, ending signal and console
 * output. A ScratchDirectory holds a work folder where the child runs, and beside it the files
 * that take the child's two output streams, so captures never count among the work folder's
 * entries. The child is forked by start() and reaped by finishCommand(), which reads those files
 * only after the wait; runCommand() joins the two, and runProgram() and runShell() build on it.
 * The capture files have fixed names, so runs that share a scratch directory must follow one
 * another.
 */
#include "test_support/program_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace {

// Whether every folder from `folder` up to the root lets anyone enter it.
bool anyoneMayEnter(const std::filesystem::path& folder) {
  // The walk ends at the root, the one absolute path that is its own parent. It needs an absolute
  // path: a relative one would shrink to an empty path, where stat fails.
  for (std::filesystem::path step = folder;; step = step.parent_path()) {
    struct stat status {};
    // Only the execute bit for others counts, even if the caller owns the folder: mode 0711
    // passes, 0700 does not.
    if (stat(step.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
      return false;
    }
    if (step == step.parent_path()) {
      return true;
    }
  }
}

}  // namespace

// A folder that statvfs cannot examine counts as unfit.
bool mayRunProgramsIn(const std::filesystem::path& folder) {
  struct statvfs system {};
  return statvfs(folder.c_str(), &system) == 0 && (system.f_flag & ST_NOEXEC) == 0;
}

const std::filesystem::path& scratchBase() {
  // Worked out once, on the first call; a later change of the environment in this process has no
  // effect.
  static const std::filesystem::path base = [] {
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (!error) {
      temporary = std::filesystem::absolute(temporary, error);
    }
    return !error && anyoneMayEnter(temporary) && mayRunProgramsIn(temporary)
               ? temporary
               : std::filesystem::path("/tmp");
  }();
  return base;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (scratchBase() / "suite-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer that ends in a
  // null byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  root_ = name.data();
  work_ = root_ / "work";
  std::filesystem::create_directory(work_);
}

ScratchDirectory::~ScratchDirectory() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  // Links are removed themselves, not what they point to.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

const std::vector<WriteFault>& writeFaults() {
  // Each prepare needs the file's folder to exist and, for the two links, the file's own name to
  // be free, since create_symlink throws otherwise.
  static const std::vector<WriteFault> faults = {
      {"a directory in its place",
       [](const std::filesystem::path& file) { std::filesystem::create_directory(file); },
       "Is a directory"},
      {"a full disk",
       [](const std::filesystem::path& file) {
         std::filesystem::create_symlink("/dev/full", file);
       },
       "No space left on device"},
      {"a link into a missing directory",
       [](const std::filesystem::path& file) {
         // A relative target is resolved from the link's own folder: for work/a.txt the link leads
         // to work/missing/a.txt, and creating that file fails as long as work/missing does not
         // exist.
         std::filesystem::create_symlink("missing/" + file.filename().string(), file);
       },
       "No such file or directory"},
  };
  return faults;
}

namespace {

std::vector<std::string> wordsOf(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

}  // namespace

const std::vector<std::string>& suitePrograms() {
  // Position k here pairs with position k of suiteOutputFiles(), so both lists must keep the same
  // order and length.
  static const std::vector<std::string> programs = wordsOf(SUITE_PROGRAM_NAMES);
  return programs;
}

const std::vector<std::string>& suiteOutputFiles() {
  static const std::vector<std::string> files = wordsOf(SUITE_OUTPUT_FILE_NAMES);
  return files;
}

RunResult runProgram(const std::string& program, const ScratchDirectory& scratch) {
  return runCommand({program}, scratch);
}

RunResult runCommand(const std::vector<std::string>& command, const ScratchDirectory& scratch) {
  return finishCommand(startCommand(command, scratch), scratch);
}

namespace {

// Starts `command` as startCommand and startJob say, in a session of its own or, where
// `job`, in a process group of its own in this session.
pid_t start(const std::vector<std::string>& command, const ScratchDirectory& scratch, bool job) {
  // Every string and the argument array are built before the fork, because allocating memory in
  // the child is not async-signal-safe.
  const std::string outPath = scratch.outside("stdout").string();
  const std::string errPath = scratch.outside("stderr").string();
  const std::string workPath = scratch.work().string();
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& word : command) {
    // The pointers refer to the strings of `command`, which outlives their use; execv takes
    // non-const pointers but does not change the text.
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on; any failure shows as status 127. A session of
    // its own: where the shell that started the tests exits while a test holds a run stopped,
    // the kernel sends SIGHUP and SIGCONT to the process group it leaves without a parent, the
    // shell's, and a run in it would end by that SIGHUP.
    if (job) {
      // Either way the child leads a process group whose number is its own process id.
      setpgid(0, 0);
    } else {
      setsid();
    }
    const int in = open("/dev/null", O_RDONLY);
    // Truncating lets a second run in the same scratch directory start with empty captures.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(workPath.c_str()) != 0) {
      _exit(127);
    }
    // There is no PATH search, and a relative program path would be resolved from the work folder
    // entered above. execv returns only on failure.
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

}  // namespace

pid_t startCommand(const std::vector<std::string>& command, const ScratchDirectory& scratch) {
  return start(command, scratch, false);
}

pid_t startJob(const std::vector<std::string>& command, const ScratchDirectory& scratch) {
  return start(command, scratch, true);
}

RunResult finishCommand(pid_t child, const ScratchDirectory& scratch) {
  int waitStatus = 0;
  // Without WUNTRACED a child that is merely stopped does not end this wait.
  if (waitpid(child, &waitStatus, 0) != child) {
    throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  RunResult result;
  // An exit with 2 gives status 2 and signal 0; a death by SIGKILL gives status -1 and signal 9.
  result.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  result.signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
  result.out = readFile(scratch.outside("stdout"));
  result.err = readFile(scratch.outside("stderr"));
  return result;
}

RunResult runShell(const std::string& script, const ScratchDirectory& scratch,
                   const std::vector<std::string>& arguments) {
  // With -c, the shell takes the first word after the script as $0, so arguments[0] is "$0" and
  // not "$1".
  std::vector<std::string> command = {"/bin/sh", "-c", script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runCommand(command, scratch);
}

std::size_t entriesIn(const std::filesystem::path& path) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path),
                                                std::filesystem::directory_iterator()));
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  // An empty file is no error: inserting no characters sets the fail bit of `content`, not of
  // `in`.
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return content.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line feed adds no empty line: "a\nb\n" and "a\nb" both give two lines, and empty text
  // gives none.
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the buffer, so a write that fails only then is still caught by the test below.
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace test_support
