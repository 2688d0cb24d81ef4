#include "runner/model/recorded.hpp"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "runner/assert.hpp"
#include "runner/model/sections.hpp"
#include "runner/model/show_text.hpp"
#include "runner/model/write_all.hpp"

namespace runner {

// Once the scope's thread has started another, every failure of the check
// goes here, under the lock, in the order they come; a failure that comes
// after `ended` is late.
class RecordingScope::Shared {
 public:
  std::mutex mutex;
  std::vector<RecordedFailure> failures;
  bool ended = false;
  std::string check_name;
};

namespace {

// The scope of the check body this thread runs, if any.
thread_local RecordingScope* t_scope = nullptr;
// On a thread a check started: what it took over from its creator.
thread_local InheritedAssertions* t_inherited = nullptr;
thread_local bool t_stops_recorded = false;
// The innermost ORVEX_INFO / ORVEX_SCOPED_TRACE of this thread.
thread_local const detail::Context* t_context = nullptr;

void append_located(std::string& out, const SourceLocation& where, std::string_view message) {
  out += where.file_name();
  out += ':';
  out += std::to_string(where.line());
  out += ':';
  out += std::to_string(where.column());
  out += ": ";
  out += message;
}

// A failure no check can take any more (its check ended, or the thread runs
// for no check body) goes to standard error at once, in one write, past any
// capture: nothing is left that would show it, and no later check is blamed.
void write_late_failure(const RecordingScope::Shared* record, const std::string& message,
                        const SourceLocation& where) {
  std::string out = "\n";
  if (record != nullptr) {
    out += "a thread of check '" + record->check_name + "' failed after the check had ended:\n";
  } else {
    out += "a thread outside any check body failed:\n";
  }
  append_located(out, where, message);
  out += '\n';
  (void)write_all(STDERR_FILENO, out);
}

std::string context_text(const detail::Context& context) {
  detail::ValueText text;
  detail::Message message(text);
  context.write(message);
  std::string out = context.file != nullptr ? "trace: " + std::string(context.file) + ":" +
                                                  std::to_string(context.line) + ": "
                                            : std::string("with: ");
  out += text.text;
  return out;
}

// This thread's own context, outermost first.
std::vector<std::string> own_context() {
  std::vector<std::string> lines;
  for (const detail::Context* context = t_context; context != nullptr;
       context = context->previous) {
    lines.push_back(context_text(*context));
  }
  return {lines.rbegin(), lines.rend()};
}

}  // namespace

void detail::Context::push_context(Context* context) noexcept {
  context->previous = t_context;
  t_context = context;
}

void detail::Context::pop_context(Context* context) noexcept {
  t_context = context->previous;
}

bool record_failure(std::string message, SourceLocation where) {
  message += section_note();  // inside a section of the body, the failure names it
  if (RecordingScope* scope = t_scope) {
    if (RecordingScope::Shared* shared = scope->shared_.get()) {
      const std::lock_guard lock(shared->mutex);
      if (!shared->ended) {
        shared->failures.push_back(RecordedFailure{std::move(message), where});
        return true;
      }
    }
    // Only this thread reads or writes these once sharing has ended.
    scope->failures_.push_back(RecordedFailure{std::move(message), where});
    return true;
  }
  if (InheritedAssertions* inherited = t_inherited) {
    RecordingScope::Shared* record = inherited->record.get();
    if (record != nullptr) {
      const std::lock_guard lock(record->mutex);
      if (!record->ended) {
        record->failures.push_back(RecordedFailure{std::move(message), where});
        return true;
      }
    }
    write_late_failure(record, message, where);
    return true;
  }
  return false;
}

void record_stopped_assertion(const AssertionStop& stop) {
  if (!record_failure(stop.message(), stop.where())) {
    write_late_failure(nullptr, stop.message(), stop.where());
  }
}

RecordingScope::RecordingScope() : previous_(t_scope) {
  t_scope = this;
}

RecordingScope::~RecordingScope() {
  (void)failures();
  t_scope = previous_;
}

const std::vector<RecordedFailure>& RecordingScope::failures() {
  if (shared_ != nullptr) {
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->ended) {
      shared_->ended = true;
      failures_.insert(failures_.end(), std::make_move_iterator(shared_->failures.begin()),
                       std::make_move_iterator(shared_->failures.end()));
      shared_->failures.clear();
    }
  }
  return failures_;
}

InheritedAssertions InheritedAssertions::of_this_thread(std::string_view check_name) {
  InheritedAssertions out;
  if (InheritedAssertions* inherited = t_inherited) {
    out.record = inherited->record;
    out.context = inherited->context;
  } else if (RecordingScope* scope = t_scope) {
    if (scope->shared_ == nullptr) {
      // From now on the check's failures come from more than one thread.
      scope->shared_ = std::make_shared<RecordingScope::Shared>();
      scope->shared_->failures = std::move(scope->failures_);
      scope->shared_->check_name = std::string(check_name);
    }
    out.record = scope->shared_;
  }
  std::vector<std::string> own = own_context();
  out.context.insert(out.context.end(), std::make_move_iterator(own.begin()),
                     std::make_move_iterator(own.end()));
  return out;
}

InheritedAssertionsScope::InheritedAssertionsScope(InheritedAssertions& inherited) noexcept
    : previous_(t_inherited) {
  t_inherited = &inherited;
}

InheritedAssertionsScope::~InheritedAssertionsScope() {
  t_inherited = previous_;
}

void append_context(std::string& out) {
  if (const InheritedAssertions* inherited = t_inherited) {
    for (const std::string& line : inherited->context) {
      out += '\n';
      out += line;
    }
  }
  for (const std::string& line : own_context()) {
    out += '\n';
    out += line;
  }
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

std::string located_message(const SourceLocation& where, std::string_view message) {
  std::string out;
  append_located(out, where, message);
  return out;
}

}  // namespace runner
