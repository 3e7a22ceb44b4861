// SPDX-License-Identifier: GPL-3.0-or-later
// Shows that loading, converting and packing allocate nothing: every global
// operator new is counted while they run.
#include "song/MemorySource.h"
#include "SmfFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// Counts every allocation in the process, the test framework's included. Tests therefore compare
// the count just before and just after the call they measure.
std::atomic<long> allocations { 0 };

// malloc(0) may return null, so a zero size asks for one byte. A null then means only a failure,
// which throws bad_alloc as a throwing operator new must.
void* counted (std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Windows has no aligned_alloc; its aligned blocks must go back to _aligned_free.
#ifdef _WIN32
void* alignedAlloc (std::size_t a, std::size_t size) { return _aligned_malloc (size, a); }
void alignedFree (void* p) { _aligned_free (p); }
#else
// aligned_alloc needs a size that is a multiple of the alignment. For example, 10 bytes at
// alignment 16 rounds up to (10 + 15) / 16 * 16 = 16.
void* alignedAlloc (std::size_t a, std::size_t size) { return std::aligned_alloc (a, (size + a - 1) / a * a); }
void alignedFree (void* p) { std::free (p); }
#endif

void* countedAligned (std::size_t size, std::align_val_t alignment)
{
    ++allocations;
    if (void* p = alignedAlloc (static_cast<std::size_t> (alignment), size))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Every replaced form, nothrow and aligned ones included, adds to the count. The nothrow forms
// return null on failure instead of throwing.
void* operator new (std::size_t size) { return counted (size); }
void* operator new[] (std::size_t size) { return counted (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { ++allocations; return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { ++allocations; return std::malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a) { return countedAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAligned (size, a); }
// Each delete must match its allocator: plain blocks go to free, and aligned ones to alignedFree,
// since on Windows they cannot be freed with free.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { alignedFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { alignedFree (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { alignedFree (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { alignedFree (p); }

namespace tunewright::song
{
namespace
{
using namespace fixtures;

// Without this check, a toolchain that bypasses the replaced operator new would let the next test
// pass while measuring nothing.
TEST (NoAllocation, CountingAllocatorSeesNewCalls)
{
    const long before = allocations;
    auto p = std::make_unique<int> (3);
    EXPECT_EQ (allocations - before, 1) << "the counter must see an allocation, or the next test proves nothing";
}

TEST (NoAllocation, LoadConvertAndPack)
{
    // 0x83 0x60 is a two-byte delta of 3 * 128 + 96 = 480 ticks, one beat at division 480. The
    // three files take the success, truncated and refused-size paths.
    const Bytes events = fillerEvents (8000) + repeat ({ 0x83, 0x60, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x3C, 0x00 }, 200)
                         + Bytes { 0x00, 0xFF, 0x2F, 0x00 };
    const Bytes files[] = { smf (events, 480), smf ({ 0x00, 0x90 }), Bytes (sourceBufferSize, 0) };
    auto store = std::make_unique<SongStore> (fixtures::dataPacketHeader);
    int32_t packetsSent = 0, checksum = 0;

    for (const auto& file : files)
    {
        MemorySource source (file.data(), int64_t (file.size()));
        // The snapshot is taken after the MemorySource is built, so only loadSong's own work is
        // counted.
        const long before = allocations;
        const auto outcome = loadSong (*store, source, { packetsSent, checksum });
        EXPECT_EQ (allocations - before, 0) << statusText (outcome);
    }

    // The same store went through the failing loads as well. Loading the first file once more
    // confirms that the measured path really was a success.
    MemorySource source (files[0].data(), int64_t (files[0].size()));
    EXPECT_TRUE (loadSong (*store, source, { packetsSent, checksum }).succeeded()) << "the success path was measured";
}

} // namespace
} // namespace tunewright::song
