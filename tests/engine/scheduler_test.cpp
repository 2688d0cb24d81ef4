// The scheduler against a scripted executor: results that arrive one by one
// and in batches, ignored entries, checks run on the runner's thread, a fatal
// refusal, fail-fast, time-limit warnings and serial checks, each against the exact
// sequence of sink events. No real thread runs, so every interleaving here is
// the one the script says.
#include "runner/engine/scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/engine_fakes.hpp"

namespace runner::engine {
namespace {

using testing::FakeClock;
using testing::RecordingSink;

// What one wait of the executor sees: the clock moved on by `advance`, then
// these slots' results, in this order (none: the wait timed out).
struct Wait {
  std::chrono::nanoseconds advance{};
  std::vector<std::size_t> results;
};

// Starts nothing for real: a started slot's result arrives when the script
// says. An ignored entry's result, and that of a slot the script runs "here"
// (refused a thread for now), is ready at once; a slot in `fatal_at` is
// refused for good.
class ScriptedExecutor final : public Executor {
 public:
  ScriptedExecutor(FakeClock& clock, std::deque<Wait> script) : clock_(clock), script_(script) {}

  std::set<std::size_t> run_here;
  std::optional<std::size_t> fatal_at;
  // Has no effect on a slot whose result is ignored, since result() looks at that first.
  std::set<std::size_t> failing;
  // Set to 15 during the wait of this number (from 1).
  std::atomic<int>* stop_signal = nullptr;
  // The count starts at 1, so the default 0 matches no wait.
  std::size_t stop_in_wait = 0;
  bool run_checks = true;  // false: every result is ignored, ready at once

  std::optional<FatalError> start(std::size_t slot, const CheckEntry& entry) override {
    // An empty fatal_at equals no slot. The refusal comes before the slot is recorded, so a
    // refused slot never counts as started.
    if (fatal_at == slot) {
      return FatalError("failed to spawn thread to run test: refused");
    }
    EXPECT_TRUE(started_.emplace(slot, entry.desc).second) << "slot " << slot << " started twice";
    // Such a result is handed over by the next wait, which then uses up no script entry.
    if (entry.desc.ignore || !run_checks || run_here.contains(slot)) {
      ready_.push_back(result(slot));
    }
    return std::nullopt;
  }

  // Results that are already ready are returned alone, with the clock and the script left as they
  // are. Only when there are none does the wait play the next script entry.
  void wait(std::optional<std::chrono::nanoseconds> timeout,
            std::vector<ResultMessage>& out) override {
    // The signal is set before the wait gathers its results, so the scheduler gets both from the
    // same call. Waits are counted only while a signal is attached.
    if (stop_signal != nullptr && ++waits_ == stop_in_wait) {
      stop_signal->store(15);
    }
    if (ready_.empty()) {
      if (script_.empty()) {
        ADD_FAILURE() << "the scheduler waited past the end of the script";
        ready_.push_back(result(started_.begin()->first));  // anything, to end the run
      } else {
        const Wait next = script_.front();
        script_.pop_front();
        // An entry with results takes its whole `advance`, even past the timeout, as if the
        // scheduler had woken late. An entry without results stands for a timeout and cannot last
        // longer than the scheduler asked: with a timeout of 60 seconds, an empty entry of 120
        // moves the clock by 60.
        if (!next.results.empty() || !timeout || next.advance <= *timeout) {
          clock_.advance(next.advance);
        } else {
          clock_.advance(*timeout);
        }
        for (std::size_t slot : next.results) {
          // The EXPECT only records the mistake; result() then throws from started_.at(), as there
          // is no description for a slot that was not started.
          EXPECT_TRUE(started_.contains(slot)) << "slot " << slot << " arrived before its start";
          ready_.push_back(result(slot));
        }
      }
    }
    // Appends in arrival order, and leaves anything the caller already has in `out` where it is.
    out.insert(out.end(), ready_.begin(), ready_.end());
    ready_.clear();
  }

