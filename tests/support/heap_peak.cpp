// Replaces the program's operator new and delete with ones that count the bytes they hold. Each
// block carries its size in a header of max_align_t's size, so alignment is kept.
//
// Zeroed storage comes from calloc, or for large arrays straight from the page allocator (mmap),
// and goes back through free or munmap. Those four, and realloc, are interposed too: the program's
// own definitions take the calls, count the blocks the program's own code asks for in a table of
// their addresses and sizes, and hand on to the next definition (the C library's, or a
// sanitizer's), so storage of every kind is counted once. What the shared libraries take for
// themselves (a sanitizer's runtime does so on first use of a function) is not counted, as it is
// not counted through operator new either. Meant for single-threaded test programs.
#include "heap_peak.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

// The interposed functions run before a sanitizer's runtime is set up (it looks up the functions
// it wraps and frees what that lookup left), so they and what they call are not instrumented.
#define HEAP_PEAK_UNCHECKED __attribute__((no_sanitize("address", "undefined")))

namespace {
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::size_t live = 0, peak = 0;

HEAP_PEAK_UNCHECKED void add(std::size_t n) {
  live += n;
  if (live > peak) peak = live;
}

void* take(std::size_t n) noexcept {
  void* block = std::malloc(n + kHeader);
  if (!block) return nullptr;
  *static_cast<std::size_t*>(block) = n;
  add(n);
  return static_cast<char*>(block) + kHeader;
}

void give_back(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  live -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

// The blocks calloc and mmap handed out and not yet given back: open addressing on the address,
// with linear probing and deletion by shifting back.
struct Block {
  void* p;
  std::size_t n;
};
constexpr std::size_t kSlots = std::size_t(1) << 14;
Block blocks[kSlots];
std::size_t used = 0;

HEAP_PEAK_UNCHECKED std::size_t slot_of(const void* p) {
  const std::uint64_t h = std::uint64_t(reinterpret_cast<std::uintptr_t>(p)) * 0x9E3779B97F4A7C15ull;
  return std::size_t(h >> 50) & (kSlots - 1);
}

HEAP_PEAK_UNCHECKED [[noreturn]] void table_full() {
  static const char text[] = "heap_peak: more than 16383 calloc or mmap blocks held at once\n";
  (void)!write(2, text, sizeof text - 1);
  std::abort();
}

HEAP_PEAK_UNCHECKED void note(void* p, std::size_t n) {
  if (used + 1 >= kSlots) table_full();
  std::size_t i = slot_of(p);
  while (blocks[i].p != nullptr) i = (i + 1) & (kSlots - 1);
  blocks[i] = {p, n};
  ++used;
  add(n);
}

// Removes p's block and uncounts its bytes (in `bytes` when asked); false when p is not in the table.
HEAP_PEAK_UNCHECKED bool forget(void* p, std::size_t* bytes = nullptr) {
  std::size_t i = slot_of(p);
  while (blocks[i].p != p) {
    if (blocks[i].p == nullptr) return false;
    i = (i + 1) & (kSlots - 1);
  }
  live -= blocks[i].n;
  if (bytes != nullptr) *bytes = blocks[i].n;
  --used;
  // Close the gap: move back every later block of the run whose home slot lies at or before i.
  for (std::size_t j = (i + 1) & (kSlots - 1); blocks[j].p != nullptr; j = (j + 1) & (kSlots - 1)) {
    const std::size_t home = slot_of(blocks[j].p);
    if (((j - home) & (kSlots - 1)) >= ((j - i) & (kSlots - 1))) {
      blocks[i] = blocks[j];
      i = j;
    }
  }
  blocks[i] = {nullptr, 0};
  return true;
}

// A munmap of the last pages of a mapped block (from addr to its end) leaves the block shorter; false
// when addr lies within no block.
HEAP_PEAK_UNCHECKED bool cut_tail(void* addr) {
  const char* a = static_cast<const char*>(addr);
  for (Block& b : blocks) {
    const char* p = static_cast<const char*>(b.p);
    if (p != nullptr && a > p && a < p + b.n) {
      live -= b.n - std::size_t(a - p);
      b.n = std::size_t(a - p);
      return true;
    }
  }
  return false;
}

// The next definition of each interposed function. Finding them may itself ask for zeroed storage,
// which then comes from a small static arena and is never given back.
using CallocFn = void* (*)(std::size_t, std::size_t);
using FreeFn = void (*)(void*);
using ReallocFn = void* (*)(void*, std::size_t);
using MmapFn = void* (*)(void*, std::size_t, int, int, int, off_t);
using MunmapFn = int (*)(void*, std::size_t);
CallocFn next_calloc = nullptr;
FreeFn next_free = nullptr;
ReallocFn next_realloc = nullptr;
MmapFn next_mmap = nullptr;
MunmapFn next_munmap = nullptr;
bool resolving = false;
alignas(std::max_align_t) char arena[4096];
std::size_t arena_used = 0;

// The program's own code, between the bounds the linker defines.
extern "C" char __executable_start, etext;
HEAP_PEAK_UNCHECKED bool from_program(const void* caller) {
  return static_cast<const char*>(caller) >= &__executable_start && static_cast<const char*>(caller) < &etext;
}

HEAP_PEAK_UNCHECKED bool in_arena(const void* p) {
  return static_cast<const char*>(p) >= arena && static_cast<const char*>(p) < arena + sizeof arena;
}

HEAP_PEAK_UNCHECKED void resolve() {
  if (next_calloc != nullptr || resolving) return;
  resolving = true;
  next_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
  next_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
  next_mmap = reinterpret_cast<MmapFn>(dlsym(RTLD_NEXT, "mmap"));
  next_munmap = reinterpret_cast<MunmapFn>(dlsym(RTLD_NEXT, "munmap"));
  next_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
  resolving = false;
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

extern "C" {

HEAP_PEAK_UNCHECKED void* calloc(std::size_t count, std::size_t size) {
  resolve();
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  if (next_calloc == nullptr) {  // while the next definitions are looked up
    const std::size_t rounded = (bytes + kHeader - 1) / kHeader * kHeader;
    if (rounded > sizeof arena - arena_used) return nullptr;
    void* p = arena + arena_used;
    arena_used += rounded;
    return p;
  }
  void* p = next_calloc(count, size);
  if (p != nullptr && from_program(__builtin_return_address(0))) note(p, bytes);
  return p;
}

HEAP_PEAK_UNCHECKED void free(void* p) {
  if (p == nullptr || in_arena(p)) return;
  resolve();
  forget(p);
  if (next_free != nullptr) next_free(p);
}

HEAP_PEAK_UNCHECKED void* realloc(void* p, std::size_t n) {
  resolve();
  if (next_realloc == nullptr || (p != nullptr && in_arena(p))) return nullptr;
  std::size_t old = 0;
  const bool counted = p != nullptr && forget(p, &old);
  void* q = next_realloc(p, n);
  if (counted && q != nullptr) note(q, n);
  if (counted && q == nullptr && n > 0) note(p, old);  // p is still held
  return q;
}

HEAP_PEAK_UNCHECKED void* mmap(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset) {
  resolve();
  if (next_mmap == nullptr) return MAP_FAILED;
  void* p = next_mmap(addr, length, prot, flags, fd, offset);
  if (p != MAP_FAILED && (flags & MAP_ANONYMOUS) != 0 && from_program(__builtin_return_address(0))) note(p, length);
  return p;
}

HEAP_PEAK_UNCHECKED int munmap(void* addr, std::size_t length) {
  resolve();
  if (next_munmap == nullptr) return -1;
  if (!forget(addr)) cut_tail(addr);
  return next_munmap(addr, length);
}

}  // extern "C"
