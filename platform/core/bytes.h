#pragma once
// The byte buffer that page-call bodies, answers and forwarded requests travel in.
// Its allocator leaves new room uninitialised on resize() and the count
// constructor, so that a buffer about to be filled by a read is written once, by
// the read, not zeroed first; and it asks for huge pages for a large buffer.
// Everything else behaves as std::vector's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace qov::platform {

// From this size on a buffer is a memory mapping of its own, backed by huge pages
// where the kernel has them: a 100 MB body then takes about fifty page faults
// instead of 24,000, which cost more than copying its bytes.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{8} << 20;
void* map_large_buffer(std::size_t bytes);  // throws std::bad_alloc
void unmap_large_buffer(void* start, std::size_t bytes) noexcept;

template <class T>
class UninitAllocator {
 public:
  using value_type = T;

  UninitAllocator() noexcept = default;
  template <class U>
  constexpr UninitAllocator(const UninitAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n < kLargeBufferBytes / sizeof(T)) return std::allocator<T>{}.allocate(n);
    if (n > std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>{})) throw std::bad_array_new_length();
    return static_cast<T*>(map_large_buffer(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n < kLargeBufferBytes / sizeof(T)) return std::allocator<T>{}.deallocate(p, n);
    unmap_large_buffer(p, n * sizeof(T));
  }

  // Default-initialisation: nothing is written for a trivial type.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }

  friend bool operator==(const UninitAllocator&, const UninitAllocator&) noexcept { return true; }
};

// Whoever sizes a Bytes with resize() or Bytes(n) writes the new bytes before reading them.
using Bytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

}  // namespace qov::platform
