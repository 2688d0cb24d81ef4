#include "runner/app/exits.hpp"

#include <string>

#include "runner/engine/notice.hpp"
#include "runner/model/io_error.hpp"

namespace runner {

void write_to_stderr(Output& err, std::string_view text) {
  (void)err.write(text);
  (void)err.flush();
}

int conclude(const RunEnd& end, Output& err) {
  if (std::holds_alternative<RunCompleted>(end)) {
    return 0;
  }
  if (const auto* output = std::get_if<OutputFailure>(&end)) {
    write_to_stderr(err, std::string(kOutputErrorPrefix) + describe_io_error(output->error) + "\n");
  } else if (const auto* fatal = std::get_if<FatalError>(&end)) {
    // Whatever is pending on `err` (the --logfile warning) comes first.
    (void)err.flush();
    // An error writing the notice leaves nothing else to tell.
    (void)err.write(failure_notice_text(fatal->message, fatal->where));
    (void)err.flush();
  }
  return kFailureStatus;
}

}  // namespace runner
