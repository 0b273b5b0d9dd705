// Growth of the buffers that hold a large reply (internal, not installed).
//
// A list reply of several megabytes lands in fresh memory, and on virtual machines the first
// touch of every 4 KiB page costs more than parsing its bytes. Large buffers therefore ask the
// kernel for transparent huge pages before they are first written; where the kernel offers none
// the advice is ignored and nothing changes but the speed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace OstrumTS3 {

inline constexpr std::size_t kLargeText = std::size_t {1} << 20;

// Advises huge pages for the whole 2 MiB-aligned pages inside [data, data + bytes).
inline void AdviseHugePages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t {2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHuge - 1);
    if (first < last)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE); // advice only: errors change nothing
#endif
}

// Makes room for `more` bytes at the end of text. Large text grows into a new buffer that is
// advised before the old bytes are copied in, so no page of it is first touched as a small page.
// It grows sixteenfold but by at most 16 MiB, and at least doubles: a list of a few megabytes
// is copied over once instead of at every doubling, and room not yet written costs addresses,
// not memory.
inline void ReserveAppend(std::string& text, std::size_t more)
{
    const std::size_t needed = text.size() + more;
    if (needed <= text.capacity())
        return;
    constexpr std::size_t kLargeStep = std::size_t {16} << 20;
    const std::size_t target = text.capacity() < kLargeText
        ? text.capacity() * 2
        : std::max(text.capacity() * 2, std::min(text.capacity() * 16, text.capacity() + kLargeStep));
    const std::size_t capacity = std::max(needed, target);
    if (capacity < kLargeText) {
        text.reserve(capacity);
        return;
    }
    std::string grown;
    grown.reserve(capacity);
    AdviseHugePages(grown.data(), grown.capacity());
    grown.append(text);
    text.swap(grown);
}

} // namespace OstrumTS3
