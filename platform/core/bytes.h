#pragma once
// The byte buffer that page-call bodies, answers and forwarded requests travel in.
// Its allocator leaves new room uninitialised on resize() and the count
// constructor, so that a buffer about to be filled by a read is written once, by
// the read, not zeroed first. Everything else behaves as std::vector's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace qov::platform {

template <class T>
class UninitAllocator {
 public:
  using value_type = T;

  UninitAllocator() noexcept = default;
  template <class U>
  constexpr UninitAllocator(const UninitAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>{}.deallocate(p, n); }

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
