/*
 * Runs a program as a child process with a chosen kind of standard output, environment, user and
 * resource limits, and records its output and how it ended. The launcher prepares descriptors and
 * argument arrays, forks, then polls the child's streams until they close, sending any requested
 * signal or time-out kill on the way, and reaps the child last. The fixture helper builds its
 * environment and goes through the same launcher. Separate text helpers replace times, thread ids
 * and source positions with fixed words, so that captured output can be compared exactly.
 */
#include "tests/process/faults/child.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace faults {
namespace {

using Clock = std::chrono::steady_clock;

// A value of -1 means "not open". With a terminal, out_read is the master side and err_read stays
// -1, so the child's standard error arrives mixed into its output.
struct Fds {
  int out_read = -1;
  int out_write = -1;
  int err_read = -1;
  int err_write = -1;
  int terminal = -1;  // the pseudo-terminal's slave, for the child
};

// Resetting the caller's variable makes a second call harmless, and it is also how run_child's
// loop learns that a stream has ended.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// The master side of a new pseudo-terminal; `slave` gets the other side,
// with output processing off so that its bytes arrive as written.
int open_terminal(int& slave) {
  // O_NOCTTY keeps the terminal from becoming the controlling one of the test process itself.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    return -1;
  }
  const char* name = ::ptsname(master);
  slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (slave < 0) {
    ::close(master);
    return -1;
  }
  termios modes{};
  if (::tcgetattr(slave, &modes) == 0) {
    // With OPOST left on, the terminal could turn each "\n" into "\r\n" and exact comparisons
    // would fail.
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &modes);
  }
  return master;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void exec_child(const ChildLaunch& launch, const Fds& fds, char* const* argv,
                             char* const* envp) {
  if (launch.stdout_kind == StdoutKind::Terminal) {
    // setsid comes first because only a session leader can take a controlling terminal. It also
    // gives the child its own process group, which the time-out kill relies on.
    if (::setsid() < 0 || ::ioctl(fds.terminal, TIOCSCTTY, 0) != 0) {
      ::_exit(126);
    }
    for (int fd = 0; fd <= 2; ++fd) {
      ::dup2(fds.terminal, fd);
    }
  } else {
    // A group of its own, so that a time-out also ends what it forked.
    ::setpgid(0, 0);
    // Standard input reads as empty at once. The copies dup2 makes lose the close-on-exec flag, so
    // descriptors 0 to 2 survive execve.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(fds.err_write, 2);
    switch (launch.stdout_kind) {
    case StdoutKind::Pipe:
    case StdoutKind::ClosedPipe:
      ::dup2(fds.out_write, 1);
      break;
    case StdoutKind::DevFull: {
      const int full = ::open("/dev/full", O_WRONLY);
      ::dup2(full, 1);
      break;
    }
    case StdoutKind::Closed:
      ::close(1);
      break;
    case StdoutKind::Terminal:
      break;
    }
  }
  // Our own descriptors are close-on-exec; the ones opened here are not.
  for (int fd = 3; fd < 16; ++fd) {
    ::close(fd);
  }
  // The working directory changes before execve, so a relative launch.path is looked up from the
  // new one. Exit statuses 124 to 127 mark failures of this setup.
  if (launch.cwd && ::chdir(launch.cwd->c_str()) != 0) {
    ::_exit(124);
  }
  if (launch.run_as) {
    const gid_t group = *launch.run_as;
    // The user id goes last: once it is given up, the process may no longer change its groups. The
    // same number serves as user and group.
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*launch.run_as) != 0) {
      ::_exit(125);
    }
  }
  for (const auto& [resource, value] : launch.limits) {
    // Soft and hard limit are equal, so an unprivileged child cannot raise its limit again.
    const rlimit limit{value, value};
    if (::setrlimit(static_cast<__rlimit_resource>(resource), &limit) != 0) {
      ::_exit(124);
    }
  }
  ::signal(SIGPIPE, SIG_DFL);
  ::execve(launch.path.c_str(), argv, envp);
  ::_exit(127);
}

// The result points into the strings, which must outlive it and stay unchanged. execve needs the
// closing null pointer.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) {
    result.push_back(s.data());
  }
  result.push_back(nullptr);
  return result;
}

}  // namespace

