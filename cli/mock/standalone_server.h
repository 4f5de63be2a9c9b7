// `zelkpush serve-mock`: the mock push server on its own, on 127.0.0.1. It answers the
// replacement request from a rules file, serves media from a folder and prints every request it
// gets as one JSON line on standard output, so a back-end engineer can check the contract. One
// thread runs it; the server answers on threads of its own.
#pragma once

#include <cstddef>
#include <string>

#include "cli/commands.h"

namespace zelk::cli {

struct ServeMockOptions {
  int port = 0;
  std::string answers;
  std::string media;
  std::size_t exitAfter = 0;  // 0: serve until interrupted
};

// Serves until `exitAfter` requests came (or forever) and returns the exit status. UsageError
// when the rules cannot be read or the server cannot start.
int serveMock(const ServeMockOptions& options, const Streams& io);

}  // namespace zelk::cli
