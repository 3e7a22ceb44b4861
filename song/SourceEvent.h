// SPDX-License-Identifier: GPL-3.0-or-later
// One event of the source file as the preparation holds it, and the small
// helpers its steps share. Internal to the preparation (SongPreparer.h is the
// interface); each step has its own header so it can be tested alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tunewright::song::prep
{

struct Event
{
    int64_t tick = 0;           // source ticks from the start
    int track = 0;              // 0-based
    uint8_t status = 0;         // 8n to En, F0, F7 or FF
    uint8_t type = 0;           // meta type
    uint8_t data1 = 0, data2 = 0;
    uint32_t bodyAt = 0;        // meta and SysEx: where their bytes are in the source
    uint32_t bodyLength = 0;

    bool isNoteOn() const noexcept { return (status & 0xF0) == 0x90 && data2 != 0; }
    bool isNoteOff() const noexcept
    {
        return (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && data2 == 0);
    }
    int key() const noexcept { return (status & 0x0F) * 128 + data1; }
};

inline uint32_t bigEndian (const uint8_t* p, int bytes) noexcept
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

inline std::string hexByte (int b)
{
    char s[4];
    std::snprintf (s, sizeof (s), "%02X", b & 0xFF);
    return s;
}

inline bool isTextType (int type) noexcept { return type >= 0x01 && type <= 0x0F; }

} // namespace tunewright::song::prep
