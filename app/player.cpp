#include "app/player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <vector>

#include "app/cmdline.h"
#include "app/errortext.h"
#include "app/follow.h"
#include "app/frameclock.h"
#include "app/frameloop.h"
#include "app/moment.h"
#include "app/still.h"
#include "app/view.h"
#include "platform/lines.h"
#include "platform/watch.h"
#include "render/render.h"
#include "scene/showfacts.h"

namespace {

using steadyclock = std::chrono::steady_clock;

const fraction zero{0, 1};
const int64_t seekstep = 5;  // seconds, for Left and Right
// Files renamed into place one after another are taken as one change once none came for this long.
const int settlems = 30;

struct player {
    playerstart startup;  // as start-up handed it over; a reload puts its stream or objects in place
    bool owned = false;  // the three objects are a reload's, not the run's
    decodedmusic music;                // whole, for the moment's rule: see musicof
    std::future<int32_t> decoding;     // the decoder's, from start-up until the first need
    streamclock clock{nullptr};
    overlays fades;
    int32_t frame = 0;
    bool paused = false;
    bool held = false;   // paused at the end, on its last frame
    bool drawn = false;  // paused: the moment is on screen
    fraction at;         // paused: the moment held
    fraction frametime;  // the time whose frame is the next to draw
    bool sought = false; // the frame sought still on screen: a pause holds the moment sought
    int32_t status = 0;
    std::string title;

    filewatch* watch = nullptr;
    bool changed = false, musicchanged = false;
    steadyclock::time_point lastchange;
    std::string note;  // after a failed reload, for the title

    // The on-screen display: after a key, a seek or a reload for a while, and all the time paused.
    steadyclock::time_point displayuntil;
    int32_t displayed[4] = {0, 0, 0, 0};  // its box on screen, for the trace
    int32_t volume = 100;                 // percent
    bool muted = false;

