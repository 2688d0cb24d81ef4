// The schedulers with fake bodies: order and thread names with one thread,
// time-limit warnings with several, fail-fast, capture of what checks print,
// timed runs, ignored checks, and the thread factory's failure seams.
#include "runner/engine/thread_executor.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "runner/app/accounting.hpp"
#include "runner/app/log_file.hpp"
#include "runner/engine/notice.hpp"
#include "runner/engine/outcome_rules.hpp"
#include "runner/engine/scheduler.hpp"
#include "runner/engine/standard_streams.hpp"
#include "runner/engine/system_threads.hpp"
#include "runner/failure.hpp"
#include "runner/model/io_error.hpp"
#include "tests/support/engine_fakes.hpp"

namespace runner::engine {
namespace {

using testing::FakeClock;
using testing::Gate;
using testing::RecordingFactory;
using testing::RecordingSink;
using testing::RefusingFactory;

// Guards the three lists below while bodies on several threads append to them. The tests clear and
// read them without the lock, which holds as long as they do so outside a run. Some tests clear
// one list alone, so a test may compare just the lists that it cleared itself.
std::mutex g_seen_mutex;
std::vector<std::string> g_seen_names;        // thread_display_name() inside bodies
std::vector<std::string> g_seen_os_names;     // the kernel's name of the same threads
std::vector<std::thread::id> g_seen_threads;  // the thread each body ran on

// Bodies are plain functions without arguments, so what they observe has to go through globals.
// All three lists grow under one lock, which keeps entries at the same index from the same body.
void record_thread() {
  std::lock_guard lock(g_seen_mutex);
  g_seen_names.push_back(thread_display_name());
  // Zeroed so that a failing name call leaves an empty string, which then shows up as a wrong name
  // in the comparison.
  char os_name[32] = {};
  ::pthread_getname_np(::pthread_self(), os_name, sizeof os_name);
  g_seen_os_names.emplace_back(os_name);
  g_seen_threads.push_back(std::this_thread::get_id());
}
void pass() {}
void fail() {
  fail_check("boom");
}
// The flush in endl pushes the line out before the failure notice is written; is_printer_output
// expects them in that order.
void print_then_fail() {
  std::cout << "printed" << std::endl;
  fail_check("boom");
}
// The line is flushed while the body is still running, since nothing after pthread_exit is
// reached.
void print_then_exit_thread() {
  std::cout << "before exit" << std::endl;
  ::pthread_exit(nullptr);
}
// Each thread is joined before the next one starts, so the order of the two lines is fixed and a
// test can compare the whole text. One writes to stdout and the other to stderr, which shows that
// both end up in the same capture.
void print_from_started_threads() {
  std::thread([] { std::printf("from std::thread\n"); }).join();
  pthread_t raw;
  pthread_create(
      &raw, nullptr,
      [](void*) -> void* {
        std::fputs("from pthread\n", stderr);
        return nullptr;
      },
      nullptr);
  pthread_join(raw, nullptr);
}

// The two gates are separate because the body waiting on the second can outlive its run. No test's
// reset of the first gate can then hold back a thread that is still leaving the second.
Gate g_gate_a;
Gate g_gate_b;
void wait_gate_a() {
  g_gate_a.wait();
}
void wait_gate_b() {
  g_gate_b.wait();
}

// Points at a FakeClock that is local to a test. A test must set it before the run and see the run
// complete before returning, or a body could use a clock that is gone.
FakeClock* g_clock = nullptr;
// Twice the one-hour limit that the tests set, so a single call takes the clock past the deadline
// of a check that started before it.
void advance_clock_two_hours() {
  g_clock->advance(std::chrono::hours(2));
}

int g_routine_calls = 0;
// Counts calls of the routine handed to iter, not calls of this function, so the counter shows how
// often the benchmark loop went round.
void bench_counting(Bencher& b) {
  b.iter([] { ++g_routine_calls; });
}

// Removes `prefix` from the front of `text`; false when it is not there.
bool consume(std::string_view& text, std::string_view prefix) {
  // substr shortens to what is there, so a text shorter than the prefix compares unequal instead
  // of failing. On false, the text is left as it was.
  if (text.substr(0, prefix.size()) != prefix) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

// Removes one or more decimal digits from the front of `text`.
bool consume_number(std::string_view& text) {
  // find_first_not_of gives npos when digits fill the whole text, and min turns that into its
  // length. From "42:" this removes two characters and leaves ":"; an empty text or one that
  // starts with another character gives false.
  const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
  text.remove_prefix(digits);
  return digits > 0;
}

// What print_then_fail leaves in its capture: its line, then its notice
// ("printed\n\nthread 't::printer' ({tid}) panicked at
// tests/engine/thread_executor_test.cpp:{line}:{column}:\nboom\n"), then the note
// when the notice was the process's first.
bool is_printer_output(std::string_view text) {
  // Each call eats its part from the front, and && runs them from left to right and stops at the
  // first mismatch, so the order here is the grammar of the notice. Thread id, line and column
  // vary and are accepted as any number. Whatever remains must be nothing or exactly the note.
  return consume(text, "printed\n\nthread 't::printer' (") && consume_number(text) &&
         consume(text, ") panicked at tests/engine/thread_executor_test.cpp:") &&
         consume_number(text) && consume(text, ":") && consume_number(text) &&
         consume(text, ":\nboom\n") &&
         (text.empty() || text ==
                              "note: run with `QUOR_BACKTRACE=1` environment variable to display a "
                              "backtrace\n");
}

CheckEntry entry(std::string_view name, CheckFn fn, bool ignore = false) {
  CheckEntry e;
  e.desc.name = name;
  e.desc.ignore = ignore;
  e.check = fn;
  return e;
}

// The scheduler over the thread executor, as a run wires them.
ListResult run_on_threads(const std::vector<CheckEntry>& list, const SchedulerSettings& settings,
                          ThreadExecutorSettings exec, std::optional<std::size_t> creators,
                          const MonotonicClock& clock, ThreadFactory& threads, ReportSink& sink,
                          Accounting& accounting) {
  // The thread count in settings wins over whatever the caller put in exec, so the scheduler and
  // the executor work with the same number.
  exec.threads = settings.threads;
  // An explicit count is used as given, even 0 or more creators than threads; otherwise the
  // runner's own rule decides from the thread count and the hardware.
  exec.creators =
      creators.value_or(creator_count(settings.threads, std::thread::hardware_concurrency()));
  const std::unique_ptr<Executor> executor = make_thread_executor(exec, clock, threads);
  return run_check_list(list, settings, clock, *executor, sink, accounting);
}

// Holds the parts of one run with usable defaults. A test changes fields before calling go, then
// reads the sink and summary_after.
struct ListRun {
  RecordingSink sink;
  app::LogFile log;
  SchedulerSettings settings;
  ThreadExecutorSettings exec;
  std::optional<std::size_t> creators;  // unset: the runner's own rule

  ListResult go(const std::vector<CheckEntry>& list, const MonotonicClock& clock,
                ThreadFactory& threads) {
    RunSummary summary;
    // The sink's result lines show this total, so it has to be set before the accountant takes the
    // summary.
    summary.total = list.size();
    app::Accountant accountant(sink, log, summary);
    ListResult result =
        run_on_threads(list, settings, exec, creators, clock, threads, sink, accountant);
    // The accountant is local to this call, so its final counts are copied out here. This happens
    // for runs that stopped early as well, which the fail-fast and output-error tests depend on.
    summary_after = accountant.summary();
    return result;
  }
  RunSummary summary_after;
};

// ok() must be tested before the value is read. A run stopped by fail-fast is also ok() but does
// not count as completed.
bool completed(const ListResult& r) {
  return r.ok() && *r == ListEnd::Completed;
}

// Whether a check's thread was created for it or made ready beforehand as a
// spare, it is a new thread named after its check.
TEST(ThreadExecutor, OneThreadRunsInOrderOnNamedThreadsWithoutWarnings) {
  // With 0 creators no thread is there to prepare spares, with 1 there is; the expectations are
  // the same for both.
  for (const std::size_t creators : {0u, 1u}) {
    SCOPED_TRACE(creators);
    g_seen_names.clear();
    g_seen_os_names.clear();
    g_seen_threads.clear();
    ListRun run;
    run.settings.threads = 1;
    run.settings.warn_after = std::chrono::nanoseconds::zero();  // any warning would show
    run.creators = creators;
    RecordingFactory factory;
    const std::vector<CheckEntry> list = {entry("t::c", record_thread),
                                          entry("t::a", record_thread),
                                          entry("t::applies_tessmorn_fields", record_thread)};
    ASSERT_TRUE(completed(run.go(list, steady_monotonic_clock(), factory)));
    // The counts in a result line are those from before that result: the first shows passed=0, the
    // third passed=2, and the third pass appears just in the final summary.
    const std::vector<std::string> want = {
        "start t::c",
        "result t::c ok [total=3 passed=0 failed=0 ignored=0 measured=0 filtered_out=0]",
        "start t::a",
        "result t::a ok [total=3 passed=1 failed=0 ignored=0 measured=0 filtered_out=0]",
        "start t::applies_tessmorn_fields",
        "result t::applies_tessmorn_fields ok [total=3 passed=2 failed=0 ignored=0 measured=0 "
        "filtered_out=0]"};
    EXPECT_EQ(run.sink.events, want);
    EXPECT_EQ(g_seen_names,
              (std::vector<std::string>{"t::c", "t::a", "t::applies_tessmorn_fields"}));
    // The kernel keeps 15 bytes of the name.
    EXPECT_EQ(g_seen_os_names, (std::vector<std::string>{"t::c", "t::a", "t::applies_tess"}));
    ASSERT_EQ(g_seen_threads.size(), 3u);
    // The ids are compared with the runner's thread and not with one another, since an id may be
    // used again after its thread has ended.
    for (const std::thread::id id : g_seen_threads) {
      EXPECT_NE(id, std::this_thread::get_id());
    }
    // Every thread, spares too, gets the default stack size: 2 MiB.
    EXPECT_GE(factory.stack_sizes.size(), 3u);
    for (const std::size_t size : factory.stack_sizes) {
      EXPECT_EQ(size, 2u * 1024 * 1024);
    }
    EXPECT_EQ(run.summary_after.passed, 3u);
  }
}

// The check starts at time 0 of its one-hour limit and its body moves the clock by two, so the
// deadline is already past when the result comes in. The warning must still be given, and before
// the result.
TEST(ThreadExecutor, WarningComesJustBeforeAResultThatArrivedInTheSameWait) {
  FakeClock clock;
  g_clock = &clock;
  ListRun run;
  run.settings.threads = 2;
  run.settings.warn_after = std::chrono::hours(1);
  const std::vector<CheckEntry> list = {entry("t::slow", advance_clock_two_hours)};
  ASSERT_TRUE(completed(run.go(list, clock, system_thread_factory())));
  EXPECT_EQ(
      run.sink.events,
      (std::vector<std::string>{
          "start t::slow", "warning t::slow",
          "result t::slow ok [total=1 passed=0 failed=0 ignored=0 measured=0 filtered_out=0]"}));
}

TEST(ThreadExecutor, CheckRunningAtTheLimitGetsExactlyOneWarning) {
  // A gate stays open after use, so an earlier test could have left it open; the body would then
  // not wait for its warning.
  g_gate_a.reset();
  ListRun run;
  run.settings.threads = 2;
  run.settings.warn_after = std::chrono::milliseconds(30);
  // The body ends only once its warning was given, so the warning is due
  // while it runs; the real clock then passes further deadlines in later waits.
  run.sink.on_warning = [](const CheckDesc& desc) {
    // The name is tested because on a slow machine another check could also pass 30 ms and be
    // warned; that must not release the held body.
    if (desc.name == "t::held") {
      g_gate_a.open();
    }
  };
  const std::vector<CheckEntry> list = {entry("t::held", wait_gate_a), entry("t::quick", pass),
                                        entry("t::third", pass)};
  ASSERT_TRUE(completed(run.go(list, steady_monotonic_clock(), system_thread_factory())));
  const auto& ev = run.sink.events;
  // Gives the index of the first event that starts with prefix, or the number of events when there
  // is none, so a missing warning fails the comparison with the result's position. rfind with
  // position 0 looks at the start of the text alone.
  const auto position = [&](const std::string& prefix) {
    return std::find_if(ev.begin(), ev.end(),
                        [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }) -
           ev.begin();
  };
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "warning t::held"), 1);
  EXPECT_LT(position("start t::held"), position("warning t::held"));
  EXPECT_LT(position("warning t::held"), position("result t::held"));
  EXPECT_EQ(run.summary_after.passed, 3u);
}

// Forwards to a RecordingSink and calls `after_result` once each result is
// recorded, so that a body can wait until the runner took another's result.
class ResultHookSink final : public ReportSink {
 public:
  // Keeps a reference, so the inner sink must outlive this one.
  explicit ResultHookSink(RecordingSink& inner) : inner_(inner) {}
  std::error_code on_discovery_start() override { return inner_.on_discovery_start(); }
  std::error_code on_check_discovered(const CheckDesc& desc, std::string_view kind) override {
    return inner_.on_check_discovered(desc, kind);
  }
  std::error_code on_discovery_finish(const ListSummary& summary) override {
    return inner_.on_discovery_finish(summary);
  }
  std::error_code on_run_start(std::size_t total, std::optional<std::uint64_t> seed) override {
    return inner_.on_run_start(total, seed);
  }
  std::error_code on_check_start(const CheckDesc& desc) override {
    return inner_.on_check_start(desc);
  }
  std::error_code on_time_limit_warning(const CheckDesc& desc) override {
    return inner_.on_time_limit_warning(desc);
  }
  std::error_code on_result(const CheckDesc& desc, const CheckOutcome& outcome,
                            const std::optional<Duration>& exec_time, std::string_view output,
                            const RunSummary& summary) override {
    // The result is recorded before the hook runs, so a body that the hook releases cannot cause
    // events ahead of it. The error code is kept and returned afterwards, which leaves the
    // runner's view of the inner sink unchanged.
    const std::error_code ec = inner_.on_result(desc, outcome, exec_time, output, summary);
    if (after_result) {
      after_result(desc);
    }
    return ec;
  }
  RunVerdict on_run_finish(const RunSummary& summary) override {
    return inner_.on_run_finish(summary);
  }
  // May stay unset; on_result then only forwards.
  std::function<void(const CheckDesc&)> after_result;

