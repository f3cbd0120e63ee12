/*
 * Keeps named child entries in a map and starts a second process that runs one of them, joined to
 * the test by two pipes wrapped in a Link. On Windows the constructor starts this executable again
 * with the entry's name on its command line, with the pipes as the copy's standard input and
 * output, and the copy's main finds the entry through run_child_entry_if_asked. On POSIX the
 * constructor forks, and the child calls the entry and leaves with its result. wait reaps the
 * child once and keeps its exit code, and the destructor closes the test's ends before waiting.
 */
#include "support/program_copy.h"

#include <cstdio>
#include <cstring>
#include <map>

#ifdef _WIN32
#include "platform/windows/win32.h"
#else
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vorn::testing {

namespace {

// A function-local static, so the map already exists when a ChildEntryRegistration constructor
// runs during static initialisation, whatever order the translation units are initialised in.
std::map<std::string, ChildEntry>& entries() {
  static std::map<std::string, ChildEntry> registered;
  return registered;
}

// Callers treat nullptr as an unknown name.
ChildEntry find_entry(const std::string& name) {
  const auto found = entries().find(name);
  return found == entries().end() ? nullptr : found->second;
}

#ifdef _WIN32
// The argument that tells a started copy of the program which entry to run.
constexpr char kChildFlag[] = "--vorn-child=";

HANDLE as_handle(Link::End end) { return reinterpret_cast<HANDLE>(end); }
Link::End as_end(HANDLE handle) { return reinterpret_cast<Link::End>(handle); }
#endif

}  // namespace

ChildEntryRegistration::ChildEntryRegistration(const char* name, ChildEntry entry) {
  // operator[] lets a later registration under the same name replace the earlier one.
  entries()[name] = entry;
}

#ifdef _WIN32

bool Link::write_all(const void* bytes, std::size_t n) const {
  DWORD written = 0;
  // A single WriteFile call, which counts as success only when all n bytes were written.
  return WriteFile(as_handle(out_), bytes, static_cast<DWORD>(n), &written, nullptr) &&
         written == n;
}

bool Link::read_all(void* bytes, std::size_t n) const {
  auto* at = static_cast<char*>(bytes);
  // A pipe read can return fewer bytes than asked, so the loop reads again. A zero-byte read means
  // the other side closed, and it gives false rather than looping forever.
  while (n > 0) {
    DWORD got = 0;
    if (!ReadFile(as_handle(in_), at, static_cast<DWORD>(n), &got, nullptr) || got == 0) {
      return false;
    }
    at += got;
    n -= got;
  }
  return true;
}

void Link::close_ends() {
  if (in_ != kNoEnd) CloseHandle(as_handle(in_));
  if (out_ != kNoEnd) CloseHandle(as_handle(out_));
  // Reset, so that a second call, such as the destructor's, closes nothing twice.
  in_ = out_ = kNoEnd;
}

ProgramCopy::ProgramCopy(const std::string& entry, const std::string& argument) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE to_child_read = nullptr, to_child_write = nullptr;
  HANDLE to_parent_read = nullptr, to_parent_write = nullptr;
  // to_child carries bytes from the test to the child's standard input, and to_parent carries the
  // child's standard output back.
  if (!CreatePipe(&to_child_read, &to_child_write, &inheritable, 0)) return;
  if (!CreatePipe(&to_parent_read, &to_parent_write, &inheritable, 0)) {
    CloseHandle(to_child_read);
    CloseHandle(to_child_write);
    return;
  }
  // Only the child's ends may be inherited, or the child would keep the test's
  // ends open and never see them close.
  SetHandleInformation(to_child_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(to_parent_read, HANDLE_FLAG_INHERIT, 0);

  wchar_t program[MAX_PATH];
  // The path is quoted in case it holds spaces, then the flag and argument follow. Entry writer
  // with argument r1 gives "<program>" --vorn-child=writer r1.
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(program, length) + L"\" ";
  const std::string arguments = std::string(kChildFlag) + entry + " " + argument;
  // Each char is widened on its own, so only ASCII names and arguments arrive unchanged.
  command.append(arguments.begin(), arguments.end());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = to_child_read;
  startup.hStdOutput = to_parent_write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  started_ = CreateProcessW(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &info) != 0;
  // The child now holds inherited copies of these ends. The test closes its own, so its reads see
  // end of file when the child exits.
  CloseHandle(to_child_read);
  CloseHandle(to_parent_write);
  if (!started_) {
    CloseHandle(to_child_write);
    CloseHandle(to_parent_read);
    return;
  }
  // Only the process handle is kept, for wait.
  CloseHandle(info.hThread);
  process_ = as_end(info.hProcess);
  link_ = Link(as_end(to_parent_read), as_end(to_child_write));
}

int ProgramCopy::wait() {
  // reaped_ makes later calls return the stored code without touching the closed handle. A failed
  // wait or code query leaves it at -1.
  if (started_ && !reaped_) {
    const HANDLE process = as_handle(process_);
    DWORD code = 0;
    if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process, &code)) {
      exit_code_ = static_cast<int>(code);
    }
    CloseHandle(process);
    reaped_ = true;
  }
  return exit_code_;
}

