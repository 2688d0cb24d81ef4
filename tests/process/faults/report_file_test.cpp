// The report file and the premature-exit marker as a hostile or unlucky
// environment names them: devices, FIFOs, links, long names, a closed
// standard output, a check that changes directory or calls exit(), and the
// signals a test runner sends at its timeout. Each case looks at standard
// output, standard error, the status and every file left in the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/process/faults/child.hpp"
#include "tests/support/temp_dir.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;

const std::string kFixture = REPORT_FIXTURE_PATH;
const std::string kErrorPrefix = "error: io error when listing tests: ";
const std::string kHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="report_fixture" )"
    R"(package="report_fixture" id="0" errors="0" )";
const std::string kTail = "<system-out/><system-err/></testsuite></testsuites>\n";

// The names in `dir`, sorted.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& item : fs::directory_iterator(dir)) {
    found.push_back(item.path().filename().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Times vary: every time="..." reads time="T".
std::string timeless(const std::string& doc) {
  return std::regex_replace(doc, std::regex(R"(time="[0-9.e-]+")"), R"(time="T")");
}

// The passing checks' cases.
std::string passed_cases(std::initializer_list<const char*> cases) {
  std::string text;
  for (const char* c : cases) {
    text += std::string(R"(<testcase classname="report" name=")") + c + R"(" time="T"/>)";
  }
  return text;
}

ChildLaunch fixture(std::vector<std::string> args, std::vector<std::string> env,
                    const std::string& cwd) {
  ChildLaunch launch;
  launch.path = kFixture;
  launch.args = {"report_fixture", "--test-threads", "1", "--exact"};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  env.push_back("QUORC_BOOTSTRAP=1");
  launch.env = base_env(std::move(env));
  launch.cwd = cwd;
  launch.limit = std::chrono::seconds(20);
  return launch;
}

const std::string kTwoPassed =
    "\nrunning 2 tests\ntest report::a_passes ... ok\ntest report::c_passes ... ok\n\n"
    "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 5 filtered out; "
    "finished in X.XXs\n\n";
const std::string kTwoPassedDoc = kHead + R"(failures="0" tests="2" skipped="0" time="T" >)" +
                                  passed_cases({"a_passes", "c_passes"}) + kTail;

bool make_device(const std::string& path, unsigned major, unsigned minor) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(major, minor)) == 0;
}

