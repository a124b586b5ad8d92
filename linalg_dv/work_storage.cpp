#include "work_storage.h"

#include <cstdlib>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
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
}  // namespace

void ZeroedReals::release() noexcept {
  if (p_ == nullptr) return;
#if LREM_PAGE_MAPPING
  if (mapped_) {
    munmap(p_, n_ * sizeof(double));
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
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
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
