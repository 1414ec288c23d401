// Running another program to read its answer, and naming the program this process runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace kovrix::platform {

struct ProgramOutcome {
  // The exit status of a program that ended by itself; nullopt when a signal ended it.
  std::optional<int> exit_code;
  // The time limit ran out and the program was killed.
  bool timed_out = false;
  // Its standard output, cut at the limit the caller gave.
  std::string out;
};

// Runs argv[0] (a path; PATH is not searched) with `argv`, standard input from /dev/null, its
// standard output captured and its standard error shared with this process; waits at most
// `limit`, then kills it. Fails when the program cannot be started at all (EACCES for a file
// without its execute bit, ENOEXEC for one that is no program).
SysResult<ProgramOutcome> run_program(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds limit, std::size_t max_output);

// Starts `program` (a path; PATH is not searched) and leaves it running on its own: this process
// neither waits for it nor shares its standard streams with it (input and output are the null
// device on POSIX, none on Windows), and it outlives this process. On POSIX each of `arguments`
// is one argument. On Windows they are joined by spaces as given, quotes and all, after the
// quoted program path: the programs started this way read their command line themselves (an
// NSIS setup wants its /D= last and unquoted).
SysResult<void> start_detached(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments);

// This process's id, as the operating system names it to other processes.
std::uint32_t current_process_id();

#ifdef _WIN32
// The executable is a window program, which Windows starts without a console. Given a command
// line, it writes to the standard streams it was handed (a pipe, a file) or, when it has none,
// to the console of the program that started it, if there is one. Call before anything is read
// or written.
void use_parent_console();
#endif

// Makes the standard output and error carry bytes as written: on Windows they would otherwise
// turn every "\n" into "\r\n". Nothing to do on POSIX.
void use_binary_standard_streams();

// The program's arguments after its name, as UTF-8. Windows hands main() its arguments in the
// ANSI code page, which cannot hold every name; there they are read from the wide command line.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Lets the allocator keep freed memory for reuse rather than hand it back at once: commands
// read and write hundreds of files of tens of KiB, and memory handed back is faulted in again,
// page by page, for the next file.
void keep_freed_memory();

// The executable file of this process as the kernel names it now: a rename of the file or of a
// folder above it shows here, unlike in the path it was started by.
SysResult<std::filesystem::path> running_executable();

}  // namespace kovrix::platform
