// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>

#ifdef _WIN32
 #include <fcntl.h>
 #include <io.h>
#endif

namespace tunewright::cli
{

FileSource::FileSource (const std::string& path)
{
    if (path == "-")
    {
        file = stdin;
        ownsFile = false;
       #ifdef _WIN32
        _setmode (_fileno (stdin), _O_BINARY); // text mode would drop 0x0D bytes and stop at 0x1A
       #endif
    }
    else
    {
        file = std::fopen (path.c_str(), "rb");
    }

    if (file == nullptr)
    {
        error = std::strerror (errno);
        return;
    }

    struct stat info {};

    if (fstat (fileno (file), &info) != 0)
    {
        error = std::strerror (errno);
        return;
    }

    // fopen succeeds on a directory; its "length" means nothing.
    if (S_ISDIR (info.st_mode))
    {
        error = "is a directory";
        if (ownsFile)
            std::fclose (file);
        file = nullptr;
        return;
    }

    if (S_ISREG (info.st_mode))
        size = info.st_size;
    else
        // A device such as /dev/zero may never end: past the limit it is refused anyway.
        readStream (S_ISFIFO (info.st_mode) ? std::numeric_limits<int64_t>::max()
                                            : int64_t (song::sourceBufferSize) + 1);
}

FileSource::~FileSource()
{
    if (file != nullptr && ownsFile)
        std::fclose (file);
}

// A pipe is read to its end, so the size refusal can name the real length and
// its writer is not cut off; only the first bytes are kept, since a longer input
// is refused anyway.
void FileSource::readStream (int64_t atMost)
{
    kept.resize (song::sourceBufferSize);
    size_t keptCount = 0;
    int64_t total = 0;
    uint8_t scratch[4096];

    for (;;)
    {
        uint8_t* into = keptCount < kept.size() ? kept.data() + keptCount : scratch;
        const size_t room = keptCount < kept.size() ? kept.size() - keptCount : sizeof (scratch);
        const size_t n = std::fread (into, 1, room, file);

        if (into != scratch)
            keptCount += n;
        total += static_cast<int64_t> (n);

        if (n < room || total >= atMost)
            break;
    }

    const bool failed = std::ferror (file) != 0;

    if (ownsFile)
        std::fclose (file);
    file = nullptr;

    if (failed)
    {
        error = "read failed";
        return;
    }

    kept.resize (keptCount);
    size = total;
    streamed = true;
}

int64_t FileSource::read (uint8_t* destination, int64_t count)
{
    if (count <= 0)
        return 0;

    if (streamed)
    {
        const size_t n = std::min (static_cast<size_t> (count), kept.size() - readPos);
        std::copy_n (kept.begin() + static_cast<long> (readPos), n, destination);
        readPos += n;
        return static_cast<int64_t> (n);
    }

    if (file == nullptr)
        return 0;

    return static_cast<int64_t> (std::fread (destination, 1, static_cast<size_t> (count), file));
}

} // namespace tunewright::cli
