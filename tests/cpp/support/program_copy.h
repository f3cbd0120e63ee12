// A second process for tests that need one, written once for both systems: a
// copy of the test program itself, started by name of a child entry.
//
// On Windows the copy is a new process (CreateProcessW of this executable,
// with --vorn-child=ENTRY ARGUMENT on its command line and the link on its
// standard input and output); test_main.cpp runs the entry there instead of
// the tests. On POSIX the copy is a forked child that calls the entry
// directly. Either way the child shares nothing with the test but what it
// opens by name, and its result is the entry's return value.
#pragma once

#include <string>

#include "support/process_link.h"

namespace vorn::testing {

using ChildEntry = int (*)(const Link& link, const std::string& argument);

struct ChildEntryRegistration {
  ChildEntryRegistration(const char* name, ChildEntry entry);
};

// Defines a child entry: int NAME(const Link& link, const std::string& argument).
#define VORN_CHILD_ENTRY(entry_name)                                                   \
  int entry_name(const ::vorn::testing::Link& link, const std::string& argument);      \
  const ::vorn::testing::ChildEntryRegistration entry_name##_registration(#entry_name, \
                                                                          entry_name); \
  int entry_name([[maybe_unused]] const ::vorn::testing::Link& link,                   \
                 [[maybe_unused]] const std::string& argument)

class ProgramCopy {
 public:
  // Starts the entry called entry with argument, which holds no spaces or
  // quotes (a region name of the tests).
  ProgramCopy(const std::string& entry, const std::string& argument);
  // Closes the test's side, which frees a child waiting for a signal, and
  // waits for the child to end.
  ~ProgramCopy();
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  bool started() const { return started_; }
  const Link& link() const { return link_; }

  // The child's exit code, or -1 when it was not started or did not exit
  // normally.
  int wait();

 private:
  bool started_ = false;
  bool reaped_ = false;
  int exit_code_ = -1;
  std::intptr_t process_ = -1;
  Link link_;
};

// In a copy started by ProgramCopy, runs the entry it names and returns its
// result; otherwise returns -1 without doing anything. For main().
int run_child_entry_if_asked(int argc, char** argv);

}  // namespace vorn::testing
