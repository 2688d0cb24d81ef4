// Reader of compiled terminfo entries, in the legacy and the extended-number
// format, with the extended section of user-defined capabilities.
#include "runner/term/terminfo.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/term/cap_names.hpp"

namespace runner::term {
namespace {

// Both values are octal and are compared with the entry's first two bytes, low byte first: 0432 is
// 0x011A, so a legacy entry starts with the bytes 1A 01, and 01036 is 0x021E, so the other format
// starts with 1E 02.
constexpr std::int32_t kLegacyMagic = 0432;
constexpr std::int32_t kExtendedNumberMagic = 01036;

// A cursor over the entry's bytes; every read checks the remaining size.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The subtraction cannot wrap: pos_ starts at 0 and moves only in take, which refuses to go past
  // the end.
  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - pos_; }

  // Returns a view into the caller's buffer, not a copy, and moves past it. A request that is too
  // long leaves the position where it was, and n = 0 succeeds with an empty view even at the end.
  std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
    if (n > remaining()) {
      return std::nullopt;
    }
    std::span<const std::uint8_t> part = bytes_.subspan(pos_, n);
    pos_ += n;
    return part;
  }

  // The sections after the booleans start on an even offset.
  bool align_even() { return pos_ % 2 == 0 || take(1).has_value(); }

  std::optional<std::int32_t> i16() {
    auto part = take(2);
    if (!part) {
      return std::nullopt;
    }
    // The low byte comes first, and the cast to int16_t gives the sign: FF FF becomes -1, while 1A
    // 01 becomes 282.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((*part)[0] | ((*part)[1] << 8)));
  }

  // A count or size from a header: negative values are malformed.
  std::optional<std::size_t> count() {
    auto value = i16();
    if (!value || *value < 0) {
      return std::nullopt;
    }
    // At most 32767, so the sums and products the parsers build from counts cannot overflow
    // size_t.
    return static_cast<std::size_t>(*value);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// The caller keeps index below the count the span was taken for; nothing is checked here. With
// width 2, index 3 reads bytes 6 and 7. Both widths are signed, so FF FF and FF FF FF FF both give
// -1.
std::int32_t number_at(std::span<const std::uint8_t> numbers, std::size_t index,
                       std::size_t width) {
  std::span<const std::uint8_t> p = numbers.subspan(index * width, width);
  if (width == 2) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
  }
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

// Offsets stay two bytes wide in both formats, unlike numbers. The sign is kept because string_at
// gives -1 and -2 a meaning of their own.
std::int32_t offset_at(std::span<const std::uint8_t> offsets, std::size_t index) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(offsets[2 * index] | (offsets[2 * index + 1] << 8)));
}

// What a string offset denotes: a string of the table, no value (-1 absent,
// -2 cancelled), or a fault (an offset outside the table or a string
// without its terminating NUL).
enum class Lookup { Found, Absent, Malformed };

// Sets `out` only on Found, as a view into `table` that lasts no longer than the entry's bytes. An
// empty string is Found, not Absent: its offset points straight at a NUL.
Lookup string_at(std::span<const std::uint8_t> table, std::int32_t offset, std::string_view& out) {
  if (offset == -1 || offset == -2) {
    return Lookup::Absent;
  }
  if (offset < 0 || static_cast<std::size_t>(offset) >= table.size()) {
    return Lookup::Malformed;
  }
  std::span<const std::uint8_t> rest = table.subspan(static_cast<std::size_t>(offset));
  const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  if (end == rest.end()) {
    return Lookup::Malformed;
  }
  out = std::string_view(reinterpret_cast<const char*>(rest.data()),
                         static_cast<std::size_t>(end - rest.begin()));
  return Lookup::Found;
}

// A boolean is set only by the byte 1; 0 is false, 0xFE cancelled.
bool boolean_set(std::uint8_t byte) {
  return byte == 1;
}

struct Sections {
  std::span<const std::uint8_t> booleans;
  std::span<const std::uint8_t> numbers;
  std::span<const std::uint8_t> offsets;
  std::span<const std::uint8_t> table;
};