// Copies of /dev/null and /dev/full where this user may make device nodes;
// else links to the real ones, which a user other than root cannot replace
// (as root, a faulty runner would replace the machine's /dev/null).
TEST(ReportFilePaths, DevicesAreWrittenInPlaceAndNeverReplaced) {
  const test_support::TempDir scratch("report-device");
  const std::string dir = scratch.str();
  const bool copies = make_device(dir + "/null", 1, 3) && make_device(dir + "/full", 1, 7);
  if (!copies) {
    if (::geteuid() == 0) {
      GTEST_SKIP() << "root without CAP_MKNOD: the real devices are not risked";
    }
    fs::remove(dir + "/null");
    fs::create_symlink("/dev/null", dir + "/null");
    fs::create_symlink("/dev/full", dir + "/full");
  }
  struct Case {
    std::string name;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"null", 0, ""},
      {"full", 101, kErrorPrefix + "No space left on device (os error 28, kind StorageFull)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildEnd child = run_child(
        fixture({"report::a_passes", "report::c_passes"}, {"XML_OUTPUT_FILE=" + c.name}, dir));
    EXPECT_EQ(child.exit_status, c.status);
    EXPECT_EQ(masked(child.out), kTwoPassed);
    EXPECT_EQ(child.err, c.err);
    struct stat info {};
    ASSERT_EQ(::stat((dir + "/" + c.name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(fs::is_symlink(dir + "/" + c.name), !copies);
  }
  EXPECT_EQ(names(dir), (std::vector<std::string>{"full", "null"}));
}

TEST(ReportFilePaths, AFifoGetsTheDocumentFromItsReaderOrTheRunFails) {
  const test_support::TempDir scratch("report-fifo");
  const std::string dir = scratch.str();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No reader: the run does not wait for one.
  ChildEnd child = run_child(fixture({"report::a_passes"}, {"XML_OUTPUT_FILE=" + fifo}, dir));
  EXPECT_EQ(child.exit_status, 101);
  EXPECT_EQ(child.out, "");
  EXPECT_EQ(child.err,
            kErrorPrefix + "No such device or address (os error 6, kind Uncategorized)\n");

  // A reader that holds the FIFO open for reading and writing never blocks.
  const int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  child = run_child(
      fixture({"report::a_passes", "report::c_passes"}, {"XML_OUTPUT_FILE=" + fifo}, dir));
  std::string doc(64 * 1024, '\0');
  const ssize_t n = ::read(reader, doc.data(), doc.size());
  ::close(reader);
  doc.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(child.exit_status, 0);
  EXPECT_EQ(masked(child.out), kTwoPassed);
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(timeless(doc), kTwoPassedDoc);
  struct stat info {};
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(names(dir), std::vector<std::string>{"fifo"});
}

TEST(ReportFilePaths, LinksAreFollowedToTheirTarget) {
  const test_support::TempDir scratch("report-link");
  const std::string dir = scratch.str();
  fs::create_directory(dir + "/sub");
  { std::ofstream(dir + "/sub/real.xml") << "old"; }
  fs::create_symlink("sub/real.xml", dir + "/to_file");
  fs::create_symlink("sub/missing.xml", dir + "/to_missing");
  fs::create_symlink("/proc/self/fd/1", dir + "/to_stdout");

  // Standard output is a pipe: the document follows the console report there.
  ChildEnd child = run_child(
      fixture({"report::a_passes", "report::c_passes"}, {"XML_OUTPUT_FILE=to_stdout"}, dir));
  EXPECT_EQ(child.exit_status, 0);
  EXPECT_EQ(timeless(masked(child.out)), kTwoPassed + kTwoPassedDoc);
  EXPECT_EQ(child.err, "");

  for (const char* link : {"to_file", "to_missing"}) {
    SCOPED_TRACE(link);
    child = run_child(fixture({"report::a_passes", "report::c_passes"},
                              {std::string("XML_OUTPUT_FILE=") + link}, dir));
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(masked(child.out), kTwoPassed);
    EXPECT_EQ(child.err, "");
  }
  EXPECT_EQ(timeless(read_file(dir + "/sub/real.xml")), kTwoPassedDoc);
  EXPECT_EQ(timeless(read_file(dir + "/sub/missing.xml")), kTwoPassedDoc);
  EXPECT_EQ(names(dir), (std::vector<std::string>{"sub", "to_file", "to_missing", "to_stdout"}));
  EXPECT_EQ(names(dir + "/sub"), (std::vector<std::string>{"missing.xml", "real.xml"}));
  for (const char* link : {"to_file", "to_missing", "to_stdout"}) {
    EXPECT_TRUE(fs::is_symlink(dir + "/" + link)) << link;
  }
}

TEST(ReportFilePaths, AMarkerThatIsNoRegularFileIsFatalAndKept) {
  const test_support::TempDir scratch("report-marker");
  const std::string dir = scratch.str();
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  const ChildEnd child =
      run_child(fixture({"report::a_passes"}, {"TEST_PREMATURE_EXIT_FILE=fifo"}, dir));
  EXPECT_EQ(child.exit_status, 101);
  EXPECT_EQ(child.out, "");
  // The source path as the build gave it (a compiler cache may make it relative).
  EXPECT_EQ(std::regex_replace(masked(child.err), std::regex("at [^\n]*runner/"), "at runner/"),
            "\nthread 'main' (TID) panicked at runner/app/harness_env.cpp:L:C:\n"
            "TEST_PREMATURE_EXIT_FILE is `fifo`, should name a regular file or none.\n"
            "note: run with `QUOR_BACKTRACE=1` environment variable to display a backtrace\n");
  EXPECT_EQ(names(dir), std::vector<std::string>{"fifo"});
}

TEST(ReportFilePaths, ANameOf254BytesIsWritten) {
  const test_support::TempDir scratch("report-long");
  const std::string dir = scratch.str();
  const std::string name = std::string(250, 'n') + ".xml";
  const ChildEnd child = run_child(
      fixture({"report::a_passes", "report::c_passes"}, {"XML_OUTPUT_FILE=" + name}, dir));
  EXPECT_EQ(child.exit_status, 0);
  EXPECT_EQ(masked(child.out), kTwoPassed);
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(names(dir), std::vector<std::string>{name});
  EXPECT_EQ(timeless(read_file(dir + "/" + name)), kTwoPassedDoc);
}

// With descriptor 1 closed the report file must not become standard output.
TEST(ReportFilePaths, AClosedStandardOutputIsAnOutputError) {
  const test_support::TempDir scratch("report-closed");
  const std::string dir = scratch.str();
  ChildLaunch launch = fixture({"report::a_passes"},
                               {"XML_OUTPUT_FILE=report.xml", "TEST_SHARD_STATUS_FILE=status",
                                "TEST_PREMATURE_EXIT_FILE=marker"},
                               dir);
  launch.stdout_kind = StdoutKind::Closed;
  const ChildEnd child = run_child(launch);
  EXPECT_EQ(child.exit_status, 101);
  EXPECT_EQ(child.err, kErrorPrefix + "Bad file descriptor (os error 9, kind BadFileDescriptor)\n");
  // The run stopped at its first console line: the marker says so.
  EXPECT_EQ(names(dir), (std::vector<std::string>{"marker", "status"}));
  EXPECT_EQ(read_file(dir + "/marker"), "");
  EXPECT_EQ(read_file(dir + "/status"), "");
}

TEST(ReportFilePaths, RelativePathsHoldWhenACheckChangesDirectory) {
  const test_support::TempDir scratch("report-chdir");
  const std::string dir = scratch.str();
  const ChildEnd child =
      run_child(fixture({"report::a_passes", "report::b_changes_directory", "report::c_passes"},
                        {"XML_OUTPUT_FILE=report.xml", "TEST_PREMATURE_EXIT_FILE=marker"}, dir));
  EXPECT_EQ(child.exit_status, 0);
  EXPECT_EQ(masked(child.out),
            "\nrunning 3 tests\ntest report::a_passes ... ok\n"
            "test report::b_changes_directory ... ok\ntest report::c_passes ... ok\n\n"
            "test result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out; "
            "finished in X.XXs\n\n");
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(names(dir), std::vector<std::string>{"report.xml"});
  EXPECT_EQ(timeless(read_file(dir + "/report.xml")),
            kHead + R"(failures="0" tests="3" skipped="0" time="T" >)" +
                passed_cases({"a_passes", "b_changes_directory", "c_passes"}) + kTail);
}

TEST(ReportFileEnds, ExitInACheckLeavesTheOldReportAndTheMarkerOnly) {
  const test_support::TempDir scratch("report-exit");
  const std::string dir = scratch.str();
  { std::ofstream(dir + "/report.xml") << "old"; }
  const ChildEnd child =
      run_child(fixture({"report::a_passes", "report::exit_3"},
                        {"XML_OUTPUT_FILE=report.xml", "TEST_PREMATURE_EXIT_FILE=marker"}, dir));
  EXPECT_EQ(child.exit_status, 101);
  EXPECT_EQ(child.out, "\nrunning 2 tests\ntest report::a_passes ... ok\ntest report::exit_3 ... ");
  EXPECT_EQ(masked(child.err),
            "\nthread 'report::exit_3' (TID) panicked at <unknown throw site>:\n"
            "process ended early: this thread called exit(3) while running this check\n"
            "note: run with `QUOR_BACKTRACE=1` environment variable to display a backtrace\n");
  EXPECT_EQ(names(dir), (std::vector<std::string>{"marker", "report.xml"}));
  // The first result was written at once; nothing else came.
  EXPECT_EQ(timeless(read_file(dir + "/report.xml")),
            kHead + R"(failures="0" tests="1" skipped="0" >)" + passed_cases({"a_passes"}) + kTail);
}

// A test runner's timeout: SIGTERM once the hung check started, SIGKILL
// 15 s later. The run ends at once by the signal, naming the hung check and
// its output on standard error, with a report of every result and the hung
// check as terminated; a JSON standard output stays whole lines.
TEST(ReportFileEnds, ASignalEndsTheRunWithTheReportAndTheRunningChecks) {
  const std::string json_out =
      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3 }\n"
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"report::a_passes\" }\n"
      "{ \"type\": \"test\", \"name\": \"report::a_passes\", \"event\": \"ok\" }\n"
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"report::c_passes\" }\n"
      "{ \"type\": \"test\", \"name\": \"report::c_passes\", \"event\": \"ok\" }\n"
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"report::hangs\" }\n";
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string signal_name = signal_number == SIGTERM  ? "SIGTERM"
                                    : signal_number == SIGINT ? "SIGINT"
                                                              : "SIGHUP";
    SCOPED_TRACE(signal_name);
    const test_support::TempDir scratch("report-signal");
    const std::string dir = scratch.str();
    { std::ofstream(dir + "/report.xml") << "old"; }
    ChildLaunch launch =
        fixture({"-Zunstable-options", "--format", "json", "report::a_passes", "report::c_passes",
                 "report::hangs"},
                {"XML_OUTPUT_FILE=report.xml", "TEST_PREMATURE_EXIT_FILE=marker"}, dir);
    launch.signal_after = "\"started\", \"name\": \"report::hangs\" }\n";
    launch.signal_number = signal_number;
    const ChildEnd child = run_child(launch);
    EXPECT_FALSE(child.timed_out);
    EXPECT_EQ(child.signal, signal_number);
    EXPECT_LT(child.elapsed, std::chrono::seconds(10));
    EXPECT_EQ(child.out, json_out);
    EXPECT_EQ(child.err, "\n" + signal_name +
                             " received; still running:\n    report::hangs\n\n"
                             "---- report::hangs output so far ----\n"
                             "hung check's output\na partial line\n");
    EXPECT_EQ(names(dir), (std::vector<std::string>{"marker", "report.xml"}));
    EXPECT_EQ(timeless(read_file(dir + "/report.xml")),
              kHead + R"(failures="1" tests="3" skipped="0" time="T" >)" +
                  passed_cases({"a_passes", "c_passes"}) +
                  R"(<testcase classname="report" name="hangs" time="T"><failure )"
                  R"(message="terminated while running" type="assert"><![CDATA[hung check's )"
                  R"(output]]>&#xA;<![CDATA[a partial linenote: terminated while running]]>)"
                  R"(</failure></testcase>)" +
                  kTail);
  }
}