 private:
  // Ignored comes before failed, so a slot in both sets is reported ignored. There is no execution
  // time and no output, as nothing ran.
  ResultMessage result(std::size_t slot) {
    const CheckDesc& desc = started_.at(slot);
    const CheckOutcome outcome = desc.ignore || !run_checks ? CheckOutcome::ignored()
                                 : failing.contains(slot)   ? CheckOutcome::failed()
                                                            : CheckOutcome::ok();
    return {slot, CompletedCheck{desc, outcome, std::nullopt, {}}};
  }

  // The test gives the same clock to run_check_list, so what a wait adds here is the time the
  // scheduler measures its deadlines by.
  FakeClock& clock_;
  std::deque<Wait> script_;
  // Entries stay after their result has been delivered, so a second start of a slot is noticed
  // however late it comes.
  std::map<std::size_t, CheckDesc> started_;
  std::vector<ResultMessage> ready_;
  std::size_t waits_ = 0;
};

// Each result straight to the sink, without counters.
class SinkAccounting final : public Accounting {
 public:
  explicit SinkAccounting(ReportSink& sink) : sink_(sink) {}
  std::error_code account(CompletedCheck done) override {
    // The sink's error is passed back, which is how a failed write reaches the scheduler. The
    // summary is a default one, so the counters in the recorded events mean nothing, and the tests
    // remove them.
    return sink_.on_result(done.desc, done.outcome, done.exec_time, done.output, RunSummary{});
  }

