// How a listing or a run ended. Listing and run mode return it; run_main
// alone turns it into the words on standard error and the exit status.
#pragma once

#include "runner/model/result.hpp"

namespace runner::app {

enum class Ending {
  Completed,     // everything ran and nothing failed (a listing always ends so)
  ChecksFailed,  // the run finished and at least one check failed
};

// An Ending, or the output error or fatal error that stopped the listing or
// run.
using RunEnd = Result<Ending>;

}  // namespace runner::app
