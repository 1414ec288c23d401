#include "cli/cli.hpp"

#include <cstdio>
#include <cstring>

#include "config.hpp"

namespace kovrix::cli {

int run(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", config::kVersion);
    return 0;
  }
  std::printf("usage: %s invoke NAME [ARGS]\n", config::kExecutableName);
  return 0;
}

}  // namespace kovrix::cli
