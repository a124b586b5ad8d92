#include "work_storage.h"

#include <algorithm>
#include <cstdlib>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define LREM_PAGE_MAPPING 1
#else
#define LREM_PAGE_MAPPING 0
#endif

namespace {
// Null by default: no acquisition fails unless a test arms a seam.
int countdown[2] = {0, 0};
}  // namespace

void work::fail_acquisition_in(int n) { countdown[int(Seam::routine)] = n; }

void work::fail_kernel_acquisition_in(int n) { countdown[int(Seam::kernel)] = n; }

bool work::acquisition_refused(Seam seam) {
  int& left = countdown[int(seam)];
  if (left <= 0) return false;
  return --left == 0;
}

namespace {
// From this size on, zeroed storage is mapped page by page; smaller arrays come from calloc.
constexpr std::size_t kMappedBytes = std::size_t(1) << 20;

#if LREM_PAGE_MAPPING
std::size_t page_bytes() {
  static const std::size_t bytes = std::size_t(sysconf(_SC_PAGESIZE));
  return bytes;
}

// The bytes of a mapping of `bytes`: whole pages.
std::size_t mapping_bytes(std::size_t bytes) { return (bytes + page_bytes() - 1) / page_bytes() * page_bytes(); }

// The mappings of zeroed storage: those held by ZeroedReals, and those kept for reuse while a
// StorageReuse scope is open. A fixed table, so that keeping a block needs no storage of its own.
struct Mappings {
  struct Kept {
    void* p;
    std::size_t bytes;
  };
  static constexpr int kMaxKept = 64;
  Kept kept[kMaxKept];
  int kept_count = 0;
  std::size_t kept_bytes = 0;
  std::size_t held_bytes = 0;  // mapped and held by some ZeroedReals
  std::size_t most_bytes = 0;  // the most held_bytes came to since the outermost scope opened
  int scopes = 0;              // open StorageReuse scopes

  void drop(int i) {
    munmap(kept[i].p, kept[i].bytes);
    kept_bytes -= kept[i].bytes;
    kept[i] = kept[--kept_count];
  }
  void drop_all() {
    while (kept_count > 0) drop(kept_count - 1);
  }
  // The smallest kept block of at least `bytes`, taken out of the table and cut to `bytes` (its
  // pages beyond go back to the system); null when there is none.
  void* take(std::size_t bytes) {
    int best = -1;
    for (int i = 0; i < kept_count; ++i)
      if (kept[i].bytes >= bytes && (best < 0 || kept[i].bytes < kept[best].bytes)) best = i;
    if (best < 0) return nullptr;
    const Kept block = kept[best];
    kept_bytes -= block.bytes;
    kept[best] = kept[--kept_count];
    if (block.bytes > bytes) munmap(static_cast<char*>(block.p) + bytes, block.bytes - bytes);
    return block.p;
  }
  // Before `bytes` are newly mapped: kept blocks go back to the system, the largest first, until
  // what is held and kept after the mapping comes to no more than the most held so far (or to what
  // is held, when that is more).
  void make_room_for(std::size_t bytes) {
    const std::size_t after = held_bytes + bytes;
    const std::size_t limit = after > most_bytes ? after : most_bytes;
    while (kept_count > 0 && after + kept_bytes > limit) {
      int largest = 0;
      for (int i = 1; i < kept_count; ++i)
        if (kept[i].bytes > kept[largest].bytes) largest = i;
      drop(largest);
    }
  }
  void note_held(std::size_t bytes) {
    held_bytes += bytes;
    if (held_bytes > most_bytes) most_bytes = held_bytes;
  }
  // False when the block cannot be kept (no scope open, or the table is full).
  bool keep(void* p, std::size_t bytes) {
    if (scopes == 0 || kept_count == kMaxKept) return false;
    kept[kept_count++] = {p, bytes};
    kept_bytes += bytes;
    return true;
  }
} mappings;

// Makes the first `count` reals of a kept block read +0.0. Pages in memory are cleared where they
// hold anything else, so the pages its last user left zero are only read; pages not in memory
// (never touched, or swapped out) are discarded, after which they read as zeros without being
// brought in.
void clear_kept(double* p, std::size_t count) {
  const std::size_t page = page_bytes(), per_page = page / sizeof(double);
  const std::size_t pages = (count + per_page - 1) / per_page;
  // The reals of the array on pages i..i+n−1 of the block := +0.0, where they are not already.
  const auto clear_pages = [&](std::size_t i, std::size_t n) {
    const std::size_t at = i * per_page, end = std::min(count, (i + n) * per_page);
    work::clear_sparingly(p + at, std::ptrdiff_t(end - at));
  };
  constexpr std::size_t kChunk = 1024;
  unsigned char in_memory[kChunk];
  for (std::size_t first = 0; first < pages; first += kChunk) {
    const std::size_t n = std::min(kChunk, pages - first);
    if (mincore(p + first * per_page, n * page, in_memory) != 0) {
      clear_pages(first, n);  // which pages are in memory is not known: all are read
      continue;
    }
    std::size_t absent = 0;  // pages not in memory just before page first + i
    for (std::size_t i = 0; i <= n; ++i) {
      if (i < n && (in_memory[i] & 1) == 0) {
        ++absent;
        continue;
      }
      if (absent > 0) {
        const std::size_t start = first + i - absent;
        if (madvise(p + start * per_page, absent * page, MADV_DONTNEED) != 0) clear_pages(start, absent);
        absent = 0;
      }
      if (i < n) clear_pages(first + i, 1);
    }
  }
}
#endif
}  // namespace

work::StorageReuse::StorageReuse() noexcept {
#if LREM_PAGE_MAPPING
  if (mappings.scopes++ == 0) mappings.most_bytes = mappings.held_bytes;
#endif
}

work::StorageReuse::~StorageReuse() {
#if LREM_PAGE_MAPPING
  if (--mappings.scopes == 0) mappings.drop_all();
#endif
}

void ZeroedReals::release() noexcept {
  if (p_ == nullptr) return;
#if LREM_PAGE_MAPPING
  if (mapped_) {
    const std::size_t bytes = mapping_bytes(n_ * sizeof(double));
    mappings.held_bytes -= bytes;
    if (!mappings.keep(p_, bytes)) munmap(p_, bytes);
  } else {
    std::free(p_);
  }
#else
  std::free(p_);
#endif
  p_ = nullptr;
  n_ = 0;
}

bool acquire(ZeroedReals& storage, std::size_t count) noexcept {
  DV_STORAGE_CLOCK(count * sizeof(double));
  storage.release();
  if (work::acquisition_refused()) return false;
  if (count > std::size_t(-1) / sizeof(double)) return false;
  const std::size_t bytes = count * sizeof(double);
  void* p = nullptr;
  bool mapped = false;
#if LREM_PAGE_MAPPING
  if (bytes >= kMappedBytes) {
    const std::size_t whole = mapping_bytes(bytes);
    p = mappings.take(whole);
    if (p != nullptr) {
      clear_kept(static_cast<double*>(p), count);
    } else {
      mappings.make_room_for(whole);
      p = mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return false;
    }
    mappings.note_held(whole);
    mapped = true;
  }
#endif
  if (!mapped) p = std::calloc(count > 0 ? count : 1, sizeof(double));
  if (p == nullptr) return false;
  storage.p_ = static_cast<double*>(p);
  storage.n_ = count;
  storage.mapped_ = mapped;
  return true;
}
