/*
 * Helpers for tests that call external tools and build expected encodings. run_command() runs a
 * shell line and collects its output and exit status; have_tool() is built on it, and
 * shell_quote() prepares paths for such a line.
 */
#include "tests/report/machine/fixtures.hpp"

#include <stdio.h>
#include <sys/wait.h>

#include <array>

namespace runner::testing {

CommandResult run_command(const std::string& command) {
  CommandResult result;
  // In a compound command the redirection binds to the last part only.
  const std::string joined = command + " 2>&1";
  FILE* pipe = ::popen(joined.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed for " << command;
    return result;
  }
  std::array<char, 4096> buffer;
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.out.append(buffer.data(), n);
  }
  const int status = ::pclose(pipe);
  // A failed pclose or a command ended by a signal gives -1, which no normal exit status can
  // equal.
  result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool have_tool(std::string_view tool) {
  return run_command("command -v " + std::string(tool) + " >/dev/null").status == 0;
}

std::string shell_quote(const std::string& path) {
  std::string quoted = "'";
  for (const char c : path) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, a quote
    // added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string hex(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Without the cast a byte above 0x7f could be negative and index outside the digits.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string base64(std::string_view bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // Leftover bytes are padded to four symbols: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (bytes.size() - i == 1) {
    const unsigned v = at(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

}  // namespace runner::testing
