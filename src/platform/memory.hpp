// Hints to the system about how memory will be used.
#pragma once

#include <cstddef>

namespace tessild::platform {

// The program's bound for map_large_blocks: above the buffers of ordinary
// traffic, below any body, event or archive worth returning.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;
// What the program may hold on to after a large block, free in the
// allocator or as room for the next one, before it gives it back: a
// trigger of many megabytes would otherwise leave the idle daemon at its
// size.
inline constexpr std::size_t kKeptAfterLargeBytes = std::size_t{8} << 20;

// What the allocator may keep free after a large block while `room` bytes
// are held as room for the next one: the two share kKeptAfterLargeBytes.
constexpr std::size_t free_kept_beside(std::size_t room) {
  return room >= kKeptAfterLargeBytes ? 0 : kKeptAfterLargeBytes - room;
}

// Asks for the whole pages inside [data, data + size) to be backed by huge
// pages where the system offers them, so that filling a buffer of many
// megabytes takes a few page faults rather than thousands. Only a hint:
// nothing changes where the system declines. A block below kLargeBlockBytes
// lies in the heap, where the mark would split the heap's mapping and stay
// with whatever is put there later: it is left alone.
void prefer_huge_pages(void* data, std::size_t size);

// Hands memory that the allocator keeps after large frees back to the
// system, when it keeps at least `at_least` bytes free: freed pieces inside
// the heap stay resident otherwise, and an idle daemon would stay at the
// size of its largest event. True when it trimmed.
bool return_free_memory(std::size_t at_least);

// Blocks of at least `at_least` bytes get pages of their own, which go back
// to the system the moment they are freed. Left alone, the allocator raises
// that bound to the size of the first large block freed, and keeps every
// later one of that size in its heap after it is freed. Free room at the
// top of each heap is kept up to the bound: trimmed at every free, each
// piece below it would come back on fresh pages, and kept any larger, an
// idle daemon with several heaps would stay megabytes above its size.
void map_large_blocks(std::size_t at_least);

}  // namespace tessild::platform
