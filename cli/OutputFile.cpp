// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputFile.h"
#include "Cli.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#ifndef _WIN32
 #include <pthread.h>
 #include <sys/file.h>
#endif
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

std::string describe (int errorNumber) { return std::strerror (errorNumber); }

// The staged copies that exist, for removeStagedCopies(): lock-free atomics, as
// a signal handler reads them. Past 64 at once a copy is not listed, and only
// a signal would leave it behind.
std::array<std::atomic<const char*>, 64> stagedCopies {};

void listStaged (const char* path) noexcept
{
    for (auto& slot : stagedCopies)
        if (const char* none = nullptr; slot.compare_exchange_strong (none, path))
            return;
}

void unlistStaged (const char* path) noexcept
{
    for (auto& slot : stagedCopies)
        if (const char* listed = path; slot.compare_exchange_strong (listed, nullptr))
            return;
}

// Holds Ctrl-C and SIGTERM back for a step the handler must see whole: a file
// made and listed for deletion, or renamed and listed as written. Windows
// delivers Ctrl-C on a thread of its own, with nothing to hold it back.
class SignalsHeld
{
public:
    SignalsHeld()
    {
       #ifndef _WIN32
        sigset_t signals {};
        sigemptyset (&signals);
        sigaddset (&signals, SIGINT);
        sigaddset (&signals, SIGTERM);
        pthread_sigmask (SIG_BLOCK, &signals, &previous);
       #endif
    }

    ~SignalsHeld()
    {
       #ifndef _WIN32
        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
       #endif
    }

    SignalsHeld (const SignalsHeld&) = delete;
    SignalsHeld& operator= (const SignalsHeld&) = delete;

private:
   #ifndef _WIN32
    sigset_t previous {};
   #endif
};

// The outputs put in place, for the message of a signal that comes after:
// copies kept until the process ends, as a handler may read them up to then.
std::array<std::atomic<const char*>, 4> writtenOutputs {};

void listWritten (const std::string& name)
{
    char* copy = new char[name.size() + 1];
    std::memcpy (copy, name.c_str(), name.size() + 1);
    for (auto& slot : writtenOutputs)
        if (const char* none = nullptr; slot.compare_exchange_strong (none, copy))
            return;
    delete[] copy;
}

// "x.bin/", "folder/." or "..": a name that can only be a directory.
bool namesADirectory (const std::string& path)
{
    const auto last = fs::path (path).filename();
    return last.empty() || last == "." || last == "..";
}

bool writeAll (int fd, const std::uint8_t* data, std::size_t size)
{
    for (std::size_t done = 0; done < size;)
    {
        const auto n = ::write (fd, data + done, static_cast<unsigned> (size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += std::size_t (n);
    }
    return true;
}

// One file's identity as identify() spells it.
#ifdef _WIN32
std::string identityKey (const BY_HANDLE_FILE_INFORMATION& file)
{
    return "file " + std::to_string (file.dwVolumeSerialNumber) + ":"
           + std::to_string ((std::uint64_t (file.nFileIndexHigh) << 32) | file.nFileIndexLow);
}
#else
std::string identityKey (const struct stat& info)
{
    return "inode " + std::to_string (info.st_dev) + ":" + std::to_string (info.st_ino);
}
#endif

bool flushToDisk (int fd)
{
   #ifdef _WIN32
    return ::_commit (fd) == 0;
   #else
    return ::fsync (fd) == 0 || errno == EINVAL; // EINVAL: a file system that keeps nothing to flush
   #endif
}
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
            return { identityKey (file), device };
    }
   #else
    struct stat info {};
    if (::stat (path.c_str(), &info) == 0)
        return { identityKey (info), S_ISCHR (info.st_mode) };
   #endif

    std::error_code ec;
    return { "path " + fs::weakly_canonical (resolveLinks (path), ec).string(), false };
}

namespace
{
enum class Stream { input, output, error };

// The regular file a standard stream reads or writes, or nothing (an empty key).
FileIdentity identifyStream (Stream stream)
{
   #ifdef _WIN32
    const DWORD which[] = { STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE };
    BY_HANDLE_FILE_INFORMATION file {};
    const auto handle = GetStdHandle (which[int (stream)]);
    if (GetFileType (handle) == FILE_TYPE_DISK && GetFileInformationByHandle (handle, &file) != 0)
        return { identityKey (file), false };
   #else
    const int which[] = { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO };
    struct stat info {};
    if (::fstat (which[int (stream)], &info) == 0 && S_ISREG (info.st_mode))
        return { identityKey (info), false };
   #endif
    return {};
}
} // namespace

FileIdentity identifyInput (const std::string& path)
{
    return path == "-" ? identifyStream (Stream::input) : identify (path);
}

