// SPDX-License-Identifier: GPL-3.0-or-later
#include "Cli.h"
#include "ConvertCommand.h"
#include "OutputFile.h"

#include "../song/SmfFixtures.h"
#include "song/PacketImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <atomic>
#include <memory>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/sysmacros.h>
 #include <sys/wait.h>
#endif

namespace tunewright::cli
{
namespace
{
namespace fs = std::filesystem;
using namespace song;
using namespace song::fixtures;

// Outcome of one run of the command line inside this process: the exit status and everything
// written to standard output and to standard error, each kept as a string.
struct Run
{
    int status;
    std::string out, err;

    // Drops one trailing newline, then returns what follows the last newline left, or the whole
    // text if there is none. For example, "File: a\nReady \n" gives "Ready ", and an empty output
    // gives "".
    std::string lastLine() const
    {
        std::string text = out;
        // Only one newline is removed, so an output that ends in "\n\n" has an empty last line.
        if (! text.empty() && text.back() == '\n')
            text.pop_back();
        const auto nl = text.rfind ('\n');
        return nl == std::string::npos ? text : text.substr (nl + 1);
    }
};

// Calls runCli with string streams in place of the process's own, so both outputs can be
// inspected. No child process is started: the run shares this process, its threads and its working
// directory.
Run run (const Args& args)
{
    std::ostringstream out, err;
    const int status = runCli (args, out, err);
    return { status, out.str(), err.str() };
}

// Each test gets a folder of its own under the system's temporary folder, made in SetUp and
// removed with all its contents in TearDown.
class ConvertCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device seed;
        // The random number from random_device keeps runs of the suite that happen at the same
        // time out of each other's folders.
        dir = fs::temp_directory_path() / ("tunewright-cli-test-" + std::to_string (seed()));
        fs::create_directories (dir);
    }

    // remove_all also clears any staged copy a run left behind, so a test must look for strays
    // with strayFiles before it ends.
    void TearDown() override { fs::remove_all (dir); }

    // The name may hold subfolders, as in "out/song0.bin", since it is simply appended to the
    // fixture's folder.
    std::string path (const std::string& name) const { return (dir / name).string(); }

    // Writes in binary mode and replaces any old content. The temporary stream is closed at the
    // end of its statement, so the bytes are on disk before the path is returned and handed to a
    // run.
    std::string write (const std::string& name, const Bytes& bytes) const
    {
        std::ofstream (path (name), std::ios::binary).write (reinterpret_cast<const char*> (bytes.data()), long (bytes.size()));
        return path (name);
    }

    // Reads the whole file as bytes. A file that cannot be opened reads as empty, because the
    // stream's iterator then equals the end at once.
    Bytes read (const std::string& name) const
    {
        std::ifstream in (path (name), std::ios::binary);
        return Bytes (std::istreambuf_iterator<char> (in), {});
    }

    // Anything besides the named files, e.g. a temporary left behind.
    std::vector<std::string> strayFiles (std::initializer_list<std::string> expected) const
    {
        std::vector<std::string> stray;
        // Only the folder's own entries are listed, not the contents of subfolders, so a folder
        // such as "taken" or "out" counts as one name.
        for (const auto& entry : fs::directory_iterator (dir))
        {
            const auto name = entry.path().filename().string();
            // The result follows the directory's order, which is unspecified, so callers compare
            // it only with an empty vector. Names in the expected list need not exist.
            if (std::find (expected.begin(), expected.end(), name) == expected.end())
                stray.push_back (name);
        }
        return stray;
    }

    // Set in SetUp and left unchanged until TearDown.
    fs::path dir;
};