 private:
  RecordingSink& inner_;
};

// Waiting comes first: the clock must not move until the other check's result has been taken, or
// that check would be overdue as well.
void wait_gate_a_then_advance_two_hours() {
  g_gate_a.wait();
  g_clock->advance(std::chrono::hours(2));
}

// t::quick is taken long before the deadlines pass; t::late moves the clock
// past both only then. The deadline of the finished check is dropped without
// a warning, the running one gets its warning just before its result.
TEST(ThreadExecutor, DeadlineOfATakenResultPassesWithoutWarning) {
  g_gate_a.reset();
  FakeClock clock;
  g_clock = &clock;
  RecordingSink recording;
  // ListRun passes its own recording sink to the run, so the parts are put together by hand here
  // to place the hook between the runner and the recorder.
  ResultHookSink sink(recording);
  // The hook opens the gate after the first check's result is recorded, and that lets the second
  // body move the clock.
  sink.after_result = [](const CheckDesc& desc) {
    if (desc.name == "t::quick") {
      g_gate_a.open();
    }
  };
  app::LogFile log;
  SchedulerSettings settings;
  settings.threads = 2;
  settings.warn_after = std::chrono::hours(1);
  const std::vector<CheckEntry> list = {entry("t::quick", pass),
                                        entry("t::late", wait_gate_a_then_advance_two_hours)};
  RunSummary summary;
  summary.total = list.size();
  app::Accountant accountant(sink, log, summary);
  ASSERT_TRUE(completed(run_on_threads(list, settings, {}, std::nullopt, clock,
                                       system_thread_factory(), sink, accountant)));
  // Both checks start at the same reading with a limit of one hour, and the clock then jumps by
  // two. Only the check still running is warned; its result line shows passed=1 because the quick
  // one was counted before.
  EXPECT_EQ(
      recording.events,
      (std::vector<std::string>{
          "start t::quick", "start t::late",
          "result t::quick ok [total=2 passed=0 failed=0 ignored=0 measured=0 filtered_out=0]",
          "warning t::late",
          "result t::late ok [total=2 passed=1 failed=0 ignored=0 measured=0 filtered_out=0]"}));
}

TEST(ThreadExecutor, QuickChecksGetNoWarningAndAllResultsArrive) {
  FakeClock clock;  // never moves: no deadline passes
  ListRun run;
  run.settings.threads = 3;
  run.settings.warn_after = std::chrono::hours(1);
  std::vector<CheckEntry> list;
  const std::string_view names[] = {"t::1", "t::2", "t::3", "t::4", "t::5", "t::6", "t::7"};
  for (std::string_view name : names) {
    // One failure among seven shows that a failed check does not stop a run without fail-fast and
    // that results are not credited to the wrong check.
    list.push_back(entry(name, name == "t::4" ? fail : pass));
  }
  ASSERT_TRUE(completed(run.go(list, clock, system_thread_factory())));
  for (const std::string& e : run.sink.events) {
    // rfind at position 0 gives npos when the event does not start with the word, so npos means
    // that it is no warning. The order is not compared, since three threads may finish in any
    // order.
    EXPECT_EQ(e.rfind("warning", 0), std::string::npos) << e;
  }
  EXPECT_EQ(run.sink.results.size(), 7u);
  EXPECT_EQ(run.summary_after.passed, 6u);
  EXPECT_EQ(run.summary_after.failed, 1u);
}

// Creators sleep and wake one another as starts come in bursts: a lost wake
// leaves a start unserved and the run never ends (the test's time limit
// catches it); a served request twice, a result counted twice.
TEST(ThreadExecutor, EveryStartIsServedWhateverTheCreatorCount) {
  struct Case {
    std::size_t threads;
    std::size_t creators;
  };
  // The pairs cover fewer creators than threads, with bursts shared by up to eight of them, and
  // more creators than threads, where most have nothing to do.
  const Case cases[] = {{2, 1}, {4, 2}, {16, 4}, {16, 8}, {3, 16}};
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) {
    // Every number has four digits, 1000 to 1399, so text order and number order agree.
    names.push_back("t::" + std::to_string(1000 + i));  // sorted as numbers
  }
  std::vector<CheckEntry> list;
  for (const std::string& name : names) {
    list.push_back(entry(name, pass));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", creators " +
                 std::to_string(c.creators));
    FakeClock clock;
    ListRun run;
    run.settings.threads = c.threads;
    run.creators = c.creators;
    run.settings.warn_after = std::chrono::hours(1);
    ASSERT_TRUE(completed(run.go(list, clock, system_thread_factory())));
    // A start served twice would give more results than entries, and a lost one would keep the run
    // from ending, so equal sizes together with completion rule out both.
    EXPECT_EQ(run.sink.results.size(), list.size());
    EXPECT_EQ(run.summary_after.passed, list.size());
  }
}

