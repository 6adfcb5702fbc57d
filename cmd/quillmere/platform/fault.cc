// The file services' test seam, one for both systems: the installed hook and
// the call that every file operation makes first.
#include "platform/fault.h"

#include <atomic>

namespace quillmere::sys {

namespace {

std::atomic<FaultHook> faultHook{nullptr};

}  // namespace

void setFaultHook(FaultHook hook) { faultHook.store(hook, std::memory_order_release); }

Error injectedFault(Op op, const std::string& path) {
  // With no hook installed, as in the product, this is one load and a
  // well-predicted branch.
  FaultHook hook = faultHook.load(std::memory_order_acquire);
  if (hook == nullptr) return {};
  return hook(op, path);
}

}  // namespace quillmere::sys
