// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "song/SongStore.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tunewright::cli
{

// A song file read with the C library, or standard input for "-". A regular
// file's length is taken when it is opened. A pipe, FIFO or device has no
// length to ask for: it is read at once, keeping only what the source buffer
// can take, so its length is what it delivered. A pipe or FIFO is read to its
// end, any other stream only until it is past the size limit.
class FileSource : public song::SongSource
{
public:
    explicit FileSource (const std::string& path);
    ~FileSource() override;

    FileSource (const FileSource&) = delete;
    FileSource& operator= (const FileSource&) = delete;

    bool isOpen() const noexcept { return file != nullptr || streamed; }
    const std::string& openError() const noexcept { return error; }

    int64_t length() override { return size; }
    int64_t read (uint8_t* destination, int64_t count) override;

private:
    void readStream (int64_t atMost);

    std::FILE* file = nullptr;
    bool ownsFile = true;
    int64_t size = -1;
    std::string error;

    bool streamed = false;
    std::vector<uint8_t> kept;  // the first bytes of a stream
    size_t readPos = 0;
};

} // namespace tunewright::cli
