// Standard output and log files that cannot be written: every format, in
// listing and run mode, ends with the one error line on standard error and
// status 101, without a signal and without hanging. And a log file that is a
// FIFO, which waits for its reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/process/faults/child.hpp"
#include "tests/support/temp_dir.hpp"

namespace faults {
namespace {

const std::string kChecks = CHECKS_PATH;
const std::string kFixture = FAULTS_FIXTURE_PATH;
const std::string kErrorPrefix = "error: io error when listing tests: ";
const std::string kWarning = "warning: `--logfile` is deprecated";
const std::string kBadFd = "Bad file descriptor (os error 9, kind BadFileDescriptor)";
const std::string kBrokenPipe = "Broken pipe (os error 32, kind BrokenPipe)";
const std::string kFull = "No space left on device (os error 28, kind StorageFull)";
const std::string kBuiltinLog =
    "ok tests::applies_tessmorn_fields\nok tests::run_relocation_is_image_relative\nok "
    "tests::section_alignment_uses_absolute_image_address\n";
const std::string kFormats[] = {"pretty", "terse", "json", "junit"};

struct Mode {
  std::string name;
  std::vector<std::string> args;
};
const Mode kModes[] = {{"list", {"--list"}}, {"run", {"--test-threads", "1"}}};

// checks -Zunstable-options --format {format} {mode} {extra...}, gate open.
ChildEnd run_checks(const std::string& format, const Mode& mode, StdoutKind kind,
                    const std::vector<std::string>& extra = {},
                    std::optional<uid_t> run_as = std::nullopt,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  ChildLaunch launch;
  launch.limit = limit;
  launch.path = kChecks;
  launch.args = {"checks", "-Zunstable-options", "--format", format};
  launch.args.insert(launch.args.end(), mode.args.begin(), mode.args.end());
  launch.args.insert(launch.args.end(), extra.begin(), extra.end());
  launch.env = base_env({"QUORC_BOOTSTRAP=1"});
  launch.stdout_kind = kind;
  launch.run_as = run_as;
  return run_child(launch);
}

void expect_error_exit(const ChildEnd& child, const std::string& err) {
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.signal, std::nullopt);
  EXPECT_EQ(child.exit_status, 101);
  EXPECT_EQ(child.err, err);
}

TEST(FaultsUnwritableStdout, EveryFormatAndModeEndsWithTheErrorLine) {
  struct Kind {
    std::string name;
    StdoutKind kind;
    std::string error;
  };
  const Kind kinds[] = {
      {"closed descriptor", StdoutKind::Closed, kBadFd},
      {"pipe without reader", StdoutKind::ClosedPipe, kBrokenPipe},
      {"/dev/full", StdoutKind::DevFull, kFull},
  };
  for (const Kind& kind : kinds) {
    for (const Mode& mode : kModes) {
      for (const std::string& format : kFormats) {
        SCOPED_TRACE(kind.name + ", " + mode.name + ", " + format);
        expect_error_exit(run_checks(format, mode, kind.kind), kErrorPrefix + kind.error + "\n");
      }
    }
  }
}

// With descriptor 1 closed, the log file must not become standard output:
// the report would land in the log and a failed run would look fine.
TEST(FaultsUnwritableStdout, ClosedDescriptorIsNotReusedForTheLogFile) {
  const test_support::TempDir scratch("closed-stdout-log");
  const std::string dir = scratch.str();
  for (const Mode& mode : kModes) {
    for (const std::string& format : kFormats) {
      SCOPED_TRACE(mode.name + ", " + format);
      const std::string log = dir + "/log";
      const ChildEnd child = run_checks(format, mode, StdoutKind::Closed, {"--logfile", log});
      expect_error_exit(child, kWarning + kErrorPrefix + kBadFd + "\n");
      // JUnit writes its document at the end, after every result was logged.
      const bool junit_run = format == "junit" && mode.name == "run";
      EXPECT_EQ(read_file(log), junit_run ? kBuiltinLog : "");
    }
  }
}

// The reader goes away after the first report line, while a check still runs.
TEST(FaultsUnwritableStdout, PipeClosedDuringTheRun) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string close_after;
  };
  const Case cases[] = {
      {"pretty, one thread", {"--test-threads", "1"}, "running 1 test\n"},
      {"terse, two threads", {"-q", "--test-threads", "2"}, "running 1 test\n"},
      {"json, two threads",
       {"-Zunstable-options", "--format", "json", "--test-threads", "2"},
       "\"test_count\": 1 }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildLaunch launch;
    launch.path = kFixture;
    launch.args = {"faults_fixture", "--exact", "fast::c_fails"};
    launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
    launch.env = base_env({"QUORC_BOOTSTRAP=1"});
    launch.close_stdout_after = c.close_after;
    const ChildEnd child = run_child(launch);
    expect_error_exit(child, kErrorPrefix + kBrokenPipe + "\n");
  }
}