TEST(ThreadExecutor, FailFastWithOneThreadStartsNothingAfterTheFailure) {
  ListRun run;
  run.settings.threads = 1;
  run.settings.fail_fast = true;
  const std::vector<CheckEntry> list = {entry("t::a", pass), entry("t::b", fail),
                                        entry("t::c", pass)};
  const ListResult result = run.go(list, steady_monotonic_clock(), system_thread_factory());
  // A fail-fast stop is an ordinary end and not an error, so ok() holds and the value tells how
  // the list ended. The helper completed() would be false here.
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, ListEnd::StoppedByFailFast);
  EXPECT_EQ(
      run.sink.events,
      (std::vector<std::string>{
          "start t::a",
          "result t::a ok [total=3 passed=0 failed=0 ignored=0 measured=0 filtered_out=0]",
          "start t::b",
          "result t::b failed [total=3 passed=1 failed=0 ignored=0 measured=0 filtered_out=0]"}));
}

TEST(ThreadExecutor, FailFastWithSeveralThreadsAbandonsRunningChecks) {
  g_gate_b.reset();
  ListRun run;
  run.settings.threads = 2;
  run.settings.fail_fast = true;
  run.settings.warn_after = std::chrono::hours(1);
  // The first two checks fill both threads, so the third can start only after a result has come
  // in. The held body cannot give one, hence the first result is the failure, and it ends the run
  // before a third start. That makes the event list exact in spite of the concurrency.
  const std::vector<CheckEntry> list = {entry("t::held", wait_gate_b), entry("t::bad", fail),
                                        entry("t::never", pass)};
  // The abandoned check outlives this test: it must only use the process-wide
  // clock and thread factory.
  const ListResult result = run.go(list, steady_monotonic_clock(), system_thread_factory());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, ListEnd::StoppedByFailFast);
  EXPECT_EQ(
      run.sink.events,
      (std::vector<std::string>{
          "start t::held", "start t::bad",
          "result t::bad failed [total=3 passed=0 failed=0 ignored=0 measured=0 filtered_out=0]"}));
  EXPECT_EQ(run.summary_after.failed, 1u);
  g_gate_b.open();  // let the abandoned thread end; its result goes nowhere
}

