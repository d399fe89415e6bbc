/*
 * Loaders' messages are built into whole lines here and handed to the sink in loadctx, while paths
 * and names are made ready for opening and for printing. The helpers keep no state, so the context
 * passed in decides where a line goes.
 */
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

// Roots "show" and "show/" both turn "data/1.plm" into "show/data/1.plm".
std::string inroot(const std::string& root, const std::string& hostpath) {
    // An empty path stays empty, so that opening it fails as it would without a root.
    if (root.empty() || hostpath.empty() || hostpath[0] == '/') return hostpath;
    return root.back() == '/' ? root + hostpath : root + "/" + hostpath;
}

std::string shownname(const std::string& name) {
    // A leading quote forces the quoted form, or the name could be mistaken for an escaped one; an
    // empty name shows as "".
    bool plain = !name.empty() && name.front() != '"';
    // Unsigned, so UTF-8 bytes from 0x80 up count as printable instead of negative.
    for (unsigned char c : name) plain = plain && c >= 0x20 && c != 0x7f;
    if (plain) return name;
    std::string out = "\"";
    for (unsigned char c : name) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == '"' || c == '\\') out += std::string("\\") + char(c);
        else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}
