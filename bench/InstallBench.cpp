// SPDX-License-Identifier: GPL-3.0-or-later
// tunewright-cli install --demo of a 16 KB song, as a user runs it: the whole
// process from start to exit against the floor of 256 pauses of 10 ms, and the
// time from the unit's last acknowledgement (its time in the --log file) to the
// process's exit. Prints figures; asserts nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
double now()
{
    timeval t {};
    gettimeofday (&t, nullptr);
    return double (t.tv_sec) + double (t.tv_usec) / 1e6;
}

// Format 0, division 48 (kept as it is), 2000 notes of 8 bytes: 16026 bytes of content.
std::vector<unsigned char> song16k()
{
    std::vector<unsigned char> f { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 48, 'M', 'T', 'r', 'k', 0, 0, 0, 0 };
    for (int i = 0; i < 2000; ++i)
    {
        const unsigned char key = (unsigned char) (40 + i % 40);
        for (unsigned char b : { (unsigned char) 0x18, (unsigned char) 0x90, key, (unsigned char) 0x64,
                                 (unsigned char) 0x18, (unsigned char) 0x80, key, (unsigned char) 0x00 })
            f.push_back (b);
    }
    for (unsigned char b : { 0x00, 0xFF, 0x2F, 0x00 })
        f.push_back (b);
    const auto length = f.size() - 22;
    f[20] = (unsigned char) (length >> 8);
    f[21] = (unsigned char) length;
    return f;
}

// From the log ("seconds<TAB>in<TAB>..."): when the update request went out,
// and when the last message came in.
struct LogTimes
{
    double updateRequest = 0, lastIn = 0;
};

LogTimes logTimes (const std::string& log)
{
    std::ifstream in (log);
    LogTimes t;
    for (std::string line; std::getline (in, line);)
    {
        if (line.find ("\tin\t") != std::string::npos)
            t.lastIn = std::atof (line.c_str());
        if (line.find ("\tout\tF0 42 23 73 00 20 F7") != std::string::npos)
            t.updateRequest = std::atof (line.c_str());
    }
    return t;
}
} // namespace

int main()
{
    // A folder of its own, made with an unpredictable name: a folder named by the
    // process id could be made, or linked elsewhere, by another user beforehand.
    char folder[] = "/tmp/tunewright-bench-install-XXXXXX";
    if (::mkdtemp (folder) == nullptr)
    {
        std::perror ("cannot make a folder in /tmp");
        return 1;
    }
    const std::string dir = folder;
    const std::string songPath = dir + "/song16k.mid", log = dir + "/install.log";
    const auto song = song16k();
    std::ofstream (songPath, std::ios::binary).write ((const char*) song.data(), (std::streamsize) song.size());

    constexpr int runs = 7;
    constexpr double floorMs = 256 * 10.0;
    std::vector<double> walls, exits, starts, transfers;

    for (int i = 0; i < runs; ++i)
    {
        std::vector<std::string> args { TUNEWRIGHT_CLI, "install", songPath, "--slot", "1", "--demo", "--log", log };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

        pid_t pid = 0;
        const double start = now();
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        {
            std::printf ("cannot start %s\n", argv[0]);
            return 1;
        }
        int status = 0;
        waitpid (pid, &status, 0);
        const double end = now();
        posix_spawn_file_actions_destroy (&actions);

        if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        {
            std::printf ("install failed (status %d)\n", status);
            return 1;
        }
        const auto t = logTimes (log);
        walls.push_back ((end - start) * 1000.0);
        exits.push_back ((end - t.lastIn) * 1000.0);
        starts.push_back ((t.updateRequest - start) * 1000.0);
        transfers.push_back ((t.lastIn - t.updateRequest) * 1000.0);
    }

    for (auto* v : { &walls, &exits, &starts, &transfers })
        std::sort (v->begin(), v->end());
    const double median = walls[runs / 2];
    std::printf ("install --demo, %zu-byte song, %d runs: wall time median %.0f ms (min %.0f, max %.0f); "
                 "floor %.0f ms; %.1f %% over the floor\n",
                 song.size(), runs, median, walls.front(), walls.back(), floorMs, 100.0 * (median - floorMs) / floorMs);
    std::printf ("of which: start to the update request %.1f ms, update request to the last acknowledgement "
                 "%.0f ms (%.1f %% over the floor) (medians)\n",
                 starts[runs / 2], transfers[runs / 2], 100.0 * (transfers[runs / 2] - floorMs) / floorMs);
    std::printf ("last acknowledgement to exit: median %.1f ms (min %.1f, max %.1f; the log has 1 ms steps)\n",
                 exits[runs / 2], exits.front(), exits.back());
    std::system (("rm -rf " + dir).c_str());
    return 0;
}
