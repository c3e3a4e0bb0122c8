// The end-to-end cases, written once for every system the launcher is built
// for: what lies in the working directory before a run, the argument, and
// what must come of it. Plain data over the C++ language alone, so that the
// POSIX harness, the Windows harness (a Windows program, run under Wine) and
// a DOS harness (a host program that writes DOSBox runs) all read the same
// rows. What only one system can set up (FIFOs, devices, owners, a file held
// open, strace's faults) stays in that system's own tests.
//
// Where a new case goes: a row here when the words below can say it (files
// and their attributes, arguments, the main program's status, what must
// come of it), even when only some systems run it; checker.hpp judges it
// on every one. A test of posix/, windows/ or dos/ when it needs what only
// that system can set up or see, or when it checks more than a row can
// say (the time of a stamp, a mode, what the main program inherits).
//
// How a harness runs a row (the checker, checker.hpp, does 5 and 6 for it):
//
//  1. Skip it unless `platforms` has the harness's bit.
//  2. In a fresh, empty working directory, make every entry of `files`:
//     names use "/" between components, turned into the system's separator,
//     with any directory on the way made too. A file holds `content` byte
//     for byte; `read_only` is the read-only attribute (mode 0444 on POSIX),
//     `hidden` the hidden attribute (Windows and DOS only), `executable`
//     the permission to run it where the system has one (POSIX: 0755; a
//     plain file is 0644). A `folder` entry is a directory; the folder "."
//     is the working directory itself, and read-only there means a
//     directory whose entries cannot change (POSIX only). Where the harness
//     is a privileged user for whom read-only means nothing (root on
//     POSIX), it runs the row as an ordinary user who owns the files.
//  3. When `main` is set, put the stand-in main program under that name.
//     It exits with the status in its environment variable ZOK_STATUS,
//     set to `main_status`, and writes nothing to the standard streams.
//  4. Run the launcher in that directory with `args` (none when the first
//     is null; an empty string is an argument), standard input empty,
//     standard output and standard error each to a file of its own outside
//     the working directory.
//  5. Check, each exactly:
//     - the exit status, `status` (where the system passes on only its low
//       8 bits, compare those);
//     - standard output, `out`, byte for byte, but that a line feed no CR
//       comes before stands for the system's line end, as in `err`: the
//       launcher's own lines end as the system ends lines, where the
//       message of a missing DFT file is written in text mode (CR LF);
//     - standard error: the lines of `err`, each followed by the system's
//       line end ("\n" on POSIX, "\r\n" on Windows and DOS), and nothing
//       else; whole lines, never a part of one. "<pid>" in a line stands
//       for the launcher's process id, in decimal;
//     - whether the stand-in ran: exactly when `starts`; when it ran, its
//       record (below) has arg0, the name it was started under, equal to
//       `main` where the launcher matches letter case itself (POSIX), and
//       line1 equal to line 1 of ZOK.DFT as the run left it;
//     - each entry of `after`: `kept` byte for byte as it was set up (and,
//       where the harness can tell, the same file untouched); `renewed`:
//       line 1 is 18 bytes of label, a stamp YYYYMMDD.HHMMSS that differs
//       from the old one and CR LF, the label that of `from` (the file
//       itself when null; `label` instead, when set), and every later line
//       those of `from`, or `rest` when set; `gone`: no such name;
//     - every other file of `files` kept; and the directory holding exactly
//       the first component of each name of `files`, `main`, those of
//       `after` that are not gone, and nothing else: no temporary file is
//       ever left by a row.
//  6. When both `out` and `err` are not empty, run the row once more, in a
//     fresh directory, with both streams going to one file: it must hold
//     `out`, then the lines of `err`. The launcher's own message comes
//     before its reason.
//
// The stand-in's record: one key=value line each, written to a file outside
// the working directory (POSIX: the file named by ZOK_RECORD).
//   pid     its process id, in decimal
//   argc    how many arguments it got, its name included
//   arg0..  each of them, arg0 its name as it was started
//   probe   the value of ZOK_PROBE, "(unset)" without one
//   line1   line 1 of ZOK.DFT of its current directory, without its line
//           end, "(none)" when it could not read one
//   fds     its open descriptors or handles, comma-separated (POSIX: 0,1,2
//           when it got only the standard ones)
//   sigign  the signals it was started with ignored, as a hexadecimal mask
//           (POSIX only)
//   sigblk  the signals it was started with blocked, the same (POSIX only)
//   sigpnd  the signals pending for it when it started, the same (POSIX only)
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.hpp"

