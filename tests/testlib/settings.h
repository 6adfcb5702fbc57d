// The settings of the longer test runs, read from the environment: how many
// rounds, kills or files, and the seed of their random moments.
#pragma once

#include <cstdint>

namespace quillmere::test {

// The whole number in the environment variable name, else fallback.
int intSetting(const char* name, int fallback);

// The seed in the environment variable name, else a fresh random one; a
// failing run prints it, so that the same moments can be had again.
uint32_t seedSetting(const char* name);

}  // namespace quillmere::test
