// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
 #include <io.h>
 #include <windows.h>
#endif

namespace tunewright::cli
{

namespace fs = std::filesystem;

namespace
{
// Follows symbolic links to the file they end at, which need not exist yet.
fs::path resolveLinks (fs::path path)
{
    std::error_code ec;

    for (int hops = 0; hops < 40 && fs::is_symlink (fs::symlink_status (path, ec)); ++hops)
    {
        const auto next = fs::read_symlink (path, ec);
        if (ec)
            break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }

    return fs::absolute (path, ec);
}

std::string describeErrno() { return std::strerror (errno); }
} // namespace

FileIdentity identify (const std::string& path)
{
    if (path == "-")
        return { "standard stream", false };

   #ifdef _WIN32
    // Windows' stat() gives every file the inode 0; its file index is the equivalent.
    const auto handle = CreateFileW (fs::path (path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
    {
        BY_HANDLE_FILE_INFORMATION file {};
        const bool known = GetFileInformationByHandle (handle, &file) != 0;
        const bool device = GetFileType (handle) == FILE_TYPE_CHAR;
        CloseHandle (handle);
        if (known)
            return { "file " + std::to_string (file.dwVolumeSerialNumber) + ":"
                         + std::to_string ((std::uint64_t (file.nFileIndexHigh) << 32) | file.nFileIndexLow),
                     device };
    }
   #else
    struct stat info {};
    if (::stat (path.c_str(), &info) == 0)
        return { "inode " + std::to_string (info.st_dev) + ":" + std::to_string (info.st_ino), S_ISCHR (info.st_mode) };
   #endif

    std::error_code ec;
    return { "path " + fs::weakly_canonical (resolveLinks (path), ec).string(), false };
}

OutputFile::OutputFile (std::string destinationToUse) : destination (std::move (destinationToUse)) {}

OutputFile::~OutputFile() = default; // an uncommitted staged copy is deleted with it

bool OutputFile::stage (const std::uint8_t* data, std::size_t size, std::string& error)
{
    bytes = data;
    byteCount = size;

    struct stat info {};
    const bool exists = ::stat (destination.c_str(), &info) == 0;

    if (destination == "-" || (exists && (S_ISCHR (info.st_mode) || S_ISFIFO (info.st_mode))))
    {
        direct = true;
        return true;
    }

    // Refused now rather than at the rename, when another output may already be in place.
    if (exists && ! S_ISREG (info.st_mode))
    {
        error = "cannot write " + destination + (S_ISDIR (info.st_mode) ? ": it is a directory" : ": not a regular file");
        return false;
    }

    target = juce::File (juce::String (juce::CharPointer_UTF8 (resolveLinks (destination).u8string().c_str())));

    // A short name of its own, so a destination whose name is as long as the
    // system allows can still be staged.
    const auto temporary = target.getParentDirectory().getNonexistentChildFile (".tw", ".tmp", false);
    staged = std::make_unique<juce::TemporaryFile> (target, temporary);

    {
        juce::FileOutputStream stream (temporary);

        if (! stream.openedOk())
        {
            error = "cannot write " + destination + ": " + stream.getStatus().getErrorMessage().toStdString();
            staged.reset();
            return false;
        }

        stream.write (data, size);
        stream.flush();

        if (stream.getStatus().failed())
        {
            error = "cannot write " + destination + ": " + stream.getStatus().getErrorMessage().toStdString();
            staged.reset();
            return false;
        }
    }

    // The renamed copy replaces the file; it must not change who may read it.
    if (exists && ::chmod (temporary.getFullPathName().toRawUTF8(), info.st_mode & 07777) != 0)
    {
        error = "cannot write " + destination + ": " + describeErrno();
        staged.reset();
        return false;
    }

    return true;
}

bool OutputFile::commit (std::ostream& standardOutput, std::string& error)
{
    if (destination == "-")
    {
       #ifdef _WIN32
        // Windows' text mode would write each 0x0A byte as 0x0D 0x0A.
        standardOutput.flush();
        std::fflush (stdout);
        const int textMode = _setmode (_fileno (stdout), _O_BINARY);
       #endif
        standardOutput.write (reinterpret_cast<const char*> (bytes), static_cast<std::streamsize> (byteCount));
        standardOutput.flush();
       #ifdef _WIN32
        std::fflush (stdout);
        _setmode (_fileno (stdout), textMode);
       #endif
        if (! standardOutput)
        {
            error = "cannot write to standard output";
            return false;
        }
        return true;
    }

    if (direct)
    {
       #ifdef _WIN32
        const int fd = ::open (destination.c_str(), O_WRONLY | O_BINARY); // no exec to leak into
       #else
        const int fd = ::open (destination.c_str(), O_WRONLY | O_CLOEXEC);
       #endif
        bool written = fd >= 0;

        for (std::size_t done = 0; written && done < byteCount;)
        {
            const auto n = ::write (fd, bytes + done, byteCount - done);
            if (n < 0 && errno == EINTR)
                continue;
            written = n > 0;
            done += written ? std::size_t (n) : 0;
        }

        if (! written)
            error = "cannot write " + destination + ": " + describeErrno();
        if (fd >= 0)
            ::close (fd);
        return written;
    }

    if (staged == nullptr || ! staged->overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + destination + ": " + describeErrno();
        return false;
    }

    return true;
}

} // namespace tunewright::cli
