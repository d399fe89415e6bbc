#include "io/loadctx.h"

#include <cstdio>
#include <cstring>

void printreport(void*, reportkind kind, const std::string& line) {
    std::fputs(line.c_str(), kind == report_warning ? stdout : stderr);
}

void reportline(const loadctx& c, reportkind kind, const std::string& line) {
    if (c.report) c.report(c.to, kind, line + "\n");
}

void reportsys(const loadctx& c, const std::string& label, int err) {
    if (!c.report) return;
    if (err != 0) {
        c.report(c.to, report_failure, label + ": " + std::strerror(err) + "\n");
        return;
    }
    // Some labels carry their own line break.
    c.report(c.to, report_failure, !label.empty() && label.back() == '\n' ? label : label + "\n");
}

std::string inroot(const std::string& root, const std::string& hostpath) {
    // An empty path stays empty, so that opening it fails as it would without a root.
    if (root.empty() || hostpath.empty() || hostpath[0] == '/') return hostpath;
    return root.back() == '/' ? root + hostpath : root + "/" + hostpath;
}
