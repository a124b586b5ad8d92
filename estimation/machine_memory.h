// What storage the machine can still give this process.
#pragma once

#include <cstddef>

// The bytes a new acquisition of this process can still be given: the smaller of the memory
// available on the machine (physical memory the kernel can free or has free, and free swap) and
// what the process's address-space and data limits leave of its current use.
std::size_t available_memory_bytes();
