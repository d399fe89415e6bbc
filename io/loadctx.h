#pragma once
// What a loader is given besides its file: the production's folder, where its data paths are found, and
// the sink its lines go to. The loaders read no working directory, print nothing themselves and take no
// errno left by another call. The default sink prints as the presentation does: warnings on standard
// output, failures on standard error.
#include <string>

enum reportkind { report_warning, report_failure };

// One whole line, its line break included.
using reportfn = void (*)(void* to, reportkind kind, const std::string& line);
// Warnings to standard output, failures to standard error.
void printreport(void* to, reportkind kind, const std::string& line);

struct loadctx {
    std::string root;               // the production's folder; empty: the working directory
    reportfn report = printreport;  // null: nothing is told
    void* to = nullptr;             // handed to report
};

// A loader's line; the line break is added.
void reportline(const loadctx& c, reportkind kind, const std::string& line);
// The standard error report of a failed step: the label, then ": " and the system's text for err (an
// errno value taken where the step failed); a failure of content (err 0) gives the label alone.
void reportsys(const loadctx& c, const std::string& label, int err);
// A host path as it is opened: inside root unless it is absolute or empty.
std::string inroot(const std::string& root, const std::string& hostpath);

// A name as it can stand in one line of text: as it is, or in double quotes with C escapes (\n, \t,
// \", \\, \xHH) when it holds a control character or a quote would be ambiguous.
std::string shownname(const std::string& name);
