// The SHA-1 compression function over whole 64-byte blocks. sha1_digest
// runs the x86 SHA-extension form where the CPU has it and the portable
// form elsewhere; both give the same state for the same blocks.
#pragma once

#include <cstddef>
#include <cstdint>

void sha1_blocks_portable(uint32_t state[5], const uint8_t* blocks, size_t count);

// True where the CPU runs the SHA extensions (and the SSE4.1 the form needs).
bool sha1_extensions_available();
// Only where sha1_extensions_available() is true.
void sha1_blocks_extensions(uint32_t state[5], const uint8_t* blocks, size_t count);
