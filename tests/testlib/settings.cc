/*
 * Reads numbers from environment variables; one set to text that does not start with a number
 * gives 0, not the default.
 */
#include "settings.h"

#include <cstdlib>
#include <random>

namespace quillmere::test {

int intSetting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}

uint32_t seedSetting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? uint32_t(std::strtoul(value, nullptr, 10)) : std::random_device{}();
}

}  // namespace quillmere::test
