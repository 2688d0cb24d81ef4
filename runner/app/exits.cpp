#include "runner/app/exits.hpp"

#include <string>

#include "runner/engine/notice.hpp"
#include "runner/model/io_error.hpp"

namespace runner::app {

void write_to_stderr(Output& err, std::string_view text) {
  (void)err.write(text);
  (void)err.flush();
}

int conclude(const RunEnd& end, Output& err) {
  if (end) {
    return *end == Ending::Completed ? 0 : kFailureStatus;
  }
  if (const auto* output = std::get_if<OutputFailure>(&end.stop())) {
    write_to_stderr(err, std::string(kOutputErrorPrefix) + describe_io_error(output->error) + "\n");
  } else {
    const FatalError& fatal = std::get<FatalError>(end.stop());
    // Whatever is pending on `err` (the --logfile warning) comes first.
    (void)err.flush();
    // An error writing the notice leaves nothing else to tell.
    (void)err.write(engine::failure_notice_text(fatal.message, fatal.where));
    (void)err.flush();
  }
  return kFailureStatus;
}

}  // namespace runner::app