    linesource* input = nullptr;       // --follow
    std::vector<std::string> answers;  // waiting for the moment to be drawn; "" is that moment's
    std::vector<std::string> commands; // taken, from next on not yet applied
    size_t next = 0;
    bool inputended = false;
};

// The soundtrack decoded to its end, which every seek, pause and still needs and the playing show does not:
// decoded beside the first frames, waited for at its first need. A soundtrack that decodes no further than
// its stream opened ends the run as a failed start-up would.
const decodedmusic& musicof(player& p) {
    if (!p.decoding.valid()) return p.music;
    const int32_t code = p.decoding.get();
    if (code != 0) {
        errorbox(errortext(code));
        p.music = decodedmusic{};
        p.music.rate = musicrate;  // an empty soundtrack the moment's rule can still read
        postquitmessage(1);
    }
    return p.music;
}

fraction plus(fraction t, int64_t secs) { return fraction{t.num + secs * t.den, t.den}; }

// The time the show is at: the moment held, or the music's.
fraction now(player& p) { return p.paused ? p.at : fraction{streamtime(p.startup.stream), 1000}; }

const auto displaytime = std::chrono::seconds(2);

playerplace placeof(player& p) {
    const fraction t = now(p);
    const fraction total = framestart(p.startup.sc->lastframe);
    playerplace place;
    place.time = int32_t(t.num * 1000 / t.den);
    place.total = int32_t(total.num * 1000 / total.den);
    place.frame = p.frame;
    place.paused = p.paused;
    place.held = p.held;
    place.volume = p.volume;
    place.muted = p.muted;
    return place;
}

// Shows the display for a while from now; a held picture is drawn again with it.
void poke(player& p) {
    p.displayuntil = steadyclock::now() + displaytime;
    p.drawn = false;
}

// Over the picture just drawn, before its swap.
void drawdisplay(player& p) {
    if (!p.paused && steadyclock::now() >= p.displayuntil) return;
    playerplace place = placeof(p);
    if (!p.note.empty()) place.note = p.note.c_str() + 2;  // " (...)": the words inside
    int32_t dw = 0, dh = 0;
    drawablesize(p.startup.window, dw, dh);
    const viewbox b = fitview(dw, dh);
    place.box[0] = b.x, place.box[1] = b.y, place.box[2] = b.w, place.box[3] = b.h;
    int32_t at[4];
    drawplace(p.startup.window, place, at);
    if (std::equal(at, at + 4, p.displayed)) return;
    std::copy(at, at + 4, p.displayed);
    trace("display at %d %d %d %d", at[0], at[1], at[2], at[3]);
}

void showtitle(player& p) {
    const playerplace place = placeof(p);
    showplace(p.startup.window, place);
    char buf[200];
    std::snprintf(buf, sizeof buf, "mirewort %s / %s, frame %d%s", clocktext(place.time / 1000.0).c_str(),
                  clocktext(place.total / 1000.0).c_str(), p.frame, p.note.c_str());
    if (p.title == buf) return;
    p.title = buf;
    settitle(p.startup.window, buf);
}

// Puts the show at the moment of t: the music there (still paused, if it was), its frame and fades.
void seek(player& p, fraction t) {
    const moment m = momentat(musicof(p), t, p.startup.sc->lastframe);
    seekstream(p.startup.stream, m.heard);
    p.fades = m.fades;
    p.frame = m.frame;
    p.at = m.at;
    p.frametime = m.at;
    p.sought = true;
    p.drawn = false;
    p.held = false;
    trace("seek to %s frame=%d%s", showtime(m.at).c_str(), m.frame, p.paused ? " paused" : "");
}

void pause(player& p) {
    pausestream(p.startup.stream, true);
    p.paused = true;
    seek(p, p.sought ? p.at : fraction{streamtime(p.startup.stream), 1000});
}

void resume(player& p) {
    p.paused = p.held = false;
    pausestream(p.startup.stream, false);
    trace("play from %s", showtime(p.at).c_str());
}

void setsound(player& p, int32_t volume, bool muted) {
    p.volume = std::clamp(volume, 0, 100);
    p.muted = muted;
    setvolume(p.muted ? 0.0f : float(p.volume) / 100);
    trace("volume %d%%%s", p.volume, p.muted ? " muted" : "");
}

// One drawn frame on or back, while paused; the first and the last drawable frames hold.
void step(player& p, int32_t by) {
    if (!p.paused) return;
    const int32_t to = std::clamp(p.frame + by, std::max(0, p.startup.sc->firstframe), p.startup.sc->lastframe - 1);
    seek(p, framestart(to));
}

// A key of the controls: true when it was one.
bool control(player& p, uint32_t key) {
    switch (key) {
    case SDLK_q:
        trace("key q");
        postquitmessage(0);
        return true;
    case SDLK_f:
        togglefullscreen(p.startup.window);
        return true;
    case SDLK_m:
        setsound(p, p.volume, !p.muted);
        return true;
    case SDLK_9:
        setsound(p, p.volume - 10, false);
        return true;
    case SDLK_0:
        setsound(p, p.volume + 10, false);
        return true;
    case SDLK_COMMA:
        step(p, -1);
        return true;
    case SDLK_PERIOD:
        step(p, 1);
        return true;
    case SDLK_SPACE:
        if (p.paused)
            resume(p);
        else
            pause(p);
        return true;
    case SDLK_LEFT:
        seek(p, plus(now(p), -seekstep));
        return true;
    case SDLK_RIGHT:
        seek(p, plus(now(p), seekstep));
        return true;
    case SDLK_HOME:
        seek(p, zero);
        return true;
    case SDLK_END:
        seek(p, framestart(p.startup.sc->lastframe - 1));
        return true;
    case SDLK_r:
        seek(p, zero);
        if (p.paused) resume(p);
        return true;
    default:
        return false;
    }
}

// The projection, fixed state and viewport the presentation sets after set-up.
void setpicture(appwindow* w) {
    viewbox b;
    int32_t dw, dh;
    setpicture(w, b, dw, dh);
}

void keepold(player& p, const char* what) {
    std::fprintf(stderr, "mirewort: %s did not load; the old show goes on\n", what);
    p.note = " (the changed files did not load: the old show goes on)";
    poke(p);
}

// The production loaded again in a context of its own beside the one on screen, which it replaces only
// once it is whole; then the show goes on at the same time.
void reloadshow(player& p) {
    const steadyclock::time_point start = steadyclock::now();
    scene* sc = new scene;
    texpool* pool = new texpool;
    anim* an = new anim;
    bool loaded = false;
    if (begincontext(p.startup.window)) {
        boxesonstderr = true;
        const char* box = nullptr;
        loaded = setupscene(*p.startup.production, *sc, *pool, *an, &box) == setup_done;
        if (!loaded) errorbox(box);
        boxesonstderr = false;
        if (loaded) setpicture(p.startup.window);
        endcontext(p.startup.window, loaded);
    }
    if (!loaded) {
        delete an;
        delete pool;
        delete sc;
        keepold(p, "the changed production");
        return;
    }
    const fraction t = now(p);
    if (p.owned) {
        delete p.startup.an;
        delete p.startup.pool;
        delete p.startup.sc;
    }
    p.startup.sc = sc;
    p.startup.pool = pool;
    p.startup.an = an;
    p.owned = true;
    p.note.clear();
    poke(p);
    // The music plays on as it was; the picture and the fades take the moment's rule at its time.
    const moment m = momentat(musicof(p), t, p.startup.sc->lastframe);
    p.fades = m.fades;
    p.frame = p.paused ? m.frame : frameat(streamtime(p.startup.stream));
    p.frametime = p.paused ? m.at : fraction{streamtime(p.startup.stream), 1000};
    p.at = m.at;
    p.drawn = false;
    trace("reloaded in %.0f ms at %s", std::chrono::duration<double, std::milli>(steadyclock::now() - start).count(),
          showtime(t).c_str());
}

// A changed soundtrack: the music starts again at the same time, from the new file.
void reloadmusic(player& p) {
    musicof(p);  // the decoder of start-up is done with it
    soundstream* s = openstream(*p.startup.production, musicfilename, 4176);
    decodedmusic music;
    int32_t code = s ? decodemusic(*p.startup.production, musicfilename, musicrate, music) : sounderror();
    if (!s || code != 0) {
        if (s) closestream(s);
        std::fprintf(stderr, "%s: %s\n", musicfileshown, errortext(code));
        keepold(p, "the changed track");
        return;
    }
    const fraction t = now(p);
    closestream(p.startup.stream);
    p.startup.stream = s;
    p.clock.stream = s;
    p.music = std::move(music);
    if (p.paused) pausestream(s, true);
    playstream(-1, s);
    seek(p, t);
    p.note.clear();
    trace("track reloaded at %s", showtime(t).c_str());
}

// Takes the watch's changes; loads again once they have settled.
void checkwatch(player& p) {
    std::vector<std::string> names;
    takechanges(p.watch, names);
    // Names are matched as the host-path rules match them, without regard to case.
    for (const std::string& n : names) {
        std::string lower = n;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        const bool folder = lower == "data/" || lower == "gfx/";
        if (lower == musicfileshown || lower == "data/") p.musicchanged = true;
        if (folder || lower == meshfileshown || lower == animfileshown || lower == profilefileshown || lower.compare(0, 4, "gfx/") == 0)
            p.changed = true;
    }
    if (!names.empty()) {
        p.lastchange = steadyclock::now();
        return;
    }
    if (!p.changed && !p.musicchanged) return;
    if (steadyclock::now() - p.lastchange < std::chrono::milliseconds(settlems)) return;
    if (p.musicchanged) reloadmusic(p);
    if (p.changed) reloadshow(p);
    p.changed = p.musicchanged = false;
}

// The answers waiting, in order, each "" as the moment drawn: at, frame.
void answer(player& p, fraction at, int32_t frame) {
    if (p.answers.empty()) return;
    const followstate state = p.held ? state_held : p.paused ? state_paused : state_playing;
    for (const std::string& a : p.answers) {
        const std::string line = a.empty() ? followanswer(at, frame, state) : a;
        std::fprintf(stdout, "%s\n", line.c_str());
    }
    std::fflush(stdout);
    p.answers.clear();
}

// The moment on screen, for answers that need nothing drawn.
void answernow(player& p) {
    if (p.paused) answer(p, p.at, p.frame);
    else answer(p, p.frametime, p.frame);
}

// One command of the follow mode, applied as its key is; false for quit. A bad one is answered at once.
bool command(player& p, const std::string& line) {
    const followcmd c = parsefollow(line);
    p.answers.push_back(c.error);
    switch (c.kind) {
    case follow_bad:
        answernow(p);
        break;
    case follow_seek: {
        fraction t = resolve(c.at);
        std::string past;
        if (pastend("mirewort", "seek " + c.given, t, p.startup.sc->lastframe, past)) {
            std::fprintf(stderr, "%s\n", past.c_str());
            t = framestart(p.startup.sc->lastframe - 1);
        }
        seek(p, t);
        poke(p);
        break;
    }
    case follow_play:
        if (p.paused) resume(p), poke(p);
        break;
    case follow_pause:
        if (!p.paused) pause(p), poke(p);
        break;
    case follow_quit:
        trace("quit 0");
        answernow(p);
        return false;
    default:
        break;
    }
    return true;
}

// Takes the lines that came; applies the next once the one before is answered, so that each answer is
// the moment its own command made. False when the run ends: quit, or the input closed and all answered.
bool follow(player& p) {
    bool ended = false;
    takelines(p.input, p.commands, ended);
    p.inputended = p.inputended || ended;
    while (p.answers.empty() && p.next < p.commands.size()) {
        if (!command(p, p.commands[p.next++])) return false;
        if (p.paused && p.drawn) answernow(p);  // nothing to draw: a pause while paused, a where
    }
    if (p.next == p.commands.size()) {
        p.commands.clear();
        p.next = 0;
    }
    if (p.inputended && p.commands.empty() && p.answers.empty()) {
        trace("input ended");
        return false;
    }
    return true;
}

// A message of the window: false for the quit.
bool takemessage(player& p, message& m) {
    if (quitmessage(m, p.status)) return false;
    int32_t dw = 0, dh = 0;
    drawablesize(p.startup.window, dw, dh);
    // A held picture that the window system lost or resized is drawn again; a playing show draws anyway.
    if (m.kind == msg_exposed) p.drawn = false;
    if (m.kind == msg_resized) {
        setpicture(p.startup.window);
        p.drawn = false;
        trace("resized to %dx%d", dw, dh);
    }
    // A click on the picture is Space.
    if (m.kind == msg_click) {
        const viewbox b = fitview(dw, dh);
        const int32_t x = int32_t(m.wparam), y = dh - 1 - m.lparam;
        if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) {
            m.kind = msg_keydown;
            m.wparam = uint32_t(SDLK_SPACE);
        }
    }
    if (m.kind == msg_seek)
        seek(p, fraction{int64_t(m.wparam), 1000});
    else if (m.kind != msg_keydown || !control(p, m.wparam))
        dispatchmessage(m);
    if (m.kind == msg_keydown || m.kind == msg_seek) poke(p);
    return true;
}

