#include "NrvElevation.h"

namespace nrv {
namespace {

// There is no elevation prompt here; a process start never asks for one,
// so this is reached only if a caller insists.
class NoElevation : public NrvElevation {
 public:
  LaunchResult shell_execute_runas(const std::string&, const std::string&) override {
    return {.ok = false, .process = nullptr, .last_error = 50};  // ERROR_NOT_SUPPORTED
  }
  unsigned long wait_for_single_object(ElevatedHandle, unsigned long) override {
    return 0xFFFFFFFFul;  // WAIT_FAILED
  }
  bool terminate_process(ElevatedHandle, unsigned int) override { return false; }
  bool close_handle(ElevatedHandle) override { return false; }
};

}  // namespace

NrvElevation& default_elevation() {
  static NoElevation instance;
  return instance;
}

}  // namespace nrv