// JSON listing lines carry the library's source positions, which move.
std::string without_positions(std::string text) {
  for (const char* field : {"start_line", "start_col", "end_line", "end_col"}) {
    text = mask_number(text, "\"" + std::string(field) + "\": ", 0, "", "N");
  }
  return text;
}

TEST(FaultsLogFile, FullDeviceStopsAtTheFirstLogLine) {
  // Standard output up to the event whose log line failed.
  const std::string first = "tests::applies_tessmorn_fields";
  const std::string pretty_list = first + ": test\n";
  const std::string pretty_run = "\nrunning 3 tests\ntest " + first + " ... ";
  const std::string json_list =
      "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
      "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" +
      first +
      "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
      "\"crates/orvex-elf/src/lib\", \"start_line\": N, \"start_col\": N, \"end_line\": N, "
      "\"end_col\": N }\n";
  const std::string json_run =
      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3 }\n"
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" +
      first + "\" }\n";
  const std::string wanted[2][4] = {
      {pretty_list, pretty_list, json_list, pretty_list},
      {pretty_run, "\nrunning 3 tests\n", json_run, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
  };
  for (std::size_t m = 0; m < 2; ++m) {
    for (std::size_t f = 0; f < 4; ++f) {
      SCOPED_TRACE(kModes[m].name + ", " + kFormats[f]);
      const ChildEnd child =
          run_checks(kFormats[f], kModes[m], StdoutKind::Pipe, {"--logfile", "/dev/full"});
      expect_error_exit(child, kWarning + kErrorPrefix + kFull + "\n");
      EXPECT_EQ(without_positions(child.out), wanted[m][f]);
    }
  }
}

// A log file that cannot be created stops the process before any report.
TEST(FaultsLogFile, UncreatableLogFileWritesNoReport) {
  const test_support::TempDir scratch("log-faults");
  const std::string dir = scratch.str();
  { std::ofstream(dir + "/plain_file") << "not a directory\n"; }
  std::filesystem::create_directory(dir + "/a_directory");
  struct Case {
    std::string name;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"missing directory", dir + "/missing/log",
       "No such file or directory (os error 2, kind NotFound)"},
      {"parent is a regular file", dir + "/plain_file/log",
       "Not a directory (os error 20, kind NotADirectory)"},
      {"path is a directory", dir + "/a_directory",
       "Is a directory (os error 21, kind IsADirectory)"},
  };
  for (const Case& c : cases) {
    for (const Mode& mode : kModes) {
      for (const std::string& format : kFormats) {
        SCOPED_TRACE(c.name + ", " + mode.name + ", " + format);
        const ChildEnd child = run_checks(format, mode, StdoutKind::Pipe, {"--logfile", c.path});
        expect_error_exit(child, kWarning + kErrorPrefix + c.error + "\n");
        EXPECT_EQ(child.out, "");
      }
    }
  }
}