ChildEnd run_child(const ChildLaunch& launch) {
  ChildEnd end;
  std::vector<std::string> args = launch.args;
  std::vector<std::string> env = launch.env;
  // Built before the fork, because allocating memory in the child would not be async-signal-safe.
  const std::vector<char*> argv = pointers(args);
  const std::vector<char*> envp = pointers(env);

  Fds fds;
  int pipe_fds[2];
  if (launch.stdout_kind == StdoutKind::Terminal) {
    fds.out_read = open_terminal(fds.terminal);
    if (fds.out_read < 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return end;
    }
  } else {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return end;
    }
    fds.err_read = pipe_fds[0];
    fds.err_write = pipe_fds[1];
    // For the other kinds out_read stays -1, and the loop below follows standard error alone.
    if (launch.stdout_kind == StdoutKind::Pipe || launch.stdout_kind == StdoutKind::ClosedPipe) {
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return end;
      }
      fds.out_read = pipe_fds[0];
      fds.out_write = pipe_fds[1];
      if (launch.stdout_kind == StdoutKind::ClosedPipe) {
        close_fd(fds.out_read);  // nobody will read: writes fail with EPIPE
      }
    }
  }

  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return end;
  }
  if (pid == 0) {
    exec_child(launch, fds, argv.data(), envp.data());
  }
  end.started = true;
  end.pid = pid;
  // The parent must drop its copies of the write ends, or its reads would never see end of file.
  close_fd(fds.out_write);
  close_fd(fds.err_write);
  close_fd(fds.terminal);

  const auto give_up = started + launch.limit;
  std::array<char, 1 << 16> chunk{};
  std::string seen;  // for close_stdout_after, when the output is handed on
  std::string signal_seen;
  std::optional<Clock::time_point> signal_due;
  std::optional<Clock::time_point> signalled_at;
  bool killed = false;
  // Ends when both streams are closed, not when the child exits: a process it forked can hold them
  // open until the time-out.
  while (fds.out_read >= 0 || fds.err_read >= 0) {
    std::vector<pollfd> polled;
    for (const int fd : {fds.out_read, fds.err_read}) {
      if (fd >= 0) {
        polled.push_back({fd, POLLIN, 0});
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
    if (left <= 0 && !end.timed_out) {
      end.timed_out = true;
      ::kill(-pid, SIGKILL);  // its group: what it forked holds the pipes too
      ::kill(pid, SIGKILL);
    }
    int wait_ms = end.timed_out ? 1000 : static_cast<int>(left);
    // The requested signal goes to the child alone, not to its group, and is sent once.
    if (signal_due && !signalled_at) {
      const auto due_left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*signal_due - Clock::now()).count();
      if (due_left <= 0) {
        ::kill(pid, launch.signal_number);
        signalled_at = Clock::now();
      } else {
        // Wakes poll for the nearest deadline: with 5000 ms of the limit left and the signal due
        // in 200 ms, it waits 200 ms.
        wait_ms = std::min<int>(wait_ms, static_cast<int>(due_left));
      }
    }
    if (signalled_at) {
      const auto kill_left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 *signalled_at + launch.kill_after - Clock::now())
                                 .count();
      // This kill follows a signal the child outlived. It leaves timed_out unset, unlike the one
      // for the overall limit.
      if (kill_left <= 0 && !killed) {
        killed = true;
        ::kill(pid, SIGKILL);
      }
      wait_ms = std::min<int>(wait_ms, killed ? 1000 : static_cast<int>(std::max(kill_left, 1L)));
    }
    const int ready = ::poll(polled.data(), polled.size(), wait_ms);
    // After EINTR every revents is still 0, so the loop below skips all entries and the deadlines
    // are computed anew.
    if (ready < 0 && errno != EINTR) {
      break;
    }
    for (const pollfd& p : polled) {
      // A hang-up or error also sets revents without being asked for, so the read below gets to
      // drain the stream and find its end.
      if (p.revents == 0) {
        continue;
      }
      const ssize_t n = ::read(p.fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      const bool is_out = p.fd == fds.out_read;
      if (n <= 0) {  // end of file, or EIO once a terminal's last user left
        close_fd(is_out ? fds.out_read : fds.err_read);
        continue;
      }
      const std::string_view piece(chunk.data(), static_cast<std::size_t>(n));
      if (!is_out) {
        end.err += piece;
        continue;
      }
      // With a callback set, end.out stays empty, so a large output need not be held here.
      if (launch.on_stdout) {
        launch.on_stdout(piece);
      } else {
        end.out += piece;
      }
      if (launch.signal_after && !signal_due) {
        // Pieces are joined before the search because the awaited text may be split between two
        // reads.
        signal_seen += piece;
        if (signal_seen.find(*launch.signal_after) != std::string::npos) {
          signal_due = Clock::now() + launch.signal_delay;
        }
      }
      if (launch.close_stdout_after) {
        seen += piece;
        if (seen.find(*launch.close_stdout_after) != std::string::npos) {
          // Later writes by the child find no reader, while its standard error is still collected.
          close_fd(fds.out_read);
        }
      }
    }
  }
  int status = 0;
  rusage usage{};
  // wait4 returns the resource usage of this one child along with its status.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  end.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  end.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    end.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

ChildEnd run_faults_fixture(std::vector<std::string> args, std::vector<std::string> env,
                            std::chrono::milliseconds limit) {
  ChildLaunch launch;
  launch.path = FAULTS_FIXTURE_PATH;
  launch.args = {"faults_fixture"};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  // Added last, so base_env lets it replace a caller's setting of the same name.
  env.push_back("QUORC_BOOTSTRAP=1");
  launch.env = base_env(std::move(env));
  launch.limit = limit;
  return run_child(launch);
}

std::vector<std::string> base_env(std::vector<std::string> extra) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  // A sanitizer build's settings (CI's halt_on_error, say) reach the child.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      env.push_back(std::string(name) + "=" + value);
    }
  }
  for (std::string& setting : extra) {
    // The name keeps its "=": "PATH=/x" gives "PATH=", which does not match "PATH_EXTRA=1". A
    // later setting replaces an earlier one instead of standing beside it.
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(std::move(setting));
  }
  return env;
}

