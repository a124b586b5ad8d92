// Stage timings and storage figures of the benchmark's own build (DV_STAGE_CLOCK); in every other
// build DV_STAGE and DV_STORAGE_CLOCK compile to nothing, so the libraries of the modules and
// programs time nothing and keep no state between calls.
//
// DV_STAGE("name") at the top of a routine times the rest of its scope as the stage of that name;
// a stage entered inside another is that stage's child, as found at its first entry, and its time is
// part of its parent's. DV_STORAGE_CLOCK(bytes) at the top of an acquisition times the rest of its
// scope as storage acquisition, charged to the whole run and to every stage it runs within.
#pragma once

#ifdef DV_STAGE_CLOCK
#include <chrono>
#include <cstddef>
#include <string_view>

namespace stage_clock {

struct Storage {
  unsigned long long count = 0;
  double bytes = 0.0, seconds = 0.0;
  void add(double b, double s) {
    ++count;
    bytes += b;
    seconds += s;
  }
};

struct Stage {
  const char* name = nullptr;
  int parent = -1;  // the stage it was first entered within; -1: none
  unsigned long long entries = 0;
  double seconds = 0.0;  // inclusive of the stages within it
  Storage storage;       // acquisitions made while it ran
};

class Scope;

constexpr int kMaxStages = 32;
struct Clock {
  Stage stages[kMaxStages];
  int count = 0;
  Storage storage;  // every acquisition, within a stage or not
  const Scope* innermost = nullptr;
};

inline Clock& clock() {
  static Clock c;
  return c;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Clears the figures and keeps the stages found so far, in the order of their first entry.
inline void reset() {
  Clock& c = clock();
  for (int s = 0; s < c.count; ++s) {
    c.stages[s].entries = 0;
    c.stages[s].seconds = 0.0;
    c.stages[s].storage = {};
  }
  c.storage = {};
}

class Scope {
 public:
  explicit Scope(const char* name) : outer_(clock().innermost), slot_(find(name)) {
    for (const Scope* s = outer_; s && slot_ >= 0; s = s->outer_)
      if (s->slot_ == slot_) slot_ = -1;  // a stage within itself counts once
    clock().innermost = this;
    start_ = std::chrono::steady_clock::now();
  }
  ~Scope() {
    Clock& c = clock();
    if (slot_ >= 0) {
      c.stages[slot_].seconds += seconds_since(start_);
      ++c.stages[slot_].entries;
    }
    c.innermost = outer_;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // Charges an acquisition to every stage running.
  static void charge(double bytes, double seconds) {
    Clock& c = clock();
    c.storage.add(bytes, seconds);
    for (const Scope* s = c.innermost; s; s = s->outer_)
      if (s->slot_ >= 0) c.stages[s->slot_].storage.add(bytes, seconds);
  }

 private:
  // The stage of this name; a new one, within the innermost running stage, at its first entry.
  int find(const char* name) const {
    Clock& c = clock();
    for (int s = 0; s < c.count; ++s)
      if (std::string_view(c.stages[s].name) == name) return s;
    if (c.count == kMaxStages) return -1;
    int parent = -1;
    for (const Scope* s = outer_; s && parent < 0; s = s->outer_) parent = s->slot_;
    c.stages[c.count].name = name;
    c.stages[c.count].parent = parent;
    return c.count++;
  }

  const Scope* outer_;
  int slot_;
  std::chrono::steady_clock::time_point start_;
};

class StorageScope {
 public:
  explicit StorageScope(std::size_t bytes) : bytes_(double(bytes)), start_(std::chrono::steady_clock::now()) {}
  ~StorageScope() { Scope::charge(bytes_, seconds_since(start_)); }
  StorageScope(const StorageScope&) = delete;
  StorageScope& operator=(const StorageScope&) = delete;

 private:
  double bytes_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace stage_clock

#define DV_STAGE_JOIN2(a, b) a##b
#define DV_STAGE_JOIN(a, b) DV_STAGE_JOIN2(a, b)
#define DV_STAGE(name) const ::stage_clock::Scope DV_STAGE_JOIN(stage_scope_, __LINE__)(name)
#define DV_STORAGE_CLOCK(bytes) const ::stage_clock::StorageScope DV_STAGE_JOIN(storage_scope_, __LINE__)(bytes)
#else
#define DV_STAGE(name) static_assert(true)
#define DV_STORAGE_CLOCK(bytes) static_assert(true)
#endif
