// A check that finds at run time that it cannot run here:
//
//   ORVEX_CHECK_IN(net, binds_ipv6) {
//     if (!has_ipv6()) {
//       ORVEX_SKIP("no IPv6 on this machine");
//     }
//     ...
//   }
//
// ORVEX_SKIP("why") (a C string or any text with data() and size()) or
// ORVEX_SKIP() ends the check there, on the check's own thread: it is
// reported ignored, with the reason, and counted with the ignored checks, in
// every format as a check given runner::ignore("why") is, without an exec
// time. A failure recorded before it (ORVEX_EXPECT_*, an earlier section's)
// fails the check instead. On a thread the check started it ends the
// process, as any exception that leaves a thread does.
#pragma once

#include "runner/section.hpp"  // runner::detail::TextArg

namespace runner::detail {

[[noreturn]] void skip_check();
[[noreturn]] void skip_check(TextArg reason);

}  // namespace runner::detail

#define ORVEX_SKIP(...) ::runner::detail::skip_check(__VA_ARGS__)
