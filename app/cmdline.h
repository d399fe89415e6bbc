#pragma once
// What every program says the same way on its command line: a bad argument and its status, --help and
// --version, a time past the end, an output that exists, a name shown on one line, a production file
// that is not there, and an option's value that is itself an option.
#include <string>

#include "app/timearg.h"
#include "io/loadctx.h"  // shownname

// The folder a program reads the production from, as its lines name it: root as given, or the working
// directory's absolute path for an empty root.
std::string shownfolder(const std::string& root);

// A production given as a zip archive (a file whose name ends in ".zip") is opened here, once, before
// anything is read from it (platform/zip.h); from then on it is taken wherever a folder is. True for
// anything else, left to folderproblem, or an archive now open; false with the line that names the
// archive and the cause: "mirewort: show.zip: data/1.plm is encrypted".
bool openproduction(const std::string& program, const std::string& dir, std::string& line);

// Whether a production folder given on the command line can be read from: 0, or the errno that says
// why not (ENOTDIR for a file, EACCES for one that may not be searched). A path of any length; an
// archive opened with openproduction is a folder here.
int folderproblem(const std::string& dir);
// The line for such a folder: "mirewort: no/such: No such file or directory; give the path of a
// production folder (data/, gfx/)".
std::string badfolder(const std::string& program, const std::string& dir, int err);

// The line for a production file that is not there (err: the errno of the failed look), naming the
// file, the folder and how to give the folder:
//   "mirewort: data/track.mp3 in /home/u/show: No such file or directory; give the production's folder
//    after the options (mirewort [options] DIR), or run mirewort in it"
// form: how the program is given its folder, when not "PROGRAM [options] DIR".
std::string missingfile(const std::string& program, const std::string& root, const std::string& file, int err,
                        const std::string& form = "");
// Looks for the production file at a system path in root: true after printing the line above on
// standard error when it is not there, false when it is.
bool tellmissing(const std::string& program, const std::string& root, const char* syspath, const std::string& form = "");

// An option's value that starts with "--" was most likely meant as the next option: false with the line
// "OPTION: the WHAT 'VALUE' looks like an option; HINT", e.g. "--still: the file name '--size' looks
// like an option; give the file after the time". The caller prints it and exits with status 64.
bool optionvalue(const std::string& option, const std::string& what, const std::string& value,
                 const std::string& hint, std::string& why);

// A time past the show's end is taken as its last frame, every program alike: true with the line that
// says so, "mirewort-render: 90 is past the end of the show (79.000 s): its last frame, 1184, at
// 78.933 s", when t is past it: at or after the start of the last frame, which is never drawn (given:
// the time as the user wrote it).
bool pastend(const std::string& program, const std::string& given, fraction t, int32_t lastframe, std::string& line);

// A bad argument, every program alike: "PROGRAM: WHY; see PROGRAM --help" on standard error. Returns
// the status it ends with, 64.
const int exitusage = 64;
int badarg(const std::string& program, const std::string& why);
// The words of WHY: "unknown option '--bogus'", "--at needs a time (12.5, 1:05 or f187)", "--at takes a
// time (12.5, 1:05 or f187), not '12,5'". what names the value with its example.
std::string unknownoption(const std::string& arg);
std::string needsvalue(const std::string& option, const std::string& what);
std::string badvalue(const std::string& option, const std::string& what, const std::string& value);
extern const char* const timewords;  // "a time (12.5, 1:05 or f187)"

// --help (or -h) and --version, read in order with the rest, so an earlier bad argument is refused
// first: true when arg is one of them, after printing the usage or "PROGRAM VERSION" on standard
// output; status is then 0.
bool helporversion(const std::string& program, const std::string& arg, const char* usage, int& status);

// The one overwrite rule: an output that is there already (a file, or for a folder output one that
// holds a production's data/ or gfx/) is replaced only with --overwrite. True when the output may be
// written; false with "OUT exists; give --overwrite to replace it". A device or pipe is written as it is.
bool mayreplace(const std::string& path, bool overwrite, bool folder, std::string& why);
