// mirewort: the presentation. Starts the sound and the window, loads the production, then draws frames
// at the pace of the music until the last frame, a quit message or a signal.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "anim/anim.h"
#include "io/loadctx.h"
#include "app/cmdline.h"
#include "app/errortext.h"
#include "app/frameloop.h"
#include "app/player.h"
#include "app/still.h"
#include "app/timearg.h"
#include "app/view.h"
#include "platform/hostpath.h"
#include "platform/sound.h"
#include "platform/window.h"
#include "render/render.h"
#include "scene/scene.h"
#include "scene/showfacts.h"
#include "scene/texpool.h"

// The run's three objects; constructed in this order and destroyed in reverse after main returns.
scene sc;
texpool pool;
anim an;
// Where the loaders find the production (DIR, or the working directory) and the lines they print.
loadctx production;

namespace {

const std::string usage =
    std::string("usage: mirewort [--fullscreen | --window WxH] [--still TIME | --controls | --watch | --follow]\n"
    "                [--start TIME] [--no-sound] [DIR]\n"
    "Plays the production in DIR, or in the current folder: ") + meshfileshown + ", " + animfileshown + ", " +
    musicfileshown + "\n"
    "and the images under gfx/. Escape or closing the window ends it early. DIR may be a .zip of a\n"
    "production: data/ and gfx/ at its top, or under one folder (as zip -r show.zip show/ makes it).\n"
    "\n"
    "  --fullscreen   the whole desktop, the " + std::to_string(picturewidth) + " x " + std::to_string(pictureheight) +
    " picture scaled and letterboxed\n"
    "  --window WxH   a window of W x H pixels, the picture scaled and letterboxed\n"
    "  --still TIME   no music: holds the moment at TIME as mirewort-render --still draws it, until\n"
    "                 Escape or closing the window\n"
    "  --controls     a player's window (a title bar, moved and resized) and keys: Space or a click\n"
    "                 pauses and plays on, Left and Right move 5 s, Home goes to 0 s, End to the\n"
    "                 last frame, R plays it again from 0, comma and period step a frame while\n"
    "                 paused, m mutes, 9 and 0 turn the volume down and up, f toggles full screen,\n"
    "                 q quits; the time, the length and the frame are shown over the picture for\n"
    "                 2 s after a key and while paused, and in the title. At the end the last frame\n"
    "                 stays until Escape\n"
    "  --watch        --controls, and the production is loaded again whenever a file of data/ or\n"
    "                 gfx/ changes, the show going on at the same time; a changed file that does not\n"
    "                 load leaves the old show playing; a .zip is loaded again whenever it is\n"
    "                 written or renamed into place\n"
    "  --follow       --controls, driven by commands on standard input, one a line (seek TIME, play,\n"
    "                 pause, where, quit), each answered on standard output with the moment shown:\n"
    "                 at SECONDS FRAME playing|paused|held (docs/follow.md); with --watch too\n"
    "  --start TIME   with --controls, --watch or --follow: start at TIME\n"
    "  --no-sound     play without a sound device, the clock running as the music would\n"
    "  --help, -h     this text\n"
    "  --version      the program's version\n"
    "\n"
    "TIME is seconds (12.5), [[h:]m:]s[.fff] (1:05) or an animation frame at " + std::to_string(animrate) +
    " a second (f187); a\n"
    "time past the end is the last frame, with a line saying so.\n"
    "\n"
    "Exit status: 0 at the end or on Escape, 1 after a failed start-up, 64 for a bad argument,\n"
    "128 + N after signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP).\n";

struct options {
    const char* dir = nullptr;
    bool fullscreen = false;
    int32_t width = picturewidth, height = pictureheight;
    timearg still, start;
    std::string stilltext, starttext;  // as given, for the line of a time past the end
    bool controls = false, watch = false, follow = false;
    bool nosound = false;
    bool windowgiven = false;
};

// "WxH" with each side from 1 to 16384.
bool parsesize(const char* s, int32_t& w, int32_t& h) {
    char* end = nullptr;
    errno = 0;
    long a = std::strtol(s, &end, 10);
    if (end == s || *end != 'x' || errno) return false;
    const char* rest = end + 1;
    long b = std::strtol(rest, &end, 10);
    if (end == rest || *end != '\0' || errno || a < 1 || b < 1 || a > 16384 || b > 16384) return false;
    if (!(s[0] >= '0' && s[0] <= '9') || !(rest[0] >= '0' && rest[0] <= '9')) return false;
    w = int32_t(a);
    h = int32_t(b);
    return true;
}

const char* const program = "mirewort";

// The value after the option at argv[i]: null, after its line, when there is none or it is itself an
// option.
// what: "time"; example: "a time (12.5, 1:05 or f187)".
const char* valueafter(int argc, char** argv, int& i, const std::string& what, const std::string& example, int32_t& status) {
    std::string why;
    if (i + 1 >= argc) {
        status = badarg(program, needsvalue(argv[i], example));
        return nullptr;
    }
    if (!optionvalue(argv[i], what, argv[i + 1], "give the " + what + " after " + argv[i], why)) {
        status = badarg(program, why);
        return nullptr;
    }
    return argv[++i];
}

bool timevalue(int argc, char** argv, int& i, timearg& t, int32_t& status) {
    const char* option = argv[i];
    const char* v = valueafter(argc, argv, i, "time", timewords, status);
    if (!v) return false;
    if (parsetime(v, t)) return true;
    status = badarg(program, badvalue(option, timewords, v));
    return false;
}

// -1: go on and run; otherwise the exit status, after what the arguments asked for was printed.
int32_t parseargs(int argc, char** argv, options& o) {
    bool window = false, ended = false;
    int32_t status = -1;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        int help = 0;
        if (!ended && a[0] == '-' && a[1] != '\0') {
            if (std::strcmp(a, "--") == 0) {
                ended = true;
            } else if (helporversion(program, a, usage.c_str(), help)) {
                return help;
            } else if (std::strcmp(a, "--fullscreen") == 0) {
                o.fullscreen = true;
            } else if (std::strcmp(a, "--still") == 0) {
                if (!timevalue(argc, argv, i, o.still, status)) return status;
                o.stilltext = argv[i];
            } else if (std::strcmp(a, "--start") == 0) {
                if (!timevalue(argc, argv, i, o.start, status)) return status;
                o.starttext = argv[i];
            } else if (std::strcmp(a, "--controls") == 0) {
                o.controls = true;
            } else if (std::strcmp(a, "--watch") == 0) {
                o.controls = o.watch = true;
            } else if (std::strcmp(a, "--follow") == 0) {
                o.controls = o.follow = true;
            } else if (std::strcmp(a, "--no-sound") == 0) {
                o.nosound = true;
            } else if (std::strcmp(a, "--window") == 0) {
                const char* v = valueafter(argc, argv, i, "size", "a size (1280x960)", status);
                if (!v) return status;
                if (!parsesize(v, o.width, o.height)) return badarg(program, badvalue("--window", "a size (1280x960)", v));
                window = true;
            } else {
                return badarg(program, unknownoption(a));
            }
        } else if (o.dir) {
            return badarg(program, std::string("one production folder only ('") + o.dir + "' and '" + a + "')");
        } else {
            o.dir = a;
        }
    }
    if (o.still.given && o.controls)
        return badarg(program, std::string("--still and ") + (o.watch ? "--watch" : o.follow ? "--follow" : "--controls") +
                                   " exclude each other");
    if (o.start.given && !o.controls) return badarg(program, "--start goes with --controls, --watch and --follow");
    if (window && o.fullscreen) return badarg(program, "--fullscreen and --window exclude each other");
    o.windowgiven = window;
    return -1;
}

