// Platform-independent parts of the process layer.
#include "Subprocess.h"

namespace common {

RunResult run(const std::vector<std::string>& argv, std::optional<double> timeout, const SpawnOptions& options) {
  auto proc = Process::start(argv, options);
  RunResult result;
  if (!proc->wait(timeout)) {
    result.timed_out = true;
    if (options.new_process_group) proc->kill_group();
    proc->terminate();
    // Closed before the unlimited wait below, which a grandchild still holding the pipes open
    // would otherwise keep going. What was read up to here stays in the result.
    proc->close_pipes();
    proc->wait();
  }
  result.returncode = proc->returncode();
  result.out = proc->out();
  result.err = proc->err();
  return result;
}

}  // namespace common
