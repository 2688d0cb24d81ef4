/*
 * Sorts the command line into option values, stored per table row, and free arguments, without
 * judging what the values mean. One pass takes each argument as free text, a long option or a
 * group of short letters, and the first error ends it. Repeated options are looked for only after
 * that pass, so another error anywhere on the line is reported first.
 */
#include "runner/options/scan.hpp"

#include <algorithm>
#include <string_view>

namespace runner::options {
namespace {

// The zero byte is turned away first, so it cannot match a row whose short_name is zero. The
// result points into kOptionTable.
const OptionRow* find_short(char letter) {
  if (letter == '\0') {
    return nullptr;
  }
  for (const OptionRow& row : kOptionTable) {
    if (row.short_name == letter) {
      return &row;
    }
  }
  return nullptr;
}

const OptionRow* find_long(std::string_view name) {
  // "--=x" has an empty name and ends up here, to be reported as unrecognized.
  if (name.empty()) {
    return nullptr;
  }
  for (const OptionRow& row : kOptionTable) {
    if (row.long_name == name) {
      return &row;
    }
  }
  return nullptr;
}

// Bytes in the UTF-8 character that starts at `text[pos]`, so that an
// unknown letter is quoted whole.
std::size_t char_length(std::string_view text, std::size_t pos) {
  // Made unsigned because a plain char may be signed, and bytes from 0x80 up would then fail every
  // comparison below.
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  // A character cut off at the end of the text is shortened to the bytes that are there.
  return std::min(length, text.size() - pos);
}

ScanFailure unrecognized(std::string_view name) {
  return {"Unrecognized option: '" + std::string(name) + "'"};
}
ScanFailure missing_value(std::string_view name) {
  return {"Argument to option '" + std::string(name) + "' missing"};
}
ScanFailure takes_no_value(std::string_view name) {
  return {"Option '" + std::string(name) + "' does not take an argument"};
}

}  // namespace

std::variant<ScanResult, ScanFailure> scan_arguments(std::span<const std::string> args) {
  ScanResult result;
  if (args.empty()) {
    return result;
  }
  result.program = args[0];
  auto record = [&result](const OptionRow& row, std::string_view value) {
    result.occurrences[index_of(row.effect)].emplace_back(value);
  };

  std::size_t next = 1;
  while (next < args.size()) {
    const std::string_view arg = args[next++];
    if (arg == "--") {
      // After "--" everything is free text, even arguments that begin with a dash.
      result.free_args.insert(result.free_args.end(), args.begin() + static_cast<long>(next),
                              args.end());
      break;
    }
    // Empty text and a lone "-" count as free arguments.
    if (arg.size() < 2 || arg[0] != '-') {
      result.free_args.emplace_back(arg);
      continue;
    }

    if (arg[1] == '-') {
      const std::string_view body = arg.substr(2);
      const std::size_t equals = body.find('=');
      // Without "=" this takes the whole body. Only the first "=" splits, so "--name=a=b" has the
      // value "a=b", and "--name=" has an empty value, which still counts as given.
      const std::string_view name = body.substr(0, equals);
      const bool has_inline = equals != std::string_view::npos;
      // A one-byte long name is the short option of that letter ("--h").
      const OptionRow* row = name.size() == 1 ? find_short(name[0]) : find_long(name);
      if (row == nullptr) {
        return unrecognized(name);
      }
      if (row->kind == OptionKind::Flag) {
        if (has_inline) {
          return takes_no_value(name);
        }
        record(*row, {});
      } else if (has_inline) {
        record(*row, body.substr(equals + 1));
      } else if (next < args.size()) {
        // The next argument is taken whatever it looks like, even "--" or another option.
        record(*row, args[next++]);
      } else {
        return missing_value(name);
      }
      continue;
    }

    // A group of short letters: flags until a letter that takes a value,
    // which takes the rest of the group or else the next argument.
    std::size_t pos = 1;
    while (pos < arg.size()) {
      const std::size_t length = char_length(arg, pos);
      const std::string_view letter = arg.substr(pos, length);
      // A letter of more than one byte cannot match the table's single chars.
      const OptionRow* row = length == 1 ? find_short(letter[0]) : nullptr;
      if (row == nullptr) {
        return unrecognized(letter);
      }
      pos += length;
      if (row->kind == OptionKind::Flag) {
        record(*row, {});
        continue;
      }
      if (pos < arg.size()) {
        // The rest is taken as it stands, so an "=" after the letter becomes part of the value.
        record(*row, arg.substr(pos));
      } else if (next < args.size()) {
        record(*row, args[next++]);
      } else {
        return missing_value(letter);
      }
      break;
    }
  }

  // Short and long spellings share one row, so using both counts as a repeat. Only options of kind
  // Values may occur more than once; with several repeats, table order picks the one reported.
  for (const OptionRow& row : kOptionTable) {
    if (row.kind != OptionKind::Values && result.occurrences[index_of(row.effect)].size() > 1) {
      return ScanFailure{"Option '" + option_name(row) + "' given more than once"};
    }
  }
  return result;
}

}  // namespace runner::options
