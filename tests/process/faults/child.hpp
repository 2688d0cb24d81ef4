// Runs an executable as a child process with exactly the given environment
// and a chosen kind of standard output, never for longer than a limit, and
// collects what it wrote, how it ended and its peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace faults {

enum class StdoutKind {
  Pipe,        // read by the parent
  Closed,      // descriptor 1 closed before exec
  ClosedPipe,  // a pipe whose read end is already closed
  DevFull,     // /dev/full
  Terminal,    // a pseudo-terminal: stdin, stdout and stderr, controlling tty
};

struct ChildLaunch {
  std::string path;
  std::vector<std::string> args;  // argv, argv[0] included
  std::vector<std::string> env;   // "NAME=value", exactly these
  StdoutKind stdout_kind = StdoutKind::Pipe;
  // Killed with its process group (and reported as timed out) when still
  // running after this long.
  std::chrono::milliseconds limit{std::chrono::seconds(30)};
  // Pipe only: each piece of standard output is handed here instead of kept.
  std::function<void(std::string_view)> on_stdout;
  // Pipe only: the read end is closed once standard output holds this text.
  std::optional<std::string> close_stdout_after;
  // Run under this user and group id (a root parent dropping its privileges).
  std::optional<uid_t> run_as;
  // Started in this working directory.
  std::optional<std::string> cwd;
  // `signal_delay` after standard output holds this text, the child gets
  // `signal_number`, and SIGKILL when it still runs `kill_after` later (as a
  // test runner's timeout does).
  std::optional<std::string> signal_after;
  int signal_number = 0;
  std::chrono::milliseconds signal_delay{0};
  std::chrono::milliseconds kill_after{std::chrono::seconds(15)};
  // Resource limits set before exec (soft and hard), as RLIMIT_* and value.
  std::vector<std::pair<int, rlim_t>> limits;
};

struct ChildEnd {
  bool started = false;
  pid_t pid = 0;  // also the thread id of its main thread
  bool timed_out = false;
  std::optional<int> exit_status;  // when it exited
  std::optional<int> signal;       // when a signal ended it
  std::string out;                 // standard output (the terminal's bytes for Terminal)
  std::string err;                 // standard error (empty for Terminal)
  long max_rss_kib = 0;            // peak resident set size, from wait4
  std::chrono::milliseconds elapsed{0};
};

ChildEnd run_child(const ChildLaunch& launch);

// The faults fixture with `args` (after argv[0]), base_env(`env`) and
// QUORC_BOOTSTRAP set, standard output a pipe.
ChildEnd run_faults_fixture(std::vector<std::string> args, std::vector<std::string> env = {},
                            std::chrono::milliseconds limit = std::chrono::seconds(30));

// "PATH=/usr/bin:/bin", this process's sanitizer settings (*SAN_OPTIONS)
// and `extra`; a name in `extra` replaces an inherited one.
std::vector<std::string> base_env(std::vector<std::string> extra = {});

// Each `before`{digits}[.{exactly `decimals` digits}]`after` in `text`
// becomes `before``with``after`.
std::string mask_number(const std::string& text, std::string_view before, std::size_t decimals,
                        std::string_view after, std::string_view with);

// Run durations, check times, thread ids and source positions vary from run
// to run; masked they read "X.XXs", "<X.XXXs>", "(TID)" and "FILE:L:C".
std::string masked(std::string text);

std::string read_file(const std::string& path);

// Whether this program (and so every fixture of its build) was built with
// AddressSanitizer, or with ThreadSanitizer.
bool under_address_sanitizer();
bool under_thread_sanitizer();

}  // namespace faults