TEST(ThreadExecutor, CapturedOutputHoldsPrintsAndTheFailureNotice) {
  // Needed before the run so that prints from bodies go to the check's capture and not to the
  // test's own output.
  install_capture();
  ListRun run;
  run.settings.threads = 2;
  const std::vector<CheckEntry> list = {entry("t::printer", print_then_fail),
                                        entry("t::starter", print_from_started_threads)};
  ASSERT_TRUE(completed(run.go(list, steady_monotonic_clock(), system_thread_factory())));
  ASSERT_EQ(run.sink.results.size(), 2u);
  // With two threads either result may come first, so each is recognised by its name and not by
  // its position.
  for (const CompletedCheck& done : run.sink.results) {
    if (done.desc.name == "t::printer") {
      EXPECT_TRUE(is_printer_output(done.output)) << done.output;
    } else {
      EXPECT_EQ(done.output, "from std::thread\nfrom pthread\n");
    }
  }
}

// pthread_exit inside a body ends the check's thread under it: the check
// fails with what it printed, and the run goes on, with one thread or several.
TEST(ThreadExecutor, BodyThatEndsItsThreadFailsAndTheRunGoesOn) {
  install_capture();
  for (const std::size_t threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    ListRun run;
    run.settings.threads = threads;
    const std::vector<CheckEntry> list = {entry("t::exits", print_then_exit_thread),
                                          entry("t::passes", pass)};
    ASSERT_TRUE(completed(run.go(list, steady_monotonic_clock(), system_thread_factory())));
    ASSERT_EQ(run.sink.results.size(), 2u);
    for (const CompletedCheck& done : run.sink.results) {
      if (done.desc.name == "t::exits") {
        EXPECT_EQ(done.outcome.kind, CheckOutcome::Kind::Failed);
        // Stops at the bracket because the thread id that follows differs from run to run.
        const std::string notice_head = "before exit\n\nthread 't::exits' (";
        EXPECT_EQ(done.output.substr(0, notice_head.size()), notice_head);
        // No failure call supplied a source position, so the notice names an unknown site and the
        // fixed message for a thread that ended inside its body.
        EXPECT_NE(done.output.find(") panicked at <unknown throw site>:\n" +
                                   std::string(engine::kThreadEndedInBody) + "\n"),
                  std::string::npos)
            << done.output;
      } else {
        EXPECT_EQ(done.outcome.kind, CheckOutcome::Kind::Ok);
      }
    }
    EXPECT_EQ(run.summary_after.failed, 1u);
    EXPECT_EQ(run.summary_after.passed, 1u);
  }
}