namespace launch_cases {

// Where a row runs: a bit per system.
enum platform : unsigned {
    posix = 1u << 0,
    windows = 1u << 1,
    dos = 1u << 2,
    every = posix | windows | dos,
    // Two names that differ only in letter case are two files.
    case_sensitive = posix,
    // Long names, spaces and letters past ASCII.
    long_names = posix | windows,
};

// Bytes that may hold NUL: text() takes them from a literal or a fixture of
// fixtures.hpp, each one NUL past its bytes.
struct bytes {
    const char* data;
    std::size_t size;
};
template <std::size_t N>
constexpr bytes text(const char (&s)[N])
{
    return {s, N - 1};
}

enum attribute : unsigned { plain = 0, read_only = 1u << 0, hidden = 1u << 1, executable = 1u << 2 };

struct entry {
    const char* name;  // null: no entry
    bytes content;
    unsigned attributes;
    bool is_folder;
};
constexpr entry file(const char* name, bytes content, unsigned attributes = plain)
{
    return {name, content, attributes, false};
}
constexpr entry folder(const char* name, unsigned attributes = plain) { return {name, {"", 0}, attributes, true}; }

enum class state { kept, renewed, gone };
struct after_run {
    const char* name;  // null: no entry
    state is;
    const char* from;   // renewed: the file set up whose label and later lines it holds; null: itself
    bytes rest;         // renewed: when data is set, the lines after line 1, instead of from's
    const char* label;  // renewed: when set, line 1's first 18 bytes, instead of from's
};
constexpr after_run kept(const char* name) { return {name, state::kept, nullptr, {nullptr, 0}, nullptr}; }
constexpr after_run renewed(const char* name, const char* from = nullptr)
{
    return {name, state::renewed, from, {nullptr, 0}, nullptr};
}
constexpr after_run renewed_as(const char* name, const char* from, bytes rest, const char* label = nullptr)
{
    return {name, state::renewed, from, rest, label};
}
constexpr after_run gone(const char* name) { return {name, state::gone, nullptr, {nullptr, 0}, nullptr}; }

struct launch_case {
    const char* name;
    unsigned platforms;
    entry files[4];
    const char* main;  // the stand-in's name on disk; null: no main program
    const char* args[2];
    int main_status;
    bool starts;  // the main program must have run
    int status;
    const char* out;
    const char* err[2];  // whole lines, without their line end
    after_run after[3];
};

// Eight lines: one far longer than a line was ever expected to be, bytes of
// code page 850, the offset as the fourth word of line 6.
constexpr bytes sample = text(zok::data::long_line_cp850);

// Another site's settings, for an argument.
constexpr bytes site = text(zok::data::site_deux);

// Text mode on reading: bare line feeds and what follows a Ctrl-Z.
constexpr bytes loose = text(zok::data::bare_lf_then_ctrl_z);
constexpr char loose_rest[] = "A\r\nB\r\nC\r\nD\r\nPAYS FR FUSEAU 0\r\nLIGNE SEPT\r\n";

// Bare line feeds past the first 512 bytes: its rewrite has another length.
constexpr bytes loose_past_first_sector = text(zok::data::bare_lf_past_first_sector);

// Text mode ends the data at the Ctrl-Z: the new text is shorter than the file.
constexpr bytes ctrl_z_tail = text(zok::data::ctrl_z_junk_tail);

// Six lines ended by bare line feeds, well within 512 bytes: the new text,
// every line ending in CR LF, is longer than the file.
constexpr bytes loose_six_lines = text(zok::data::bare_lf_six_lines);

constexpr char offset_25[] = "POSTE DE TEST      19961014.081503\r\n2\r\n3\r\n4\r\n5\r\nPAYS XX FUSEAU 25\r\n";
constexpr char offset_minus_25[] = "POSTE DE TEST      19961014.081503\r\n2\r\n3\r\n4\r\n5\r\nPAYS XX FUSEAU -25\r\n";
constexpr char offset_huge[] =
    "POSTE DE TEST      19961014.081503\r\n2\r\n3\r\n4\r\n5\r\nPAYS XX FUSEAU +99999999999999999999\r\n";
constexpr char offset_short_wrap[] = "POSTE DE TEST      19961014.081503\r\n2\r\n3\r\n4\r\n5\r\nPAYS XX FUSEAU -32768\r\n";
constexpr char offset_wraps_to_24[] = "POSTE DE TEST      19961014.081503\r\n2\r\n3\r\n4\r\n5\r\nPAYS XX FUSEAU 65560\r\n";
constexpr char offset_24[] = "POSTE DE TEST      19961014.081503\r\n2\r\n3\r\n4\r\n5\r\nPAYS XX FUSEAU 24\r\n";
constexpr char offset_minus_24[] = "POSTE DE TEST      19961014.081503\r\n2\r\n3\r\n4\r\n5\r\nPAYS XX FUSEAU -24\r\n";

// The one message of a launch without a readable DFT file, in text mode.
constexpr const char* no_dft = "\r\n  Pas de fichier .dft\r\n\r\n";

constexpr const char* offset_refused = "zok_dep: ZOK.DFT : decalage horaire hors limites (-24 a +24 heures)";

// The answers to --help and --version, each a line of the launcher's own.
constexpr const char* usage = "usage : zok_dep [fichier]\n";
constexpr const char* version = "zok_dep " ZOK_VERSION "\n";

// What a stopped rewrite on DOS leaves, which the next run removes: a new
// copy of ZOK.DFT with less than its line 1.
constexpr bytes new_copy_begun = text("STATION MERI");

// clang-format off
constexpr launch_case rows[] = {
    // name, platforms,
    //   files, main, args, main_status, starts, status,
    //   out, err, after
    {"rewrites the stamp then becomes the main program", every,
     {file("ZOK.DFT", sample)}, "zok.EXE", {}, 42, true, 42,
     "", {}, {renewed("ZOK.DFT")}},
    {"the status is the main program's even when it is 0", every,
     {file("ZOK.DFT", sample)}, "zok.EXE", {}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT")}},
    // The statuses the launcher gives of its own pass on as they are when
    // the main program gives them.
    {"the main program's status 1 is passed on", every,
     {file("ZOK.DFT", sample)}, "zok.EXE", {}, 1, true, 1,
     "", {}, {renewed("ZOK.DFT")}},
    {"the main program's status 255 is passed on", every,
     {file("ZOK.DFT", sample)}, "zok.EXE", {}, 255, true, 255,
     "", {}, {renewed("ZOK.DFT")}},
    {"text mode: bare line feeds go out as CR LF, nothing after a Ctrl-Z", every,
     {file("ZOK.DFT", loose)}, "zok.EXE", {}, 0, true, 0,
     "", {}, {renewed_as("ZOK.DFT", nullptr, text(loose_rest))}},
    {"an empty file becomes one line, its label blank", every,
     {file("ZOK.DFT", text(""))}, "zok.EXE", {}, 0, true, 0,
     "", {}, {renewed_as("ZOK.DFT", nullptr, text(""), "                  ")}},

    // An argument is only read; the result goes to ZOK.DFT.
    {"another file is read and left alone, the result goes to ZOK.DFT", every,
     {file("ZOK.DFT", sample), file("autre.dft", site)}, "zok.EXE", {"autre.dft"}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT", "autre.dft"), kept("autre.dft")}},
    {"another file makes a ZOK.DFT that was not there", every,
     {file("autre.dft", site)}, "zok.EXE", {"autre.dft"}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT", "autre.dft")}},
    {"only the first argument counts", every,
     {file("autre.dft", site)}, "zok.EXE", {"autre.dft", "absent.dft"}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT", "autre.dft")}},
    // A DOS command tail has no quoting: no argument there is empty.
    {"an empty first argument counts as none", posix | windows,
     {file("ZOK.DFT", sample), file("autre.dft", site)}, "zok.EXE", {"", "autre.dft"}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT")}},
    {"ZOK.DFT as the argument is the same as none", every,
     {file("ZOK.DFT", sample)}, "zok.EXE", {"ZOK.DFT"}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT")}},
    {"an argument in a directory", long_names,
     {file("ZOK.DFT", sample), file("sous dossier/site2.dft", site)}, "zok.EXE", {"sous dossier/site2.dft"}, 0,
     true, 0, "", {}, {renewed("ZOK.DFT", "sous dossier/site2.dft")}},
    {"an argument in a directory, with the system's separator", windows | dos,
     {file("ZOK.DFT", sample), file("sous/site2.dft", site)}, "zok.EXE", {"sous\\site2.dft"}, 0,
     true, 0, "", {}, {renewed("ZOK.DFT", "sous/site2.dft")}},
    {"an argument past ASCII", long_names,
     {file("d\xc3\xa9p\xc3\xb4t \xe2\x82\xac.dft", site)}, "zok.EXE", {"d\xc3\xa9p\xc3\xb4t \xe2\x82\xac.dft"}, 0,
     true, 0, "", {}, {renewed("ZOK.DFT", "d\xc3\xa9p\xc3\xb4t \xe2\x82\xac.dft")}},

    // No readable DFT file: the message, the file and the reason, nothing
    // written, nothing started.
    {"no argument, no ZOK.DFT", every,
     {}, "zok.EXE", {}, 0, false, 1,
     no_dft, {"zok_dep: ZOK.DFT : ouverture impossible : fichier ou repertoire introuvable"}, {}},
    {"a missing argument, ZOK.DFT present", every,
     {file("ZOK.DFT", sample)}, "zok.EXE", {"absent.dft"}, 0, false, 1,
     no_dft, {"zok_dep: absent.dft : ouverture impossible : fichier ou repertoire introuvable"}, {}},
    {"an argument through a missing directory", every,
     {file("ZOK.DFT", sample)}, "zok.EXE", {"nulle/part.dft"}, 0, false, 1,
     no_dft, {"zok_dep: nulle/part.dft : ouverture impossible : fichier ou repertoire introuvable"}, {}},
    {"an argument that is a directory", every,
     {file("ZOK.DFT", sample), folder("dossier")}, "zok.EXE", {"dossier"}, 0, false, 1,
     no_dft, {"zok_dep: dossier : ouverture impossible : c'est un repertoire"}, {}},
    {"ZOK.DFT a directory", every,
     {folder("ZOK.DFT")}, "zok.EXE", {}, 0, false, 1,
     no_dft, {"zok_dep: ZOK.DFT : ouverture impossible : c'est un repertoire"}, {}},
    {"ZOK.DFT a directory, written from an argument", every,
     {folder("ZOK.DFT"), file("autre.dft", site)}, "zok.EXE", {"autre.dft"}, 0, false, 1,
     "", {"zok_dep: ZOK.DFT : remplacement impossible : pas un fichier ordinaire"}, {}},
    {"the device NUL as the argument", windows | dos,
     {}, "zok.EXE", {"NUL"}, 0, false, 1,
     no_dft, {"zok_dep: NUL : ouverture impossible : pas un fichier ordinaire"}, {}},
    {"a name no file can have, not found in French", windows | dos,
     {file("ZOK.DFT", sample)}, "zok.EXE", {"a?b.dft"}, 0, false, 1,
     no_dft, {"zok_dep: a?b.dft : ouverture impossible : fichier ou repertoire introuvable"}, {}},

    // Line 6's offset outside -24 to +24 hours, however it is written.
    {"offset 25", every,
     {file("ZOK.DFT", text(offset_25))}, "zok.EXE", {}, 0, false, 1,
     "", {offset_refused}, {}},
    {"offset minus 25", every,
     {file("ZOK.DFT", text(offset_minus_25))}, "zok.EXE", {}, 0, false, 1,
     "", {offset_refused}, {}},
    {"offset past any integer", every,
     {file("ZOK.DFT", text(offset_huge))}, "zok.EXE", {}, 0, false, 1,
     "", {offset_refused}, {}},
    {"offset minus 32768", every,
     {file("ZOK.DFT", text(offset_short_wrap))}, "zok.EXE", {}, 0, false, 1,
     "", {offset_refused}, {}},
    {"offset 65560, which a 16-bit number would take for 24", every,
     {file("ZOK.DFT", text(offset_wraps_to_24))}, "zok.EXE", {}, 0, false, 1,
     "", {offset_refused}, {}},
    {"offset 24", every,
     {file("ZOK.DFT", text(offset_24))}, "zok.EXE", {}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT")}},
    {"offset minus 24", every,
     {file("ZOK.DFT", text(offset_minus_24))}, "zok.EXE", {}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT")}},

    // Refused at the replacement: the old file stays.
    {"a read-only file is refused and kept", every,
     {file("ZOK.DFT", sample, read_only)}, "zok.EXE", {}, 0, false, 1,
     "", {"zok_dep: ZOK.DFT : ecriture impossible : acces refuse"}, {}},
    {"a read-only hidden file is refused and kept", windows | dos,
     {file("ZOK.DFT", sample, read_only | hidden)}, "zok.EXE", {}, 0, false, 1,
     "", {"zok_dep: ZOK.DFT : ecriture impossible : acces refuse"}, {}},
    // A file that may be written in a directory that may not: no temporary
    // file, so the usual run, where only the stamp changes, is written in
    // place; any other is refused.
    {"a writable file in a read-only directory is rewritten in place", posix,
     {file("ZOK.DFT", sample), folder(".", read_only)}, "zok.EXE", {}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT")}},
    {"in a read-only directory, a text that changes past its first sector is refused", posix,
     {file("ZOK.DFT", loose_past_first_sector), folder(".", read_only)}, "zok.EXE", {}, 0, false, 1,
     "", {"zok_dep: ZOK.DFT : creation du fichier temporaire impossible : ne peut etre reecrit que sur place, et le "
          "nouveau texte differe de l'ancien au-dela du debut"}, {}},
    {"in a read-only directory, a text shorter than the old file is refused", posix,
     {file("ZOK.DFT", ctrl_z_tail), folder(".", read_only)}, "zok.EXE", {}, 0, false, 1,
     "", {"zok_dep: ZOK.DFT : creation du fichier temporaire impossible : ne peut etre reecrit que sur place, et le "
          "nouveau texte differe de l'ancien au-dela du debut"}, {}},
    {"in a read-only directory, a text longer than the old file is refused", posix,
     {file("ZOK.DFT", loose_six_lines), folder(".", read_only)}, "zok.EXE", {}, 0, false, 1,
     "", {"zok_dep: ZOK.DFT : creation du fichier temporaire impossible : ne peut etre reecrit que sur place, et le "
          "nouveau texte differe de l'ancien au-dela du debut"}, {}},

    // No main program to start: ZOK.DFT rewritten, 255, nothing said.
    {"no main program", every,
     {file("ZOK.DFT", sample)}, nullptr, {}, 0, false, 255,
     "", {}, {renewed("ZOK.DFT")}},
    // DOS itself starts a file without a whole EXE header as a .COM image,
    // and runs its bytes as code: there, no file is "not a program".
    {"a main program that is not a program", posix | windows,
     {file("ZOK.DFT", sample), file("zok.EXE", text("MZ\x90\x00"), executable)}, nullptr, {}, 0, false, 255,
     "", {}, {renewed("ZOK.DFT")}},
    {"a main program that is a text", posix | windows,
     {file("ZOK.DFT", sample), file("zok.EXE", text("@echo off\r\n"), executable)}, nullptr, {}, 0, false, 255,
     "", {}, {renewed("ZOK.DFT")}},
    {"a main program that is a directory", every,
     {file("ZOK.DFT", sample), folder("zok.EXE")}, nullptr, {}, 0, false, 255,
     "", {}, {renewed("ZOK.DFT")}},

    // A question about the launcher itself, where no file is of that name:
    // answered before anything else, the turn and the recovery of a
    // stopped rewrite included, with status 0; nothing read, written or
    // started.
    {"--help gets the usage", every,
     {file("ZOK.DFT", sample)}, "zok.EXE", {"--help"}, 0, false, 0,
     usage, {}, {}},
    {"-h gets the usage", every,
     {file("ZOK.DFT", sample)}, "zok.EXE", {"-h"}, 0, false, 0,
     usage, {}, {}},
    {"/? gets the usage, a stopped rewrite's copy left as it is", every,
     {file("ZOK.DFT", sample), file("ZOK$NEW.DFT", new_copy_begun)}, "zok.EXE", {"/?"}, 0, false, 0,
     usage, {}, {}},
    {"--version gets the version", every,
     {file("ZOK.DFT", sample)}, "zok.EXE", {"--version"}, 0, false, 0,
     version, {}, {}},
    {"--version with no ZOK.DFT gets the version", every,
     {}, "zok.EXE", {"--version"}, 0, false, 0,
     version, {}, {}},
    {"a question after the first argument is none", every,
     {file("autre.dft", site)}, "zok.EXE", {"autre.dft", "--help"}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT", "autre.dft")}},
    // A file of that name is read as any other.
    {"a file named --help is read", every,
     {file("ZOK.DFT", sample), file("--help", site)}, "zok.EXE", {"--help"}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT", "--help"), kept("--help")}},
    {"a file named -H is read for -h", every,
     {file("-H", site)}, "zok.EXE", {"-h"}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT", "-H")}},
    // A word that only begins as a question is none: the file it names.
    {"--helpme is no question", every,
     {file("ZOK.DFT", sample)}, "zok.EXE", {"--helpme"}, 0, false, 1,
     no_dft, {"zok_dep: --helpme : ouverture impossible : fichier ou repertoire introuvable"}, {}},
    {"-hx is no question", every,
     {file("ZOK.DFT", sample)}, "zok.EXE", {"-hx"}, 0, false, 1,
     no_dft, {"zok_dep: -hx : ouverture impossible : fichier ou repertoire introuvable"}, {}},
    {"--versions is no question", every,
     {file("ZOK.DFT", sample)}, "zok.EXE", {"--versions"}, 0, false, 1,
     no_dft, {"zok_dep: --versions : ouverture impossible : fichier ou repertoire introuvable"}, {}},
    {"a folder named --help is refused as the argument", every,
     {file("ZOK.DFT", sample), folder("--help")}, "zok.EXE", {"--help"}, 0, false, 1,
     no_dft, {"zok_dep: --help : ouverture impossible : c'est un repertoire"}, {}},

    // Letter case: names are found without regard to it; the file rewritten
    // keeps its spelling.
    {"ZOK.DFT spelled otherwise keeps its spelling", every,
     {file("zok.dft", sample)}, "zok.EXE", {}, 0, true, 0,
     "", {}, {renewed("zok.dft")}},
    {"ZOK.DFT in mixed case", every,
     {file("Zok.Dft", sample)}, "zok.exe", {}, 0, true, 0,
     "", {}, {renewed("Zok.Dft")}},
    {"the main program spelled otherwise", every,
     {file("ZOK.DFT", sample)}, "ZOK.exe", {}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT")}},
    {"the main program in mixed case", every,
     {file("ZOK.DFT", sample)}, "Zok.Exe", {}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT")}},
    {"the argument spelled otherwise", every,
     {file("Autre.Dft", site)}, "zok.EXE", {"AUTRE.DFT"}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT", "Autre.Dft")}},
    // Looked for in its own directory, not the current one.
    {"the argument spelled otherwise, in a directory", posix | windows,
     {file("sous/Autre.Dft", site)}, "zok.EXE", {"sous/AUTRE.DFT"}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT", "sous/Autre.Dft")}},
    {"the exact spelling wins", case_sensitive,
     {file("ZOK.DFT", sample), file("zok.dft", site)}, "zok.EXE", {}, 0, true, 0,
     "", {}, {renewed("ZOK.DFT")}},
    {"several spellings, none exact, are refused for reading", case_sensitive,
     {file("zok.dft", sample), file("Zok.Dft", sample)}, "zok.EXE", {}, 0, false, 1,
     no_dft, {"zok_dep: ZOK.DFT : ouverture impossible : plusieurs fichiers de ce nom, en casses differentes"}, {}},
    // Writing must not take "none exact" for "none" and make a third.
    {"several spellings, none exact, are refused for writing", case_sensitive,
     {file("zok.dft", sample), file("Zok.Dft", sample), file("autre.dft", site)}, "zok.EXE", {"autre.dft"}, 0,
     false, 1, "", {"zok_dep: ZOK.DFT : remplacement impossible : plusieurs fichiers de ce nom, en casses differentes"},
     {}},
};
// clang-format on

// What a harness checks a row with.

// A row shows by its name in a test's messages.
inline void PrintTo(const launch_case* c, std::ostream* os) { *os << '"' << c->name << '"'; }

inline std::string str(bytes b) { return b.data == nullptr ? std::string() : std::string(b.data, b.size); }

// Everything after line 1, which the launcher must copy unchanged.
inline std::string after_line1(const std::string& file)
{
    const std::size_t end = file.find("\r\n");
    return end == std::string::npos ? std::string() : file.substr(end + 2);
}

// Line 1 as the launcher writes it: 18 bytes of label, the stamp
// YYYYMMDD.HHMMSS and CR LF. Returns the stamp, or empty when the line does
// not have that shape.
inline std::string stamp_of(const std::string& file, std::string* label = nullptr)
{
    if (file.find("\r\n") != 18 + 15)
        return {};
    const std::string stamp = file.substr(18, 15);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        if (i == 8 ? stamp[i] != '.' : stamp[i] < '0' || stamp[i] > '9')
            return {};
    }
    if (label != nullptr)
        *label = file.substr(0, 18);
    return stamp;
}

// Whether `now` is `old` with a new stamp: the same label, every later line
// unchanged.
inline bool renewed(const std::string& now, const std::string& old)
{
    std::string label;
    const std::string stamp = stamp_of(now, &label);
    return !stamp.empty() && stamp != stamp_of(old) && label == old.substr(0, 18) &&
           after_line1(now) == after_line1(old);
}

// What is wrong with `now`, a file the row renews from the file set up as
// `from` (step 5 above); empty when nothing is.
inline std::string renewal_fault(const std::string& now, const std::string& from, const after_run& a)
{
    std::string label;
    const std::string stamp = stamp_of(now, &label);
    if (stamp.empty())
        return "line 1 is no label and stamp: " + now.substr(0, now.find('\n'));
    if (stamp == stamp_of(from))
        return "the stamp is the old one, " + stamp;
    if (label != (a.label != nullptr ? a.label : from.substr(0, 18)))
        return "the label is '" + label + "'";
    if (after_line1(now) != (a.rest.data != nullptr ? str(a.rest) : after_line1(from)))
        return "the lines after line 1 differ: '" + after_line1(now) + "'";
    return {};
}

// Whether a row's run changes the file set up as `name`, rather than keep it.
inline bool changes(const launch_case& c, const char* name)
{
    for (const after_run& a : c.after) {
        if (a.name != nullptr && std::string(a.name) == name && a.is != state::kept)
            return true;
    }
    return false;
}

// Whether a row is run a second time, its two streams to one file (step 6).
inline bool runs_joined(const launch_case& c) { return *c.out != '\0' && c.err[0] != nullptr; }

// Standard output as a row expects it: each line feed of `out` that no CR
// comes before made the system's line end.
inline std::string out_of(const launch_case& c, const char* line_end)
{
    std::string all;
    for (const char* p = c.out; *p != '\0'; ++p) {
        if (*p == '\n' && (p == c.out || p[-1] != '\r'))
            all += line_end;
        else
            all += *p;
    }
    return all;
}

// Standard error as a row expects it: its lines, "<pid>" made the
// launcher's process id, each ended by the system's line end.
inline std::string err_of(const launch_case& c, unsigned long pid, const char* line_end)
{
    std::string all;
    for (const char* line : c.err) {
        if (line == nullptr)
            break;
        std::string l = line;
        const std::size_t at = l.find("<pid>");
        if (at != std::string::npos)
            l.replace(at, 5, std::to_string(pid));
        all += l + line_end;
    }
    return all;
}

// The rows a system runs, in their order.
inline std::vector<const launch_case*> rows_for(platform system)
{
    std::vector<const launch_case*> of;
    for (const launch_case& c : rows) {
        if ((c.platforms & system) != 0)
            of.push_back(&c);
    }
    return of;
}

// A row's name as a test name: its words run together, each capitalised
// (ASCII letters and digits only, whatever the system's locale).
inline std::string test_name(const char* row)
{
    std::string name;
    bool word_start = true;
    for (const char* p = row; *p != '\0'; ++p) {
        const char c = *p;
        const bool lower = c >= 'a' && c <= 'z';
        if (lower || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name += word_start && lower ? static_cast<char>(c - 'a' + 'A') : c;
            word_start = false;
        } else {
            word_start = true;
        }
    }
    return name;
}

}  // namespace launch_cases
