// Finds the compiled entry of the terminal the environment names and reads
// its bytes; parsing is left to parse_terminfo.
#include "runner/term/lookup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/term/terminfo.hpp"

namespace runner::term {
namespace {

constexpr std::string_view kDefaultDirectory = "/usr/share/terminfo";
constexpr std::string_view kSystemDirectories[] = {"/etc/terminfo", "/lib/terminfo",
                                                   kDefaultDirectory, "/boot/system/data/terminfo"};
constexpr std::string_view kMinttyConsole = "mintty.exe";

// The first character of valid UTF-8 text: its bytes and its code point.
struct FirstChar {
  std::string_view bytes;
  char32_t code_point;
};

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t sequence_length(std::string_view s, char32_t& code_point) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t length = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    code_point = b0 & 0x1Fu;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    code_point = b0 & 0x0Fu;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    code_point = b0 & 0x07u;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0u) != 0x80u) {
      return 0;
    }
    code_point = (code_point << 6) | (b & 0x3Fu);
  }
  if (code_point < min || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// nullopt for empty text or text that is not valid UTF-8.
std::optional<FirstChar> first_char(std::string_view text) {
  std::optional<FirstChar> first;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t code_point = 0;
    std::size_t length = sequence_length(text.substr(pos), code_point);
    if (length == 0) {
      return std::nullopt;
    }
    if (!first) {
      first = FirstChar{text.substr(0, length), code_point};
    }
    pos += length;
  }
  return first;
}

bool valid_text(std::string_view text) {
  return text.empty() || first_char(text).has_value();
}

// A name that would step out of the candidate directory, or be cut short
// by a C path, names no file.
bool names_file(std::string_view term) {
  return term != "." && term != ".." && term.find('/') == std::string_view::npos &&
         term.find('\0') == std::string_view::npos;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string hex(char32_t code_point) {
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(code_point), 16);
  return std::string(buf, end);
}

TerminalCaps mintty_entry() {
  TerminalCaps caps;
  caps.names = {"cygwin"};
  caps.strings = {{"sgr0", "\x1b[0m"},
                  {"bold", "\x1b[1m"},
                  {"setaf", "\x1b[3%p1%dm"},
                  {"setab", "\x1b[4%p1%dm"}};
  caps.numbers = {{"colors", 8}};
  return caps;
}

}  // namespace

std::vector<std::string> terminfo_directories(const TermEnv& env) {
  std::vector<std::string> dirs;
  if (env.terminfo) {
    dirs.push_back(*env.terminfo);
  }
  if (env.terminfo_dirs) {
    std::string_view list = *env.terminfo_dirs;
    for (std::size_t start = 0;;) {
      std::size_t colon = list.find(':', start);
      std::string_view entry = list.substr(start, colon - start);
      dirs.emplace_back(entry.empty() ? kDefaultDirectory : entry);
      if (colon == std::string_view::npos) {
        break;
      }
      start = colon + 1;
    }
    return dirs;
  }
  // An empty home would make the search relative to the working directory.
  if (env.home && !env.home->empty()) {
    dirs.push_back(*env.home + "/.terminfo");
  }
  for (std::string_view dir : kSystemDirectories) {
    dirs.emplace_back(dir);
  }
  return dirs;
}

std::optional<std::string> find_terminfo_file(const TermEnv& env) {
  if (!env.term || !names_file(*env.term)) {
    return std::nullopt;
  }
  const std::string& term = *env.term;
  std::optional<FirstChar> first = first_char(term);
  if (!first) {
    return std::nullopt;
  }
  const std::string by_char = std::string(first->bytes) + "/" + term;
  const std::string by_hex = hex(first->code_point) + "/" + term;
  for (const std::string& dir : terminfo_directories(env)) {
    if (!is_directory(dir)) {
      continue;
    }
    for (const std::string* candidate : {&by_char, &by_hex}) {
      std::string path = dir + "/" + *candidate;
      if (exists(path)) {
        return path;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> read_terminfo_file(const std::string& path) {
  // O_NONBLOCK keeps a FIFO planted in the search path from hanging the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> result;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) <= kMaxEntryFileSize) {
    // Read until end of file, whatever fstat said, so a file that grew
    // since is refused rather than cut short.
    // Read into the vector itself: this runs on the main thread, whose
    // stack may be small.
    constexpr std::size_t kPiece = 4096;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size) + kPiece);
    bool complete = false;
    while (bytes.size() <= kMaxEntryFileSize) {
      const std::size_t at = bytes.size();
      bytes.resize(at + kPiece);
      const ssize_t n = ::read(fd, bytes.data() + at, kPiece);
      bytes.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        complete = n == 0;
        break;
      }
    }
    if (complete && bytes.size() <= kMaxEntryFileSize) {
      result = std::move(bytes);
    }
  }
  ::close(fd);
  return result;
}

std::optional<TerminalCaps> lookup_terminal(const TermEnv& env) {
  if (!env.term || !valid_text(*env.term)) {
    return std::nullopt;
  }
  if (std::optional<std::string> path = find_terminfo_file(env)) {
    if (auto bytes = read_terminfo_file(*path)) {
      if (auto caps = parse_terminfo(*bytes)) {
        return caps;
      }
    }
  }
  if (env.msyscon == kMinttyConsole) {
    return mintty_entry();
  }
  return std::nullopt;
}

}  // namespace runner::term