TEST(ThreadExecutor, WithoutCaptureTheOutputIsEmpty) {
  ListRun run;
  // Turning capture off must affect the output text alone; the body still fails and is still
  // reported as failed.
  run.exec.exec.capture = false;
  const std::vector<CheckEntry> list = {entry("t::printer", print_then_fail)};
  ASSERT_TRUE(completed(run.go(list, steady_monotonic_clock(), system_thread_factory())));
  ASSERT_EQ(run.sink.results.size(), 1u);
  EXPECT_EQ(run.sink.results[0].output, "");
  EXPECT_EQ(run.sink.results[0].outcome.kind, CheckOutcome::Kind::Failed);
}

TEST(ThreadExecutor, TimedRunsMeasureEachBodyAndEnsureTimeFails) {
  struct TimeCase {
    bool ensure;
    CheckOutcome::Kind want;
  };
  // Both cases measure the same 150 ms against the same default limits, so the flag alone decides
  // between a failure and a pass.
  for (const TimeCase c : {TimeCase{true, CheckOutcome::Kind::TimeLimitExceeded},
                           TimeCase{false, CheckOutcome::Kind::Ok}}) {
    SCOPED_TRACE(c.ensure ? "ensure-time" : "report-time");
    // With one thread the runner reads no clock while a body runs: the
    // body's two readings are one step apart.
    FakeClock clock(std::chrono::milliseconds(150));
    ListRun run;
    // Setting the options at all turns timing on, which is why exec_time is present in both cases
    // below.
    run.exec.exec.time = TimeOptions{};
    run.exec.exec.time->error_on_excess = c.ensure;
    const std::vector<CheckEntry> list = {entry("t::slow", pass)};
    ASSERT_TRUE(completed(run.go(list, clock, system_thread_factory())));
    ASSERT_EQ(run.sink.results.size(), 1u);
    EXPECT_EQ(run.sink.results[0].outcome.kind, c.want);
    EXPECT_EQ(run.sink.results[0].exec_time, Duration::from_millis(150));
    // A run over the limit is listed as a time failure when it is enforced; with reporting alone
    // the list stays empty.
    EXPECT_EQ(run.summary_after.time_failures.size(), c.ensure ? 1u : 0u);
  }
}