// SIGKILL cannot be caught: the report holds what the last rewrite wrote
// (the first result at once, the second once two seconds have passed while
// the hung check runs), and no temporary file is left.
TEST(ReportFileEnds, SigkillLeavesTheLastRewrite) {
  struct Case {
    std::chrono::milliseconds delay;
    std::string cases;
  };
  const Case cases[] = {
      {std::chrono::milliseconds(0),
       R"(failures="0" tests="1" skipped="0" >)" + passed_cases({"a_passes"})},
      {std::chrono::milliseconds(3000),
       R"(failures="0" tests="2" skipped="0" >)" + passed_cases({"a_passes", "c_passes"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay.count());
    const test_support::TempDir scratch("report-sigkill");
    const std::string dir = scratch.str();
    ChildLaunch launch = fixture({"-Zunstable-options", "--format", "json", "report::a_passes",
                                  "report::c_passes", "report::hangs"},
                                 {"XML_OUTPUT_FILE=report.xml"}, dir);
    launch.signal_after = "\"started\", \"name\": \"report::hangs\" }\n";
    launch.signal_number = SIGKILL;
    launch.signal_delay = c.delay;
    const ChildEnd child = run_child(launch);
    EXPECT_EQ(child.signal, SIGKILL);
    EXPECT_EQ(names(dir), std::vector<std::string>{"report.xml"});
    EXPECT_EQ(timeless(read_file(dir + "/report.xml")), kHead + c.cases + kTail);
  }
}

// The message is the failure's own first line, the same in every run: not
// what the check printed first, nor the notice with its thread id.
TEST(ReportFileMessages, AreTheFailuresOwnText) {
  const test_support::TempDir scratch("report-message");
  const std::string dir = scratch.str();
  const ChildEnd child = run_child(fixture({"report::fails_assertion", "report::fails_with_text"},
                                           {"XML_OUTPUT_FILE=report.xml"}, dir));
  EXPECT_EQ(child.exit_status, 101);
  const std::string doc = read_file(dir + "/report.xml");
  std::vector<std::string> messages;
  const std::regex message(R"re(<failure message="([^"]*)")re");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), message);
       it != std::sregex_iterator(); ++it) {
    messages.push_back((*it)[1]);
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{"assertion `answer == 42` failed", "the failure's own text"}))
      << doc;
}

}  // namespace
}  // namespace faults
