// `zelkpush demo`: a short story of real pushes through the real extension on a fresh simulated
// device, against the built-in mock push server on 127.0.0.1. For each push it prints a card of
// what the user would see and the show event the server received (or one JSON object with every
// push). One thread runs it; the mock server answers on threads of its own.
#pragma once

#include <string>

#include "cli/commands.h"

namespace zelk::cli {

struct DemoOptions {
  std::string home;   // empty: a fresh temporary directory
  bool json = false;  // the story is for people; JSON only when asked
  bool verbose = false;
  double stallBudget = 3;
};

// Runs the story and returns the exit status: 0 when every push was delivered. UsageError when
// the home cannot be used or the mock server cannot start.
int runDemo(const DemoOptions& options, const Streams& io);

}  // namespace zelk::cli
