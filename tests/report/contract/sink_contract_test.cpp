// The contract every sink keeps, whatever its format: it answers each of the
// eight operations in calling order, and the first output error reaches the
// caller from the operation that met it, with nothing written after it.
// The formats come from the options' name table, so a new format is held to
// this without touching the test.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner/options/format_names.hpp"
#include "runner/report/console_out.hpp"
#include "runner/report/factory.hpp"
#include "tests/support/outputs.hpp"

namespace runner::report {
namespace {

// One way the factory is asked for a sink.
struct SinkMaker {
  std::string name;
  // Returns a new sink on each call, so no state carries over between walks. The console passed in
  // must be built on the same output that is passed beside it.
  std::function<std::unique_ptr<ReportSink>(ConsoleOut&, Output&)> make;
  SinkMode mode;
};

// Yields three makers per entry of the name table: a listing, a run on one thread with colour and
// thresholds, and a run with threads. A format name added to the table brings its three makers
// along.
std::vector<SinkMaker> all_sinks() {
  std::vector<SinkMaker> makers;
  for (const options::FormatName& entry : options::kFormatNames) {
    // Copied out so that each lambda holds the format by value.
    const ReportFormat format = entry.format;
    makers.push_back({std::string(entry.word) + " listing",
                      [format](ConsoleOut& console, Output& out) {
                        return make_sink(format, SinkMode::Listing, SinkContext{console, out});
                      },
                      SinkMode::Listing});
    makers.push_back({std::string(entry.word) + " run, one thread, timed, colour",
                      [format](ConsoleOut& console, Output& out) {
                        SinkContext context{console, out};
                        // Replaces the whole config; fields not named here, multithreaded among
                        // them, take their defaults. The threaded maker below changes that one
                        // field instead.
                        context.config = {
                            .colour = true, .name_width = 12, .thresholds = TimeOptions{}};
                        return make_sink(format, SinkMode::Run, context);
                      },
                      SinkMode::Run});
    makers.push_back({std::string(entry.word) + " run, threads",
                      [format](ConsoleOut& console, Output& out) {
                        SinkContext context{console, out};
                        context.config.multithreaded = true;
                        return make_sink(format, SinkMode::Run, context);
                      },
                      SinkMode::Run});
  }
  return makers;
}

const std::vector<SinkMaker> kAllSinks = all_sinks();

CheckDesc desc(std::string_view name) {
  CheckDesc d;
  d.name = name;
  d.source_path = "crates/orvex-elf/src/lib.cpp";
  d.start_line = 3;
  d.end_line = 5;
  return d;
}

// What the walk learns besides the statuses.
struct WalkState {
  std::optional<bool> success;  // the verdict, once on_run_finish answered
};
using Operation = std::function<std::error_code(ReportSink&, WalkState&)>;

// The listing operations: two tests (one ignored) and a benchmark.
std::vector<Operation> listing_walk() {
  std::vector<Operation> ops;
  ops.emplace_back([](ReportSink& s, WalkState&) { return s.on_discovery_start(); });
  struct Listed {
    std::string_view name;
    std::string_view word;
    bool ignore;
  };
  for (const Listed listed : {Listed{"tests::a", "test", false}, Listed{"tests::b", "test", true},
                              Listed{"benches::c", "benchmark", false}}) {
    // The operation runs after this loop has ended, so it captures its entry by value and builds
    // the descriptor when called.
    ops.emplace_back([listed](ReportSink& s, WalkState&) {
      CheckDesc d = desc(listed.name);
      d.ignore = listed.ignore;
      return s.on_check_discovered(d, listed.word);
    });
  }
  ops.emplace_back([](ReportSink& s, WalkState&) {
    // Two tests, one benchmark, one ignored. The ignored test is counted among the tests as well.
    return s.on_discovery_finish(ListSummary{2, 1, 1});
  });
  return ops;
}

struct ScriptedResult {
  CheckDesc desc;
  CheckOutcome outcome;
  std::optional<Duration> exec_time;
  std::string output;
};

// The run operations over `results`, each started, the second warned about,
// with the summary counting the results before each one.
std::vector<Operation> run_walk(std::vector<ScriptedResult> results) {
  // The operations are only recorded here and run later by walk(), so what they need is captured
  // by value. A running summary is updated between the recordings.
  std::vector<Operation> ops;
  const std::size_t total = results.size();
  ops.emplace_back([total](ReportSink& s, WalkState&) { return s.on_run_start(total, 42); });
  RunSummary summary;
  summary.total = total;
  summary.filtered_out = 1;
  summary.show_output = true;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const ScriptedResult r = results[i];
    ops.emplace_back([r](ReportSink& s, WalkState&) { return s.on_check_start(r.desc); });
    // Comes after the second check's start and before its result. A list with fewer than two
    // results gets no warning.
    if (i == 1) {
      ops.emplace_back([r](ReportSink& s, WalkState&) { return s.on_time_limit_warning(r.desc); });
    }
    // Capturing the summary by value freezes it at this point. For passing_results() the first
    // result sees 0 passed, the second 1 passed, and the third 1 passed and 1 ignored. Moving the
    // switch below ahead of this line would make each result count itself.
    ops.emplace_back([r, summary](ReportSink& s, WalkState&) {
      return s.on_result(r.desc, r.outcome, r.exec_time, r.output, summary);
    });
    const ReportedCheck reported{r.desc, r.output};
    switch (r.outcome.kind) {
    case CheckOutcome::Kind::Ok:
      ++summary.passed;
      summary.successes.push_back(reported);
      break;
    case CheckOutcome::Kind::Failed:
    case CheckOutcome::Kind::FailedWithMessage:
      ++summary.failed;
      summary.failures.push_back(reported);
      break;
    // A check over its limit counts as failed but goes to a list of its own, so failed equals the
    // two list sizes together.
    case CheckOutcome::Kind::TimeLimitExceeded:
      ++summary.failed;
      summary.time_failures.push_back(reported);
      break;
    case CheckOutcome::Kind::Ignored:
      ++summary.ignored;
      summary.ignores.push_back(reported);
      break;
    case CheckOutcome::Kind::Measured:
      ++summary.measured;
      break;
    }
  }
  // Set after the loop, so the summaries captured for on_result do not carry the run's time; the
  // finish operation alone gets it.
  summary.exec_time = Duration{1, 500'000'000};
  ops.emplace_back([summary](ReportSink& s, WalkState& state) {
    const RunVerdict verdict = s.on_run_finish(summary);
    // Stored before the error is returned, so the verdict is kept even when finishing fails.
    state.success = verdict.success;
    return verdict.error;
  });
  return ops;
}

// One passed, one ignored and one measured result: with nothing failed, the run must end in
// success. The ignored check stands second, so it is also the one run_walk() warns about.
std::vector<ScriptedResult> passing_results() {
  CheckDesc ignored = desc("tests::skipped");
  ignored.ignore = true;
  ignored.ignore_message = "slow";
  CheckDesc bench = desc("benches::copy");
  bench.pad_name = true;
  return {
      {desc("tests::a"), CheckOutcome::ok(), Duration{0, 2'000'000}, "printed\n"},
      {ignored, CheckOutcome::ignored(), std::nullopt, ""},
      {bench, CheckOutcome::measured({1500, 20, 30000, 64}), std::nullopt, ""},
  };
}

// Adds the three failing kinds to the passing results, so this walk covers every case of the
// switch in run_walk(). The output "<&>" holds characters that a markup format has to escape.
std::vector<ScriptedResult> failing_results() {
  std::vector<ScriptedResult> results = passing_results();
  results.push_back(
      {desc("tests::b"), CheckOutcome::failed_with("boom"), Duration{0, 1'000'000}, "x\n"});
  results.push_back({desc("tests::slow"), CheckOutcome::time_limit_exceeded(), std::nullopt, ""});
  results.push_back({desc("tests::c"), CheckOutcome::failed(), std::nullopt, "<&>\n"});
  return results;
}

// Walks are also played to sinks made for the other mode. Those must still answer each operation,
// but are allowed to write nothing. A listing has no verdict, since on_run_finish is not called in
// it.
struct Walk {
  std::string_view name;
  SinkMode mode;  // the sinks made for this mode must write something
  std::vector<Operation> ops;
  std::optional<bool> success;  // the verdict a run walk must end with
};

// Built once and replayed for each sink and each failure point, so the operations must not change
// what they captured.
const std::vector<Walk>& all_walks() {
  static const std::vector<Walk> walks = {
      {"listing", SinkMode::Listing, listing_walk(), std::nullopt},
      {"passing run", SinkMode::Run, run_walk(passing_results()), true},
      {"failing run", SinkMode::Run, run_walk(failing_results()), false},
  };
  return walks;
}

struct WalkEnd {
  std::size_t answered = 0;  // operations that returned no error
  std::error_code error;     // the first error, which ends the walk
  WalkState state;
  std::vector<std::size_t> bytes_after;  // output size after each answered operation
};

// Plays the operations until one returns an error. The failing one is neither counted nor given a
// size, so bytes_after has exactly as many entries as answered. The output must be the one the
// sink writes to, or the sizes mean nothing.
WalkEnd walk(ReportSink& sink, const std::vector<Operation>& ops, const StringOutput& out) {
  WalkEnd end;
  for (const Operation& op : ops) {
    if (std::error_code ec = op(sink, end.state)) {
      end.error = ec;
      return end;
    }
    ++end.answered;
    // The running total, not the bytes of this operation alone. An operation that writes nothing
    // repeats the previous size.
    end.bytes_after.push_back(out.text().size());
  }
  return end;
}

TEST(SinkContract, EveryOperationIsAnsweredInCallingOrder) {
  for (const SinkMaker& make : kAllSinks) {
    for (const Walk& w : all_walks()) {
      SCOPED_TRACE(make.name + ", " + std::string(w.name));
      StringOutput out;
      ConsoleOut console(out);
      const std::unique_ptr<ReportSink> sink = make.make(console, out);
      ASSERT_NE(sink, nullptr);
      const WalkEnd end = walk(*sink, w.ops, out);
      EXPECT_FALSE(end.error) << end.error.message();
      EXPECT_EQ(end.answered, w.ops.size());
      EXPECT_EQ(end.state.success, w.success);
      if (make.mode == w.mode) {
        EXPECT_FALSE(out.text().empty());
      }
    }
  }
}

// Plays the walk once with unlimited room to learn the size after each operation, then again for
// each smaller room. The recorded sizes tell which operation must report the error.
TEST(SinkContract, TheFirstOutputErrorEndsTheWalkAtTheOperationThatMetIt) {
  for (const SinkMaker& make : kAllSinks) {
    for (const Walk& w : all_walks()) {
      SCOPED_TRACE(make.name + ", " + std::string(w.name));
      StringOutput good;
      ConsoleOut good_console(good);
      // The temporary sink lives to the end of this statement, so it outlasts the walk and is gone
      // before the output size is read below.
      const WalkEnd full = walk(*make.make(good_console, good), w.ops, good);
      ASSERT_EQ(full.answered, w.ops.size());
      // Every byte count short of the whole output is a place to fail.
      for (std::size_t room = 0; room < good.text().size(); ++room) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        StringOutput out(room);
        ConsoleOut console(out);
        const WalkEnd end = walk(*make.make(console, out), w.ops, out);
        std::size_t meets = 0;
        // Finds the first operation whose running total exceeds the room. With totals 10, 10 and
        // 25, room 9 stops at operation 0 and room 10 at operation 2, since output that fits
        // exactly is no error. The loop needs no bounds check as long as the last total is the
        // whole output, which is larger than room; a sink that wrote in its destructor would break
        // that.
        while (full.bytes_after[meets] <= room) {
          ++meets;
        }
        ASSERT_EQ(end.error, std::make_error_code(std::errc::no_space_on_device));
        ASSERT_EQ(end.answered, meets);
        // What was written before the error must be the start of the full output, so nothing may
        // be skipped or reordered when space runs out.
        ASSERT_TRUE(std::string_view(good.text()).starts_with(out.text()));
      }
    }
  }
}

}  // namespace
}  // namespace runner::report
