#include "framework/interfaces/StackRoom.hh"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace KORA {
namespace StackRoom {
namespace {

/// The calling thread's stack, looked up once a thread.
struct Bounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  bool looked = false;
};

thread_local Bounds this_thread;

const Bounds& ThisThread() {
  Bounds& bounds = this_thread;
  if (!bounds.looked) {
    bounds.looked = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      void* address = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
        bounds.low = reinterpret_cast<std::uintptr_t>(address);
        bounds.high = bounds.low + size;
      }
      pthread_attr_destroy(&attributes);
    }
  }
  return bounds;
}

struct Run {
  void (*recurse)(std::size_t, void*);
  void* context;
  std::size_t levels;
};

void* RunRecursion(void* run) {
  const Run& what = *static_cast<const Run*>(run);
  what.recurse(what.levels, what.context);
  return nullptr;
}

/// The bytes of a fresh stack of its own that `run` touched, counted in
/// pages from the top down to the lowest one touched; 0 when it could not
/// be measured.
std::size_t Touched(Run run) {
  constexpr std::size_t kSize = std::size_t(8) << 20;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* stack = mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return 0;
  std::size_t touched = 0;
  // Small pages, each touched one on its own; the lowest one a guard.
  madvise(stack, kSize, MADV_NOHUGEPAGE);
  pthread_attr_t attributes;
  if (mprotect(stack, page, PROT_NONE) == 0 && pthread_attr_init(&attributes) == 0) {
    pthread_t thread;
    if (pthread_attr_setstack(&attributes, stack, kSize) == 0 &&
        pthread_create(&thread, &attributes, RunRecursion, &run) == 0) {
      pthread_join(thread, nullptr);
      std::vector<unsigned char> resident(kSize / page);
      if (mincore(stack, kSize, resident.data()) == 0) {
        std::size_t lowest = 1;
        while (lowest < resident.size() && !(resident[lowest] & 1)) ++lowest;
        touched = (resident.size() - lowest) * page;
      }
    }
    pthread_attr_destroy(&attributes);
  }
  munmap(stack, kSize);
  return touched;
}

}  // namespace

std::size_t Left() {
  const Bounds& bounds = ThisThread();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here <= bounds.low || here > bounds.high) return SIZE_MAX;
  return here - bounds.low;
}

bool Enough() { return Left() > kMargin; }

std::size_t Levels(std::size_t bytes_per_level) {
  const std::size_t left = Left();
  if (left == SIZE_MAX) return SIZE_MAX;
  return left > kMargin ? (left - kMargin) / (bytes_per_level > 0 ? bytes_per_level : 1) : 0;
}

std::size_t BytesPerLevel(void (*recurse)(std::size_t levels, void* context), void* context) {
  constexpr std::size_t kLevels = 512;
  constexpr std::size_t kUnmeasured = 4096;  // far more than any recursion measured here takes
  const std::size_t shallow = Touched(Run{recurse, context, 1});
  const std::size_t deep = Touched(Run{recurse, context, kLevels});
  if (shallow == 0 || deep <= shallow) return kUnmeasured;
  // A page more: what is touched is counted in whole pages.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (deep - shallow + page + kLevels - 1) / kLevels;
}

}  // namespace StackRoom
}  // namespace KORA
