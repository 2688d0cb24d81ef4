#include "runner/app/exits.hpp"

#include <string>

#include "runner/engine/notice.hpp"
#include "runner/model/io_error.hpp"

namespace runner {

void write_to_stderr(Output& err, std::string_view text) {
  (void)err.write(text);
  (void)err.flush();
}

int exit_with_output_error(Output& err, const std::error_code& error) {
  write_to_stderr(err, std::string(kOutputErrorPrefix) + describe_io_error(error) + "\n");
  return kFailureStatus;
}

int exit_with_fatal_error(Output& err, const FatalError& fatal) {
  // Whatever is pending on `err` (the --logfile warning) comes first.
  (void)err.flush();
  // An error writing the notice leaves nothing else to tell.
  (void)err.write(failure_notice_text(fatal.message, fatal.where));
  (void)err.flush();
  return kFailureStatus;
}

}  // namespace runner
