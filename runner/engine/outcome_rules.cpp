/*
 * Turns the way a check body stopped into the outcome to report. decide_outcome settles skips
 * first, then applies the should-panic rule, and last lets the time limit overturn a pass;
 * after_thread_end can overturn a pass once more. No state is kept between calls. In the mismatch
 * messages the panic text and the expected text go through quote_escaped, so a line feed in them
 * cannot break the layout.
 */
#include "runner/engine/outcome_rules.hpp"

#include <charconv>
#include <string>
#include <utility>

namespace runner::engine {
namespace {

constexpr std::string_view kNoExpectedString = "panic did not contain expected string";
constexpr std::string_view kNonStringPayload = "expected panic with string value,";

}  // namespace

std::string quote_escaped(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass the `<
    // 0x20` test below.
    const auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
    case '"':
      out += "\\\"";
      continue;
    case '\\':
      out += "\\\\";
      continue;
    case '\n':
      out += "\\n";
      continue;
    case '\t':
      out += "\\t";
      continue;
    case '\r':
      out += "\\r";
      continue;
    case '\0':
      out += "\\0";
      continue;
    default:
      break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      // Two digits are the most needed, as the largest value here is 0x7F; 0x1B gives "1b".
      char buf[4];
      const auto end = std::to_chars(buf, buf + sizeof buf, byte, 16).ptr;
      out += "\\u{";
      out.append(buf, end);
      out += "}";
    } else {
      out += ch;
    }
  }
  out += "\"";
  return out;
}

Duration critical_time(CheckKind kind, const TimeOptions& time) {
  switch (kind) {
  case CheckKind::Unit:
    return time.unit.critical;
  case CheckKind::Integration:
    return time.integration.critical;
  case CheckKind::Doc:
    return time.doc.critical;
  case CheckKind::Unknown:
    return Duration{120, 0};
  }
  // Reached only by a value outside the enumerators.
  return Duration{120, 0};
}

CheckOutcome decide_outcome(const CheckDesc& desc, const std::optional<BodyStop>& stop,
                            const std::optional<Duration>& exec_time,
                            const std::optional<TimeOptions>& time) {
  // Must precede the switch, where a skip would count as a failure or as the expected panic.
  if (stop && stop->skipped) {
    return CheckOutcome::ignored();
  }
  CheckOutcome outcome;
  switch (desc.should_panic.kind) {
  case ShouldPanic::Kind::No:
    outcome = stop ? CheckOutcome::failed() : CheckOutcome::ok();
    if (stop) {
      outcome.reason = stop->text ? *stop->text : stop->type_name;
    }
    break;
  case ShouldPanic::Kind::Yes:
  case ShouldPanic::Kind::YesWithMessage:
    if (!stop) {
      std::string message(kDidNotPanic);
      if (!desc.source_path.empty()) {
        message += " at ";
        message += desc.source_path;
        message += ":" + std::to_string(desc.start_line) + ":" + std::to_string(desc.start_col);
      }
      outcome = CheckOutcome::failed_with(std::move(message));
    } else if (desc.should_panic.kind == ShouldPanic::Kind::Yes) {
      outcome = CheckOutcome::ok();
    } else if (!stop->text) {
      outcome = CheckOutcome::failed_with(
          std::string(kNonStringPayload) + "\n found non-string value: `" + stop->type_name +
          "`\n     expected substring: " + quote_escaped(desc.should_panic.expected));
    } else if (stop->text->find(desc.should_panic.expected) != std::string::npos) {
      outcome = CheckOutcome::ok();
    } else {
      outcome = CheckOutcome::failed_with(
          std::string(kNoExpectedString) + "\n      panic message: " + quote_escaped(*stop->text) +
          "\n expected substring: " + quote_escaped(desc.should_panic.expected));
    }
    break;
  }
  // Only a pass can change, so a failure keeps its own message. Reaching the limit is enough: an
  // Unknown check at exactly 120 s exceeds it.
  if (outcome.kind == CheckOutcome::Kind::Ok && time && time->error_on_excess && exec_time &&
      *exec_time >= critical_time(desc.check_kind, *time)) {
    outcome = CheckOutcome::time_limit_exceeded();
  }
  return outcome;
}

CheckOutcome after_thread_end(CheckOutcome outcome, bool thread_failed) {
  // An earlier failure or skip says more than the late one, so it stays.
  if (thread_failed && outcome.kind == CheckOutcome::Kind::Ok) {
    return CheckOutcome::failed_with(std::string(kPanickedAfterSuccess));
  }
  return outcome;
}

}  // namespace runner::engine