// Spare threads are made only once a check needs a thread, and never run
// an ignored check.
TEST(ThreadExecutor, IgnoredChecksCreateNoThread) {
  struct IgnoreCase {
    std::string_view name;
    bool run_checks;
    std::size_t threads;
    std::vector<std::string> want_ran;
  };
  // The first check is flagged as ignored in all rows. In the last row run_checks is off, so the
  // second is not run either and the ignored count becomes 2 instead of 1.
  const IgnoreCase cases[] = {{"flagged_serial", true, 1, {"t::b"}},
                              {"flagged_concurrent", true, 4, {"t::b"}},
                              {"bench_without_test", false, 4, {}}};
  for (const IgnoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen_names.clear();
    ListRun run;
    run.settings.threads = c.threads;
    run.exec.run_checks = c.run_checks;
    RecordingFactory factory;
    const std::vector<CheckEntry> list = {entry("t::a", record_thread, true),
                                          entry("t::b", record_thread)};
    ASSERT_TRUE(completed(run.go(list, steady_monotonic_clock(), factory)));
    EXPECT_EQ(g_seen_names, c.want_ran);
    // The factory's list can be required to be empty just in the row where no body runs; in the
    // others it holds at least the thread for the second check and perhaps spares.
    if (c.want_ran.empty()) {
      EXPECT_TRUE(factory.names.empty());
    }
    EXPECT_EQ(run.summary_after.ignored, c.run_checks ? 1u : 2u);
    // An ignored check still produces a result, so both entries are reported in every row.
    EXPECT_EQ(run.sink.results.size(), 2u);
  }
}

