// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SongStore.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tunewright::song
{

// A song file held in memory, which it does not own. For the tests of a failing
// read it can also tell a length other than its size, or stop reading early.
// No allocation, so the allocation-free load can be measured through it.
class MemorySource final : public SongSource
{
public:
    MemorySource (const uint8_t* bytes, int64_t size) noexcept : MemorySource (bytes, size, size, size) {}

    explicit MemorySource (const std::vector<uint8_t>& bytes) noexcept
        : MemorySource (bytes.data(), static_cast<int64_t> (bytes.size()))
    {
    }

    // reportedLength: what length() answers; readable: how many bytes read() gives before it stops.
    MemorySource (const uint8_t* bytes, int64_t size, int64_t reportedLength, int64_t readable) noexcept
        : data (bytes), reported (reportedLength), limit (readable < size ? readable : size)
    {
    }

    int64_t length() override { return reported; }

    int64_t read (uint8_t* destination, int64_t count) override
    {
        ++reads;
        const int64_t n = count < limit - position ? count : limit - position;

        if (n <= 0)
            return 0;

        std::memcpy (destination, data + position, static_cast<size_t> (n));
        position += n;
        return n;
    }

    int reads = 0; // calls of read(), for tests that count them

private:
    const uint8_t* data;
    int64_t reported, limit, position = 0;
};

} // namespace tunewright::song
