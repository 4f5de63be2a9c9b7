#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const int status = zelk::cli::runMain(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  // The request is over once runMain returns. An extension that ran out of time may still sit in
  // one of its bounded waits on another thread; like the system ending the extension's process,
  // exit at once instead of waiting for it or tearing down objects it still uses.
  std::_Exit(status);
}