TEST(ThreadExecutor, WouldBlockRunsTheCheckOnTheRunnersThread) {
  // Cleared once, before the loop, so the ids of both rounds add up: 2 rounds of 2 checks give the
  // 4 ids compared at the end.
  g_seen_threads.clear();
  for (std::size_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    ListRun run;
    run.settings.threads = threads;
    // This error means that threads are short for the moment, so the runner falls back to its own
    // thread; the next test shows that another error ends the run.
    RefusingFactory factory(std::errc::resource_unavailable_try_again);
    const std::vector<CheckEntry> list = {entry("t::a", record_thread),
                                          entry("t::b", record_thread)};
    ASSERT_TRUE(completed(run.go(list, steady_monotonic_clock(), factory)));
    // Each start was refused at least once; creators trying for spares may
    // have been refused too.
    EXPECT_GE(factory.refusals.load(), 2);
    EXPECT_EQ(run.summary_after.passed, 2u);
  }
  EXPECT_EQ(g_seen_threads, std::vector<std::thread::id>(4, std::this_thread::get_id()));
}

TEST(ThreadExecutor, OtherSpawnFailuresAreFatal) {
  ListRun run;
  run.settings.threads = 2;
  RefusingFactory factory(std::errc::operation_not_permitted);
  const std::vector<CheckEntry> list = {entry("t::a", pass)};
  const ListResult result = run.go(list, steady_monotonic_clock(), factory);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(std::get<FatalError>(result.stop()).message,
            "failed to spawn thread to run test: Operation not permitted (os error 1, kind "
            "PermissionDenied)");
  // The start was reported before the thread was asked for, so it stays in the events without a
  // result after it.
  EXPECT_EQ(run.sink.events, std::vector<std::string>{"start t::a"});
}

