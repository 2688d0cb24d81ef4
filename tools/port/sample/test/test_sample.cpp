// doctest forms the argument parser suite does not use, for tools/port.
// The cases named "fails: ..." fail by design, in doctest and in the port.
#include <doctest.hpp>
#include <sample/stack.hpp>
#include <string>

using doctest::test_suite;

// These cases exercise the stack and the digit parser through doctest's macros, some failing on
// purpose. Doctest reruns a case from its top for each leaf subcase, so locals are rebuilt each
// time: here s starts empty in three runs, two through "push" and one through "pop from empty".
TEST_CASE("a stack grows and shrinks" * test_suite("stack")) {
  sample::Stack<int> s;
  REQUIRE(s.empty());
  SUBCASE("push") {
    s.push(1);
    CHECK_EQ(s.size(), 1u);
    // clang-format off
    SUBCASE("then pop") { CHECK(s.pop() == 1); }  // a subcase on one line
    // clang-format on
    SUBCASE("then push again") {
      s.push(2);
      CHECK(s.size() == 2);
    }
  }
  SUBCASE("pop from empty") {
    CHECK_THROWS_WITH_AS(s.pop(), "pop from an empty stack", std::out_of_range);
  }
}

TEST_CASE_TEMPLATE("a stack of any type" * test_suite("stack"), T, int, long, double) {
  sample::Stack<T> s;
  s.push(T{7});
  CHECK_EQ(s.pop(), T{7});
  CHECK_FALSE(s.size() != 0);
}

// The two THEN blocks are separate leaves, so edits is refilled and popped anew for each.
SCENARIO("a stack used as an undo list") {
  GIVEN("two edits") {
    sample::Stack<std::string> edits;
    edits.push("a");
    edits.push("b");
    WHEN("one is undone") {
      const std::string undone = edits.pop();
      THEN("the last edit goes first") {
        CHECK(undone == "b");
      }
      THEN("one is left") {
        CHECK(edits.size() == 1);
      }
    }
  }
}

TEST_CASE("digits with context" * test_suite("digits")) {
  const std::string text = "0123456789";
  for (char c : text) {
    // The logged context lasts until the end of this iteration and is printed only if a check
    // fails.
    INFO("digit " << c);
    CAPTURE(c);
    CHECK_MESSAGE(sample::parse_digit(c) == c - '0', "parsing " << c);
  }
  CHECK_THROWS_AS(sample::parse_digit('x'), std::invalid_argument);
  CHECK_NOTHROW(sample::parse_digit('5'));
  if (text.empty()) {
    FAIL_CHECK("no digits");
  }
}

TEST_CASE("fails: a wrong size" * test_suite("digits")) {
  sample::Stack<int> s;
  s.push(1);
  // The size is 1, so this fails, but CHECK carries on and the next line still runs.
  CHECK(s.size() == 2);
  CHECK_GE(s.size(), 1u);
}

TEST_CASE("fails: a message that is only the start" * test_suite("digits")) {
  sample::Stack<int> s;
  // The text is compared whole, and the thrown message goes on with " stack".
  REQUIRE_THROWS_WITH_AS(s.pop(), "pop from an empty", std::out_of_range);
}

TEST_CASE("a message that contains a text" * test_suite("stack")) {
  sample::Stack<int> s;
  // Contains turns the whole-text comparison into a substring search.
  CHECK_THROWS_WITH_AS(s.pop(), doctest::Contains("empty"), std::out_of_range);
}

TEST_CASE("fails: one subcase of three" * test_suite("stack")) {
  sample::Stack<int> s;
  SUBCASE("first") {
    CHECK(s.empty());
  }
  SUBCASE("second") {
    INFO("the second path");
    // With size 0 this fails, and REQUIRE leaves the case before control gets to the third
    // subcase.
    REQUIRE(s.size() == 1);
  }
  SUBCASE("third, not reached by doctest") {
    CHECK(s.size() == 0);
  }
}

TEST_CASE("fails: a message with a failure" * test_suite("digits")) {
  REQUIRE_MESSAGE(sample::parse_digit('3') == 4, "three is " << 3);
}

// The skip decorator keeps the body from running by default.
TEST_CASE("waits for a network" * test_suite("stack") * doctest::skip()) {
  FAIL("never runs");
}
