// How the runner turns the way a body stopped into a CheckOutcome: the
// should-panic rules, the time limit of --ensure-time, and a thread that
// failed after handing back a pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runner/check.hpp"
#include "runner/engine/body.hpp"
#include "runner/model/duration.hpp"
#include "runner/model/outcome.hpp"
#include "runner/model/time.hpp"

namespace runner::engine {

inline constexpr std::string_view kDidNotPanic = "test did not panic as expected";
inline constexpr std::string_view kPanickedAfterSuccess = "panicked after reporting success";
// The stop of a body whose thread pthread_exit or cancellation ended.
inline constexpr std::string_view kThreadEndedInBody =
    "the check's thread was ended (pthread_exit or cancellation) before the check completed";

// `text` between double quotes with `"` as \", `\` as \\, line feed \n,
// tab \t, carriage return \r, NUL \0, and every other byte below 0x20 and
// 0x7F as \u{XX} (lower-case hexadecimal, no leading zeros: \u{1b}). Bytes
// from 0x80 up are kept, so UTF-8 text stays readable.
[[nodiscard]] std::string quote_escaped(std::string_view text);

// The critical time for `kind`: the `critical` of unit, integration or doc,
// and a fixed 120 s for Unknown.
[[nodiscard]] Duration critical_time(CheckKind kind, const TimeOptions& time);

// The outcome of a body that was called: `stop` is how it stopped (nullopt
// when it completed), `exec_time` its measured duration when timed.
//   A skipped stop (ORVEX_SKIP) -> Ignored, whatever should_panic says.
//   No, completed -> Ok; No, stopped -> Failed.
//   Yes, stopped -> Ok. YesWithMessage(e), text containing e -> Ok.
//   YesWithMessage(e), other text -> FailedWithMessage "panic did not contain
//     expected string\n      panic message: {text}\n expected substring: {e}".
//   YesWithMessage(e), non-text -> FailedWithMessage "expected panic with
//     string value,\n found non-string value: `{type}`\n     expected
//     substring: {e}".
//   Yes or YesWithMessage, completed -> FailedWithMessage "test did not panic
//     as expected", plus " at {source_path}:{start_line}:{start_col}" when
//     source_path is not empty.
// {text} and {e} are written by quote_escaped. An Ok becomes
// TimeLimitExceeded under error_on_excess when exec_time reaches the
// critical time for the check's kind.
[[nodiscard]] CheckOutcome decide_outcome(const CheckDesc& desc,
                                          const std::optional<BodyStop>& stop,
                                          const std::optional<Duration>& exec_time,
                                          const std::optional<TimeOptions>& time);

// After the runner joined the thread: an Ok from a thread that then ended
// through a failure becomes FailedWithMessage "panicked after reporting
// success"; everything else is kept.
[[nodiscard]] CheckOutcome after_thread_end(CheckOutcome outcome, bool thread_failed);

}  // namespace runner::engine
