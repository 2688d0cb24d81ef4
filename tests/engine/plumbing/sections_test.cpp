// Sections and run-time skips through call_body: which runs a body with
// sections gets, in what order, the failure each run's section path gives
// the check, with the notice it writes, and how a skip ends the runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/assert.hpp"
#include "runner/engine/body.hpp"
#include "runner/engine/capture.hpp"
#include "runner/engine/notice.hpp"
#include "runner/failure.hpp"
#include "runner/model/recorded.hpp"
#include "runner/section.hpp"
#include "runner/skip.hpp"
#include "tests/engine/plumbing/support.hpp"

namespace {

// The bodies are plain function pointers and cannot capture, so they report through this global,
// which the test clears before each case.
std::vector<std::string> g_trace;
// Counts runs for the bodies that behave differently the second time; set back to 0 before each
// case.
int g_runs = 0;

// A made-up position, so the expected texts can say "a.cpp:3:7" whatever line the call is on.
const runner::SourceLocation kSite("a.cpp", 3, 7);

void note(std::string event) {
  g_trace.push_back(std::move(event));
}

// Recorded as ORVEX_EXPECT_* records, at a fixed position.
void expect_fails(const char* message) {
  // The body goes on after recording: one run below records "second", "after deep" and "outside".
  ASSERT_TRUE(runner::record_failure(message, kSite));
}

// A row with neither want_text nor want_type means a pass, unless want_skipped is set; then an
// empty want_text means a skip that gave no reason.
struct SectionCase {
  std::string_view name;
  void (*body)();
  std::vector<std::string> want_trace;
  std::optional<std::string> want_text;  // nullopt: the body passed
  bool want_where = false;               // the notice names kSite
  std::string want_type = {};            // a stop that is not a text
  bool want_skipped = false;             // ORVEX_SKIP: want_text is the reason
  bool macro_where = false;              // the notice names a macro's position
};

const SectionCase kSectionCases[] = {
    {"no sections: one run", [] { note("body"); }, {"body"}, std::nullopt},
    {"two leaves: a run each, the code around them every time",
     [] {
       // Run 1 enters a and passes over b; run 2 does the reverse. "top" and "end" lie outside
       // both and so appear twice.
       note("top");
       ORVEX_SECTION("a") {
         note("a");
       }
       ORVEX_SECTION("b") {
         note("b");
       }
       note("end");
     },
     {"top", "a", "end", "top", "b", "end"},
     std::nullopt},
    {"nested: each leaf from the top, its parent's code each time",
     [] {
       // Three runs for three leaves: A/A1, A/A2, then B. A is entered twice because it has two
       // children, and B waits until A is finished.
       note("top");
       ORVEX_SECTION("A") {
         note("A");
         ORVEX_SECTION("A1") {
           note("A1");
         }
         ORVEX_SECTION("A2") {
           note("A2");
         }
       }
       ORVEX_SECTION("B") {
         note("B");
       }
     },
     {"top", "A", "A1", "top", "A", "A2", "top", "B"},
     std::nullopt},
    {"a section is known by name and line among its siblings",
     [] {
       // The inner "s" differs from the outer by its parent, the last "s" from the first by its
       // line. Taking any two for one would lose a run.
       ORVEX_SECTION("s") {
         ORVEX_SECTION("s") {
           note("s/s");
         }
         ORVEX_SECTION("t") {
           note("s/t");
         }
       }
       ORVEX_SECTION("s") {
         note("s again");
       }
     },
     {"s/s", "s/t", "s again"},
     std::nullopt},
    {"names made at run time, from a std::string",
     [] {
       // One source line is reached three times in a run, so here only the name tells the sections
       // apart.
       for (int i = 0; i < 3; ++i) {
         ORVEX_SECTION("row " + std::to_string(i)) {
           note("row " + std::to_string(i));
         }
       }
     },
     {"row 0", "row 1", "row 2"},
     std::nullopt},
    {"a stop in one leaf: the other leaves still run, the failure names its path",
     [] {
       // Run 1 throws before it reaches b, so b is first met in run 2, which passes over a. Hence
       // "top" twice before "b".
       note("top");
       ORVEX_SECTION("a") {
         throw std::runtime_error("boom");
       }
       ORVEX_SECTION("b") {
         note("b");
       }
     },
     {"top", "top", "b"},
     "boom\n  in section \"a\""},
    {"a stopping assertion in a nested section keeps its position",
     [] {
       ORVEX_SECTION("outer") {
         // The quote in the name checks that names are escaped when the path is written.
         ORVEX_SECTION("in\"ner") {
           runner::check_eq(1, 2, kSite);
         }
       }
     },
     {},
     "assertion `left == right` failed\n  left: 1\n right: 2\n  in section \"outer\" / "
     "\"in\\\"ner\"",
     true},
    {"recorded failures in two leaves, each with its path, in the order of the runs",
     [] {
       ORVEX_SECTION("x") {
         expect_fails("first");
       }
       ORVEX_SECTION("y") {
         ORVEX_SECTION("deep") {
           expect_fails("second");
         }
         expect_fails("after deep");
       }
       // Runs once per leaf: run 1 records "first" and "outside", run 2 "second", "after deep" and
       // "outside". That is why "outside" is expected twice, without a path.
       expect_fails("outside");
     },
     {},
     "a.cpp:3:7: first\n  in section \"x\"\n"
     "a.cpp:3:7: outside\n"
     "a.cpp:3:7: second\n  in section \"y\" / \"deep\"\n"
     "a.cpp:3:7: after deep\n  in section \"y\"\n"
     "a.cpp:3:7: outside",
     true},
    {"an escaped exception first, then a located failure: the notice has no position",
     [] {
       ORVEX_SECTION("a") {
         throw std::runtime_error("boom");
       }
       ORVEX_SECTION("b") {
         // This failure has a position, but it is not the first, so the notice must not borrow it.
         expect_fails("later");
       }
     },
     {},
     "boom\n  in section \"a\"\na.cpp:3:7: later\n  in section \"b\"",
     false},
    {"a stop in the last leaf: one more run looks for sections after it, and finds none",
     [] {
       ORVEX_SECTION("a") {
         note("a");
       }
       ORVEX_SECTION("b") {
         note("b");
         // The throw hides whatever follows b, so a third run passes over a and b to look. It
         // finds no section and leaves only the second "end".
         throw std::runtime_error("in b");
       }
       note("end");
     },
     {"a", "end", "b", "end"},
     "in b\n  in section \"b\""},
    {"a stop outside every section in each run: two failures, no path",
     [] {
       ORVEX_SECTION("a") {
         note("a");
       }
       ORVEX_SECTION("b") {
         note("b");
       }
       // Both runs get past their section and throw here. A third run would add a third "after".
       throw std::runtime_error("after");
     },
     {"a", "b"},
     "after\nafter"},
    {"a stop in a section before its children: it ends that section",
     [] {
       ORVEX_SECTION("A") {
         note("A");
         // Only the first run throws. Were A entered again, the trace would hold a second "A" and
         // then "A1".
         if (g_runs++ == 0) {
           throw std::runtime_error("early");
         }
         ORVEX_SECTION("A1") {
           note("A1");
         }
       }
     },
     {"A"},
     "early\n  in section \"A\""},
    {"a payload that is not a text stays one when it is the only failure",
     [] {
       ORVEX_SECTION("a") {
         // An int has no text to add a section path to, so the stop carries only the type name.
         throw 7;
       }
     },
     {},
     std::nullopt,
     false,
     "int"},
    {"a body that meets none of its sections again ends its runs",
     [] {
       note("top");
       // Run 2 stops before any section although b is still waiting. Trying again for b might
       // never end, so the runs end and b is never noted.
       if (g_runs++ > 0) {
         throw std::runtime_error("changed");
       }
       ORVEX_SECTION("a") {
         note("a");
       }
       ORVEX_SECTION("b") {
         note("b");
       }
     },
     {"top", "a", "top"},
     "changed"},
    {"on a thread the check started, a section's block just runs",
     [] {
       // Both blocks run in a single pass, with no choice of leaf. The join comes before the trace
       // is read, and destroying an unjoined std::thread would end the process.
       std::thread([] {
         ORVEX_SECTION("a") {
           note("a on its thread");
         }
         ORVEX_SECTION("b") {
           note("b on its thread");
         }
       }).join();
     },
     {"a on its thread", "b on its thread"},
     std::nullopt},
    {"a streamed message and a context come before the section's note",
     [] {
       ORVEX_SECTION("s") {
         // Fixes the order of the parts: assertion, streamed "row", context, section path.
         ORVEX_INFO("i = " << 1);
         ORVEX_ASSERT_EQ(1, 2) << "row";
       }
     },
     {},
     "assertion `1 == 2` failed\n  left: 1\n right: 2\nrow\nwith: i = 1\n  in section \"s\"",
     false,
     {},
     false,
     true},
    {"a skip ends the body: skipped with its reason, no notice",
     [] {
       note("before");
       ORVEX_SKIP("not here");
       note("after");
     },
     {"before"},
     "not here",
     false,
     {},
     true},
    {"a skip without a reason", [] { ORVEX_SKIP(); }, {}, std::nullopt, false, {}, true},
    {"a skip in the second leaf ends the runs",
     [] {
       ORVEX_SECTION("a") {
         note("a");
       }
       ORVEX_SECTION("b") {
         // c comes after the skip and must never run, though it is a leaf not yet visited.
         ORVEX_SKIP(std::string_view("later"));
       }
       ORVEX_SECTION("c") {
         note("c");
       }
     },
     {"a"},
     "later",
     false,
     {},
     true},
    {"a failure recorded before the skip fails the check",
     [] {
       expect_fails("first");
       // The failure already recorded wins: the stop is not a skip, and the reason appears nowhere
       // in its text.
       ORVEX_SKIP("too late");
     },
     {},
     "a.cpp:3:7: first",
     true},
    {"a failing leaf before a skipping one fails the check",
     [] {
       ORVEX_SECTION("a") {
         // This failure comes from run 1 and the skip from run 2, so failures must be kept across
         // runs.
         throw std::runtime_error("boom");
       }
       ORVEX_SECTION("b") {
         ORVEX_SKIP("too late");
       }
     },
     {},
     "boom\n  in section \"a\""},
};

TEST(Sections, EachLeafRunsOnceFromTheTopAndFailuresNameTheirPath) {
  // With the first notice already spent, the notices compared below are expected without the note.
  plumbing_test::install_capture_and_use_up_first_notice();
  for (const SectionCase& c : kSectionCases) {
    SCOPED_TRACE(c.name);
    g_trace.clear();
    g_runs = 0;
    auto buffer = std::make_shared<runner::engine::CaptureBuffer>();
    std::optional<runner::engine::BodyStop> stop;
    {
      // The inner block ends the capture before the buffer is read and before the expectations can
      // print.
      const runner::engine::CaptureScope scope(buffer);
      stop = runner::engine::call_body(c.body);
    }
    EXPECT_EQ(g_trace, c.want_trace);
    // Has to come before the test for a pass: a skip without a reason also has neither text nor
    // type.
    if (c.want_skipped) {
      ASSERT_TRUE(stop.has_value());
      EXPECT_TRUE(stop->skipped);
      EXPECT_EQ(stop->text, c.want_text);
      EXPECT_EQ(buffer->contents(), "");
      continue;
    }
    // Both must be empty, since the case that throws an int has no text but does expect a failure.
    if (!c.want_text && c.want_type.empty()) {
      EXPECT_FALSE(stop.has_value());
      EXPECT_EQ(buffer->contents(), "");
      continue;
    }
    ASSERT_TRUE(stop.has_value());
    EXPECT_FALSE(stop->skipped);
    EXPECT_EQ(stop->text, c.want_text);
    EXPECT_EQ(stop->type_name, c.want_type);
    // The position is a line of this file that the row does not hold, so only the text and type
    // are checked.
    if (c.macro_where) {
      continue;
    }
    // One notice for the whole check, after its last run.
    const auto where = c.want_where ? std::optional(kSite) : std::nullopt;
    // Equality with a single notice rules out one per run. The body ran on this thread, so its
    // name and tid are the ones expected.
    EXPECT_EQ(buffer->contents(),
              runner::engine::format_failure_notice(
                  runner::engine::thread_display_name(), ::gettid(), where,
                  runner::engine::failure_notice_message(*stop), false, std::nullopt));
  }
}

}  // namespace
