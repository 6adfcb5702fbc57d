#include <cstdlib>

#include "quillmere.h"

namespace quillmere {

void runWatchLoop(const std::vector<std::string>&, bool) { std::exit(1); }

}  // namespace quillmere
