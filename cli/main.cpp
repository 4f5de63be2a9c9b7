#include <cstdlib>
#include <iostream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Each push rewrites its stores whole (a delivered list of about 100 KB), and glibc merges
  // every small block in its fast bins before it frees a block that large: that merging cost
  // about 6% of a batch's CPU. Without fast bins small blocks still go through the per-thread
  // cache; peak memory grows by about 0.2 MB.
  mallopt(M_MXFAST, 0);
#endif
  std::vector<std::string> args(argv, argv + argc);
  const int status = zelk::cli::runMain(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  // The request is over once runMain returns. An extension that ran out of time may still sit in
  // one of its bounded waits on another thread; like the system ending the extension's process,
  // exit at once instead of waiting for it or tearing down objects it still uses.
  std::_Exit(status);
}
