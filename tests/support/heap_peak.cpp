// Replaces the program's operator new and delete with ones that count the bytes they hold. Each
// block carries its size in a header of max_align_t's size, so alignment is kept.
#include "heap_peak.h"

#include <cstdlib>
#include <new>

namespace {
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::size_t live = 0, peak = 0;

void* take(std::size_t n) noexcept {
  void* block = std::malloc(n + kHeader);
  if (!block) return nullptr;
  *static_cast<std::size_t*>(block) = n;
  live += n;
  if (live > peak) peak = live;
  return static_cast<char*>(block) + kHeader;
}

void give_back(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  live -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}
}  // namespace

std::size_t heap_peak::live_bytes() { return live; }
void heap_peak::restart_peak() { peak = live; }
std::size_t heap_peak::peak_bytes() { return peak; }

void* operator new(std::size_t n) {
  if (void* p = take(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
void operator delete(void* p) noexcept { give_back(p); }
void operator delete[](void* p) noexcept { give_back(p); }
void operator delete(void* p, std::size_t) noexcept { give_back(p); }
void operator delete[](void* p, std::size_t) noexcept { give_back(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give_back(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give_back(p); }