TEST(ThreadExecutor, OutputErrorStopsTheRunAndTheResultIsNotCounted) {
  ListRun run;
  run.sink.fail_on = 1;  // the first on_result
  const std::vector<CheckEntry> list = {entry("t::a", pass), entry("t::b", pass)};
  const ListResult result = run.go(list, steady_monotonic_clock(), system_thread_factory());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(std::get<OutputFailure>(result.stop()).error, std::errc::io_error);
  EXPECT_EQ(run.sink.events.size(), 2u);
  // The body passed, but its result could not be written, and a result is counted only once the
  // sink has accepted it.
  EXPECT_EQ(run.summary_after.passed, 0u);
}

TEST(ThreadExecutor, BenchmarkAsCheckCallsTheRoutineOnce) {
  g_routine_calls = 0;
  ListRun run;
  // Filled in by hand because the entry helper sets the check function, while this kind of body is
  // called through bench.
  CheckEntry bench;
  bench.desc.name = "t::bench";
  bench.kind = BodyKind::BenchmarkAsCheck;
  bench.bench = bench_counting;
  ASSERT_TRUE(completed(run.go({bench}, steady_monotonic_clock(), system_thread_factory())));
  // Run as a check, the benchmark must go through its routine a single time, without the
  // repetitions that a measurement would need.
  EXPECT_EQ(g_routine_calls, 1);
  EXPECT_EQ(run.summary_after.passed, 1u);
}

}  // namespace
}  // namespace runner::engine