// Reads the section in file order: five counts, booleans, padding, numbers, offsets, table. `caps`
// is first written after the last check that can fail, so a false return leaves it as it was. A
// name that repeats a standard capability replaces that value.
bool read_extended(Reader& in, std::size_t number_width, TerminalCaps& caps) {
  auto bool_count = in.count();
  auto num_count = in.count();
  auto str_count = in.count();
  auto item_count = in.count();  // strings plus names in the table; not needed
  auto table_size = in.count();
  if (!bool_count || !num_count || !str_count || !item_count || !table_size) {
    return false;
  }
  const std::size_t name_count = *bool_count + *num_count + *str_count;
  auto booleans = in.take(*bool_count);
  if (!booleans || !in.align_even()) {
    return false;
  }
  auto numbers = in.take(*num_count * number_width);
  // The value offsets of the strings come first, then one name offset per capability. With 1
  // boolean, 1 number and 2 strings, name_count is 4 and the array holds 6 offsets, 12 bytes.
  auto offsets = in.take((*str_count + name_count) * 2);
  auto table = in.take(*table_size);
  if (!numbers || !offsets || !table) {
    return false;
  }
  const Sections s{*booleans, *numbers, *offsets, *table};

  // The names follow the last string value in the table.
  std::vector<std::optional<std::string_view>> values(*str_count);
  std::size_t names_base = 0;
  for (std::size_t i = 0; i < *str_count; ++i) {
    std::string_view value;
    const std::int32_t offset = offset_at(s.offsets, i);
    switch (string_at(s.table, offset, value)) {
    case Lookup::Found:
      values[i] = value;
      // The maximum is taken because values need not be stored in index order. A value "abc" at
      // offset 4 ends with its NUL at 7, so names start no earlier than 8. The NUL was found
      // inside the table, so names_base cannot exceed its size.
      names_base = std::max(names_base, static_cast<std::size_t>(offset) + value.size() + 1);
      break;
    case Lookup::Absent:
      break;
    case Lookup::Malformed:
      return false;
    }
  }
  // Name offsets count from here, not from the start of the table.
  std::span<const std::uint8_t> names_table = s.table.subspan(names_base);
  std::vector<std::string_view> names(name_count);
  for (std::size_t i = 0; i < name_count; ++i) {
    // A name is never absent: every extended capability has one.
    if (string_at(names_table, offset_at(s.offsets, *str_count + i), names[i]) != Lookup::Found) {
      return false;
    }
  }

  // Names are ordered booleans, numbers, strings, which is why the later loops add the earlier
  // counts to the index.
  for (std::size_t i = 0; i < *bool_count; ++i) {
    if (boolean_set(s.booleans[i])) {
      caps.booleans[std::string(names[i])] = true;
    }
  }
  for (std::size_t i = 0; i < *num_count; ++i) {
    std::int32_t value = number_at(s.numbers, i, number_width);
    if (value >= 0) {
      caps.numbers[std::string(names[*bool_count + i])] = static_cast<std::uint32_t>(value);
    }
  }
  for (std::size_t i = 0; i < *str_count; ++i) {
    if (values[i]) {
      caps.strings[std::string(names[*bool_count + *num_count + i])] = std::string(*values[i]);
    }
  }
  return true;
}

}  // namespace

// Walks the entry front to back with one Reader, so the order of the calls is the file layout.
// Capabilities gathered before a fault are dropped with the local `caps`.
std::optional<TerminalCaps> parse_terminfo(std::span<const std::uint8_t> bytes) {
  Reader in(bytes);
  auto magic = in.i16();
  if (!magic || (*magic != kLegacyMagic && *magic != kExtendedNumberMagic)) {
    return std::nullopt;
  }
  // The width also holds for the extended section, which has no magic of its own.
  const std::size_t number_width = *magic == kLegacyMagic ? 2 : 4;
  auto names_size = in.count();
  auto bool_count = in.count();
  auto num_count = in.count();
  auto str_count = in.count();
  auto table_size = in.count();
  if (!names_size || !bool_count || !num_count || !str_count || !table_size) {
    return std::nullopt;
  }
  auto names = in.take(*names_size);
  auto booleans = in.take(*bool_count);
  if (!names || !booleans || !in.align_even()) {
    return std::nullopt;
  }
  auto numbers = in.take(*num_count * number_width);
  auto offsets = in.take(*str_count * 2);
  auto table = in.take(*table_size);
  if (!numbers || !offsets || !table) {
    return std::nullopt;
  }

  TerminalCaps caps;
  // The terminating NUL is required, so a names section of size 0 is refused here too.
  const auto names_end = std::find(names->begin(), names->end(), std::uint8_t{0});
  if (names_end == names->end()) {
    return std::nullopt;
  }
  std::string_view all_names(reinterpret_cast<const char*>(names->data()),
                             static_cast<std::size_t>(names_end - names->begin()));
  for (std::size_t start = 0;;) {
    std::size_t bar = all_names.find('|', start);
    // Names are split at "|": "a|b" gives "a" and "b". For the last one bar is npos, and substr
    // cuts the oversized length to the end of the text.
    caps.names.emplace_back(all_names.substr(start, bar - start));
    if (bar == std::string_view::npos) {
      break;
    }
    start = bar + 1;
  }

  // Counts beyond the standard lists name capabilities this reader does
  // not know; they are skipped.
  for (std::size_t i = 0; i < std::min(*bool_count, kBooleanNames.size()); ++i) {
    if (boolean_set((*booleans)[i])) {
      caps.booleans[std::string(kBooleanNames[i])] = true;
    }
  }
  for (std::size_t i = 0; i < std::min(*num_count, kNumberNames.size()); ++i) {
    std::int32_t value = number_at(*numbers, i, number_width);
    if (value >= 0) {
      caps.numbers[std::string(kNumberNames[i])] = static_cast<std::uint32_t>(value);
    }
  }
  // Unlike the two loops above, this one visits the unknown capabilities as well: their values are
  // dropped, but a bad offset among them still refuses the entry.
  for (std::size_t i = 0; i < *str_count; ++i) {
    std::string_view value;
    switch (string_at(*table, offset_at(*offsets, i), value)) {
    case Lookup::Found:
      if (i < kStringNames.size()) {
        caps.strings[std::string(kStringNames[i])] = std::string(value);
      }
      break;
    case Lookup::Absent:
      break;
    case Lookup::Malformed:
      return std::nullopt;
    }
  }

  // An extended section, when present, follows the string table on an even
  // offset; bytes after it are ignored.
  if (in.remaining() > 0) {
    if (!in.align_even() || !read_extended(in, number_width, caps)) {
      return std::nullopt;
    }
  }
  return caps;
}

std::uint32_t colour_count(const TerminalCaps& caps) {
  if (!caps.strings.contains("setaf") || !caps.strings.contains("setab")) {
    return 0;
  }
  // Having both colour strings does not imply the number; without it the result is 0 as well.
  auto colors = caps.numbers.find("colors");
  return colors == caps.numbers.end() ? 0 : colors->second;
}

}  // namespace runner::term