void reporttostderr(void*, reportkind, const std::string& line) { std::fputs(line.c_str(), stderr); }

// After a failed start-up: the line that says which file stopped it and what to do, when a production
// file is not there at all (the loaders' own lines already say what is wrong with one that is).
bool hintmissing(const char* syspath) { return tellmissing("mirewort", production.root, syspath); }

// Signal number to exit status; 0 while none was caught.
int32_t signalstatus() {
    const int32_t sig = caughtsignal();
    return sig ? 128 + sig : 0;
}

// After a failed start-up step; the stream opened is left to the process.
int32_t fail(appwindow* w) { return closeshow(1, nullptr, w); }

// Between two start-up steps: true when a signal was caught, which ends the start-up there.
bool stopped() {
    if (!caughtsignal()) return false;
    trace("signal %d", caughtsignal());
    return true;
}

// What the loop carries from pass to pass, from the start-up to the shutdown.
struct loopstate {
    soundstream* stream = nullptr;
    appwindow* window = nullptr;
    streamclock clock{nullptr};
    overlays fades;
    int32_t frame = 0;
    int32_t status = 0;  // ending at the last frame is a normal end too: 0
    // A still: the moment to draw, once, and the soundtrack its clock plays.
    const decodedmusic* music = nullptr;
    timeline at;
    bool drawn = false;
};
loopstate state;

// Takes one waiting message: 0 when none is waiting, 1 when it was dispatched, -1 for the quit, whose
// code becomes the run's status.
int32_t takemessage(loopstate& s) {
    message m;
    if (!peekmessage(m)) return 0;
    if (quitmessage(m, s.status)) return -1;
    dispatchmessage(m);
    return 1;
}

// One pass: dispatches one waiting message or draws one frame. False when the loop ends.
bool showpass(void* arg) {
    loopstate& s = *static_cast<loopstate*>(arg);
    if (const int32_t taken = takemessage(s)) return taken > 0;
    const framepass f = drawframe(sc, s.frame, s.fades, s.clock);
    s.frame = f.next;
    present(s.window, f);
    return s.frame < sc.lastframe;
}

// The still's passes: the moment drawn on the first, then messages only, until the quit.
bool stillpass(void* arg) {
    loopstate& s = *static_cast<loopstate*>(arg);
    if (const int32_t taken = takemessage(s)) return taken > 0;
    if (s.drawn) {
        waitframe(s.window);
        return true;
    }
    drawstill(sc, s.fades, *s.music, s.at);
    swapbuffers(s.window);
    s.drawn = true;
    trace("still drawn at %s", showtime(s.at.from).c_str());
    return true;
}

