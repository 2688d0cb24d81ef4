// The failure messages of the assertions in runner/assert.hpp, and where
// each one goes: thrown (ORVEX_ASSERT_*) or recorded (ORVEX_EXPECT_*).
#include "runner/assert.hpp"

#include <cxxabi.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "runner/failure.hpp"
#include "runner/model/recorded.hpp"
#include "runner/model/show_text.hpp"
#include "runner/model/type_name.hpp"

namespace runner::detail {

// One failed assertion between its discovery and its report: failed() allocates it,
// streamed_text() lets streamed values gather in `streamed`, and Report::operator= takes it back,
// joins the texts and reports it. Until then the thread's list owns it.
class Failure {
 public:
  Site site;
  std::string message;
  ValueText streamed;
  Failure* next = nullptr;  // the thread's failure made before this one, not yet reported
};

namespace {

std::string header(const Site& site) {
  return "assertion `" + std::string(site.text) + "` failed";
}

// A failure in Record mode still throws when record_failure() finds neither a check scope nor an
// inherited record on this thread and returns false. In the other direction, stops_recorded()
// turns a throwing assertion into a recorded one, so this returns and the caller goes on.
void report(const Site& site, std::string message) {
  const SourceLocation where(site.file, site.line, site.column);
  if ((site.mode == Mode::Record || stops_recorded()) && record_failure(message, where)) {
    return;
  }
  throw AssertionStop(std::move(message), where);
}

// The failures made on this thread and not yet reported, newest first: the
// one being streamed into, and any a throwing streamed value left behind,
// which go with the thread.
struct Unreported {
  Failure* newest = nullptr;
  Unreported() = default;
  Unreported(const Unreported&) = delete;
  Unreported& operator=(const Unreported&) = delete;
  ~Unreported() {
    while (newest != nullptr) {
      // The argument newest->next is read before exchange() replaces `newest`, so the node is
      // unlinked before it is deleted.
      delete std::exchange(newest, newest->next);
    }
  }
};
thread_local Unreported t_unreported;

Verdict failed(const Site& site, std::string message) {
  auto* failure = new Failure{site, std::move(message), {}, t_unreported.newest};
  t_unreported.newest = failure;
  return Verdict(failure);
}

// Takes `failure` off the thread's list of unreported ones.
std::unique_ptr<Failure> take_unreported(Failure* failure) {
  // `failure` may sit behind newer ones: if a nested failure B is abandoned by a caught throw
  // while A is being streamed into, B stays at the head and A is found second. Walking the links
  // rather than the nodes removes a head and a middle entry alike.
  for (Failure** link = &t_unreported.newest; *link != nullptr; link = &(*link)->next) {
    if (*link == failure) {
      *link = failure->next;
      break;
    }
  }
  return std::unique_ptr<Failure>(failure);
}

// "threw {type}" and, when the exception carries a text, ": " and it quoted.
// Call only inside a catch handler.
std::string describe_current_exception() {
  std::string out = "threw " + current_exception_type_name();
  std::optional<std::string> text;
  try {
    // Rethrowing lets the handlers sort the exception by type. A handler applies no converting
    // constructor, so a thrown const char* would not reach the std::string one and each kind of
    // text needs its own.
    throw;
  } catch (const CheckFailure& failure) {
    text = failure.message();
  } catch (const std::exception& error) {
    if (const char* what = error.what()) {  // what() may give a null pointer: no text then
      text = what;
    }
  } catch (const std::string& thrown) {
    text = thrown;
  } catch (std::string_view thrown) {
    text = std::string(thrown);
  } catch (const char* thrown) {
    if (thrown != nullptr) {
      text = thrown;
    }
  } catch (...) {
  }
  if (text) {
    out += ": " + quoted(*text);
  }
  return out;
}

std::string expectation_text(Expectation expected) {
  std::string out = "throws";
  if (expected.type_signature != nullptr) {
    out += " " + type_in_signature(expected.type_signature);
  }
  if (expected.needle != nullptr) {
    out += expected.whole ? " with the message " : " with a message containing ";
    out += quoted(expected.needle);
  }
  return out;
}

template <class F, class Bits>
unsigned long long ulps_apart(F a, F b) {
  // NaN has no place on the ordered line. The largest value marks it, which no real distance
  // reaches: the infinities, the farthest doubles, are 0xFFE0000000000000 apart.
  if (std::isnan(a) || std::isnan(b)) {
    return std::numeric_limits<unsigned long long>::max();
  }
  constexpr Bits kSign = Bits{1} << (sizeof(Bits) * 8 - 1);
  // Sign and magnitude onto one ordered line, where neighbours differ by 1.
  const auto ordered = [](F x) {
    Bits bits;
    std::memcpy(&bits, &x, sizeof bits);
    const Bits magnitude = bits & ~kSign;
    // Negative values count down from zero, modulo the width of Bits: as floats, -0.0 and +0.0
    // both give 0, and the smallest subnormals of either sign give -1 and 1, so they are 2 apart.
    return (bits & kSign) != 0 ? Bits{0} - magnitude : magnitude;
  };
  const Bits x = ordered(a);
  const Bits y = ordered(b);
  using Signed = std::make_signed_t<Bits>;
  // The order is decided on the signed view, but the subtraction stays unsigned: for floats,
  // -infinity to +infinity is 0xFF000000, which fits 32 unsigned bits and would overflow 32 signed
  // ones.
  const bool x_first = static_cast<Signed>(x) < static_cast<Signed>(y);
  return static_cast<unsigned long long>(x_first ? y - x : x - y);
}

}  // namespace

Verdict fail_compare(const Site& site, Shown left, Shown right) {
  return failed(site,
                header(site) + "\n  left: " + show_text(left) + "\n right: " + show_text(right));
}

Verdict fail_truth(const Site& site, bool expected, Shown actual) {
  return failed(site, header(site) + "\nexpected: " + (expected ? "true" : "false") +
                          "\n  actual: " + show_text(actual));
}

Verdict fail_near(const Site& site, Shown left, Shown right, Shown difference, Shown tolerance) {
  return failed(site, header(site) + "\n      left: " + show_text(left) + "\n     right: " +
                          show_text(right) + "\ndifference: " + show_text(difference) +
                          "\n tolerance: " + show_text(tolerance));
}

Verdict fail_near_ulps(const Site& site, Shown left, Shown right, unsigned long long distance,
                       unsigned long long tolerance) {
  const std::string difference = distance == std::numeric_limits<unsigned long long>::max()
                                     ? std::string("NaN")
                                     : std::to_string(distance) + " ULPs";
  return failed(site, header(site) + "\n      left: " + show_text(left) +
                          "\n     right: " + show_text(right) + "\ndifference: " + difference +
                          "\n tolerance: " + std::to_string(tolerance) + " ULPs");
}

Verdict fail_range(const Site& site, Shown left, Shown right, std::size_t index,
                   std::size_t left_size, std::size_t right_size) {
  return failed(site, header(site) + ": first difference at index " + std::to_string(index) +
                          "\n  left: " + show_text(left) + " (length " + std::to_string(left_size) +
                          ")\n right: " + show_text(right) + " (length " +
                          std::to_string(right_size) + ")");
}

// Throws at once instead of going through failed() and Report, so neither the recording mode nor
// the thread's context lines affect it.
void fail_check_eq(Shown left, Shown right, SourceLocation where) {
  throw CheckFailure("assertion `left == right` failed\n  left: " + show_text(left) +
                         "\n right: " + show_text(right),
                     where);
}

// glibc unwinds this way for pthread_exit() and cancellation, and aborts the process if a handler
// swallows it, so the unwinding must go on. Call this only inside a handler: with no exception
// being handled the type is null as well, and the bare throw would terminate.
void pass_forced_unwinding() {
  // Forced unwinding carries no C++ object, so it has no type.
  if (abi::__cxa_current_exception_type() == nullptr) {
    throw;
  }
}

Verdict fail_throws(const Site& site, Expectation expected, bool in_handler) {
  std::string actual = "threw nothing";
  if (in_handler) {
    pass_forced_unwinding();
    actual = describe_current_exception();
  }
  return failed(
      site, header(site) + "\nexpected: " + expectation_text(expected) + "\n  actual: " + actual);
}

Verdict fail_no_throw(const Site& site) {
  pass_forced_unwinding();
  return failed(
      site, header(site) + "\nexpected: does not throw\n  actual: " + describe_current_exception());
}

void put_text(ValueText& out, const char* data, std::size_t size) {
  out.text.append(data, size);
}

void put_c_text(ValueText& out, const char* text) {
  out.text += text != nullptr ? text : "nullptr";
}

ValueText& streamed_text(Failure* failure) noexcept {
  return failure->streamed;
}

// Assignment binds looser than <<, so everything streamed into the right-hand Message is in place
// by now.
void Report::operator=(const Message& /*streamed into the failure*/) const {
  // Taken off the list first: report() may throw, and the unique_ptr then frees the failure during
  // unwinding.
  const std::unique_ptr<Failure> failure = take_unreported(verdict.failure());
  std::string text = std::move(failure->message);
  if (!failure->streamed.text.empty()) {
    text += '\n';
    text += failure->streamed.text;
  }
  append_context(text);
  report(failure->site, std::move(text));
}

bool matches(const char* haystack, std::size_t size, const char* needle, bool whole) {
  const std::string_view text(haystack, size);
  // `needle` must not be null. As a part, an empty one matches every text; as a whole, it is
  // compared up to its terminator, so a text with an embedded null byte never equals it.
  return whole ? text == needle : text.find(needle) != std::string_view::npos;
}

unsigned long long ulp_distance(float a, float b) {
  return ulps_apart<float, std::uint32_t>(a, b);
}

unsigned long long ulp_distance(double a, double b) {
  return ulps_apart<double, std::uint64_t>(a, b);
}

}  // namespace runner::detail
