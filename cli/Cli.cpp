// SPDX-License-Identifier: GPL-3.0-or-later
#include "Cli.h"
#include "ConvertCommand.h"
#include "DescribeCommand.h"
#include "InstallCommand.h"
#include "ListCommand.h"
#include "PrepareCommand.h"
#include "tunewright/ProgramInfo.h"

#include "device/DeviceMessages.h"
#include "song/SongStore.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>

namespace tunewright::cli
{
namespace
{
// Named in every usage line, error prefix, hint and the version text, so all of them change
// together.
constexpr const char* program = "tunewright-cli";
// Bounds used by seconds(); its error message writes 0.1 and 86400 out in words, so changing them
// means changing that text too.
constexpr double minTimeoutSeconds = 0.1, maxTimeoutSeconds = 86400;

// The help of a command: its usage line first, as help2man and users expect,
// then what it does, its arguments and options, and the footer.
class HelpFormatter final : public CLI::Formatter
{
public:
    // Gives option names 24 columns in the help before their descriptions start.
    HelpFormatter() { column_width (24); }

    std::string make_help (const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        // When CLI11 asks for a subcommand's part of another app's help, the expanded form it
        // builds is kept unchanged; the reordering below applies only to a command's own help.
        if (mode == CLI::AppFormatMode::Sub)
            return make_expanded (app);

        // The usage line goes ahead of the description, which reverses CLI11's default order.
        std::string text = make_usage (app, name) + "\n";
        if (! app->get_description().empty())
            text += app->get_description() + "\n";
        // make_groups gets the same mode, so option groups such as "Testing" print under their own
        // headings after the positional arguments.
        text += make_positionals (app) + make_groups (app, mode);
        if (! app->get_footer().empty())
            text += "\n" + app->get_footer() + "\n";
        return text;
    }