int32_t endshow(void* arg) {
    loopstate& s = *static_cast<loopstate*>(arg);
    return closeshow(s.status, s.stream, s.window);
}

// The still mode after start-up: the moment at the exporter's default rate, 60 frames a second, so that
// it is the frame mirewort-render --still draws. Times past the show's end hold its last frame.
int32_t runstill(const options& o) {
    static decodedmusic music;
    const int32_t code = decodemusic(production, musicfilename, musicrate, music);
    if (code != 0) {
        errorbox(errortext(code));
        return closeshow(1, state.stream, state.window);
    }
    fraction at = resolve(o.still);
    std::string past;
    if (pastend(program, "--still " + o.stilltext, at, sc.lastframe, past)) {
        std::fprintf(stderr, "%s\n", past.c_str());
        at = framestart(sc.lastframe - 1);
    }
    if (compare(at, fraction{0, 1}) < 0) at = fraction{0, 1};
    state.music = &music;
    state.at = timeline{at, fraction{60, 1}};
    return runloop(stillpass, endshow, &state);
}

int32_t run(const options& o) {
    if (stopped()) return closeshow(signalstatus(), nullptr, nullptr);
    trace("setsoundoutput");
    setsoundoutput(o.nosound ? soundout_nosound : soundoutput());
    trace("soundinit");
    if (!soundinit(44100, 16, 0)) {
        errorbox(errortext(sounderror()));
        std::fprintf(stderr, "mirewort: no sound output device (%s); --no-sound plays without one\n", soundreason());
        return fail(nullptr);
    }
    if (stopped()) return closeshow(signalstatus(), nullptr, nullptr);
    trace("openstream");
    soundstream* stream = openstream(production, musicfilename, 4176);
    if (!stream) {
        errorbox(errortext(sounderror()));
        hintmissing(musicfilename);
        return fail(nullptr);
    }
    if (stopped()) return closeshow(signalstatus(), stream, nullptr);

    trace("makewindow");
    // A player's window has a title bar and can be moved and resized; a size given is fitted to the screen.
    const uint32_t style = (o.fullscreen ? uint32_t(window_fullscreen) : 0u) | (o.controls ? uint32_t(window_framed | window_fitted) : 0u) |
                           (o.windowgiven ? uint32_t(window_fitted) : 0u);
    appwindow* w = makewindow("mirewort", o.width, o.height, style);
    if (!w) {
        errorbox("ERROR: creating window");
        return fail(nullptr);
    }
    if (stopped()) return closeshow(signalstatus(), stream, w);
    trace("makecontext");
    if (!makecontext(w)) {
        errorbox("ERROR: creating OpenGL context");
        return fail(w);
    }
    if (stopped()) return closeshow(signalstatus(), stream, w);
    trace("setupscene");
    const char* box = nullptr;
    if (setupscene(production, sc, pool, an, &box) == setup_failed) {
        errorbox(box);
        if (!hintmissing(meshfilename)) hintmissing(animfilename);
        return fail(w);
    }
    if (stopped()) return closeshow(signalstatus(), stream, w);

    viewbox b;
    int32_t dw, dh;
    if (setpicture(w, b, dw, dh)) trace("viewport %d %d %d %d of %dx%d", b.x, b.y, b.w, b.h, dw, dh);

    showcursor(o.controls);  // a player's picture takes a click
    showwindow(w);

    state.stream = stream;
    state.window = w;
    if (o.still.given) return runstill(o);
    if (o.controls) {
        playerstart ps{&production, stream, w, &sc, &pool, &an, o.watch, o.follow, o.start.given, resolve(o.start)};
        std::string past;
        if (o.start.given && pastend(program, "--start " + o.starttext, ps.startat, sc.lastframe, past)) {
            std::fprintf(stderr, "%s\n", past.c_str());
            ps.startat = framestart(sc.lastframe - 1);
        }
        return runplayer(ps);
    }

    state.frame = sc.firstframe;
    if (!playmusic(stream)) return fail(w);

    state.clock.stream = stream;
    return runloop(showpass, endshow, &state);
}

}  // namespace

int main(int argc, char** argv) {
    catchsignals();
    options o;
    const int32_t parsed = parseargs(argc, argv, o);
    if (parsed >= 0) return parsed;
    // The folder is named to the loaders, never entered; it must be one that could be entered.
    if (o.dir) {
        std::string line;
        if (!openproduction("mirewort", o.dir, line)) {
            std::fprintf(stderr, "%s\n", line.c_str());
            return 1;
        }
        if (const int err = folderproblem(o.dir)) {
            std::fprintf(stderr, "%s\n", badfolder("mirewort", o.dir, err).c_str());
            return 1;
        }
        production.root = o.dir;
    }
    // Standard output carries the follow mode's answers alone.
    if (o.follow) production.report = reporttostderr;
    const char* t = std::getenv("MIREWORT_TRACE");
    settracing(t && *t && *t != '0');
    startevents();
    const int32_t status = endevents(run(o));
    trace("exit %d", status);
    return status;
}