// The log file is opened as a shell's redirection opens it: a FIFO blocks
// until its reader comes, here 0.3 s after the start, and then gets every
// line. Nothing of the report comes before it.
TEST(FaultsLogFile, FifoWaitsForItsReaderThenGetsEveryLine) {
  const test_support::TempDir scratch("log-fifo");
  const std::string fifo = scratch.str() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const Mode& mode;
    std::string out;
    std::string log;
  };
  const Case cases[] = {
      {kModes[0],
       "tests::applies_tessmorn_fields: test\ntests::run_relocation_is_image_relative: test\n"
       "tests::section_alignment_uses_absolute_image_address: test\n\n3 tests, 0 benchmarks\n",
       "test tests::applies_tessmorn_fields\ntest tests::run_relocation_is_image_relative\n"
       "test tests::section_alignment_uses_absolute_image_address\n"},
      {kModes[1],
       "\nrunning 3 tests\ntest tests::applies_tessmorn_fields ... ok\n"
       "test tests::run_relocation_is_image_relative ... ok\n"
       "test tests::section_alignment_uses_absolute_image_address ... ok\n\n"
       "test result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
       "finished in X.XXs\n\n",
       kBuiltinLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.name);
    std::atomic<bool> reader_came{false};
    std::atomic<bool> child_gone{false};
    std::string log;
    // Opened for reading and writing, which never blocks and keeps the FIFO
    // from reading as ended: the reader stops once the child is gone and
    // what it wrote is read, also when it never opened the FIFO.
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      reader_came.store(true);
      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      bool draining = false;
      char chunk[4096];
      while (fd >= 0) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
          log.append(chunk, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN && !draining) {
          draining = child_gone.load();
          pollfd ready{fd, POLLIN, 0};
          ::poll(&ready, 1, draining ? 0 : 50);
        } else if (n == 0 || errno != EINTR) {
          break;
        }
      }
      if (fd >= 0) {
        ::close(fd);
      }
    });
    ChildLaunch launch;
    launch.path = kChecks;
    launch.args = {"checks"};
    launch.args.insert(launch.args.end(), c.mode.args.begin(), c.mode.args.end());
    launch.args.insert(launch.args.end(), {"--logfile", fifo});
    launch.env = base_env({"QUORC_BOOTSTRAP=1"});
    launch.limit = std::chrono::seconds(10);
    std::string out;
    bool out_before_reader = false;
    launch.on_stdout = [&](std::string_view piece) {
      out_before_reader = out_before_reader || !reader_came.load();
      out += piece;
    };
    const ChildEnd child = run_child(launch);
    child_gone.store(true);
    reader.join();
    EXPECT_FALSE(child.timed_out);
    EXPECT_EQ(child.signal, std::nullopt);
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.err, kWarning);
    EXPECT_EQ(masked(out), c.out);
    EXPECT_FALSE(out_before_reader);
    EXPECT_EQ(log, c.log);
  }
}

// Root ignores directory permissions, so a root test process runs the child
// as "nobody" (65534) to make the read-only directory bite; any other user
// is refused by it as it is.
TEST(FaultsLogFile, ReadOnlyDirectory) {
  const test_support::TempDir scratch("read-only-parent");
  const std::string dir = scratch.str();
  const std::string read_only = dir + "/read_only";
  std::filesystem::create_directory(read_only);
  ASSERT_EQ(::chmod(read_only.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  std::optional<uid_t> run_as;
  if (::geteuid() == 0) {
    run_as = 65534;
  } else if (const int probe = ::open((read_only + "/probe").c_str(), O_WRONLY | O_CREAT, 0600);
             probe >= 0) {
    ::close(probe);
    GTEST_SKIP() << "this user writes into read-only directories (it holds a capability such as "
                    "CAP_DAC_OVERRIDE) and, not being root, cannot start the child as another user";
  }
  for (const Mode& mode : kModes) {
    for (const std::string& format : kFormats) {
      SCOPED_TRACE(mode.name + ", " + format);
      const ChildEnd child =
          run_checks(format, mode, StdoutKind::Pipe, {"--logfile", read_only + "/log"}, run_as);
      ASSERT_NE(child.exit_status, 125) << "could not drop root privileges";
      expect_error_exit(child, kWarning + kErrorPrefix +
                                   "Permission denied (os error 13, kind PermissionDenied)\n");
      EXPECT_EQ(child.out, "");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(read_only + "/log"));
}

}  // namespace
}  // namespace faults