// Every usage error is one line that says what is wrong, then where the help
// is; nothing on standard output, exit status 2.
TEST (CliUsage, BadCommandLinesAreOneLineAndTheHint)
{
    // A null line means only the shape of the message is checked (one line starting with the
    // program name, then the hint), not its wording.
    struct Case
    {
        const char* name;
        Args args;
        const char* line;   // the first line, whole
    };
    const Case cases[] = {
        { "nothing", {}, "tunewright-cli: no command given" },
        { "unknown command", { "play", "x.mid" }, "tunewright-cli: unknown command 'play'" },
        { "empty command", { "" }, "tunewright-cli: unknown command ''" },
        { "empty argument too many", { "convert", "a.mid", "" },
          "tunewright-cli convert: The following argument was not expected: ''" },
        { "arguments too many", { "convert", "a.mid", "--", "b.mid", "my song.mid" },
          "tunewright-cli convert: The following arguments were not expected: b.mid 'my song.mid'" },
        { "slot with a blank", { "install", "a.mid", "-s", "1 ", "--demo" },
          "tunewright-cli install: --slot: must be 1, 2 or 3, not '1 '" },
        { "unknown option before the command", { "--fast", "list" }, nullptr },
        { "-l with a command", { "-l", "list" }, "tunewright-cli: -l is a command of its own" },
        { "help of no such command", { "help", "play" }, "tunewright-cli help: unknown command 'play'" },
        { "no input file", { "convert" }, "tunewright-cli convert: FILE is required" },
        { "two input files", { "convert", "a.mid", "b.mid" }, nullptr },
        { "unknown option", { "convert", "a.mid", "--verbose" }, nullptr },
        { "option without its file", { "convert", "a.mid", "--song-image" }, nullptr },
        { "option with an empty file name", { "convert", "a.mid", "--packets=" }, nullptr },
        { "option given twice", { "convert", "a.mid", "--packets", "x", "--packets", "y" }, nullptr },
        { "both outputs to one file", { "convert", "a.mid", "--packets", "x", "--song-image", "x" },
          "tunewright-cli convert: --song-image and --packets name the same file" },
        { "prepare without OUT", { "prepare", "a.mid" }, "tunewright-cli prepare: OUT is required" },
        { "install without a slot", { "install", "a.mid", "--demo" }, "tunewright-cli install: --slot is required" },
        { "install to slot 4", { "install", "a.mid", "-s", "4", "--demo" },
          "tunewright-cli install: --slot: must be 1, 2 or 3, not '4'" },
        { "install to slot 0", { "install", "a.mid", "--slot=0", "--demo" },
          "tunewright-cli install: --slot: must be 1, 2 or 3, not '0'" },
        { "install without ports", { "install", "a.mid", "-s", "1" },
          "tunewright-cli install: no ports: give -p PORT, or --in PORT and --out PORT, or --demo; "
          "see tunewright-cli list" },
        { "install with --in alone", { "install", "a.mid", "-s", "1", "--in", "x" },
          "tunewright-cli install: --in and --out go together (or give -p PORT for both)" },
        { "install with -p and --in", { "install", "a.mid", "-s", "1", "-p", "x", "--in", "y" },
          "tunewright-cli install: --port excludes --in" },
        { "install with --demo and -p", { "install", "a.mid", "-s", "1", "--demo", "-p", "x" },
          "tunewright-cli install: --port excludes --demo" },
        { "install timeout 0", { "install", "a.mid", "-s", "1", "--demo", "-t", "0" },
          "tunewright-cli install: --timeout: must be a number of seconds from 0.1 to 86400 (a day), in digits, not '0'" },
        { "install fault without the demo", { "install", "a.mid", "-s", "1", "-p", "x", "--demo-fault", "silent" },
          "tunewright-cli install: --demo-fault requires --demo" },
        { "install fault that is none", { "install", "a.mid", "-s", "1", "--demo", "--demo-fault", "explode" },
          "tunewright-cli install: --demo-fault: cannot read 'explode'" },
        { "describe bad hex", { "describe", "F0", "4G" }, "tunewright-cli describe: '4G' is not hex" },
        { "describe half a byte", { "describe", "9", "03C" },
          "tunewright-cli describe: '9' is not whole bytes of hex (two digits each)" },
        { "describe two messages", { "describe", "F0 42 23 73 05 00 F7 F0 42 23 73 05 00 F7" },
          "tunewright-cli describe: more than one message; describe them one at a time" },
        { "describe two notes", { "describe", "90 3C 64 80 3C 00" },
          "tunewright-cli describe: more than one message; describe them one at a time" },
        { "list with a file", { "list", "x" }, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = run (c.args);
        // exitUsage is the status 2 named in the comment above, for every case including those
        // whose wording is left open.
        EXPECT_EQ (r.status, exitUsage);
        EXPECT_EQ (r.out, "") << "usage errors go to standard error";

        // The first newline separates the error from the hint. An ASSERT here returns from the
        // whole test body, so a case without a newline stops the cases after it too.
        const auto nl = r.err.find ('\n');
        ASSERT_NE (nl, std::string::npos) << r.err;
        const auto first = r.err.substr (0, nl);
        if (c.line != nullptr)
        {
            EXPECT_EQ (first, c.line);
        }
        // rfind with a start of 0 can only match at the beginning, so this is a starts-with check.
        EXPECT_EQ (first.rfind ("tunewright-cli", 0), 0u) << first;

        // The hint names the command the error is about, when there is one.
        const auto command = first.substr (0, first.find (':'));
        // The command is everything before the first colon. "tunewright-cli convert: FILE is
        // required" gives "tunewright-cli convert", so the rest of standard error must be exactly
        // "Try 'tunewright-cli convert --help' for more information.\n", with nothing after it.
        EXPECT_EQ (r.err.substr (nl + 1), "Try '" + command + " --help' for more information.\n");
    }
}

TEST (CliUsage, HelpGoesToStandardOutput)
{
    // shows is a fragment that must appear somewhere in the help. Several cases look for the same
    // heading.
    struct Case
    {
        Args args;
        const char* shows;
    };
    const Case cases[] = {
        { { "--help" }, "  convert FILE [--song-image OUT] [--packets OUT]" },
        { { "-h" }, "\nCommands:\n" },
        { { "help" }, "\nCommands:\n" },
        { { "convert", "--help" }, "Usage: tunewright-cli convert [OPTIONS] FILE\n" },
        { { "convert", "x.mid", "-h" }, "  --song-image OUT" },
        { { "install", "-h" }, "  -s,--slot N" },
        { { "help", "install" }, "  -p,--port PORT" },
        { { "describe", "--help" }, "Usage: tunewright-cli describe [OPTIONS] HEX...\n" },
        { { "list", "--help" }, "  -v,--verbose" },
        { { "prepare", "--help" }, "  --cut-to-fit" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.back());
        const auto r = run (c.args);
        EXPECT_EQ (r.status, exitSuccess);
        EXPECT_NE (r.out.find (c.shows), std::string::npos) << r.out;
        // Every help, the main one and each command's, carries the section on exit statuses.
        EXPECT_NE (r.out.find ("Exit status:\n"), std::string::npos) << "each help says what the statuses mean";
        EXPECT_EQ (r.err, "");
    }

    // Both ways of asking for one command's help must print the same text.
    EXPECT_EQ (run ({ "help", "install" }).out, run ({ "install", "--help" }).out);
    // The testing aid stays in its own group, after the options a user needs.
    const auto install = run ({ "install", "--help" }).out;
    // "--log" must come before the "Testing:" heading and "--demo-fault" after it.
    EXPECT_LT (install.find ("--log"), install.find ("Testing:"));
    EXPECT_GT (install.find ("--demo-fault"), install.find ("Testing:"));
}

// Each help lists the statuses its command can end with, and no others.
TEST (CliUsage, EachHelpListsTheStatusesOfItsCommand)
{
    // Reads from the "Exit status:" heading to the end of the help. Only lines that begin with two
    // blanks and a digit count, and stoi takes their leading number. "  130  interrupted (Ctrl-C);
    // 143 terminated (SIGTERM)" gives 130 alone, because 143 is not at the start of a line.
    // Without the heading, find returns npos and substr throws, which fails the test.
    const auto listed = [] (const std::string& help) {
        std::set<int> statuses;
        std::istringstream text (help.substr (help.find ("Exit status:\n")));
        for (std::string line; std::getline (text, line);)
            if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && std::isdigit ((unsigned char) line[2]))
                statuses.insert (std::stoi (line));
        return statuses;
    };
    // The exact set of statuses for each command. A status that is listed but not expected fails
    // the test, just as a missing one does.
    const std::pair<const char*, std::set<int>> cases[] = {
        { "install", { 0, 1, 2, 3, 4, 5, 6, 130 } },
        { "convert", { 0, 1, 2, 130 } },
        { "prepare", { 0, 1, 2, 130 } }, // Ctrl-C while it waits for a FIFO, or the disk
        { "describe", { 0, 1, 2 } },
        { "list", { 0, 1, 2 } },
    };
    for (const auto& [command, statuses] : cases)
    {
        SCOPED_TRACE (command);
        const auto help = run ({ command, "--help" }).out;
        EXPECT_EQ (listed (help), statuses) << help;
        // Only the commands that can be interrupted must also explain 143 on the line for 130.
        if (statuses.count (130) != 0)
        {
            EXPECT_NE (help.find ("130  interrupted (Ctrl-C); 143 terminated (SIGTERM)"), std::string::npos);
        }
    }
    // The main help names the commands of each row.
    EXPECT_NE (run ({ "--help" }).out.find ("130  install, convert, prepare: interrupted"), std::string::npos);
}