FileIdentity identifyOutput (const std::string& path)
{
    if (path != "-")
        return identify (path);
    const auto file = identifyStream (Stream::output);
    return file.key.empty() ? identify (path) : file;
}

FileIdentity identifyStandardError()
{
    return identifyStream (Stream::error);
}

int createExclusively (const std::string& path)
{
   #ifdef _WIN32
    // _O_EXCL is CREATE_NEW: it fails on anything already there, links included.
    return ::_wopen (fs::path (path).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
   #else
    return ::open (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
   #endif
}

int createStagingFile (const std::string& folder, std::string& path)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device entropy; // the system's random source: no other user can foretell the name
    std::uniform_int_distribution<int> pick (0, int (sizeof (letters)) - 2);

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // A short name, so a destination whose name is as long as the system
        // allows can still be staged beside it.
        std::string name = ".tw-";
        for (int i = 0; i < 12; ++i)
            name += letters[pick (entropy)];

        path = (fs::path (folder) / (name + ".tmp")).string();
        const int fd = createExclusively (path);

        if (fd >= 0 || errno != EEXIST)
            return fd;
    }

    return -1; // errno is EEXIST
}

void removeStagedCopies() noexcept
{
    for (auto& slot : stagedCopies)
        if (const char* path = slot.exchange (nullptr))
            ::unlink (path);
}

namespace
{
void say (const char* text) noexcept
{
    [[maybe_unused]] const auto written = ::write (2, text, std::strlen (text));
}

// Says which outputs are whole, so a file put in place just before the signal
// is not taken for one left as it was.
extern "C" void endOnSignal (int signal)
{
    removeStagedCopies();
    say ("tunewright-cli: interrupted");
    const char* separator = " after writing ";
    for (auto& slot : writtenOutputs)
        if (const char* name = slot.load())
        {
            say (separator);
            say (name);
            separator = ", ";
        }
    say ("\n");
    ::_exit (exitSignalBase + (signal == SIGINT ? SIGINT : SIGTERM));
}

} // namespace

void endOnSignals()
{
    static const bool installed = [] {
       #ifdef _WIN32
        std::signal (SIGINT, endOnSignal);
        std::signal (SIGTERM, endOnSignal);
        std::signal (SIGBREAK, endOnSignal);
       #else
        struct sigaction action {};
        action.sa_handler = endOnSignal;
        sigemptyset (&action.sa_mask);
        sigaction (SIGINT, &action, nullptr);
        sigaction (SIGTERM, &action, nullptr);
       #endif
        return true;
    }();
    (void) installed;
}


OutputFile::OutputFile (std::string destinationToUse) : destination (std::move (destinationToUse)) {}

OutputFile::~OutputFile()
{
    forgetStaged (true);
    if (existing >= 0)
        ::close (existing);
}

// The staged copy is no longer ours to delete: put in place, or removed here.
void OutputFile::forgetStaged (bool remove) noexcept
{
    if (staged.empty())
        return;
    unlistStaged (staged.c_str());
    if (remove)
        ::unlink (staged.c_str());
    staged.clear();
}

bool OutputFile::fail (std::string& error, int errorNumber)
{
    error = "cannot write " + shellQuoted (destination) + ": " + describe (errorNumber);
    forgetStaged (true);
    return false;
}

