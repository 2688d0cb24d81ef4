// A user's own table of checks, run by the runner as a sharded Bazel test.
#include <array>
#include <csignal>

#include "runner/failure.hpp"
#include "runner/run_main.hpp"

namespace my {
void adds() {
  runner::check_eq(2 + 2, 4);
}
void must_fail() {
  runner::fail_check("boom");
}
void subtracts() {
  runner::check_eq(4 - 2, 2);
}
}  // namespace my

constexpr std::array<runner::CheckEntry, 3> kTable{{
    {{.name = "my::adds"}, runner::BodyKind::Check, &my::adds, nullptr},
    {{.name = "my::must_fail", .should_panic = runner::ShouldPanic::with_message("boom")},
     runner::BodyKind::Check,
     &my::must_fail,
     nullptr},
    {{.name = "my::subtracts"}, runner::BodyKind::Check, &my::subtracts, nullptr},
}};

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return runner::run_main(kTable, argc, argv);
}