// Names as a shell would need them quoted, so an empty one or one with blanks
// can be told apart in a message.
TEST (Quoting, AsAShellWouldNeedIt)
{
    // Each case holds the text, whether quoting is forced, and the expected result. The second
    // path shows which punctuation passes unquoted. Bytes outside ASCII need no quotes on their
    // own; the case with a blank is quoted because of the blank. A single quote is closed, escaped
    // and reopened ('it'\''s.mid'). A newline becomes an octal $'\012' between quoted parts.
    // Forcing quotes wraps even plain "4" and the empty string.
    const std::tuple<std::string, bool, std::string> cases[] = {
        { "song.mid", false, "song.mid" },
        { "/tmp/a-b_c/d.e+f,g=h@i:j%k^l", false, "/tmp/a-b_c/d.e+f,g=h@i:j%k^l" },
        { "Lied f\xC3\xBCr dich.mid", false, "'Lied f\xC3\xBCr dich.mid'" },
        { "f\xC3\xBCr.mid", false, "f\xC3\xBCr.mid" },
        { "", false, "''" },
        { "my song.mid", false, "'my song.mid'" },
        { "it's.mid", false, "'it'\\''s.mid'" },
        { "a\nb", false, "'a'$'\\012''b'" },
        { "~/x", false, "'~/x'" },
        { "$HOME", false, "'$HOME'" },
        { "*.mid", false, "'*.mid'" },
        { "4", true, "'4'" },
        { "", true, "''" },
    };
    for (const auto& [text, always, shown] : cases)
        EXPECT_EQ (shellQuoted (text, always), shown) << text;
}

