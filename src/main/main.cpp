#include "cli/cli.hpp"

int main(int argc, char** argv) { return kovrix::cli::run(argc, argv); }
