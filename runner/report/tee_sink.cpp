// One event stream handed to several listeners in a fixed order: the
// console report first, then the files a test engine asked for.
#include <utility>

#include "runner/report/sinks.hpp"

namespace runner::report {
namespace {

// Every operation that returns a plain error code goes through each; on_run_finish has its own
// loop because it also has to combine verdicts. A new ReportSink operation must be forwarded here
// as well, or the listeners will not receive it.
class TeeSink final : public ReportSink {
 public:
  explicit TeeSink(std::vector<ReportSink*> listeners) : listeners_(std::move(listeners)) {}

  std::error_code on_discovery_start() override {
    return each([](ReportSink& s) { return s.on_discovery_start(); });
  }
  std::error_code on_check_discovered(const CheckDesc& desc, std::string_view kind_word) override {
    return each([&](ReportSink& s) { return s.on_check_discovered(desc, kind_word); });
  }
  std::error_code on_discovery_finish(const ListSummary& summary) override {
    return each([&](ReportSink& s) { return s.on_discovery_finish(summary); });
  }
  std::error_code on_run_start(std::size_t total, std::optional<std::uint64_t> seed) override {
    return each([&](ReportSink& s) { return s.on_run_start(total, seed); });
  }
  std::error_code on_check_start(const CheckDesc& desc) override {
    return each([&](ReportSink& s) { return s.on_check_start(desc); });
  }
  std::error_code on_time_limit_warning(const CheckDesc& desc) override {
    return each([&](ReportSink& s) { return s.on_time_limit_warning(desc); });
  }
  std::error_code on_result(const CheckDesc& desc, const CheckOutcome& outcome,
                            const std::optional<Duration>& exec_time, std::string_view output,
                            const RunSummary& summary) override {
    // All listeners get the same view of the output and the same summary; nothing is copied per
    // listener.
    return each(
        [&](ReportSink& s) { return s.on_result(desc, outcome, exec_time, output, summary); });
  }
  std::error_code on_tick() override {
    return each([](ReportSink& s) { return s.on_tick(); });
  }
  RunVerdict on_run_finish(const RunSummary& summary) override {
    // Returned as constructed when there are no listeners.
    RunVerdict first;
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      const RunVerdict verdict = listeners_[i]->on_run_finish(summary);
      if (i == 0) {
        first = verdict;
      }
      // The verdict keeps the first listener's success beside the error: if the first reports
      // success and the second fails to write, the result is the second's error with success still
      // true, and a third listener is not called.
      if (verdict.error) {
        return {verdict.error, first.success};
      }
    }
    return first;
  }

 private:
  template <class Op>
  std::error_code each(Op op) {
    for (ReportSink* listener : listeners_) {
      if (std::error_code ec = op(*listener)) {
        return ec;
      }
    }
    return {};
  }

  // Borrowed pointers, called in this order; none may be null, since each one is dereferenced.
  std::vector<ReportSink*> listeners_;
};

}  // namespace

std::unique_ptr<ReportSink> make_tee_sink(std::vector<ReportSink*> listeners) {
  return std::make_unique<TeeSink>(std::move(listeners));
}

}  // namespace runner::report