bool OutputFile::stage (const std::uint8_t* data, std::size_t size, std::string& error)
{
    bytes = data;
    byteCount = size;

    struct stat info {};
    const bool exists = destination != "-" && ::stat (destination.c_str(), &info) == 0;

    if (destination == "-" || (exists && (S_ISCHR (info.st_mode) || S_ISFIFO (info.st_mode))))
    {
        direct = true;
        return true;
    }

    // Refused now rather than at the rename, when another output may already be in place.
    if (exists && S_ISDIR (info.st_mode))
    {
        error = "cannot write " + shellQuoted (destination) + ": it is a directory";
        return false;
    }

    // As cp: "x.bin/" is a folder's name, not a file's.
    if (namesADirectory (destination))
        return fail (error, ENOTDIR);

    if (exists && ! S_ISREG (info.st_mode))
    {
        error = "cannot write " + shellQuoted (destination) + ": not a regular file";
        return false;
    }

   #ifndef _WIN32
    // As cp: a link whose target does not exist is not followed to create it;
    // another user may have planted it.
    if (struct stat link {}; ! exists && ::lstat (destination.c_str(), &link) == 0 && S_ISLNK (link.st_mode))
    {
        error = "cannot write " + shellQuoted (destination) + ": not writing through a dangling symbolic link";
        return false;
    }
   #endif

    target = resolveLinks (destination).string();

    // As cp: a file the caller may not write is not theirs to replace. Its
    // mode, owner and group are taken from the file itself once it is open.
    if (exists)
    {
       #ifdef _WIN32
        existing = ::_wopen (fs::path (target).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
       #else
        existing = ::open (target.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
       #endif
        if (existing < 0 || ::fstat (existing, &info) != 0)
            return fail (error, errno);
        if (! S_ISREG (info.st_mode))
        {
            error = "cannot write " + shellQuoted (destination) + ": not a regular file";
            return false;
        }
       #ifdef _WIN32
        // An open file cannot be renamed over on Windows; this one was only a question.
        ::close (existing);
        existing = -1;
       #endif
    }

    int fd = -1;
    {
        const SignalsHeld held; // made and listed, or neither, when a signal ends the command
        fd = createStagingFile (fs::path (target).parent_path().string(), staged);
        if (fd >= 0)
            listStaged (staged.c_str());
    }
    if (fd < 0)
    {
        const int cause = errno;
        staged.clear(); // never made: not ours to delete
        return fail (error, cause);
    }

    bool written = true;

   #ifndef _WIN32
    if (exists)
    {
        // The replaced file's owner and group first (a change of owner clears
        // set-user-ID bits), then its mode. Only root may give a file to
        // someone else: otherwise cp writes into the file itself, and so do we.
        struct stat mine {};
        written = ::fstat (fd, &mine) == 0;
        if (written && (mine.st_uid != info.st_uid || mine.st_gid != info.st_gid)
            && ::fchown (fd, info.st_uid, info.st_gid) != 0)
        {
            if (errno == EPERM)
            {
                ::close (fd);
                forgetStaged (true);
                inPlace = true;
                return true;
            }
            written = false;
        }
        written = written && ::fchmod (fd, info.st_mode & 07777) == 0;
    }
   #endif

    written = written && writeAll (fd, data, size) && flushToDisk (fd);
    const int cause = errno;

    if (::close (fd) != 0 && written)
        return fail (error, errno);

    if (! written)
        return fail (error, cause);

    if (existing >= 0)
    {
        ::close (existing);
        existing = -1;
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
        errno = 0;
        standardOutput.write (reinterpret_cast<const char*> (bytes), static_cast<std::streamsize> (byteCount));
        standardOutput.flush();
        const int cause = errno;
       #ifdef _WIN32
        std::fflush (stdout);
        _setmode (_fileno (stdout), textMode);
       #endif
        if (! standardOutput)
        {
            error = std::string ("cannot write to standard output") + (cause != 0 ? ": " + describe (cause) : "");
            return false;
        }
        listWritten ("(standard output)");
        return true;
    }

    if (direct)
    {
       #ifdef _WIN32
        const int fd = ::open (destination.c_str(), O_WRONLY | O_BINARY); // no exec to leak into
       #else
        const int fd = ::open (destination.c_str(), O_WRONLY | O_CLOEXEC);
       #endif
        const bool written = fd >= 0 && writeAll (fd, bytes, byteCount);
        const int cause = errno;
        if (fd >= 0)
            ::close (fd);
        if (written)
            listWritten (shellQuoted (destination));
        return written || fail (error, cause);
    }

    if (inPlace)
    {
       #ifndef _WIN32
        // Another of us writing this file at once would leave a mix of the two:
        // one writer at a time. Where locks are not kept, it goes on without.
        while (::flock (existing, LOCK_EX) != 0 && errno == EINTR)
            continue;
       #endif
        // As cp: the bytes go into the existing file, then its old tail goes.
        const bool written = ::lseek (existing, 0, SEEK_SET) == 0 && writeAll (existing, bytes, byteCount)
                             && ::ftruncate (existing, static_cast<off_t> (byteCount)) == 0 && flushToDisk (existing);
        const int cause = errno;
       #ifndef _WIN32
        ::flock (existing, LOCK_UN);
       #endif
        if (written)
            listWritten (shellQuoted (destination));
        return written || fail (error, cause);
    }

    if (staged.empty())
        return fail (error, ENOENT);

    // A signal waits until the output is listed as written, or not renamed.
    const SignalsHeld held;
   #ifdef _WIN32
    const bool renamed = MoveFileExW (fs::path (staged).c_str(), fs::path (target).c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    const int cause = renamed ? 0 : (GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO);
   #else
    const bool renamed = ::rename (staged.c_str(), target.c_str()) == 0;
    const int cause = errno;
   #endif

    if (! renamed)
        return fail (error, cause);

    forgetStaged (false);
    listWritten (shellQuoted (destination));
    return true;
}

} // namespace tunewright::cli
