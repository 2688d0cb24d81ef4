// Sections: one check body with several paths through it, each leaf run once.
//
//   ORVEX_CHECK(stack_grows) {
//     Stack s;                               // set up on every run
//     ORVEX_SECTION("push") {
//       s.push(1);
//       ORVEX_SECTION("then pop") { ORVEX_EXPECT_EQ(s.pop(), 1); }
//       ORVEX_SECTION("then size") { ORVEX_EXPECT_EQ(s.size(), 1u); }
//     }
//     ORVEX_SECTION("empty") { ORVEX_EXPECT_TRUE(s.empty()); }
//   }
//
// The body runs again from the top once per leaf ("push" / "then pop",
// "push" / "then size", "empty"), one run after another on the check's own
// thread, entering one section not run to its end yet at each level and
// skipping the others. A failure names the path of the section it happened
// in ("in section \"push\" / \"then pop\""); a failing run (an ORVEX_ASSERT_*,
// an exception) ends that run only, and the check fails after the last run
// with every run's failures. A section is known by its name and line among
// its siblings, so one in a loop with a name made at run time is a new
// section for each name. On a thread the check started, a section's block
// simply runs.
#pragma once

#include <cstddef>

#include "runner/position.hpp"

namespace runner::detail {

// A text argument: a C string or any text with data() and size().
struct TextArg {
  TextArg(const char* text) : data(text), size(__builtin_strlen(text)) {}  // NOLINT
  template <class Text>
  requires requires(const Text& t) {
    t.data();
    t.size();
  }
  TextArg(const Text& text) : data(text.data()), size(text.size()) {}  // NOLINT
  const char* data;
  std::size_t size;
};

// Enters its section when this run of the body is to run it (true), else
// skips it (false); leaving it, by the end of its block or by an exception,
// notes whether it has run to its end.
class Section {
 public:
  Section(TextArg name, unsigned line);
  ~Section();
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  explicit operator bool() const noexcept { return entered_; }

 private:
  void* node_;  // nullptr: skipped, or not on a check's thread
  int uncaught_;
  bool entered_;
};

}  // namespace runner::detail

#define ORVEX_DETAIL_SECTION(id, name) if (const ::runner::detail::Section id{name, __LINE__}; id)
#define ORVEX_SECTION(name) \
  ORVEX_DETAIL_SECTION(ORVEX_DETAIL_CAT(orvex_section_, __COUNTER__), name)
