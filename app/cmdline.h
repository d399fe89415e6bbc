#pragma once
// What every program says the same way on its command line: a name shown on one line, a production
// file that is not there, and an option's value that is itself an option.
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
// 78.933 s", when t is past it (given: the time as the user wrote it).
bool pastend(const std::string& program, const std::string& given, fraction t, int32_t lastframe, std::string& line);
