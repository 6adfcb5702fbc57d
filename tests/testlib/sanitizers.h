// Whether this build runs under AddressSanitizer, whose shadow memory and
// quarantine swell every figure of memory and defeat a limit of address
// space: tests that measure memory, or limit it, check only outcomes then.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMERE_MEMORY_FIGURES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMERE_MEMORY_FIGURES 0
#endif
#endif
#ifndef QUILLMERE_MEMORY_FIGURES
#define QUILLMERE_MEMORY_FIGURES 1
#endif