namespace {

// The end of the run of digits that starts at `at` (`at` itself when none).
std::size_t digits_end(const std::string& text, std::size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    ++at;
  }
  return at;
}

}  // namespace

// Replaces a number between `before` and `after` with `with`, provided it has exactly `decimals`
// decimals. For "finished in ", 2 and "s", the text "finished in 0.05s" becomes "finished in
// X.XXs", while "0.053s" stays as it is.
std::string mask_number(const std::string& text, std::string_view before, std::size_t decimals,
                        std::string_view after, std::string_view with) {
  std::string result;
  std::size_t done = 0;
  std::size_t at = text.find(before);
  while (at != std::string::npos) {
    const std::size_t number = at + before.size();
    std::size_t end = digits_end(text, number);
    bool matches = end > number;
    if (matches && decimals > 0) {
      matches = end < text.size() && text[end] == '.';
      const std::size_t fraction = end + 1;
      end = matches ? digits_end(text, fraction) : end;
      matches = matches && end - fraction == decimals;
    }
    if (matches && text.compare(end, after.size(), after) == 0) {
      result.append(text, done, number - done).append(with).append(after);
      done = end + after.size();
      // Goes on after the replaced part; a failed match moves one character instead, so that an
      // overlapping start is still found.
      at = text.find(before, done);
    } else {
      at = text.find(before, at + 1);
    }
  }
  return result.append(text, done);
}

std::string masked(std::string text) {
  text = mask_number(text, "finished in ", 2, "s", "X.XX");
  text = mask_number(text, "<", 3, "s>", "X.XXX");
  text = mask_number(text, "' (", 0, ") panicked at ", "TID");
  // "panicked at {file}:{line}:{column}:", whatever the file.
  const std::string_view head = "panicked at ";
  for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    // A line end or "<" before the first colon means that no position follows.
    const std::size_t colon = text.find_first_of(":\n<", at + head.size());
    if (colon == std::string::npos || text[colon] != ':') {
      continue;
    }
    const std::size_t line_end = digits_end(text, colon + 1);
    if (line_end == colon + 1 || line_end >= text.size() || text[line_end] != ':') {
      continue;
    }
    const std::size_t column_end = digits_end(text, line_end + 1);
    if (column_end == line_end + 1 || column_end >= text.size() || text[column_end] != ':') {
      continue;
    }
    // In "a.cpp:12:7:" the colons are at 5, 8 and 10, so the 4 characters "12:7" become "L:C" and
    // the last colon stays.
    text.replace(colon + 1, column_end - colon - 1, "L:C");
  }
  return text;
}

// GCC defines the macro, while Clang answers through __has_feature. That test is nested because a
// compiler without __has_feature could not parse it in the same condition.
bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

bool under_thread_sanitizer() {
#if defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace faults
