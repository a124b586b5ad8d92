#include "machine_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

std::size_t page_bytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? std::size_t(page) : 4096;
}

// MemAvailable plus SwapFree from /proc/meminfo; without them, the free physical pages.
std::size_t machine_bytes() {
  std::size_t available = 0, swap_free = 0;
  bool found = false;
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned long long kib = 0;
      if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) available = std::size_t(kib) * 1024, found = true;
      if (std::sscanf(line, "SwapFree: %llu kB", &kib) == 1) swap_free = std::size_t(kib) * 1024;
    }
    std::fclose(f);
  }
  if (!found) {
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    available = pages > 0 ? std::size_t(pages) * page_bytes() : 0;
  }
  return available + swap_free;
}

// What a limit leaves of the part of the process it counts; no limit leaves everything.
std::size_t left_under(int resource, std::size_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const std::size_t cap = std::size_t(limit.rlim_cur);
  return cap > used ? cap - used : 0;
}

}  // namespace

std::size_t available_memory_bytes() {
  // /proc/self/statm: total program size and data + stack, in pages.
  unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib, &data) != 6)
      size = data = 0;
    std::fclose(f);
  }
  const std::size_t page = page_bytes();
  return std::min({machine_bytes(), left_under(RLIMIT_AS, std::size_t(size) * page),
                   left_under(RLIMIT_DATA, std::size_t(data) * page)});
}