bool playerpass(void* arg) {
    player& p = *static_cast<player*>(arg);
    if (p.input && !follow(p)) {
        p.status = 0;
        return false;
    }
    message m;
    if (peekmessage(m)) return takemessage(p, m);
    if (p.watch) checkwatch(p);
    if (p.paused) {
        if (!p.drawn) {
            overlays fades = p.fades;  // the moment's own: drawing it advances nothing of the show's
            drawstill(*p.startup.sc, fades, musicof(p), timeline{p.at, fraction{60, 1}});
            drawdisplay(p);
            swapbuffers(p.startup.window);
            p.drawn = true;
            trace("still drawn at %s frame=%d", showtime(p.at).c_str(), p.frame);
            answer(p, p.at, p.frame);
        } else if (p.watch) {
            waitchange(p.watch, 20);
        } else {
            waitframe(p.startup.window);
        }
        showtitle(p);
        return true;
    }
    // Playing: the presentation's drawing pass, with the display over it.
    const framepass f = drawframe(*p.startup.sc, p.frame, p.fades, p.clock);
    const fraction shownat = p.frametime;
    p.frame = f.next;
    p.frametime = fraction{f.time, 1000};
    if (p.frame != f.shown) p.sought = false;  // the music has moved on from the moment sought
    drawdisplay(p);
    present(p.startup.window, f);
    if (p.frame >= p.startup.sc->lastframe) {
        // The end: the last frame stays on screen, the music held with it.
        pausestream(p.startup.stream, true);
        p.paused = p.drawn = p.held = true;
        p.at = showtimein(fraction{f.time, 1000}, p.startup.sc->lastframe);
        p.frame = f.shown;
        trace("end held at %s", showtime(p.at).c_str());
    }
    answer(p, shownat, f.shown);
    showtitle(p);
    return true;
}

