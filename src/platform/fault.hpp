// Crash and failure injection for test builds. Every change files.hpp makes to the disk (a
// create, write, file flush, rename, removal, folder creation, open for appending or locking,
// and lock) first passes through before_mutation(), which counts it: files.cpp calls it in one
// place, its Seam, and each backend primitive that changes the disk takes the Permit only the
// Seam makes. A folder's flush changes nothing and is not counted. A test arms the counter from
// outside a real child process:
//
//   KOVRIX_FAULT_EXIT_AT=N       the N-th mutation ends the process with _exit(86) before it
//                                happens, so exactly N-1 mutations reach the disk;
//   KOVRIX_FAULT_FAIL_AT=N       the N-th mutation does not happen and fails with EIO, as a
//                                failing disk would; the process goes on;
//   KOVRIX_FAULT_COUNT_FILE=P    at a normal exit the number of mutations is written to P as
//                                decimal text, so a test can learn how many points an
//                                operation has before crashing it at each one.
//
// Both variables are read once, at the first use of the seam. In-process, a test may also run
// a callback of its own right before a chosen mutation, to change the disk between two steps
// of an operation as another process could. Production builds compile the seam to nothing and
// never look at the environment.
#pragma once

#include <cstdint>
#include <functional>

namespace kovrix::platform::fault {

inline constexpr int kExitCode = 86;

// What a mutation changes: a name in a folder (create, rename, delete, folder creation, an open
// for appending or locking), or a file already open by an earlier mutation (its write, flush and
// lock), which no path reaches.
enum class Step { name, open_file };

#ifdef KOVRIX_TEST_HOOKS
// 0 to go on with the mutation, or the errno it must fail with instead.
int before_mutation(Step step = Step::name);
// Mutations counted in this process so far.
std::uint64_t mutation_count();
// Arms the seam in-process: the n-th mutation from now ends the process (0 disarms). For a
// forked child, which inherits a seam that already read the environment.
void exit_at(std::uint64_t n);
// Arms the seam in-process: the n-th mutation from now fails with EIO (0 disarms).
void fail_at(std::uint64_t n);
// Runs `hook` once, right before the n-th mutation from now, with that mutation's step (0 or
// an empty hook disarms). The hook's own file-system calls must not pass through the seam.
void before_mutation_run(std::uint64_t n, std::function<void(Step)> hook);
// Flushes to the disk are counted but not made while set: a sweep of thousands of operations
// proves what reaches a path, not what survives a power cut, and would otherwise wait on the
// disk for most of its time.
void skip_flushes(bool skip);
bool flushes_skipped();
#else
inline int before_mutation(Step = Step::name) {
  return 0;
}
inline bool flushes_skipped() {
  return false;
}
#endif

}  // namespace kovrix::platform::fault