 private:
  ReportSink& sink_;
};

// Slots are positions in the list: 0 is t::a, 1 is t::b, and so on, in the script as well as in
// the sets. The defaults describe a plain run that completes, so a row states only what differs.
struct ScheduleCase {
  std::string_view name;
  std::size_t threads;
  std::size_t checks;
  std::deque<Wait> script;
  std::vector<std::string> want;  // sink events, results without counters
  std::set<std::size_t> ignored = {};
  std::set<std::size_t> failing = {};
  std::set<std::size_t> run_here = {};
  std::optional<std::size_t> fatal_at = std::nullopt;
  bool fail_fast = false;
  ListEnd want_end = ListEnd::Completed;
  std::set<std::size_t> serial = {};
  bool run_checks = true;
};

// The tests that expect warnings use this as warn_after, so the scripts' advances are best read
// against it.
constexpr auto kMinute = std::chrono::seconds(60);

std::vector<std::string> without_counters(std::vector<std::string> events) {
  for (std::string& e : events) {
    // The counters start at the first " [", and an event without one is kept whole.
    if (const std::size_t at = e.find(" ["); at != std::string::npos) {
      e.erase(at);
    }
  }
  return events;
}

// Names outlive every entry that points at them.
const std::vector<std::string> kNames = {"t::a", "t::b", "t::c", "t::d", "t::e",
                                         "t::f", "t::g", "t::h", "t::i"};

// The rule behind the rows is to account one result, start checks while a thread is free, and only
// then account the next. In the row with two results in one wait, slots 1 and 0 arrive together:
// b's result frees a thread, c starts, and only after that is a's result reported and d started.
// Fail-fast follows from the same order: with slots 1 and 2 in one batch, b passes and e still
// starts before c's failure ends the list.
TEST(Scheduler, AccountsOneResultAtATimeAndRefillsBeforeTheNext) {
  // In the row where a deadline passes silently, a is taken at 59 seconds and c starts then. The
  // next wait brings b to its 60 seconds and warns it, while c has run for two seconds at most and
  // a is no longer running. In the row before it, one wait of 61 seconds brings b's result: both
  // checks are overdue, so both warnings come first, and then the result.
  const ScheduleCase cases[] = {
      {"one at a time runs the list in order",
       1,
       3,
       {{{}, {0}}, {{}, {1}}, {{}, {2}}},
       {"start t::a", "result t::a ok", "start t::b", "result t::b ok", "start t::c",
        "result t::c ok"}},
      {"ignored entries at two threads: each result frees a slot before the next",
       2,
       4,
       {},
       {"start t::a", "start t::b", "result t::a ignored", "start t::c", "result t::b ignored",
        "start t::d", "result t::c ignored", "result t::d ignored"},
       {0, 1, 2, 3}},
      {"two results in one wait: the start between them",
       2,
       4,
       {{{}, {1, 0}}, {{}, {3, 2}}},
       {"start t::a", "start t::b", "result t::b ok", "start t::c", "result t::a ok", "start t::d",
        "result t::d ok", "result t::c ok"}},
      {"a batch of three at four threads",
       4,
       7,
       {{{}, {0, 1, 2}}, {{}, {3, 4, 5, 6}}},
       {"start t::a", "start t::b", "start t::c", "start t::d", "result t::a ok", "start t::e",
        "result t::b ok", "start t::f", "result t::c ok", "start t::g", "result t::d ok",
        "result t::e ok", "result t::f ok", "result t::g ok"}},
      {"a check run on the runner's thread is ready at once",
       2,
       3,
       {{{}, {1}}, {{}, {2}}},
       {"start t::a", "start t::b", "result t::a ok", "start t::c", "result t::b ok",
        "result t::c ok"},
       {},
       {},
       {0}},
      {"a fatal refusal: no later start", 2, 4, {}, {"start t::a", "start t::b"}, {}, {}, {}, 1},
      {"fail-fast at one thread",
       1,
       3,
       {{{}, {0}}, {{}, {1}}},
       {"start t::a", "result t::a ok", "start t::b", "result t::b failed"},
       {},
       {1},
       {},
       std::nullopt,
       true,
       ListEnd::StoppedByFailFast},
      {"fail-fast at two threads: the rest of the batch is abandoned",
       2,
       4,
       {{{}, {0, 1}}},
       {"start t::a", "start t::b", "result t::a failed"},
       {},
       {0},
       {},
       std::nullopt,
       true,
       ListEnd::StoppedByFailFast},
      {"fail-fast at four threads after a refill",
       4,
       8,
       {{{}, {1, 2}}},
       {"start t::a", "start t::b", "start t::c", "start t::d", "result t::b ok", "start t::e",
        "result t::c failed"},
       {},
       {2},
       {},
       std::nullopt,
       true,
       ListEnd::StoppedByFailFast},
      {"fail-fast at eight threads by an ignored entry's neighbour",
       8,
       9,
       {{{}, {1}}},
       {"start t::a", "start t::b", "start t::c", "start t::d", "start t::e", "start t::f",
        "start t::g", "start t::h", "result t::a ignored", "start t::i", "result t::b failed"},
       {0},
       {1},
       {},
       std::nullopt,
       true,
       ListEnd::StoppedByFailFast},
      {"a failure without fail-fast stops nothing",
       2,
       3,
       {{{}, {0}}, {{}, {1, 2}}},
       {"start t::a", "start t::b", "result t::a failed", "start t::c", "result t::b ok",
        "result t::c ok"},
       {},
       {0}},
      {"warnings: a timed-out wait warns every check past its deadline",
       2,
       3,
       {{kMinute * 2, {}}, {{}, {0}}, {{}, {1, 2}}},
       {"start t::a", "start t::b", "warning t::a", "warning t::b", "result t::a ok", "start t::c",
        "result t::b ok", "result t::c ok"}},
      {"warnings: a result of the same wait gets its warning just before it",
       2,
       2,
       {{kMinute + std::chrono::seconds(1), {1}}, {{}, {0}}},
       {"start t::a", "start t::b", "warning t::a", "warning t::b", "result t::b ok",
        "result t::a ok"}},
      {"warnings: a taken result's deadline passes silently, a running check's does not",
       2,
       3,
       {{kMinute - std::chrono::seconds(1), {0}},
        {std::chrono::seconds(2), {}},
        {{}, {1}},
        {{}, {2}}},
       {"start t::a", "start t::b", "result t::a ok", "start t::c", "warning t::b",
        "result t::b ok", "result t::c ok"}},
      {"warnings: none at one thread, whatever the wait",
       1,
       2,
       {{kMinute * 5, {0}}, {kMinute * 5, {1}}},
       {"start t::a", "result t::a ok", "start t::b", "result t::b ok"}},
      {.name = "serial: waits in its place for the running checks, then runs alone",
       .threads = 4,
       .checks = 5,
       .script = {{{}, {0}}, {{}, {1}}, {{}, {2}}, {{}, {4, 3}}},
       .want = {"start t::a", "start t::b", "result t::a ok", "result t::b ok", "start t::c",
                "result t::c ok", "start t::d", "start t::e", "result t::e ok", "result t::d ok"},
       .serial = {2}},
      {.name = "serial: first in the list, the rest start after its result",
       .threads = 3,
       .checks = 3,
       .script = {{{}, {0}}, {{}, {1, 2}}},
       .want = {"start t::a", "result t::a ok", "start t::b", "start t::c", "result t::b ok",
                "result t::c ok"},
       .serial = {0}},
      {.name = "serial: two in a row run one after the other",
       .threads = 2,
       .checks = 3,
       .script = {{{}, {0}}, {{}, {1}}, {{}, {2}}},
       .want = {"start t::a", "result t::a ok", "start t::b", "result t::b ok", "start t::c",
                "result t::c ok"},
       .serial = {0, 1}},
      {.name = "serial: last, after a batch that frees the slots one by one",
       .threads = 3,
       .checks = 4,
       .script = {{{}, {1, 0}}, {{}, {2}}, {{}, {3}}},
       .want = {"start t::a", "start t::b", "start t::c", "result t::b ok", "result t::a ok",
                "result t::c ok", "start t::d", "result t::d ok"},
       .serial = {3}},
      {.name = "serial: run on the runner's thread, it is still alone",
       .threads = 2,
       .checks = 3,
       .script = {{{}, {0}}, {{}, {2}}},
       .want = {"start t::a", "result t::a ok", "start t::b", "result t::b ok", "start t::c",
                "result t::c ok"},
       .run_here = {1},
       .serial = {1}},
      {.name = "serial: fail-fast stops after it as after any check",
       .threads = 2,
       .checks = 3,
       .script = {{{}, {0}}, {{}, {1}}},
       .want = {"start t::a", "result t::a ok", "start t::b", "result t::b failed"},
       .failing = {1},
       .fail_fast = true,
       .want_end = ListEnd::StoppedByFailFast,
       .serial = {1}},
      {.name = "serial: an ignored serial check runs nothing and waits for nothing",
       .threads = 2,
       .checks = 3,
       .script = {{{}, {0}}, {{}, {2}}},
       .want = {"start t::a", "start t::b", "result t::b ignored", "start t::c", "result t::a ok",
                "result t::c ok"},
       .ignored = {1},
       .serial = {1}},
      {.name = "serial: with every check reported ignored, the schedule of ignored checks",
       .threads = 2,
       .checks = 3,
       .script = {},
       .want = {"start t::a", "start t::b", "result t::a ignored", "start t::c",
                "result t::b ignored", "result t::c ignored"},
       .serial = {1},
       .run_checks = false},
      {.name = "serial: a warning still comes while it runs alone",
       .threads = 2,
       .checks = 2,
       .script = {{{}, {0}}, {kMinute * 2, {}}, {{}, {1}}},
       .want = {"start t::a", "result t::a ok", "start t::b", "warning t::b", "result t::b ok"},
       .serial = {1}},
  };
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CheckEntry> list;
    for (std::size_t i = 0; i < c.checks; ++i) {
      list.push_back(testing::check_entry(kNames.at(i)));
      list.back().desc.ignore = c.ignored.contains(i);
      // In the first serial row c is serial among four threads: two of them stay idle until a and
      // b are done, c runs alone, and d and e start together after its result. The flag holds back
      // only a check that really runs; an ignored serial check starts next to others.
      list.back().desc.serial = c.serial.contains(i);
    }
    FakeClock clock;
    ScriptedExecutor executor(clock, c.script);
    executor.failing = c.failing;
    executor.run_here = c.run_here;
    // The wanted events of the refused row include "start t::b", because the sink hears of a start
    // before the executor is asked. The result of a, already running, is not reported.
    executor.fatal_at = c.fatal_at;
    executor.run_checks = c.run_checks;
    RecordingSink sink;
    SinkAccounting accounting(sink);
    SchedulerSettings settings;
    settings.threads = c.threads;
    settings.fail_fast = c.fail_fast;
    // Has to agree with the executor's flag: that one makes the results ignored, while this one
    // tells the scheduler that nothing will run. With it off, the serial b in the last but one row
    // starts beside a.
    settings.run_checks = c.run_checks;
    settings.warn_after = kMinute;
    const ListResult result = run_check_list(list, settings, clock, executor, sink, accounting);
    EXPECT_EQ(without_counters(sink.events), c.want);
    if (c.fatal_at) {
      // A fatal refusal is an error with its own message, not one of the ListEnd values, so the
      // two kinds of ending are read through different members. The assertions come first because
      // each access is valid only for its own kind.
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(std::get<FatalError>(result.stop()).message,
                "failed to spawn thread to run test: refused");
    } else {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(*result, c.want_end);
    }
  }
}

// An output error from a start, a warning or a result ends the list there.
TEST(Scheduler, AnOutputErrorEndsTheListAtOnce) {
  // The two starts are events 0 and 1. The first wait then runs past the limit with no result,
  // which makes both checks overdue and gives the warnings as events 2 and 3.
  const std::size_t fail_at[] = {0, 1, 2, 3};
  for (std::size_t at : fail_at) {
    SCOPED_TRACE(at);
    std::vector<CheckEntry> list = {testing::check_entry("t::a"), testing::check_entry("t::b")};
    FakeClock clock;
    ScriptedExecutor executor(clock, {{kMinute * 2, {}}, {{}, {0, 1}}});
    RecordingSink sink;
    sink.fail_on = at;  // start a, start b, warning a, warning b
    SinkAccounting accounting(sink);
    SchedulerSettings settings;
    settings.threads = 2;
    settings.warn_after = kMinute;
    const ListResult result = run_check_list(list, settings, clock, executor, sink, accounting);
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(std::holds_alternative<OutputFailure>(result.stop()));
    // The event that fails is recorded too, so failing at index 2 leaves three events: both starts
    // and the first warning. One more would mean that the scheduler went on after the error.
    EXPECT_EQ(sink.events.size(), at + 1);
  }
}

// A stop signal set during the second wait: the results that wait brought
// are accounted, nothing else starts, and the list ends Interrupted with the
// unfinished checks still started.
TEST(Scheduler, AStopSignalEndsTheListAfterTheResultsAlreadyTaken) {
  struct Case {
    std::string_view name;
    std::vector<std::size_t> second_wait;
    std::vector<std::string> want;
  };
  // Both rows share this part: the first wait brings a's result, and c takes the free thread. A
  // second "tick" is expected only where the second wait brings a result.
  const std::vector<std::string> before = {"start t::a", "start t::b", "tick", "result t::a ok",
                                           "start t::c"};
  const Case cases[] = {
      {"no result", {}, before},
      {"a result",
       {1},
       {"start t::a", "start t::b", "tick", "result t::a ok", "start t::c", "tick",
        "result t::b ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CheckEntry> list = {testing::check_entry("t::a"), testing::check_entry("t::b"),
                                    testing::check_entry("t::c"), testing::check_entry("t::d")};
    FakeClock clock;
    ScriptedExecutor executor(clock, {{{}, {0}}, {{}, c.second_wait}});
    // One atomic is given to both sides: the executor stores into it, as a signal handler would,
    // and the scheduler reads it through its settings.
    std::atomic<int> signal{0};
    executor.stop_signal = &signal;
    // By the second wait b and c are running and d has not started. In the row with a result, b's
    // end frees a thread that would normally go to d, so the missing "start t::d" shows that the
    // signal is looked at before the refill.
    executor.stop_in_wait = 2;
    RecordingSink sink;
    SinkAccounting accounting(sink);
    SchedulerSettings settings;
    settings.threads = 2;
    settings.stop_signal = &signal;
    const ListResult result = run_check_list(list, settings, clock, executor, sink, accounting);
    // An interruption is an ordinary end of the list, unlike the output errors and the fatal
    // refusal, so the result is ok() and carries a ListEnd.
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, ListEnd::Interrupted);
    EXPECT_EQ(without_counters(sink.events), c.want);
  }
}

}  // namespace
}  // namespace runner::engine