int32_t endplayer(void* arg) {
    player& p = *static_cast<player*>(arg);
    if (p.decoding.valid()) p.decoding.wait();
    endwatch(p.watch);
    // A reload's objects go while their context is there.
    if (p.owned) {
        delete p.startup.an;
        delete p.startup.pool;
        delete p.startup.sc;
    }
    return closeshow(p.status, p.startup.stream, p.startup.window);
}

// The moment the window was asked to start at (a page's ?t=), answered before the first pass.
void startasked(player& p) {
    std::string text;
    if (!askedstart(p.startup.window, text)) return;
    timearg t;
    if (!parsetime(text, t)) return answerstart(p.startup.window, start_nottime, 0);
    const fraction at = resolve(t);
    // A frame before 0 starts where frame 0 does, but was still asked before the start.
    if (at.num < 0 || (t.isframe && t.frame < 0)) return answerstart(p.startup.window, start_beforestart, 0);
    const fraction total = framestart(p.startup.sc->lastframe);
    if (compare(at, fraction{total.num * 1000 / total.den, 1000}) >= 0) return answerstart(p.startup.window, start_pastend, 0);
    answerstart(p.startup.window, start_seek, uint32_t(at.num * 1000 / at.den));
}

}  // namespace

std::string clocktext(double secs) {
    const long tenths = secs > 0 ? long(std::floor(secs * 10 + 1e-9)) : 0;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return buf;
}

int32_t runplayer(const playerstart& start) {
    static player p;
    p.startup = start;
    // The stream opened the same file: decoding it whole waits for nothing the first frames need.
    auto decode = [] { return decodemusic(*p.startup.production, musicfilename, musicrate, p.music); };
    p.decoding = std::async(decodesaside() ? std::launch::async : std::launch::deferred, decode);
    p.frame = p.startup.sc->firstframe;
    p.frametime = zero;
    p.clock.stream = p.startup.stream;
    if (!playmusic(p.startup.stream)) {
        p.status = 1;
        return endplayer(&p);
    }
    if (p.startup.start) seek(p, p.startup.startat);
    if (p.startup.watch) {
        p.watch = watchproduction(p.startup.production->root);
        if (!p.watch) std::fprintf(stderr, "mirewort: --watch: the production's folders cannot be watched; playing without\n");
    }
    if (p.startup.follow) {
        p.input = readinput();
        if (!p.input) std::fprintf(stderr, "mirewort: --follow: standard input cannot be read here\n");
    }
    showtitle(p);
    startasked(p);
    return runloop(playerpass, endplayer, &p);
}