    // The value's name only: which options go together the texts say, and
    // a positional argument's name is its value's.
    std::string make_option_opts (const CLI::Option* option) const override
    {
        // An empty result drops everything after an option's names for positionals, for flags
        // (type size 0) and for options with no type name, so CLI11's own REQUIRED, Needs and
        // Excludes notes never appear; "-s,--slot N" shows only its value name.
        if (option->get_positional() || option->get_type_size() == 0 || option->get_type_name().empty())
            return {};
        return " " + option->get_type_name();
    }
};

// With empty notes only the exit-status text is returned; otherwise the notes, a blank line, then
// that text. The commands value is handed to exitStatusHelp unchanged.
std::string withStatuses (const std::string& notes, unsigned commands)
{
    return (notes.empty() ? std::string() : notes + "\n\n") + exitStatusHelp (commands);
}

// A whole number from low to high, written in plain digits.
CLI::Validator wholeNumber (int low, int high, const std::string& what)
{
    return CLI::Validator (
        [=] (std::string& text) -> std::string {
            // Fewer than 10 digits keeps atoi within int (at most 999999999). Signs, blanks and
            // the empty string fail the test. Leading zeros pass, so "007" reads as 7.
            const bool digits = ! text.empty() && text.size() < 10
                                && text.find_first_not_of ("0123456789") == std::string::npos;
            // A failed digit test gives -1, which is below every low bound this file uses, so it
            // reaches the same rejection as an out-of-range number.
            const int value = digits ? std::atoi (text.c_str()) : -1;
            // CLI11 treats an empty string as valid. The message always quotes the text, so an
            // empty argument shows as ''.
            return value >= low && value <= high ? std::string()
                                                 : "must be " + what + ", not " + shellQuoted (text, true);
        },
        "");
}

// Seconds in decimal digits with an optional fraction (0.5), as every number
// on the command line is plain digits: no blanks, sign, hex or exponent. Below
// a tenth of a second the silence cannot be timed: the watch looks every 50 to
// 100 ms.
CLI::Validator seconds()
{
    return CLI::Validator (
        [] (std::string& text) -> std::string {
            const auto point = text.find ('.');
            // Needs at least one character in [from, to), all of them digits; an empty side of the
            // point therefore fails.
            const auto digits = [&] (std::size_t from, std::size_t to) {
                return to > from && text.find_first_not_of ("0123456789", from) >= to;
            };
            // "0.5" and "12" pass, while ".5", "5." and "1.2.3" fail; for the last, the second
            // point falls in the fraction's range.
            const bool decimal = point == std::string::npos ? digits (0, text.size())
                                                            : digits (0, point) && digits (point + 1, text.size());
            // Text that is not decimal reads as 0, below the minimum, so it gets the same message
            // as a value out of range. For example "0.05" is refused, "86400.0" is accepted and
            // "86400.5" is refused.
            const double value = decimal ? std::strtod (text.c_str(), nullptr) : 0;
            if (value < minTimeoutSeconds || value > maxTimeoutSeconds)
                return "must be a number of seconds from 0.1 to 86400 (a day), in digits, not "
                       + shellQuoted (text, true);
            return {};
        },
        "");
}

CLI::Validator fault()
{
    return CLI::Validator (
        [] (std::string& text) -> std::string {
            // Accepts the text only when parseFault gives a value; runCli parses the same text
            // again after parsing to store the result in install.fault.
            if (emulator::parseFault (juce::String::fromUTF8 (text.c_str())))
                return {};
            return "cannot read " + shellQuoted (text, true);
        },
        "");
}

CLI::Validator notEmpty()
{
    // Refuses an explicit empty value such as --log "", which would otherwise name no file.
    return CLI::Validator ([] (std::string& text) { return text.empty() ? std::string ("needs a value") : std::string(); },
                           "");
}

// The targets CLI11 writes into while parsing. Every addX binds references to members here, so the
// object has to outlive app.parse and the run calls that read it.
struct Commands
{
    InstallOptions install;
    // The raw --demo-fault text; it becomes c.install.fault only after parsing succeeds.
    std::string installFault;
    ConvertOptions convert;
    std::string prepareIn, prepareOut;
    song::PrepareOptions prepare;
    bool prepareCosts = false;
    Args describe;
    // listFlag is the top-level -l; the other flags belong to the subcommands their names give.
    bool describeVerbose = false, listDemo = false, listVerbose = false, listFlag = false;
    // The optional COMMAND of "help"; empty when none is given.
    std::string helpTopic;
};

void addInstall (CLI::App& app, Commands& c)
{
    auto* cmd = app.add_subcommand ("install");
    cmd->description (
        "Installs a song into a slot of the VT9R as the window's \"Update\" does: loads\n"
        "FILE as \"Open SMF\" does (\"-\" reads standard input), opens the ports, asks the\n"
        "unit for an update and sends one packet per acknowledgement.");
    auto& o = c.install;
    // The positional FILE is required, so a missing one is a ParseError that runCli reports as a
    // usage error.
    cmd->add_option ("FILE", o.file, "the song, a Standard MIDI File (\"-\": standard input)")->required();
    cmd->add_option ("-s,--slot", o.slot, "1 to 3, for \"SONG 01\" to \"SONG 03\"")
        ->required()->type_name ("N")->check (wholeNumber (1, 3, "1, 2 or 3"));
    auto* port = cmd->add_option ("-p,--port", o.port, "the unit's MIDI input and output, of one name")
                     ->type_name ("PORT")->check (notEmpty());
    auto* in = cmd->add_option ("--in", o.in, "the MIDI input the unit answers on")->type_name ("PORT")->check (notEmpty());
    auto* out = cmd->add_option ("--out", o.out, "the MIDI output to the unit\n"
                                                 "PORT: an identifier from `tunewright-cli list`\n"
                                                 "(client:port), or a part of a name (any case)\n"
                                                 "that matches one port only")
                    ->type_name ("PORT")->check (notEmpty());
    auto* demo = cmd->add_flag ("--demo", o.demo, "use the emulated VT9R instead of MIDI ports");
    // -p rules out --in and --out, and --demo rules out all three. That --in needs --out is not
    // expressed here: runCli checks it after parsing.
    port->excludes (in)->excludes (out);
    demo->excludes (port)->excludes (in)->excludes (out);
    cmd->add_flag ("--prepare", o.prepare, "first make FILE one the unit takes, as\n"
                                           "tunewright-cli prepare does, in memory;\n"
                                           "\"Not prepared\" is the last line when it cannot be");
    cmd->add_option ("-t,--timeout", o.timeoutSeconds, "give up when the unit is silent this long:\n"
                                                         "0.1 to 86400, in digits (default 10)")
        ->type_name ("SECONDS")->check (seconds());
    cmd->add_option ("--log", o.log, "write every message in and out: local time\n"
                                     "(ISO 8601, milliseconds), in/out, hex,\n"
                                     "description; made once the song has loaded;\n"
                                     "\"-\" is standard error")
        ->type_name ("LOGFILE")->check (notEmpty());
    cmd->add_flag ("-v,--verbose", o.verbose, "show the MIDI system's own error messages");
    // A testing aid, kept out of the way at the end.
    cmd->add_option ("--demo-fault", c.installFault,
                     "with --demo: make the emulated unit misbehave:\n"
                     "status:PACKET:CODE, silent:PACKET, restart:PACKET\n"
                     "(PACKET 0..255 or start), silent, busy-in, busy-out")
        ->type_name ("F")->check (fault())->needs (demo)->group ("Testing");
    cmd->footer (withStatuses (
        "Give the ports with -p (or --in and --out), or --demo. Progress goes to\n"
        "standard error: a bar on a terminal, a few lines otherwise. Standard output\n"
        "gets the status texts the window would show; its last line is the final one\n"
        "(\"Completed!\" or the error). A failure to print on standard output is\n"
        "reported on standard error and does not change the status.",
        installCommand));
}

void addConvert (CLI::App& app, Commands& c)
{
    auto* cmd = app.add_subcommand ("convert");
    // The stream lets the help texts embed the song constants. text.str ({}) at later steps
    // empties it before it is reused for the next option's text.
    std::ostringstream text;
    // sourceBufferSize is named as the first size refused, so a file must be strictly smaller to
    // load.
    text << "Loads FILE as \"Open SMF\" does: a file of " << song::sourceBufferSize << " bytes or more is refused,\n"
            "any other is converted into the song image and packed into the packets the\n"
            "device receives. The last line printed is the program's status text.";
    cmd->description (text.str());
    auto& o = c.convert;
    cmd->add_option ("FILE", o.input, "the MIDI file (\"-\": standard input)")->required();
    text.str ({});
    text << "write the " << song::packedSongBytes << " bytes that are packed\n(content, then 0xFF)";
    cmd->add_option ("--song-image", o.songImage, text.str())->type_name ("OUT")->check (notEmpty());
    text.str ({});
    // packetCount is printed in the help text, so the text follows the constant if it changes.
    text << "write the " << song::packetCount << " data packets as a .syx file\n(F0, 81 bytes, F7 each)";
    cmd->add_option ("--packets", o.packets, text.str())->type_name ("OUT")->check (notEmpty());
    cmd->add_flag ("--prepare", o.prepare, "first make FILE one the unit takes, as\n"
                                           "tunewright-cli prepare does, in memory;\n"
                                           "\"Not prepared\" is the last line when it cannot be");
    cmd->footer (withStatuses (
        "OUT may be \"-\" for standard output (the text then goes to standard error).\n"
        "Outputs are written only on success, never half: a file is staged beside it\n"
        "under a name of its own and replaced whole, through any symbolic link,\n"
        "keeping its mode, owner and group; as cp does, a file you may not write is\n"
        "refused, and one whose owner only root could give back is written in place.\n"
        "A device or FIFO is written directly. An output that is the input (standard\n"
        "output too, as with >> FILE), or both outputs the same file, is a usage\n"
        "error. A failure to write an output is the last line printed. Ctrl-C or\n"
        "SIGTERM ends it with 130 or 143; once an output is in place, the message\n"
        "says so: \"interrupted after writing OUT\".",
        convertCommand));
}

void addPrepare (CLI::App& app, Commands& c)
{
    auto* cmd = app.add_subcommand ("prepare");
    std::ostringstream text;
    text << "Makes OUT, a copy of the MIDI file IN that the window's \"Open SMF\", convert\n"
            "and install take, or says exactly why IN cannot become one.\n"
            "\n"
            "When you need it: the unit plays format-0 files (all parts in one track) of\n"
            "at most " << song::maxSongContent << " bytes, the 16 KB it keeps per song slot. Most sequencers and\n"
            "DAWs save format 1 (one track per part), which the window refuses with \"SMF\n"
            "Format1 : Not supported\"; and their files are often larger than the music in\n"
            "them needs, with fine resolutions (384 to 1024 ticks per quarter note) and\n"
            "repeated track headers. prepare merges every track into one, each event at\n"
            "its own time, re-times it exactly to the unit's 48 ticks per quarter note and\n"
            "writes it compactly. Tempo, time signatures and every note, controller and\n"
            "program change keep their meaning.\n"
            "\n"
            "What it changes, each told on standard error with its bar, beat and time:\n"
            "a text event (name, lyric, marker...) longer than 127 bytes is cut to 127;\n"
            "a SysEx message longer than 128 bytes, or one sent in several parts, is left\n"
            "out, as is any other meta event of 128 bytes or more: the unit reads longer\n"
            "ones wrongly. When the song is still over " << song::maxSongContent << " bytes, nothing is\n"
            "written, and the message says by how many bytes and up to which bar, beat\n"
            "and time the song would fit.\n"
            "\n"
            "Nothing else is left out unless asked for: --costs shows what each track,\n"
            "channel and the text events take, and --drop-text, --leave-out-track,\n"
            "--leave-out-channel and --cut-to-fit make the song smaller, each told on\n"
            "standard error as what it left out.";
    cmd->description (text.str());
    // IN and OUT are both required positionals, taken in that order.
    cmd->add_option ("IN", c.prepareIn, "the MIDI file (\"-\": standard input)")->required();
    cmd->add_option ("OUT", c.prepareOut, "the file to write (\"-\": standard output)")->required();
    cmd->add_flag ("--drop-text", c.prepare.dropText, "leave out every text event (track and\n"
                                                      "instrument names, lyrics, markers, copyright)\n"
                                                      "to make the song smaller");
    cmd->add_flag ("--cut-to-fit", c.prepare.cutToFit, "end a song too long for the unit at the last\n"
                                                       "whole bar that fits, every note still sounding\n"
                                                       "ended there");
    cmd->add_option ("--leave-out-track", c.prepare.leaveOutTracks,
                     "leave out track N (1 for the first, as the\n"
                     "messages number them), all of its events but\n"
                     "its tempo and time signatures, which time the\n"
                     "whole song; the song ends where it did;\n"
                     "repeat it for more tracks")
        ->type_name ("N")->expected (1)->multi_option_policy (CLI::MultiOptionPolicy::TakeAll)
        ->check (wholeNumber (1, 999999999, "a track number, 1 or more"));
    cmd->add_option ("--leave-out-channel", c.prepare.leaveOutChannels,
                     "leave out the notes, controllers and other\n"
                     "messages of MIDI channel N (1 to 16), in\n"
                     "whichever track; repeat it for more channels")
        ->type_name ("N")->expected (1)->multi_option_policy (CLI::MultiOptionPolicy::TakeAll)
        ->check (wholeNumber (1, 16, "a channel from 1 to 16"));
    text.str ({});
    text << "after the summary, what leaving out each track,\n"
            "each channel in use and the text events would\n"
            "save, in bytes and as a share of the " << song::maxSongContent << "\n"
            "the unit keeps (for one left out: what taking\n"
            "it back adds), of the whole song before any\n"
            "cut; leaving out two saves about their sum";
    cmd->add_flag ("--costs", c.prepareCosts, text.str());
    cmd->footer (withStatuses (
        "convert --prepare and install --prepare run the same step in memory. With\n"
        "OUT \"-\" the text goes to standard error. OUT is written whole or not at all,\n"
        "never over IN, nor with standard output appending to IN (>> IN). With OUT a\n"
        "file, a failure to print the text is reported on standard error and does\n"
        "not change the status. Ctrl-C or SIGTERM ends it with 130 or 143; once OUT\n"
        "is in place, the message says so: \"interrupted after writing OUT\".",
        prepareCommand));
}

void addDescribe (CLI::App& app, Commands& c)
{
    auto* cmd = app.add_subcommand ("describe");
    cmd->description (
        "Prints the one-line description the status box gives MIDI message HEX; for\n"
        "one of the unit's own messages, a second line says which it is and what it\n"
        "carries.");
    cmd->add_option ("HEX", c.describe, "one MIDI message as hex bytes, e.g.\n\"90 3C 64\" or 903C64")->required();
    cmd->add_flag ("-v,--verbose", c.describeVerbose, "name any MIDI message, not only the unit's");
    // Empty notes make the footer only the exit-status text.
    cmd->footer (withStatuses ("", describeCommand));
}

void addList (CLI::App& app, Commands& c)
{
    auto* cmd = app.add_subcommand ("list");
    cmd->description (
        "Prints every MIDI input and output, one per line: \"in\" or \"out\", the\n"
        "identifier (ALSA's client:port), then the name. Either can be given to\n"
        "install -p, --in or --out.");
    cmd->add_flag ("--demo", c.listDemo, "list the emulated VT9R's ports that\ninstall --demo uses");
    cmd->add_flag ("-v,--verbose", c.listVerbose, "show the MIDI system's own error messages");
    cmd->footer (withStatuses ("", listCommand));
}

// One command's entry in the top-level usage: its name, a hand-written argument form and a
// one-line summary.
struct Synopsis
{
    const char* name;
    const char* arguments;
    const char* summary;
};

// Printed in this order under "Commands:", apart from the order the subcommands are registered.
// The argument forms must be kept in step with the options in the addX functions by hand.
const Synopsis synopses[] = {
    { "convert", "FILE [--song-image OUT] [--packets OUT] [--prepare]",
      "Convert a format-0 MIDI file as \"Open SMF\" does and show what the device gets." },
    { "describe", "[-v] HEX...", "Show the text the status box gives a received MIDI message." },
    { "list", "[--demo] [-v]", "List the MIDI inputs and outputs: direction, identifier, name." },
    { "prepare", "IN OUT [--drop-text] [--cut-to-fit] [--leave-out-track N]... [--leave-out-channel N]... [--costs]",
      "Make any MIDI file (format 1, too fine, too large) into one the unit takes." },
    { "install", "FILE -s N (-p PORT | --in PORT --out PORT | --demo) [--prepare] [-t SECONDS] [--log LOGFILE]",
      "Install a song into slot N of the VT9R, as \"Update\" does in the window." },
};

// The "or:" lines are the form help2man reads into the man page's synopsis;
// cli-commands.cmake reads the command names after "Commands:".
void printUsage (std::ostream& stream)
{
    // The first line gives the general form; each "or:" line gives another way to call the
    // program.
    stream << "Usage: " << program << " COMMAND [ARGUMENTS...]\n"
              "  or:  " << program << " COMMAND --help\n"
              "  or:  " << program << " help COMMAND\n"
              "  or:  " << program << " -l | --help | -V\n"
              "\n"
              "Commands:\n";

    for (const auto& s : synopses)
        stream << "  " << s.name << ' ' << s.arguments << "\n      " << s.summary << '\n';

    stream << "\n"
              "Options:\n"
              "  -l, --list     list the MIDI ports, as the list command does\n"
              "  -h, --help     this help; COMMAND --help for a command's\n"
              "  -V, --version  the program's name and version\n"
              "\n"
           << exitStatusHelp (everyCommand);
}

std::string hint (const std::string& command)
{
    // hint ("install") gives "Try 'tunewright-cli install --help' for more information."; an empty
    // command leaves out the word and its space.
    return "Try '" + std::string (program) + (command.empty() ? "" : " " + command) + " --help' for more information.";
}
} // namespace

// Returns text that a POSIX shell reads back as the same one word. Unless always is set, a
// non-empty text of only plain characters comes back unchanged; otherwise it is put in single
// quotes.
std::string shellQuoted (const std::string& text, bool always)
{
    const auto plain = [] (char c) {
        const auto u = static_cast<unsigned char> (c);
       #ifdef _WIN32
        // Backslashes count as plain on Windows only, so a Windows path is shown as typed.
        if (c == '\\') // a folder's separator there, as C:\Music\song.mid
            return true;
       #endif
        // Bytes from 0x80 up (UTF-8) count as plain. The c != '\0' test is needed because strchr
        // also finds the string's terminator, which would make a NUL byte count as plain.
        return std::isalnum (u) || u >= 0x80 || (c != '\0' && std::strchr ("%+,-./:=@_^", c) != nullptr);
    };
    // An empty text is never returned bare, so it always shows as ''.
    if (! always && ! text.empty() && std::all_of (text.begin(), text.end(), plain))
        return text;

    std::string quoted = "'";
    for (const char c : text)
    {
        const auto u = static_cast<unsigned char> (c);
        if (c == '\'')
            quoted += "'\\''";
        else if (u < 0x20 || u == 0x7F)
        {
            // The longest piece, '$'\NNN'', is 9 characters plus the terminator, so 16 bytes are
            // enough.
            char escaped[16];
            // A control byte is closed out of the quotes and written as a $'...' octal escape: a
            // tab in "a\tb" gives 'a'$'\011''b'.
            std::snprintf (escaped, sizeof (escaped), "'$'\\%03o''", unsigned (u));
            quoted += escaped;
        }
        else
            quoted += c;
    }
    return quoted + "'";
}

int usageError (std::ostream& err, const std::string& command, const std::string& message)
{
    // Prints "tunewright-cli install: message" (without " install" when the command is empty),
    // then the hint on the next line.
    err << program << (command.empty() ? "" : " " + command) << ": " << message << '\n' << hint (command) << '\n';
    return exitUsage;
}

int exitStatusAfterPrintFailure (const StandardOutputUse& use, int status)
{
    // A print failure turns success into failure only when standard output carried the command's
    // result; any status other than success, and any run whose output was not its result, keeps
    // the status it had.
    return use.isResult && status == exitSuccess ? exitFailure : status;
}

int runCli (const Args& args, std::ostream& out, std::ostream& err)
{
    // This overload runs the same parse and simply drops the standard-output details.
    StandardOutputUse ignored;
    return runCli (args, out, err, ignored);
}

int runCli (const Args& args, std::ostream& out, std::ostream& err, StandardOutputUse& use)
{
    // The top-level app has an empty description; help for it comes from printUsage, not from the
    // formatter.
    CLI::App app { "", program };
    // CLI11 reads "/x" as an option on Windows by default; song files given
    // with Unix paths (Wine, MSYS) are files there too. Subcommands inherit it.
    app.allow_windows_style_options (false);
    app.formatter (std::make_shared<HelpFormatter>());
    app.set_help_flag ("-h,--help", "show this help");
    // The version text is "tunewright-cli " and the version; CLI11 raises CallForVersion with it,
    // printed below.
    app.set_version_flag ("-V,--version", std::string (program) + " " + tunewright::program::version);
    // At most one subcommand per run. Zero is allowed so that -l, -h and -V work alone; runCli
    // itself rejects a run with no command.
    app.require_subcommand (0, 1);

    Commands c;
    app.add_flag ("-l,--list", c.listFlag, "list the MIDI ports");
    addConvert (app, c);
    addDescribe (app, c);
    addList (app, c);
    addPrepare (app, c);
    addInstall (app, c);
    // The help command is registered last. find and chosen see it like any other subcommand, so
    // later steps compare against it.
    auto* help = app.add_subcommand ("help", "Show the help of COMMAND.");
    help->add_option ("COMMAND", c.helpTopic, "a command");

    const auto find = [&] (const std::string& name) -> CLI::App* {
        // The predicate accepts every subcommand, help included.
        for (auto* sub : app.get_subcommands ([] (CLI::App*) { return true; }))
            if (sub->get_name() == name)
                return sub;
        return nullptr;
    };

    // No arguments at all is a usage error before CLI11 runs.
    if (args.empty())
        return usageError (err, {}, "no command given");

    // CLI11 would call a mistyped command an unexpected argument.
    if ((args.front().empty() || args.front()[0] != '-') && find (args.front()) == nullptr)
        return usageError (err, {}, "unknown command " + shellQuoted (args.front(), true));

    const auto chosen = [&]() -> CLI::App* {
        // Only meaningful once parsing has run; inside the catch blocks it names the command that
        // was reached before the error, if any.
        for (auto* sub : app.get_subcommands ([] (CLI::App*) { return true; }))
            if (sub->parsed())
                return sub;
        return nullptr;
    };

    try
    {
        // CLI11's vector form of parse reads arguments from the back, so the order is reversed
        // before the call.
        Args reversed (args.rbegin(), args.rend()); // CLI11 takes them last first
        app.parse (reversed);
    }
    catch (const CLI::CallForHelp&)
    {
        // "install --help" prints install's own help. A top-level --help, or "help --help", prints
        // the general usage instead.
        if (auto* sub = chosen(); sub != nullptr && sub != help)
            out << sub->help (program);
        else
            printUsage (out);
        return exitSuccess;
    }
    catch (const CLI::CallForVersion& e)
    {
        out << e.what() << '\n';
        return exitSuccess;
    }
    catch (const CLI::ExtrasError&)
    {
        // CLI11's words, with the arguments quoted: an empty one would show as nothing.
        auto* sub = chosen();
        // remaining (true) also collects the extras left in subcommands. Each one is quoted only
        // when needed, so an empty argument shows as '' rather than vanishing.
        const auto extras = app.remaining (true);
        std::string message = extras.size() > 1 ? "The following arguments were not expected:"
                                                : "The following argument was not expected:";
        for (const auto& extra : extras)
            message += " " + shellQuoted (extra);
        return usageError (err, sub != nullptr ? sub->get_name() : std::string(), message);
    }
    catch (const CLI::ParseError& e)
    {
        auto* sub = chosen();
        // Everything else, such as a validator's message or a missing required option, is reported
        // under the chosen command's name when there is one.
        return usageError (err, sub != nullptr ? sub->get_name() : std::string(), e.what());
    }

    auto* sub = chosen();

    if (c.listFlag)
        return sub != nullptr ? usageError (err, {}, "-l is a command of its own") : runList (false, false, out, err);

    if (sub == nullptr)
        return usageError (err, {}, "no command given");

    const auto name = sub->get_name();

    if (sub == help)
    {
        // "help" with no topic prints the general usage and succeeds.
        if (c.helpTopic.empty())
        {
            printUsage (out);
            return exitSuccess;
        }
        auto* topic = find (c.helpTopic);
        // "help help" is refused like an unknown topic.
        if (topic == nullptr || topic == help)
            return usageError (err, "help", "unknown command " + shellQuoted (c.helpTopic, true));
        out << topic->help (program);
        return exitSuccess;
    }

    if (name == "install")
    {
        // Runs unless --demo, -p or both --in and --out were given. When only one of --in and
        // --out was given, the message is about pairing them; with neither, it lists the ways to
        // give ports.
        if (! c.install.demo && ! c.install.port && ! (c.install.in && c.install.out))
            return usageError (err, name, c.install.in || c.install.out
                                              ? "--in and --out go together (or give -p PORT for both)"
                                              : "no ports: give -p PORT, or --in PORT and --out PORT, or --demo;"
                                                " see tunewright-cli list");
        if (! c.installFault.empty())
            c.install.fault = emulator::parseFault (juce::String::fromUTF8 (c.installFault.c_str()));
        // install's standard output carries status texts, not a result, so a failure to print
        // there does not change its status.
        use.isResult = false;
        return runInstall (c.install, out, err);
    }

    // An output "-" that cannot be written is the command's own failure, told by it.
    if (name == "convert")
    {
        const int status = runConvert (c.convert, out, err);
        // The failure counts as reported only when one of the two outputs was "-" and the stream
        // then failed; convert tells that failure itself.
        use.failureReported = (c.convert.songImage == "-" || c.convert.packets == "-") && ! out.good();
        return status;
    }
    if (name == "prepare")
    {
        const int status = runPrepare (c.prepareIn, c.prepareOut, c.prepare, c.prepareCosts, out, err);
        // prepare's standard output is its result only when OUT is "-".
        use.isResult = c.prepareOut == "-";
        use.failureReported = use.isResult && ! out.good();
        return status;
    }
    if (name == "describe")
        return runDescribe (c.describe, c.describeVerbose, out, err);
    // By this point every other subcommand has returned, so the only one left is list.
    return runList (c.listDemo, c.listVerbose, out, err);
}

} // namespace tunewright::cli