TEST_F (ConvertCommand, NamesInMessagesAreQuotedWhenAShellWouldNeedIt)
{
    // A name with a blank, so every message naming this file must quote it. Its 26 bytes are the
    // size the fourth case expects to see printed.
    const auto song = write ("my song.mid", smf ({ 0x00, 0xFF, 0x2F, 0x00 }));

    struct Case
    {
        Args args;
        std::string inErr, inOut;
    };
    // An empty expectation is always found (find of "" returns 0), so each case checks only the
    // one stream whose text it gives. The two convert cases run alike but check different lines of
    // standard output. The first prepare case names an empty output, which fails as "Not a
    // directory".
    const Case cases[] = {
        { { "prepare", song, "" }, "tunewright-cli: cannot write '': Not a directory\n", "" },
        { { "convert", "" }, "tunewright-cli: cannot read '': ", "" },
        { { "convert", path ("no such.mid") }, "tunewright-cli: cannot read '" + path ("no such.mid") + "': ", "" },
        { { "convert", song, "--packets", path ("out put.syx") }, "",
          "File: 'my song.mid' (26 bytes)\n" },
        { { "convert", song, "--packets", path ("out put.syx") }, "",
          "Packets: '" + path ("out put.syx") + "' (21248 bytes)\n" },
        { { "prepare", song, path ("out put.mid") }, "", "Written: '" + path ("out put.mid") + "'\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.back());
        const auto r = run (c.args);
        EXPECT_NE (r.err.find (c.inErr), std::string::npos) << r.err;
        EXPECT_NE (r.out.find (c.inOut), std::string::npos) << r.out;
    }
}

// CLI11 on Windows reads "/x" as an option unless told not to; Wine hands the
// programs Unix paths, and MSYS users type them.
TEST (CliUsage, APathWithASlashFirstIsAFileEverywhere)
{
    // The path must be taken as a file and fail at reading (status 1), not as an unknown option
    // (status 2). It needs no quoting, so the message shows it bare.
    const auto r = run ({ "convert", "/no-such-folder/song.mid" });
    EXPECT_EQ (r.status, exitFailure) << r.err;
    EXPECT_NE (r.err.find ("cannot read /no-such-folder/song.mid"), std::string::npos) << r.err;
}

// One line with the project's version: the man page is generated from it and from --help.
TEST (CliUsage, VersionGoesToStandardOutput)
{
    // Both spellings must print the same single line to standard output and nothing to standard
    // error.
    for (const char* option : { "--version", "-V" })
    {
        const auto r = run ({ option });
        EXPECT_EQ (r.status, exitSuccess);
        // TUNEWRIGHT_VERSION must be a string literal so that it joins the two literals around it
        // into one.
        EXPECT_EQ (r.out, "tunewright-cli " TUNEWRIGHT_VERSION "\n");
        EXPECT_EQ (r.err, "");
    }
    // The main help's usage names the three commands that stand alone.
    EXPECT_NE (run ({ "--help" }).out.find ("  or:  tunewright-cli -l | --help | -V\n"), std::string::npos);
}

TEST_F (ConvertCommand, OutcomesAndTheirLastLine)
{
    // A valid song with division 480 that converts, used as the base of several broken variants
    // below.
    const Bytes good = smf ({ 0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00 }, 480);
    // A folder with a song's name, read as the input after the loop. It is listed in every
    // strayFiles call, since it stays for the whole test.
    fs::create_directory (dir / "folder.mid");

    struct Case
    {
        const char* name;
        std::optional<Bytes> file; // none: the file does not exist
        int status;
        // The last lines of standard output, in order. Most failures end in one line; the refusal
        // at 24576 bytes ends in two.
        std::vector<std::string> lastLines;
    };
    // Boundaries: the file of 24575 bytes is still read and fails only at the song-size check,
    // while 24576 bytes is refused before that. withByte changes byte 17, inside the four-byte id
    // of the track chunk that follows the 14-byte header, so no track chunk is found. "Cut off
    // between events" keeps the 22 leading bytes and the first 4 event bytes.
    const Case cases[] = {
        { "converted", good, exitSuccess, { "Ready " } },
        { "not an SMF", Bytes { 'R', 'I', 'F', 'F', 0, 0 }, exitFailure, { "Error : Not an SMF." } },
        { "format 1", headerChunk (96, 1) + trackChunkHeader (0), exitFailure, { "SMF Format1 : Not supported" } },
        { "content too large", smf (fillerEvents (16384 - 22)), exitFailure, { "Error : SONG Size over 16KByte" } },
        { "four-byte delta", smf ({ 0x80, 0x80, 0x80, 0x00 }), exitFailure, { "Error(DeltaTime?)" } },
        { "no track chunk", withByte (good, 17, 'x'), exitFailure, { "Unknown Error..." } },
        { "cut off", firstBytes (good, good.size() - 2), exitFailure, { "Error : File truncated" } },
        { "cut off between events", firstBytes (good, 22 + 4), exitFailure, { "Error : File truncated" } },
        { "division 47", smf ({ 0x00, 0xFF, 0x2F, 0x00 }, 47), exitFailure, { "Error : Division under 48" } },
        { "24575 bytes is read", headerChunk (48) + trackChunkHeader (0) + fillerEvents (24575 - 22), exitFailure,
          { "Error : SONG Size over 16KByte" } },
        { "24576 bytes is refused", smf (fillerEvents (24576 - 22)), exitFailure,
          { "Source File Size Over...", "Error.." } },
        { "missing", std::nullopt, exitFailure, { "Error : File read failed" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A missing input is named but never written, so that case exercises a read of a file that
        // does not exist.
        const std::string input = c.file ? write ("song.mid", *c.file) : path ("missing.mid");
        // Both outputs are reset to "old" before every case, so a failure can be checked as
        // leaving them exactly as they were.
        write ("image.bin", { 'o', 'l', 'd' });
        write ("packets.syx", { 'o', 'l', 'd' });

        // The packets option is given in its "--name=value" form, the song image in its separate
        // form, so both spellings are covered.
        const auto r = run ({ "convert", input, "--song-image", path ("image.bin"), "--packets=" + path ("packets.syx") });
        EXPECT_EQ (r.status, c.status);

        std::vector<std::string> lines;
        std::istringstream text (r.out);
        for (std::string line; std::getline (text, line);)
            lines.push_back (line);
        ASSERT_GE (lines.size(), c.lastLines.size());
        // The tail of the output, as many lines as the case expects, must match them in order.
        EXPECT_EQ (std::vector<std::string> (lines.end() - long (c.lastLines.size()), lines.end()), c.lastLines);

        if (c.status == exitSuccess)
        {
            EXPECT_EQ (r.err, "");
            // A converted song always fills the whole 16384-byte image and 21248 bytes of packets
            // (256 packets of 83 bytes).
            EXPECT_EQ (read ("image.bin").size(), 16384u);
            EXPECT_EQ (read ("packets.syx").size(), 21248u);
        }
        else
        {
            EXPECT_NE (r.err, "") << "a failure says why on standard error";
            EXPECT_EQ (read ("image.bin"), (Bytes { 'o', 'l', 'd' })) << "no output on failure";
            EXPECT_EQ (read ("packets.syx"), (Bytes { 'o', 'l', 'd' }));
        }

        // No staged copy may be left, whether the conversion succeeded or failed.
        EXPECT_EQ (strayFiles ({ "song.mid", "image.bin", "packets.syx", "folder.mid" }), std::vector<std::string> {});
        // Removed so that the next case starts without a song.mid from the one before.
        fs::remove (path ("song.mid"));
    }

    // A folder given as the input fails the same way as a file that is missing.
    const auto r = run ({ "convert", path ("folder.mid") });
    EXPECT_EQ (r.status, exitFailure);
    EXPECT_EQ (r.lastLine(), "Error : File read failed");
}

TEST_F (ConvertCommand, WritesWhatTheDeviceReceives)
{
    // 22 leading bytes and 12 event bytes, the 34 bytes that the File line below reports.
    const Bytes file = smf ({ 0x00, 0xC0, 0x85, 0x87, 0x40, 0x90, 0xBC, 0x64, 0x00, 0xFF, 0x2F, 0x00 }, 480);
    const auto input = write ("demo.mid", file);

    const auto r = run ({ "convert", input, "--song-image", path ("image.bin"), "--packets", path ("packets.syx") });
    ASSERT_EQ (r.status, exitSuccess) << r.err;
    EXPECT_NE (r.out.find ("File: demo.mid (34 bytes)\n"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("Division: 480"), std::string::npos) << r.out;
    // 33 is the 22 leading bytes plus the 11 bytes of re-timed events, one fewer than the file's
    // 12 because the re-timing shortens the events.
    EXPECT_NE (r.out.find ("Content: 33 of 16383 bytes"), std::string::npos) << r.out;

    // The song image: header, events re-timed (960 ticks at 480 become 96), then 0xFF.
    Bytes expectedImage = firstBytes (file, 22)
                          + Bytes { 0x00, 0xC0, 0x85, 0x60, 0x90, 0xBC, 0x64, 0x00, 0xFF, 0x2F, 0x00 };
    // Everything after the content is padded with 0xFF up to the image's 16384 bytes.
    expectedImage.resize (16384, 0xFF);
    const Bytes image = read ("image.bin");
    // The first 40 bytes are compared as hex so that a failure prints a readable difference; the
    // whole image is then compared without printing 16 KB.
    EXPECT_EQ (hex (firstBytes (image, 40)), hex (firstBytes (expectedImage, 40)));
    EXPECT_TRUE (image == expectedImage);

    // The .syx file: every packet framed F0 ... F7, carrying its share of the image.
    auto songImage = std::make_unique<SongImage>();
    std::copy (expectedImage.begin(), expectedImage.end(), songImage->begin());
    auto packets = std::make_unique<PacketImage>();
    int32_t sent = 0, checksum = 0;
    // The packets are built by the song library from the expected image, so the file is checked
    // against what that code produces rather than against fixed bytes.
    buildPacketImage (*songImage, *packets, { sent, checksum }, song::fixtures::dataPacketHeader);

    const Bytes syx = read ("packets.syx");
    // 256 packets of 83 bytes each, written back to back with nothing in between.
    ASSERT_EQ (syx.size(), 256u * 83u);
    for (int n = 0; n < 256; ++n)
    {
        SCOPED_TRACE (n);
        // Packet n starts at byte 83 × n. Its first byte is F0 and its last (offset 82) is F7, and
        // the 81 bytes between them must equal the library's packet n.
        const auto at = syx.begin() + 83 * n;
        EXPECT_EQ (at[0], 0xF0);
        EXPECT_EQ (at[82], 0xF7);
        EXPECT_TRUE (std::equal (at + 1, at + 82, packetAt (*packets, n)));
    }

    EXPECT_EQ (strayFiles ({ "demo.mid", "image.bin", "packets.syx" }), std::vector<std::string> {});
}

TEST_F (ConvertCommand, UnwritableOutputLeavesNoFiles)
{
    const auto input = write ("demo.mid", smf ({ 0x00, 0xFF, 0x2F, 0x00 }));
    // A folder in place of an output file.
    fs::create_directory (dir / "taken");

    // An existing file whose name is misused with a trailing "/" or "/."; it must keep its
    // content.
    write ("kept.bin", { 'o', 'l', 'd' });

    struct Case
    {
        const char* name;
        // cause is the text that must appear in the last line, after "Error : cannot write ".
        std::string image, packets, cause;
    };
    const Case cases[] = {
        { "folder that does not exist", path ("no/such/image.bin"), path ("packets.syx"), "No such file or directory" },
        { "packets onto a folder", path ("image.bin"), path ("taken"), "it is a directory" },
        // As cp: a trailing slash names a folder, never the file without it.
        { "a new name with a trailing slash", path ("image.bin") + "/", path ("packets.syx"), "Not a directory" },
        { "a file's name with a trailing slash", path ("kept.bin") + "/", path ("packets.syx"), "Not a directory" },
        { "a file's name with /.", path ("image.bin"), path ("kept.bin") + "/.", "Not a directory" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = run ({ "convert", input, "--song-image", c.image, "--packets", c.packets });
        // Every case fails as a whole, even when only one of the two outputs cannot be written.
        EXPECT_EQ (r.status, exitFailure);
        // The file itself loaded, but what was asked for was not written: that comes last.
        EXPECT_TRUE (r.out.size() > 8 && r.out.find ("\nReady \n" + r.lastLine() + "\n") == r.out.size() - r.lastLine().size() - 9)
            << r.out;
        // Together with the check above it, whose 9 is the eight characters of "\nReady \n" plus
        // the last line's newline, this makes "Ready " the line just before an error that begins
        // "Error : cannot write ".
        EXPECT_EQ (r.lastLine().rfind ("Error : cannot write ", 0), 0u) << r.out;
        EXPECT_NE (r.lastLine().find (c.cause), std::string::npos) << r.out;
        EXPECT_NE (r.err.find ("cannot write"), std::string::npos) << r.err;
        // "no" is listed only so that a folder made for the first case would not count as a stray;
        // "taken" and "kept.bin" exist throughout.
        EXPECT_EQ (strayFiles ({ "demo.mid", "taken", "no", "kept.bin" }), std::vector<std::string> {});
        EXPECT_EQ (read ("kept.bin"), (Bytes { 'o', 'l', 'd' }));
    }

    // With the text on standard error, the failure is its last line there.
    const auto r = run ({ "convert", input, "--packets", "-", "--song-image", path ("image.bin") + "/" });
    // With the packets bound for standard output, the text goes to standard error. Standard output
    // stays empty: not even the packets are written when the song image cannot be.
    EXPECT_EQ (r.status, exitFailure);
    EXPECT_EQ (r.out, "");
    EXPECT_NE (r.err.find ("Ready \ntunewright-cli: cannot write"), std::string::npos) << r.err;

#ifndef _WIN32 // device nodes are POSIX's
    // A device that refuses the bytes (a node of our own, like /dev/full): the
    // song image must not have replaced anything by then.
    if (::mknod (path ("full").c_str(), S_IFCHR | 0666, makedev (1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here (needs root)";
    // Packets onto a device that refuses the bytes. image.bin is not in the list of names below,
    // so it must not have been created by the time the packets failed.
    const auto full = run ({ "convert", input, "--song-image", path ("image.bin"), "--packets", path ("full") });
    EXPECT_EQ (full.status, exitFailure);
    EXPECT_NE (full.err.find ("cannot write"), std::string::npos) << full.err;
    // The device's error text ends standard output's last line.
    EXPECT_NE (full.lastLine().find ("No space left on device"), std::string::npos) << full.out;
    EXPECT_EQ (strayFiles ({ "demo.mid", "taken", "full", "kept.bin" }), std::vector<std::string> {});
#endif
}

//==============================================================================
// Outputs however they are named, and inputs that are not files.

const Bytes smallSong = smf ({ 0x00, 0x90, 0x3C, 0x64, 0x30, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00 });
// One song image is 16384 bytes; the packets are 256 packets of 83 bytes, 21248 in all.
constexpr size_t imageBytes = 16384, syxBytes = 256 * 83;

// Symbolic links and permission bits are POSIX's; the Windows build leaves these out.
#ifndef _WIN32
TEST_F (ConvertCommand, AnOutputThatIsTheInputOrTheOtherOutputIsRefusedAndNothingIsWritten)
{
    // The input is reached five ways: its own path, "./", a symbolic link and a hard link. A
    // second file, x.out, has a link of its own so both outputs can name it differently.
    const auto input = write ("same.mid", smallSong);
    fs::create_symlink (input, path ("link.mid"));
    fs::create_hard_link (input, path ("hard.mid"));
    write ("x.out", { 'o', 'l', 'd' });
    fs::create_symlink (path ("x.out"), path ("x-link.out"));

    struct Case
    {
        const char* name;
        Args outputs;
    };
    // Each case names one file twice in different spellings, so the comparison must be of the
    // files themselves, not of their names. Two "-" count as one standard output.
    const Case cases[] = {
        { "packets onto the input", { "--packets", input } },
        { "song image onto the input", { "--song-image", input } },
        { "through ./", { "--packets", (dir / "." / "same.mid").string() } },
        { "through a symbolic link", { "--packets", path ("link.mid") } },
        { "through a hard link", { "--song-image", path ("hard.mid") } },
        { "both outputs, one spelt with ./", { "--song-image", path ("new.out"), "--packets", (dir / "." / "new.out").string() } },
        { "both outputs, one a link", { "--song-image", path ("x.out"), "--packets", path ("x-link.out") } },
        { "both outputs to standard output", { "--song-image", "-", "--packets", "-" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Args args { "convert", input };
        // The outputs of the case follow the input in the argument list.
        args.insert (args.end(), c.outputs.begin(), c.outputs.end());
        const auto r = run (args);
        // A usage error (status 2) that comes before anything is written: standard output stays
        // empty.
        EXPECT_EQ (r.status, exitUsage) << r.err;
        EXPECT_EQ (r.out, "") << "nothing written, not even to standard output";
        EXPECT_EQ (read ("same.mid"), smallSong) << "the input survives byte for byte";
        EXPECT_EQ (read ("x.out"), (Bytes { 'o', 'l', 'd' }));
        // The check comes before either output is created, so new.out never appears.
        EXPECT_FALSE (fs::exists (dir / "new.out"));
        // The symbolic link to the input is still a link, not replaced by a file.
        EXPECT_TRUE (fs::is_symlink (dir / "link.mid"));
    }
}

TEST_F (ConvertCommand, LinksAreWrittenThroughAndModesKept)
{
    const auto input = write ("song.mid", smallSong);
    write ("target.syx", { 'o', 'l', 'd' });
    // A relative target, resolved against the link's folder, so the write must follow the link
    // from there rather than from the working directory.
    fs::create_symlink ("target.syx", path ("relative-link.syx"));
    write ("private.bin", { 'o', 'l', 'd' });
    ::chmod (path ("private.bin").c_str(), 0600);

    // The packets go through the link; the song image replaces a file with mode 0600.
    const auto r = run ({ "convert", input, "--packets", path ("relative-link.syx"), "--song-image", path ("private.bin") });
    ASSERT_EQ (r.status, exitSuccess) << r.err;

    // The link stays a link and its target gets the packets; the masked mode below must still be
    // 0600.
    EXPECT_TRUE (fs::is_symlink (dir / "relative-link.syx")) << "the link is still a link";
    EXPECT_EQ (read ("target.syx").size(), syxBytes) << "its target got the packets";
    EXPECT_EQ (read ("private.bin").size(), imageBytes);
    struct stat info {};
    ASSERT_EQ (::stat (path ("private.bin").c_str(), &info), 0);
    // The mask 07777 keeps the permission bits together with the setuid, setgid and sticky bits,
    // dropping only the type of file.
    EXPECT_EQ (info.st_mode & 07777, 0600u);
    EXPECT_EQ (strayFiles ({ "song.mid", "target.syx", "relative-link.syx", "private.bin" }), std::vector<std::string> {});
}

// Starts `args` as another user (the uid and gid of "nobody"), in a child
// process, so the permission bits apply as they do to everyone but root.
pid_t startAsAnotherUser (const Args& args)
{
    // Returns the child's pid to the parent, or -1 if fork fails. In the child, the group is set
    // before the user, because once the user is no longer root the group can no longer be changed.
    // _exit ends the child without running the parent's exit handlers or flushing the stdio
    // buffers it copied. 99 reports that the user could not be switched.
    const pid_t child = ::fork();
    if (child == 0)
    {
        std::ostringstream out, err;
        if (::setgid (65534) != 0 || ::setuid (65534) != 0)
            ::_exit (99);
        ::_exit (runCli (args, out, err));
    }
    return child;
}

// Its exit status, once it has ended.
std::optional<int> exitStatusOf (pid_t child)
{
    int status = 0;
    // No status for a failed fork (-1), a failed wait, a child killed by a signal, or the 99 that
    // means the user could not be switched. Comparing nullopt with an expected status then fails
    // the check.
    if (child < 0 || ::waitpid (child, &status, 0) != child || ! WIFEXITED (status) || WEXITSTATUS (status) == 99)
        return std::nullopt;
    return WEXITSTATUS (status);
}

std::optional<int> runAsAnotherUser (const Args& args)
{
    // Starts the child and blocks until it has ended.
    return exitStatusOf (startAsAnotherUser (args));
}

// As cp: a replaced file keeps its owner and group; one the caller may not
// write is refused; one whose owner the caller cannot give it back to is
// written in place.
TEST_F (ConvertCommand, ReplacedFilesKeepTheirOwnerAndUnwritableOnesAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make files of other users and to act as one";

    const auto input = write ("song.mid", smallSong);
    // The expected image comes from a run as root into a new file. The lambda is called at once so
    // that its EXPECT reports within the test.
    const Bytes expected = [&] {
        EXPECT_EQ (run ({ "convert", input, "--song-image", path ("expected.bin") }).status, exitSuccess);
        return read ("expected.bin");
    }();
    // Owner, group and permission bits of a file in the fixture's folder, compared as one tuple.
    const auto ownerOf = [&] (const std::string& name) {
        struct stat info {};
        EXPECT_EQ (::stat (path (name).c_str(), &info), 0);
        return std::tuple { info.st_uid, info.st_gid, info.st_mode & 07777 };
    };

    // Root replaces someone else's file: it stays theirs, with its mode.
    write ("theirs.bin", { 'o', 'l', 'd' });
    // Another owner and group, so that the replaced file is not root's.
    ASSERT_EQ (::chown (path ("theirs.bin").c_str(), 4321, 4322), 0);
    ASSERT_EQ (::chmod (path ("theirs.bin").c_str(), 0640), 0);
    EXPECT_EQ (run ({ "convert", input, "--song-image", path ("theirs.bin") }).status, exitSuccess);
    EXPECT_EQ (read ("theirs.bin"), expected);
    // After root's replacement the file has the new content, but its owner, group and mode are as
    // before.
    EXPECT_EQ (ownerOf ("theirs.bin"), std::tuple (4321u, 4322u, 0640u));

    // From here on the caller is an ordinary user, in a folder anyone may write.
    ASSERT_EQ (::chmod (dir.c_str(), 0777), 0);
    // The input must be readable by the other user, who runs the conversions from here on.
    ASSERT_EQ (::chmod (input.c_str(), 0644), 0);

    // Its own file, read-only: refused, untouched, as cp refuses it.
    write ("read-only.bin", { 'o', 'l', 'd' });
    // The file belongs to the child's user but is read-only. Although the folder would let that
    // user replace it, the run must fail and leave the file's content, owner and mode alone.
    ASSERT_EQ (::chown (path ("read-only.bin").c_str(), 65534, 65534), 0);
    ASSERT_EQ (::chmod (path ("read-only.bin").c_str(), 0444), 0);
    EXPECT_EQ (runAsAnotherUser ({ "convert", input, "--song-image", path ("read-only.bin") }), exitFailure);
    EXPECT_EQ (read ("read-only.bin"), (Bytes { 'o', 'l', 'd' }));
    EXPECT_EQ (ownerOf ("read-only.bin"), std::tuple (65534u, 65534u, 0444u));

    // Root's file that everyone may write: written in place, still root's.
    write ("shared.bin", Bytes (20000, 'x'));
    // Root's file, 20000 bytes, which the other user may write but cannot give back to root once
    // replaced. It is therefore written in place and must be cut to the new 16384 bytes.
    ASSERT_EQ (::chmod (path ("shared.bin").c_str(), 0666), 0);
    EXPECT_EQ (runAsAnotherUser ({ "convert", input, "--song-image", path ("shared.bin") }), exitSuccess);
    EXPECT_EQ (read ("shared.bin"), expected) << "the old, longer content does not show behind the new";
    EXPECT_EQ (ownerOf ("shared.bin"), std::tuple (0u, 0u, 0666u));

    // A new file is the caller's.
    EXPECT_EQ (runAsAnotherUser ({ "convert", input, "--song-image", path ("new.bin") }), exitSuccess);
    EXPECT_EQ (read ("new.bin"), expected);
    // Only the owner is checked for the new file.
    EXPECT_EQ (std::get<0> (ownerOf ("new.bin")), 65534u);

    EXPECT_EQ (strayFiles ({ "song.mid", "expected.bin", "theirs.bin", "read-only.bin", "shared.bin", "new.bin" }),
               std::vector<std::string> {});
}

// Two of us writing one shared file in place (another user's, that everyone
// may write) mixed the two outputs now and then. A writer waits while another
// holds the file, and then writes whole.
TEST_F (ConvertCommand, WritersInPlaceTakeTurns)
{
    // The setup matches the test above: a shared file of 20000 bytes, owned by root, that everyone
    // may write.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a file of another user and to act as one";

    const auto input = write ("song.mid", smallSong);
    ASSERT_EQ (run ({ "convert", input, "--song-image", path ("expected.bin") }).status, exitSuccess);
    const Bytes expected = read ("expected.bin");
    ASSERT_EQ (::chmod (dir.c_str(), 0777), 0);
    ASSERT_EQ (::chmod (input.c_str(), 0644), 0);
    write ("shared.bin", Bytes (20000, 'x'));
    ASSERT_EQ (::chmod (path ("shared.bin").c_str(), 0666), 0);

    // Another writer, in the middle of its write.
    const int other = ::open (path ("shared.bin").c_str(), O_RDWR);
    ASSERT_GE (other, 0);
    // The test's own descriptor holds an exclusive flock on the file, as another writer in the
    // middle of its write would.
    ASSERT_EQ (::flock (other, LOCK_EX), 0);

    // The child tries to write the same file in place and should block on the lock.
    const pid_t child = startAsAnotherUser ({ "convert", input, "--song-image", path ("shared.bin") });
    ASSERT_GT (child, 0);

    // The kernel lists a writer that waits for the lock; give up after 5 s.
    const auto waiting = [child] {
        // In /proc/locks, a lock that is being waited for shows as "-> FLOCK". The child's pid
        // must stand between blanks so that, for example, 12 does not match 123.
        std::ifstream locks ("/proc/locks");
        for (std::string line; std::getline (locks, line);)
            if (line.find ("-> FLOCK") != std::string::npos
                && line.find (" " + std::to_string (child) + " ") != std::string::npos)
                return true;
        return false;
    };
    // Up to 500 polls of 10 ms each, 5 seconds in all.
    for (int i = 0; i < 500 && ! waiting(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_TRUE (waiting()) << "the writer did not wait for the lock";
    // While the lock is held, the file must still hold its old 20000 bytes.
    EXPECT_EQ (read ("shared.bin"), Bytes (20000, 'x')) << "written while another writer held the file";

    // Releasing the lock lets the child go on. Its status is then collected, and the file must
    // hold the whole new image.
    ASSERT_EQ (::flock (other, LOCK_UN), 0);
    ::close (other);
    EXPECT_EQ (exitStatusOf (child), exitSuccess);
    EXPECT_EQ (read ("shared.bin"), expected);
}

// Another user who may write in the output's folder plants links where the
// staged copy could go. Before, it went to a fixed name, so a dangling link
// there made root create the link's target and left the link as the output.
TEST_F (ConvertCommand, PlantedLinksRedirectNothing)
{
    const auto input = write ("song.mid", smallSong);
    fs::create_directory (dir / "shared");
    fs::create_directory (dir / "elsewhere");
    // A path that must never come into existence: every planted link points to it.
    const auto victim = dir / "elsewhere" / "created-by-the-write";

    std::vector<std::string> planted;
    // Seven names, each planted with and without ".tmp", so fourteen dangling links wait at names
    // a staged copy might be given.
    for (const std::string name : { ".tw", ".tw2", ".tw3", ".tw4", ".tw-", ".tmp", ".out.bin" })
        for (const std::string suffix : { ".tmp", "" })
        {
            fs::create_symlink (victim, dir / "shared" / (name + suffix));
            planted.push_back (name + suffix);
        }

    // The output goes into the folder with the planted links.
    const auto r = run ({ "convert", input, "--song-image", (dir / "shared" / "out.bin").string() });
    ASSERT_EQ (r.status, exitSuccess) << r.err;

    // symlink_status does not follow links, so the check fails if anything at all appears at the
    // victim's path, even a link.
    EXPECT_FALSE (fs::exists (fs::symlink_status (victim))) << "the write went through a planted link";
    EXPECT_TRUE (fs::is_regular_file (fs::symlink_status (dir / "shared" / "out.bin")));
    EXPECT_EQ (fs::file_size (dir / "shared" / "out.bin"), imageBytes);
    for (const auto& name : planted)
        EXPECT_TRUE (fs::is_symlink (dir / "shared" / name)) << name;
    // The fourteen planted links plus out.bin, and nothing else.
    EXPECT_EQ (std::distance (fs::directory_iterator (dir / "shared"), {}), long (planted.size()) + 1) << "a stray file";

    // A dangling link planted at the output's own name is not followed to
    // create its target, as cp does not.
    fs::create_symlink (victim, dir / "shared" / "planted-out.bin");
    // The output's own name is a dangling link. The run must fail and name it in its message,
    // without creating the link's target.
    const auto refused = run ({ "convert", input, "--song-image", (dir / "shared" / "planted-out.bin").string() });
    EXPECT_EQ (refused.status, exitFailure) << refused.err;
    EXPECT_NE (refused.err.find ("dangling"), std::string::npos) << refused.err;
    EXPECT_FALSE (fs::exists (fs::symlink_status (victim))) << "the write created the planted link's target";
}

// What every staged copy is made with: nothing at the name may be reused,
// not even a dangling link, and the names cannot be foretold.
TEST_F (ConvertCommand, StagingFilesAreCreatedExclusivelyUnderNamesNobodyCanForetell)
{
    write ("existing", { 'o', 'l', 'd' });
    // One link whose target does not exist, and one to an existing file.
    fs::create_symlink (dir / "target-of-a-link", dir / "dangling");
    fs::create_symlink (dir / "existing", dir / "link-to-a-file");

    for (const char* name : { "existing", "dangling", "link-to-a-file" })
    {
        SCOPED_TRACE (name);
        // errno is cleared so that the EEXIST checked below comes from this call.
        errno = 0;
        // Each of the three names must be refused with EEXIST, the dangling link included, so a
        // link at the name is never followed to create its target.
        EXPECT_EQ (createExclusively (path (name)), -1);
        EXPECT_EQ (errno, EEXIST);
    }
    EXPECT_FALSE (fs::exists (dir / "target-of-a-link"));
    EXPECT_EQ (read ("existing"), (Bytes { 'o', 'l', 'd' }));

    fs::create_directory (dir / "staged");
    std::set<std::string> names;
    // 200 staged files, each made in the folder it was given. They all stay until TearDown, so any
    // name that repeated would have been refused by the exclusive creation and fail the ASSERT.
    for (int i = 0; i < 200; ++i)
    {
        std::string staged;
        const int fd = createStagingFile ((dir / "staged").string(), staged);
        ASSERT_GE (fd, 0) << std::strerror (errno);
        ::close (fd);
        EXPECT_EQ (fs::path (staged).parent_path(), dir / "staged");
        names.insert (fs::path (staged).filename().string());
    }
    // 200 distinct names from 200 calls.
    EXPECT_EQ (names.size(), 200u);
    EXPECT_GE (names.begin()->size(), 16u) << "room for enough randomness: " << *names.begin();
}
#endif

// make -j over a folder of songs: every run stages into a file of its own.
// Before, they shared one fixed name, and some exited 0 with another song's image.
TEST_F (ConvertCommand, ParallelConvertsIntoOneFolderEachWriteTheirOwnSong)
{
    // Eight songs, converted all at once in each of 30 rounds.
    constexpr int songs = 8, rounds = 30;
    std::vector<std::string> inputs;
    std::vector<Bytes> images;

    for (int n = 0; n < songs; ++n)
    {
        const auto name = "song" + std::to_string (n) + ".mid";
        // Each song differs in its note and its delta (n + 1), so each image differs from the
        // others.
        inputs.push_back (write (name, smf ({ 0x00, 0x90, uint8_t (0x30 + n), 0x64, uint8_t (n + 1), 0x80,
                                              uint8_t (0x30 + n), 0x00, 0x00, 0xFF, 0x2F, 0x00 })));
        // Standard output holds the image alone when it is given as "-", which makes it the
        // expected result.
        const auto r = run ({ "convert", inputs.back(), "--song-image", "-" });
        ASSERT_EQ (r.status, exitSuccess);
        images.emplace_back (r.out.begin(), r.out.end());
    }
    fs::create_directory (dir / "out");

    for (int round = 0; round < rounds; ++round)
    {
        // Each thread writes only its own slot, and the slots are read only after every thread has
        // joined.
        std::vector<tunewright::cli::Run> results (songs);
        std::vector<std::thread> threads;
        for (int n = 0; n < songs; ++n)
            threads.emplace_back ([&, n] {
                // runCli runs on eight threads of this one process at once, each writing two
                // outputs into the shared folder.
                results[size_t (n)] = run ({ "convert", inputs[size_t (n)], "--song-image",
                                             (dir / "out" / ("song" + std::to_string (n) + ".bin")).string(),
                                             "--packets", (dir / "out" / ("song" + std::to_string (n) + ".syx")).string() });
            });
        for (auto& t : threads)
            t.join();

        for (int n = 0; n < songs; ++n)
        {
            SCOPED_TRACE ("round " + std::to_string (round) + ", song " + std::to_string (n));
            ASSERT_EQ (results[size_t (n)].status, exitSuccess) << results[size_t (n)].err;
            // Each image must be its own song's, not another thread's.
            EXPECT_TRUE (read ("out/song" + std::to_string (n) + ".bin") == images[size_t (n)]);
            EXPECT_EQ (read ("out/song" + std::to_string (n) + ".syx").size(), syxBytes);
        }
        // Exactly two files per song, so no staged copy was left behind in any round.
        ASSERT_EQ (std::distance (fs::directory_iterator (dir / "out"), {}), 2 * songs) << "a staged copy was left";
    }
}

TEST_F (ConvertCommand, LongOutputNamesAreStaged)
{
    const auto input = write ("song.mid", smallSong);
    // 250 bytes is close to the common 255-byte limit on a file name, so a staged name that added
    // anything to it could not be created; the run must still succeed and leave no stray file.
    const std::string longName (250, 'p');

    const auto r = run ({ "convert", input, "--packets", path (longName) });
    EXPECT_EQ (r.status, exitSuccess) << r.err;
    EXPECT_EQ (read (longName).size(), syxBytes);
    EXPECT_EQ (strayFiles ({ "song.mid", longName }), std::vector<std::string> {});
}

TEST_F (ConvertCommand, DevicesFifosAndStandardOutputAreWrittenDirectly)
{
    const auto input = write ("song.mid", smallSong);
    // The expected image is taken from a run into a regular file.
    const Bytes expectedImage = [&] {
        const auto r = run ({ "convert", input, "--song-image", path ("image.bin") });
        EXPECT_EQ (r.status, exitSuccess);
        return read ("image.bin");
    }();

    // Standard output: the bytes alone; the text moves to standard error.
    auto r = run ({ "convert", input, "--song-image", "-" });
    // Standard output holds exactly the image's bytes, and the text moves to standard error.
    EXPECT_EQ (r.status, exitSuccess) << r.err;
    EXPECT_TRUE (Bytes (r.out.begin(), r.out.end()) == expectedImage);
    EXPECT_NE (r.err.find ("Ready \n"), std::string::npos) << r.err;

#ifndef _WIN32 // FIFOs and device nodes are POSIX's
    // A FIFO, read while it is written. Were it replaced by a file, the reader
    // would wait on the old FIFO for good: it is left behind rather than joined.
    ASSERT_EQ (::mkfifo (path ("pipe").c_str(), 0600), 0);
    // Shared through shared_ptr because the reader is detached and may outlive the test body if
    // nothing ever arrives. done is atomic because it is polled from this thread.
    struct Reading
    {
        Bytes bytes;
        std::atomic<bool> done { false };
    };
    auto reading = std::make_shared<Reading>();
    // Opening the FIFO blocks until the conversion opens it for writing; the reader then takes
    // everything up to the end.
    std::thread ([reading, fifo = path ("pipe")] {
        std::ifstream in (fifo, std::ios::binary);
        reading->bytes.assign (std::istreambuf_iterator<char> (in), {});
        reading->done = true;
    }).detach();
    r = run ({ "convert", input, "--song-image", path ("pipe") });
    EXPECT_EQ (r.status, exitSuccess) << r.err;
    // Up to 500 polls of 10 ms each, 5 seconds in all.
    for (int i = 0; i < 500 && ! reading->done; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_TRUE (reading->done) << "nothing reached the FIFO";
    EXPECT_TRUE (reading->bytes == expectedImage);
    EXPECT_TRUE (fs::is_fifo (dir / "pipe")) << "not replaced by a regular file";

    // A character device; a node of our own, so a regression cannot replace the system's.
    if (::mknod (path ("null").c_str(), S_IFCHR | 0666, makedev (1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here (needs root)";
    // Both outputs name the same node, which is refused for a regular file, yet for a character
    // device the run must succeed. Only the status and the node's type are checked.
    r = run ({ "convert", input, "--packets", path ("null"), "--song-image", path ("null") });
    EXPECT_EQ (r.status, exitSuccess) << r.err;
    EXPECT_TRUE (fs::is_character_file (dir / "null"));
    EXPECT_EQ (strayFiles ({ "song.mid", "image.bin", "pipe", "null" }), std::vector<std::string> {});
#endif
}

#ifndef _WIN32 // device files and FIFOs are POSIX's
// Read to its end it would never return (a regression shows as the test's timeout).
TEST_F (ConvertCommand, AnEndlessDeviceIsRefusedForItsSize)
{
    // The device never ends, so a read to its end would never return; the file-size limit stops it
    // with "Error..".
    const auto r = run ({ "convert", "/dev/zero" });
    EXPECT_EQ (r.status, exitFailure);
    EXPECT_EQ (r.lastLine(), "Error..");
}

TEST_F (ConvertCommand, AFifoInputIsReadToItsEndWithTheFileSizeLimit)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        int status;
        std::string lastLine, inErr;
    };
    // The limits are the same as for a regular file: 24575 bytes reaches the song-size check,
    // while 24576 and 100000 bytes are refused, with the count read shown on standard error. An
    // empty input is not an SMF.
    const Case cases[] = {
        { "a song", smallSong, exitSuccess, "Ready ", "" },
        { "24575 bytes", headerChunk (48) + trackChunkHeader (0) + fillerEvents (24575 - 22), exitFailure,
          "Error : SONG Size over 16KByte", "" },
        { "24576 bytes", smf (fillerEvents (24576 - 22)), exitFailure, "Error..", "24576 bytes" },
        { "100000 bytes", smf (fillerEvents (100000 - 22)), exitFailure, "Error..", "100000 bytes" },
        { "nothing", {}, exitFailure, "Error : Not an SMF.", "" },
    };

    // One FIFO is reused by every case.
    ASSERT_EQ (::mkfifo (path ("in.mid").c_str(), 0600), 0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The writer's open blocks until the conversion opens the FIFO to read. The stream closes
        // at the end of its statement, which gives the reader its end of file.
        std::thread writer ([&] {
            std::ofstream (path ("in.mid"), std::ios::binary).write (reinterpret_cast<const char*> (c.bytes.data()),
                                                                   long (c.bytes.size()));
        });
        const auto r = run ({ "convert", path ("in.mid") });
        // Joined only after the run, since the write cannot finish until the conversion has read
        // or closed the FIFO.
        writer.join();
        EXPECT_EQ (r.status, c.status) << r.err;
        EXPECT_EQ (r.lastLine(), c.lastLine);
        // A FIFO's size cannot be known before it is read, and no line may show -1 as its size.
        EXPECT_EQ (r.out.find ("-1 bytes"), std::string::npos) << r.out;
        // Only the refused cases name the byte count on standard error.
        if (! c.inErr.empty())
        {
            EXPECT_NE (r.err.find (c.inErr), std::string::npos) << r.err;
        }
    }
}
#endif

} // namespace
} // namespace tunewright::cli
