/*
 * Starts an executable as a child process and waits for it, with its three standard streams tied
 * to files in a scratch folder. runTool passes the built tool's path to runToolAt, which does the
 * work: it writes the input file, builds the arguments and environment, spawns, waits, and reads
 * the output files back. Using files instead of pipes means that a child with much output cannot
 * block on a full pipe while the parent waits.
 */
#include "tests/cli/tool_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/temp_home.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace zelk::testing {

namespace {

std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& args, const std::string& input,
                const std::map<std::string, std::string>& environment) {
  return runToolAt(ZELKPUSH_TOOL_PATH, args, input, environment);
}

ToolRun runToolAt(const std::string& executable, const std::vector<std::string>& args,
                  const std::string& input, const std::map<std::string, std::string>& environment) {
  TempHome scratch;
  const std::string inPath = scratch / "stdin";
  const std::string outPath = scratch / "stdout";
  const std::string errPath = scratch / "stderr";
  std::ofstream(inPath, std::ios::binary) << input;

  std::vector<std::string> argStrings = {executable};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  // These pointers refer into argStrings, which must not change until the spawn is done. The null
  // pointer added at the end marks where the list stops.
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // An inherited variable that the caller also sets is left out, so the child does not get the
    // same name twice.
    if (!environment.count(name)) envStrings.push_back(text);
  }
  for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);

  ToolRun run;
  // posix_spawn returns the error number itself instead of setting errno. The status stays -1 and
  // err holds the reason.
  if (spawned != 0) {
    run.err = std::string("spawn failed: ") + std::strerror(spawned);
    return run;
  }
  int status = 0;
  // A signal can interrupt the wait before the child ends, so the call is repeated on EINTR.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status and is reported as -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The outputs are read only after the child has been waited for, so they are complete.
  run.out = readAll(outPath);
  run.err = readAll(errPath);
  return run;
}

}  // namespace zelk::testing
