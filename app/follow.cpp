/*
 * Turns one line of follow-mode input into a followcmd and formats the line that reports time,
 * frame and state. parsefollow splits the line at white space, matches the first word to a command
 * and checks what follows it; each failure goes through bad, which leaves kind at follow_bad and
 * the finished answer in error. Nothing is read, printed or kept between lines here.
 */
#include "app/follow.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace {

const char* const seeform = "; see docs/follow.md";

std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as
        // control characters. Byte 0x1b becomes \x1b, which keeps the answer on one line.
        if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            q += hex;
        } else {
            q += c;
        }
    }
    return q + "\"";
}

followcmd bad(const std::string& why) {
    followcmd c;
    c.error = "error: " + why;
    return c;
}

}  // namespace

followcmd parsefollow(const std::string& text) {
    std::string line = text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) return bad(std::string("an empty line") + seeform);
    const std::string& verb = words[0];
    struct {
        const char* name;
        followkind kind;
    } const verbs[] = {{"seek", follow_seek}, {"play", follow_play}, {"pause", follow_pause},
                       {"where", follow_where}, {"quit", follow_quit}};
    followcmd c;
    for (const auto& v : verbs)
        if (verb == v.name) c.kind = v.kind;
    // kind starts as follow_bad, so it still has that value when no verb matched; the match is
    // exact, and "Seek" is refused.
    if (c.kind == follow_bad) return bad("unknown command " + quoted(verb) + seeform);
    if (c.kind == follow_seek) {
        if (words.size() < 2) return bad(std::string("seek needs a time, such as seek 12.5 or seek f187") + seeform);
        if (words.size() > 2) return bad("seek takes one time, not " + quoted(words[1] + " " + words[2]));
        if (!parsetime(words[1], c.at)) return bad(quoted(words[1]) + " is not a time (12.5, 1:05 or f187)");
        c.given = words[1];
        return c;
    }
    if (words.size() > 1) return bad(verb + " takes nothing after it, not " + quoted(words[1]));
    return c;
}

std::string followanswer(fraction at, int32_t frame, followstate state) {
    // Indexed by followstate, so the order has to stay that of the enum.
    static const char* const names[] = {"playing", "paused", "held"};
    char buf[96];
    std::snprintf(buf, sizeof buf, "at %.3f %d %s", seconds(at), frame, names[state]);
    return buf;
}
