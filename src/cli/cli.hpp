// The command-line front end: `invoke NAME [ARGS]`, --version, --help.
#pragma once

namespace kovrix::cli {

int run(int argc, char** argv);

}  // namespace kovrix::cli
