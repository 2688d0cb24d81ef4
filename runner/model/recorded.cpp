#include "runner/model/recorded.hpp"

#include <utility>

namespace runner {
namespace {

thread_local std::vector<RecordedFailure>* t_recorded = nullptr;
thread_local bool t_stops_recorded = false;

void append_located(std::string& out, const SourceLocation& where, std::string_view message) {
  out += where.file_name();
  out += ':';
  out += std::to_string(where.line());
  out += ':';
  out += std::to_string(where.column());
  out += ": ";
  out += message;
}

}  // namespace

bool record_failure(std::string message, SourceLocation where) {
  if (t_recorded == nullptr) {
    return false;
  }
  t_recorded->push_back(RecordedFailure{std::move(message), where});
  return true;
}

StopsRecorded::StopsRecorded() noexcept : previous_(t_stops_recorded) {
  t_stops_recorded = true;
}

StopsRecorded::~StopsRecorded() {
  t_stops_recorded = previous_;
}

bool stops_recorded() noexcept {
  return t_stops_recorded;
}

RecordingScope::RecordingScope() : previous_(t_recorded) {
  t_recorded = &failures_;
}

RecordingScope::~RecordingScope() {
  t_recorded = previous_;
}

std::string recorded_failures_message(const std::vector<RecordedFailure>& failures,
                                      const std::optional<std::string>& stop_message,
                                      const std::optional<SourceLocation>& stop_where) {
  std::string out;
  for (const RecordedFailure& failure : failures) {
    if (!out.empty()) {
      out += '\n';
    }
    append_located(out, failure.where, failure.message);
  }
  if (stop_message) {
    if (!out.empty()) {
      out += '\n';
    }
    if (stop_where) {
      append_located(out, *stop_where, *stop_message);
    } else {
      out += *stop_message;
    }
  }
  return out;
}

}  // namespace runner
