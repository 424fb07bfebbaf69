/*
 * Passes hints on to madvise and the glibc allocator; built without them, the functions do nothing
 * and trimming reports false.
 */
#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tessild::platform {

void prefer_huge_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < kLargeBlockBytes) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto start = reinterpret_cast<std::uintptr_t>(data);
  auto end = start + size;
  // Rounds inwards, so that no neighbour's page is marked: with 4096-byte pages, 0x200000 bytes at
  // 0x1234 give 0x2000 to 0x201000. The masks need a page size that is a power of two.
  start = (start + page - 1) & ~(page - 1);
  end &= ~(page - 1);
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

bool return_free_memory(std::size_t at_least) {
#if defined(__GLIBC__)
  if (mallinfo2().fordblks < at_least) return false;
  (void)::malloc_trim(0);
  return true;
#else
  (void)at_least;
  return false;
#endif
}

void map_large_blocks(std::size_t at_least) {
#if defined(__GLIBC__)
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(at_least));
  (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(at_least));
#else
  (void)at_least;
#endif
}

}  // namespace tessild::platform
