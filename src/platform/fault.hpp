// Crash and failure injection for test builds. Every call in files.cpp that changes the disk
// (create, write, flush, rename, delete, folder creation or removal, lock) first passes
// through before_mutation(), which counts it. A test arms the counter from outside a real
// child process:
//
//   KOVRIX_FAULT_EXIT_AT=N       the N-th mutation ends the process with _exit(86) before it
//                                happens, so exactly N-1 mutations reach the disk;
//   KOVRIX_FAULT_FAIL_AT=N       the N-th mutation does not happen and fails with EIO, as a
//                                failing disk would; the process goes on;
//   KOVRIX_FAULT_COUNT_FILE=P    at a normal exit the number of mutations is written to P as
//                                decimal text, so a test can learn how many points an
//                                operation has before crashing it at each one.
//
// Both variables are read once, at the first use of the seam. Production builds compile the
// seam to nothing and never look at the environment.
#pragma once

#include <cstdint>

namespace kovrix::platform::fault {

inline constexpr int kExitCode = 86;

#ifdef KOVRIX_TEST_HOOKS
// 0 to go on with the mutation, or the errno it must fail with instead.
int before_mutation();
// Mutations counted in this process so far.
std::uint64_t mutation_count();
// Arms the seam in-process: the n-th mutation from now ends the process (0 disarms). For a
// forked child, which inherits a seam that already read the environment.
void exit_at(std::uint64_t n);
// Arms the seam in-process: the n-th mutation from now fails with EIO (0 disarms).
void fail_at(std::uint64_t n);
#else
inline int before_mutation() {
  return 0;
}
#endif

}  // namespace kovrix::platform::fault