int run_child_entry_if_asked(int argc, char** argv) {
  // Any other first argument returns -1, and main runs the tests. sizeof includes the terminating
  // NUL, hence the -1: the prefix is 13 characters, so "--vorn-child=writer" looks up writer.
  if (argc < 2 || std::strncmp(argv[1], kChildFlag, sizeof kChildFlag - 1) != 0) return -1;
  const ChildEntry entry = find_entry(argv[1] + sizeof kChildFlag - 1);
  // 125 marks an unknown entry name. A missing argument reaches the entry as an empty string.
  if (entry == nullptr) return 125;
  const Link link(as_end(GetStdHandle(STD_INPUT_HANDLE)), as_end(GetStdHandle(STD_OUTPUT_HANDLE)));
  return entry(link, argc > 2 ? argv[2] : "");
}

#else

bool Link::write_all(const void* bytes, std::size_t n) const {
  // A short write counts as failure.
  return write(static_cast<int>(out_), bytes, n) == static_cast<ssize_t>(n);
}

bool Link::read_all(void* bytes, std::size_t n) const {
  ssize_t got;
  do {
    got = read(static_cast<int>(in_), bytes, n);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(n);
}

void Link::close_ends() {
  if (in_ != kNoEnd) close(static_cast<int>(in_));
  if (out_ != kNoEnd) close(static_cast<int>(out_));
  in_ = out_ = kNoEnd;
}

ProgramCopy::ProgramCopy(const std::string& entry, const std::string& argument) {
  const ChildEntry body = find_entry(entry);
  int to_parent[2];
  int to_child[2];
  if (body == nullptr || pipe(to_parent) != 0) return;
  if (pipe(to_child) != 0) {
    close(to_parent[0]);
    close(to_parent[1]);
    return;
  }
  // Flushes all stdio buffers before forking, so output still buffered is not printed a second
  // time by the child.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(to_parent[0]);
    close(to_child[1]);
    // _exit skips the test program's atexit handlers and static destructors, which belong to the
    // parent.
    _exit(body(Link(to_child[0], to_parent[1]), argument));
  }
  // The parent drops the child's ends, so the child's exit shows up as end of file on the test's
  // side.
  close(to_parent[1]);
  close(to_child[0]);
  link_ = Link(to_parent[0], to_child[1]);
  // A failed fork returns -1, which leaves started_ false, so wait returns -1.
  started_ = pid > 0;
  process_ = pid;
}

int ProgramCopy::wait() {
  if (started_ && !reaped_) {
    int status = 0;
    pid_t rc;
    do {
      rc = waitpid(static_cast<pid_t>(process_), &status, 0);
    } while (rc < 0 && errno == EINTR);
    reaped_ = true;
    // The code is stored only for a normal exit. A child ended by a signal leaves it at -1.
    if (rc == process_ && WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
  }
  return exit_code_;
}

// POSIX children are forked, never started with the flag, so main always runs the tests.
int run_child_entry_if_asked(int, char**) { return -1; }

#endif

ProgramCopy::~ProgramCopy() {
  // Closing comes first: a child blocked reading from the link would otherwise never end, and wait
  // would block forever.
  link_.close_ends();
  wait();
}

}  // namespace vorn::testing
