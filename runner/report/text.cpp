// Durations, benchmark figures and the console pieces both formats share.
#include "runner/report/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>

#include "runner/model/utf8.hpp"

namespace runner::report {
namespace {

// Fixed notation, correctly rounded like printf("%.*f"); large enough for
// any double.
std::string fixed(double value, int decimals) {
  // The largest double has 309 digits before the point; with a sign and the point that leaves room
  // for 89 decimals, and the callers here ask for 2 or 3.
  std::array<char, 400> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, decimals);
  if (ec != std::errc{}) {
    return {};
  }
  return {buffer.data(), end};
}

// The first match wins: an ignored check shows no mode whatever else is set, and an expected panic
// hides the compile modes.
std::string_view mode_of(const CheckDesc& desc) {
  if (desc.ignore) {
    return {};
  }
  if (desc.should_panic.kind != ShouldPanic::Kind::No) {
    return "should panic";
  }
  if (desc.compile_fail) {
    return "compile fail";
  }
  if (desc.no_run) {
    return "compile";
  }
  return {};
}

std::string section_title_line(std::string_view title) {
  std::string line = "\n";
  line.append(title);
  line.append(":\n");
  return line;
}

}  // namespace

std::string secs_three_decimals(Duration d) {
  return fixed(d.as_secs_f64(), 3);
}

std::string secs_two_decimals(Duration d) {
  return fixed(d.as_secs_f64(), 2);
}

std::string with_thousands_separators(double n) {
  // Rounding the whole number first keeps a carry out of the decimals
  // (999.999) from producing a four-digit group.
  const std::string digits = fixed(n, 2);
  // The position of the point is also the length of the whole part, from which the groups are
  // worked out.
  const std::size_t point = digits.find('.');
  if (point == std::string::npos) {
    return digits;  // not finite
  }
  // The number of commas, at most three. "1234567.00" has its point at 7, so (7 - 1) / 3 gives 2
  // groups and a head of 1 digit: "1,234,567.00". Subtracting one keeps "123.00" from getting a
  // comma in front. Beyond twelve digits the head simply grows longer.
  const std::size_t groups = std::min<std::size_t>(3, (point - 1) / 3);
  const std::size_t head = point - 3 * groups;
  std::string out = digits.substr(0, head);
  for (std::size_t g = 0; g < groups; ++g) {
    out.push_back(',');
    out.append(digits, head + 3 * g, 3);
  }
  out.append(digits, point);
  return out;
}

std::string bench_samples_text(const BenchSamples& samples) {
  const std::string median = with_thousands_separators(samples.median);
  std::string text;
  // Right-aligns the median in 14 characters so that the figures line up: "1,234.50" gets six
  // spaces in front. A longer one is written whole.
  if (median.size() < 14) {
    text.assign(14 - median.size(), ' ');
  }
  text.append(median);
  text.append(" ns/iter (+/- ");
  text.append(with_thousands_separators(samples.deviation));
  text.push_back(')');
  // Zero means there is no throughput to show, and the part is left out.
  if (samples.mib_per_second != 0) {
    text.append(" = ");
    text.append(std::to_string(samples.mib_per_second));
    text.append(" MB/s");
  }
  return text;
}

std::string padded_name(const CheckDesc& desc, std::size_t name_width) {
  std::string name(desc.name);
  // The width is compared in bytes, and a name that is already longer is kept whole.
  if (desc.pad_name && name.size() < name_width) {
    name.append(name_width - name.size(), ' ');
  }
  return name;
}

// Ends in a space, so the outcome word can be written straight after it: "test a - should panic
// ... " and then "ok".
std::string test_line_head(const CheckDesc& desc, std::size_t name_width) {
  std::string head = "test ";
  head.append(padded_name(desc, name_width));
  const std::string_view mode = mode_of(desc);
  if (!mode.empty()) {
    head.append(" - ");
    head.append(mode);
  }
  head.append(" ... ");
  return head;
}

