// The file services' test seam (fault.h), one for both systems.
#include "platform/fault.h"

#include <atomic>

namespace quillmere::sys {

namespace {

std::atomic<FaultHook> faultHook{nullptr};

}  // namespace

void setFaultHook(FaultHook hook) { faultHook.store(hook, std::memory_order_release); }

Error injectedFault(Op op, const std::string& path) {
  // In the product, with no hook, one load and a well-predicted branch.
  FaultHook hook = faultHook.load(std::memory_order_acquire);
  if (hook == nullptr) return {};
  return hook(op, path);
}

}  // namespace quillmere::sys
