// Fuzzes the option scanner and the RunOptions builder with a command line
// and a few environment values taken from the input.
//
// Input: fields separated by NUL bytes. A field "$<c><value>" sets the
// environment variable kEnvNames[c % 8] ("$0" QUORC_BOOTSTRAP ... "$7"
// QUOR_TEST_THREADS) to <value> (any bytes; the environment drops values
// that are not valid UTF-8). Every other field is
// an argument, the first one being the program name; arguments are made
// valid UTF-8 first, as the runner checks that before parsing.
//
// Properties: no crash and no exception; the outcome is one of the four
// alternatives and the same on a second parse; every message is one of the
// messages the runner defines, its fixed text has no line break, and the
// text it quotes is the user's own (a line break reaches a message only
// inside an argument or a value quoted verbatim); options only the gate
// opens are never on without QUORC_BOOTSTRAP; free arguments and skip values
// come from the arguments; a thread count is never 0; and appending
// "--" and one more argument to a clean command line only adds that filter.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/env.hpp"
#include "runner/model/utf8.hpp"
#include "runner/options/options.hpp"

namespace {

// The position in this table is the variable's identity: split() picks an entry by number, and
// later checks read values[0] for QUORC_BOOTSTRAP and values[7] for QUOR_TEST_THREADS. Reordering
// it breaks those checks and changes what saved inputs mean. The digit '0' is 48, a multiple of 8,
// so "$0" to "$7" give entries 0 to 7 and "$8" wraps back to 0.
constexpr std::array<std::string_view, 8> kEnvNames = {
    "QUORC_BOOTSTRAP",        "QUOR_TEST_NOCAPTURE", "QUOR_TEST_SHUFFLE",
    "QUOR_TEST_SHUFFLE_SEED", "QUOR_TEST_TIME_UNIT", "QUOR_TEST_TIME_INTEGRATION",
    "QUOR_TEST_TIME_DOCTEST", "QUOR_TEST_THREADS",
};

// One decoded input. args and env go to the parser; values is a snapshot that the checks compare
// messages against, with an empty optional for a variable the environment does not report.
struct Input {
  std::vector<std::string> args;
  runner::MapEnv env;
  std::array<std::optional<std::string>, kEnvNames.size()> values;  // as the env reports them
};

Input split(std::string_view bytes) {
  Input in;
  // Without this return, the loop would turn empty input into one empty argument. It lets the
  // parser also see a command line without even a program name.
  if (bytes.empty()) {
    return in;
  }
  std::size_t start = 0;
  while (true) {
    // At the last field find() returns npos, which min() clamps to the size, and that ends the
    // loop. For "a", NUL, "b" the ends are 1 and 3. A trailing NUL yields one more, empty field,
    // and so an empty argument.
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    const std::string_view field = bytes.substr(start, end - start);
    // A lone "$" is too short to name a variable and becomes an argument, while "$3" is long
    // enough and sets its variable to an empty value.
    if (field.size() >= 2 && field[0] == '$') {
      const std::size_t which = static_cast<unsigned char>(field[1]) % kEnvNames.size();
      in.env.set(std::string(kEnvNames[which]), std::string(field.substr(2)));
    } else {
      in.args.push_back(runner::to_utf8_lossy(field));
    }
    if (end == bytes.size()) {
      break;
    }
    start = end + 1;
  }
  // Read back only after all fields are applied, so that the snapshot holds what the environment
  // ended up with, even if a variable was set more than once or a value was dropped.
  for (std::size_t i = 0; i < kEnvNames.size(); ++i) {
    in.values[i] = in.env.get(kEnvNames[i]);
  }
  return in;
}

// Prints the arguments to stderr and aborts, which is how the fuzzer learns that this input broke
// a property. The environment values are not printed.
[[noreturn]] void fail(const Input& in, const std::string& what) {
  std::fprintf(stderr, "fuzz_options: property violated: %s\n  args:", what.c_str());
  for (const std::string& a : in.args) {
    std::fprintf(stderr, " [");
    for (const char c : a) {
      // Bytes outside printable ASCII appear as \xNN. The cast keeps a negative char from being
      // sign-extended: 0xC3 prints as \xc3, not \xffffffc3.
      std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", static_cast<unsigned char>(c));
    }
    std::fprintf(stderr, "]");
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

bool has_line_break(std::string_view s) {
  return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
}

// Substring search, for text that may be only a piece of an argument, as `red` is in
// `--color=red`. It starts at 1 because args[0] is the program name. An empty part is found as
// soon as there is one argument after that.
bool in_some_arg(const Input& in, std::string_view part) {
  for (std::size_t i = 1; i < in.args.size(); ++i) {
    if (in.args[i].find(part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Unlike in_some_arg(), this needs the whole argument to match.
bool is_arg(const Input& in, std::string_view text) {
  for (std::size_t i = 1; i < in.args.size(); ++i) {
    if (in.args[i] == text) {
      return true;
    }
  }
  return false;
}

// The variable part of a message, when `message` is `head` + part + `tail`.
std::optional<std::string_view> between(std::string_view message, std::string_view head,
                                        std::string_view tail) {
  // The length test comes first so that head and tail cannot share characters. "Unrecognized
  // option: '" alone has 22 characters and both starts with the head and ends with the tail "'",
  // but 22 is less than 22 + 1. Without the test the length computed below would wrap around.
  if (message.size() < head.size() + tail.size() || !message.starts_with(head) ||
      !message.ends_with(tail)) {
    return std::nullopt;
  }
  return message.substr(head.size(), message.size() - head.size() - tail.size());
}

constexpr std::array<std::string_view, 3> kReasons = {
    "cannot parse integer from empty string",
    "invalid digit found in string",
    "number too large to fit in target type",
};

// Names without dashes; the short forms h and q are tested separately. Keep it in step with the
// parser: a repeated option missing here makes its "given more than once" message count as
// unexpected. The declared size must match the entries too, since surplus elements would be empty
// strings that match an empty name.
constexpr std::array<std::string_view, 24> kOptionNames = {
    "include-ignored",
    "ignored",
    "force-run-in-process",
    "exclude-should-panic",
    "test",
    "bench",
    "list",
    "fail-fast",
    "help",
    "logfile",
    "no-capture",
    "test-threads",
    "skip",
    "quiet",
    "exact",
    "color",
    "format",
    "show-output",
    "Z",
    "report-time",
    "ensure-time",
    "shuffle",
    "shuffle-seed",
    "nocapture",
};

// Messages without a variable part, compared in full, so a change of wording in the runner must be
// repeated here.
constexpr std::array<std::string_view, 13> kFixedMessages = {
    "the option `Z` is only accepted on the nightly compiler",
    "Unrecognized option to `Z`",
    "The \"force-run-in-process\" flag is only accepted on the nightly compiler with -Z "
    "unstable-options",
    "The \"exclude-should-panic\" flag is only accepted on the nightly compiler with -Z "
    "unstable-options",
    "The \"fail-fast\" flag is only accepted on the nightly compiler with -Z unstable-options",
    "The \"report-time\" flag is only accepted on the nightly compiler with -Z unstable-options",
    "The \"ensure-time\" flag is only accepted on the nightly compiler with -Z unstable-options",
    "The \"shuffle\" flag is only accepted on the nightly compiler with -Z unstable-options",
    "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z unstable-options",
    "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options",
    "The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options",
    "the options --include-ignored and --ignored are mutually exclusive",
    "argument for --test-threads must not be 0",
};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  for (const std::string_view item : list) {
    if (s == item) {
      return true;
    }
  }
  return false;
}

// Checks a usage message against every message the command line can give.
void check_usage_message(const Input& in, std::string_view m) {
  if (one_of(m, kFixedMessages)) {
    return;
  }
  // The option name as written, or a value exactly as given.
  for (const auto& [head, tail] :
       {std::pair{"Unrecognized option: '", "'"}, std::pair{"Argument to option '", "' missing"},
        std::pair{"Option '", "' does not take an argument"}}) {
    // A name that is not found in the arguments does not fail at once; it falls through the
    // remaining forms to the final fail().
    if (const auto name = between(m, head, tail); name && in_some_arg(in, *name)) {
      // The head is a plain character pointer, so it is wrapped in a string_view to compare text
      // rather than addresses.
      if (std::string_view(head) == "Unrecognized option: '" &&
          (one_of(*name, kOptionNames) || *name == "h" || *name == "q")) {
        fail(in, "a known option reported as unrecognized: " + std::string(m));
      }
      return;
    }
  }
  // The name is checked against the option table, not the arguments. `skip` is left out because it
  // may be repeated: its values collect in a list.
  if (const auto name = between(m, "Option '", "' given more than once");
      name && one_of(*name, kOptionNames) && *name != "skip") {
    return;
  }
  for (const auto& head : {"argument for --shuffle-seed must be a number (error: ",
                           "argument for --test-threads must be a number > 0 (error: "}) {
    if (const auto reason = between(m, head, ")"); reason && one_of(*reason, kReasons)) {
      return;
    }
  }
  for (const auto& head : {"argument for --color must be auto, always, or never (was ",
                           "argument for --format must be pretty, terse, json or junit (was "}) {
    // between() removes only the final parenthesis, so a value that itself ends in one survives:
    // "(was a))" gives "a)".
    if (const auto value = between(m, head, ")"); value && in_some_arg(in, *value)) {
      return;
    }
  }
  fail(in, "unexpected usage message: " + std::string(m));
}

void check_fatal_message(const Input& in, std::string_view m) {
  // Returns a reference into in.values. The abort is reached only if a name used in this function
  // is not in kEnvNames.
  const auto value_of = [&](std::string_view name) -> const std::optional<std::string>& {
    for (std::size_t i = 0; i < kEnvNames.size(); ++i) {
      if (kEnvNames[i] == name) {
        return in.values[i];
      }
    }
    std::abort();
  };
  // An unset variable never equals the quoted text, so a message about a seed that was not set is
  // rejected.
  if (const auto v = between(m, "QUOR_TEST_SHUFFLE_SEED is `", "`, should be a number.");
      v && value_of("QUOR_TEST_SHUFFLE_SEED") == *v) {
    return;
  }
  if (m == "Test execution warn time should be less or equal to the critical time") {
    return;
  }
  for (const std::string_view var :
       {"QUOR_TEST_TIME_UNIT", "QUOR_TEST_TIME_INTEGRATION", "QUOR_TEST_TIME_DOCTEST"}) {
    const auto& value = value_of(var);
    // An unset variable cannot be the source of the message, and its value must not be
    // dereferenced below.
    if (!value) {
      continue;
    }
    const std::string name(var);
    if (m == "Duration variable " + name +
                 " expected to have 2 numbers separated by comma, but got " + *value) {
      return;
    }
    // Here only a piece of the value is quoted, so a substring is enough: with the value `10,x`
    // and a message ending in `x`, find() returns 3 and the message is accepted. The empty tail
    // makes the part run to the end of the message.
    if (const auto part = between(
            m, "Duration value in variable " + name + " is expected to be a number, but got ", "");
        part && value->find(*part) != std::string::npos) {
      return;
    }
  }
  fail(in, "unexpected fatal message: " + std::string(m));
}

// Equal indexes are established first, so each std::get on b names the alternative it holds. The
// last line takes whatever remains to be a FatalError, which relies on the caller having ruled out
// a valueless outcome.
bool same(const runner::options::ParseOutcome& a, const runner::options::ParseOutcome& b) {
  if (a.index() != b.index()) {
    return false;
  }
  if (const auto* x = std::get_if<runner::options::HelpRequested>(&a)) {
    return x->text == std::get<runner::options::HelpRequested>(b).text;
  }
  if (const auto* x = std::get_if<runner::options::UsageError>(&a)) {
    return x->message == std::get<runner::options::UsageError>(b).message;
  }
  if (const auto* x = std::get_if<runner::options::RunOptions>(&a)) {
    return *x == std::get<runner::options::RunOptions>(b);
  }
  return std::get<runner::FatalError>(a).message == std::get<runner::FatalError>(b).message;
}

void check_options(const Input& in, const runner::options::RunOptions& o) {
  const bool bootstrap = in.values[0].has_value();
  // The test goes one way: the variable may be set with none of these on. Any new setting that
  // needs the gate has to be added to this expression. For the format, only Json and Junit count.
  const bool gated = o.fail_fast || o.force_run_in_process || o.exclude_should_panic ||
                     o.time.has_value() || o.shuffle || o.shuffle_seed.has_value() ||
                     o.format == runner::ReportFormat::Json ||
                     o.format == runner::ReportFormat::Junit;
  if (gated && !bootstrap) {
    fail(in, "a gated setting is on without QUORC_BOOTSTRAP");
  }
  if (o.thread_count && *o.thread_count == 0) {
    fail(in, "thread_count is 0");
  }
  if (o.time) {
    for (const auto* t : {&o.time->unit, &o.time->integration, &o.time->doc}) {
      // Equal limits are allowed. This is the counterpart of the fatal message about warn and
      // critical times: a pair in the wrong order must end there and never reach the options.
      if (t->warn > t->critical) {
        fail(in, "warn above critical");
      }
    }
  }
  // Filters are free arguments and must match a whole one, whereas skip values and the log path
  // may be part of an argument such as `--skip=foo`.
  for (const std::string& f : o.filters) {
    if (!is_arg(in, f)) {
      fail(in, "a filter that is not an argument: " + f);
    }
  }
  for (const std::string& s : o.skip) {
    if (!in_some_arg(in, s)) {
      fail(in, "a skip value that is not in the arguments: " + s);
    }
  }
  if (o.log_path && !in_some_arg(in, *o.log_path)) {
    fail(in, "a log path that is not in the arguments");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in = split(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const std::string& a : in.args) {
    if (!runner::is_valid_utf8(a)) {
      fail(in, "an argument is not valid UTF-8 after conversion");
    }
  }

  const runner::options::ParseOutcome outcome = runner::options::parse_run_options(in.args, in.env);
  // Has to precede same(), which would throw on a valueless outcome.
  if (outcome.valueless_by_exception() || outcome.index() >= 4) {
    fail(in, "the outcome is none of the four alternatives");
  }
  if (!same(outcome, runner::options::parse_run_options(in.args, in.env))) {
    fail(in, "a second parse gave another outcome");
  }

  if (const auto* usage = std::get_if<runner::options::UsageError>(&outcome)) {
    bool user_line_break = false;
    for (const std::string& a : in.args) {
      user_line_break = user_line_break || has_line_break(a);
    }
    // Enforced only if no argument, program name included, contains a line break, since a quoted
    // one could then legitimately carry it into the message.
    if (!user_line_break && has_line_break(usage->message)) {
      fail(in, "a usage message with a line break: " + usage->message);
    }
    check_usage_message(in, usage->message);
  } else if (const auto* fatal = std::get_if<runner::FatalError>(&outcome)) {
    check_fatal_message(in, fatal->message);
  } else if (const auto* help = std::get_if<runner::options::HelpRequested>(&outcome)) {
    if (help->text.empty()) {
      fail(in, "empty help text");
    }
  } else {
    const auto& options = std::get<runner::options::RunOptions>(outcome);
    check_options(in, options);

    // A clean command line without "--": a terminator and one more argument
    // only add a filter.
    bool has_terminator = false;
    for (std::size_t i = 1; i < in.args.size(); ++i) {
      has_terminator = has_terminator || in.args[i] == "--";
    }
    // With no arguments at all, the added "--" would take the place of the program name. With a
    // terminator already present, the second "--" would itself be a free argument and add another
    // filter.
    if (!in.args.empty() && !has_terminator) {
      std::vector<std::string> longer = in.args;
      longer.emplace_back("--");
      // Looks like an option with a value on purpose: after "--" it must still be taken verbatim
      // as a filter, line break included.
      longer.emplace_back("--exact=\n");
      const runner::options::ParseOutcome extended =
          runner::options::parse_run_options(longer, in.env);
      runner::options::RunOptions expected = options;
      expected.filters.emplace_back("--exact=\n");
      const auto* got = std::get_if<runner::options::RunOptions>(&extended);
      // Comparing whole RunOptions catches a change in any compared field, and a null pointer
      // means the longer line no longer parsed.
      if (got == nullptr || !(*got == expected)) {
        fail(in, "\"--\" and an argument changed more than the filters");
      }
    }

    if (options.thread_count || in.values[7]) {
      const auto count = runner::options::effective_thread_count(options, in.env, {});
      if (count.ok()) {
        if (*count == 0) {
          fail(in, "effective thread count 0");
        }
      } else {
        const auto& m = std::get<runner::FatalError>(count.stop()).message;
        // The order matters: values[7] may be unset when the option gave the count, and the first
        // operand then stops the evaluation before the dereference. If the option is absent, the
        // enclosing condition guarantees that the variable is set. An error is thus acceptable
        // only for a count from the environment.
        if (options.thread_count ||
            m != "QUOR_TEST_THREADS is `" + *in.values[7] + "`, should be a positive integer.") {
          fail(in, "unexpected thread count error: " + m);
        }
      }
    }
  }
  return 0;
}