std::string running_line(std::size_t total, std::optional<std::uint64_t> seed) {
  std::string line = "\nrunning ";
  line.append(std::to_string(total));
  line.append(total == 1 ? " test" : " tests");
  // Tests whether a seed is present, not its value, so a seed of 0 is shown too.
  if (seed) {
    line.append(" (shuffle seed: ");
    line.append(std::to_string(*seed));
    line.push_back(')');
  }
  line.push_back('\n');
  return line;
}

std::string discovered_line(const CheckDesc& desc, std::string_view kind_word) {
  std::string line(desc.name);
  line.append(": ");
  line.append(kind_word);
  line.push_back('\n');
  return line;
}

std::string time_limit_warning_line(const CheckDesc& desc) {
  std::string line = "test ";
  line.append(desc.name);
  line.append(" has been running for over 60 seconds\n");
  return line;
}

// The title appears twice: once above the captured outputs, in the order of the entries, and once
// above the sorted list of names. Both are written even when there are no entries.
std::error_code write_section(ConsoleOut& out, std::string_view title,
                              const std::vector<ReportedCheck>& entries) {
  const std::string title_line = section_title_line(title);
  if (auto ec = out.write_plain(title_line)) {
    return ec;
  }
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  // The output block is one write of many pieces: output that is valid
  // UTF-8 already is written from the summary as it is, not copied.
  std::vector<std::string_view> block{"\n"};
  // A deque keeps references to its elements valid when it grows at the end. In a vector the
  // strings would move as it grew, and the views in block of short strings, which hold their
  // characters inside the object, would dangle.
  std::deque<std::string> owned;  // headers and converted output; never moved
  for (const ReportedCheck& entry : entries) {
    names.push_back(entry.desc.name);
    // An entry without output adds no block but is still listed by name below.
    if (entry.output.empty()) {
      continue;
    }
    std::string& head = owned.emplace_back("---- ");
    head.append(entry.desc.name);
    head.append(" stdout ----\n");
    // The view is taken only after the header is complete, because a later append could move its
    // characters.
    block.emplace_back(head);
    if (is_valid_utf8(entry.output)) {
      block.emplace_back(entry.output);
    } else {
      block.emplace_back(owned.emplace_back(to_utf8_lossy(entry.output)));
    }
    block.emplace_back("\n");
  }
  // The block starts with one line feed, so a size of 1 means that no entry had output and there
  // is nothing to write.
  if (block.size() > 1) {
    if (auto ec = out.write_plain_pieces(block)) {
      return ec;
    }
  }
  if (auto ec = out.write_plain(title_line)) {
    return ec;
  }
  // Sorts only the views; the entries and the outputs already written keep their order.
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string_view name : names) {
    list.append("    ");
    list.append(name);
    list.push_back('\n');
  }
  if (list.empty()) {
    return {};
  }
  return out.write_plain(list);
}

std::error_code write_summary_line(ConsoleOut& out, bool colour, const RunSummary& summary) {
  if (auto ec = out.write_plain("\ntest result: ")) {
    return ec;
  }
  // The verdict word depends on the failed count alone; ignored and filtered checks do not change
  // it.
  const bool ok = summary.failed == 0;
  const std::string_view word = ok ? "ok" : "FAILED";
  const Colour word_colour = ok ? kColourOk : kColourFailed;
  if (auto ec = out.write_word(word, word_colour, colour)) {
    return ec;
  }
  std::string rest = ". ";
  rest.append(std::to_string(summary.passed));
  rest.append(" passed; ");
  rest.append(std::to_string(summary.failed));
  rest.append(" failed; ");
  rest.append(std::to_string(summary.ignored));
  rest.append(" ignored; ");
  rest.append(std::to_string(summary.measured));
  rest.append(" measured; ");
  rest.append(std::to_string(summary.filtered_out));
  rest.append(" filtered out");
  if (summary.exec_time) {
    rest.append("; finished in ");
    rest.append(secs_two_decimals(*summary.exec_time));
    rest.push_back('s');
  }
  rest.append("\n\n");
  return out.write_plain(rest);
}

}  // namespace runner::report
