/*
 * Turns the command line of mirewort-render into an options record, or refuses it with one
 * message. parseargs walks the arguments; for each option that takes a value, valuename finds its
 * wording, hasvalues checks that the value is there, and takevalue parses and stores it, passing
 * outputs, encoder settings and worker settings to helpers of their own. Rules that involve
 * several options wait for fitstogether, after the last argument, so the order of options does not
 * matter to them. Refusals inside the parser go through refuse, which reports and returns false,
 * and that false travels straight up to the caller of parseargs.
 */
#include "tools/render/args.h"

#include "app/cmdline.h"
#include "tools/render/stop.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The picture's size as --size writes it: "640x480".
static const std::string picturesize = std::to_string(picturewidth) + "x" + std::to_string(pictureheight);

// Built at start-up from picturesize, which must stay defined above it: globals in one source file
// are initialised in the order they are written.
const std::string usage = std::string(
    "usage: mirewort-render (--still TIME OUT.png | --frames DIR | --video OUT.mp4) [options] [DIR]\n"
    "  Draws the production in DIR (data/, gfx/), or in the working directory, as the presentation\n"
    "  would, from a virtual clock instead of the sound device, with no display needed. Output paths\n"
    "  are relative to the working directory, not to DIR. DIR may be a .zip of a production (data/ and\n"
    "  gfx/ at its top, or under one folder).\n"
    "  --still TIME OUT.png  one frame\n"
    "  --frames DIR          numbered PNG files DIR/000000.png, ...\n"
    "  --video OUT.mp4       H.264 and AAC through the ffmpeg program, with the soundtrack of the range\n"
    "  --fps R               frames a second, e.g. 60, 25 or 60000/1001 (default 60)\n"
    "  --size WxH            output size (default ") + picturesize + "); the picture is 4:3, letterboxed\n"
    "  --from TIME           first time (default: the production's first frame)\n"
    "  --to TIME             end time, not included (default: the end of the show, the start of the\n"
    "                        animation's last frame, so its last frame less one is the last drawn)\n"
    "  --crf N, --preset P   passed to the video encoder (default 18, faster: on the sample, against a\n"
    "                        lossless encode, its SSIM is 0.0017 below medium's at 0.98x the size, in\n"
    "                        0.65x the time; fast was 1.06x the size, veryfast 0.005 less SSIM)\n"
    "  --jobs N              draw with N processes at once, 1 to 256 (default: the cores this process\n"
    "                        may run on, one for each 48 frames at most); the output is the same\n"
    "                        whatever N. A video is cut into segments of 2 s (500 frames at most),\n"
    "                        each encoded by an ffmpeg of its own, several at once: a job a segment\n"
    "  --supersample N       draw each frame at N times the size (1 to 4) and average each N x N\n"
    "                        block: smooth edges, at about N x N the drawing's cost (default 1)\n"
    "  --png-level N         zlib level of PNG files, 0 to 9; higher is smaller and slower (default: a\n"
    "                        quick coding about the size of level 1)\n"
    "  --overwrite           replace an output that exists (a still, a video, frame files in the folder)\n"
    "  Outputs are written under a temporary name in a private folder beside them and renamed when\n"
    "  whole; a failed or interrupted run leaves no partial file and an existing file or frame set as\n"
    "  it was, and --overwrite leaves exactly the new frame set. A video is kept when ffprobe counts\n"
    "  every frame in it. The folder an output goes in must exist; --frames DIR itself is made when\n"
    "  missing. A link in a sticky folder open to all is followed only when it is yours. An ffmpeg\n"
    "  that takes no frames for 30 s, or a worker that sends none, stops the export.\n"
    "  SIGINT, SIGTERM and SIGHUP end it, after that clean-up, with 130, 143 and 129.\n"
    "  TIME is seconds (12.5), [[h:]m:]s[.fff] (1:05) or an animation frame at " + std::to_string(animrate) + " a second (f187); a\n"
    "  time past the end is the last frame, with a line saying so. A still is a .png; a video's name picks\n"
    "  its container: .mp4, .mkv or .mov.\n"
    "  --help, --version.\n";

int badusage(const std::string& why) { return badarg("mirewort-render", why); }

int outofbounds(const std::string& why) { return badusage(why); }

// For errors after the arguments were accepted: the status is 1, where badusage passes on the one
// badarg gives. waitifstopping comes first, ahead of the message.
int failure(const std::string& why) {
    waitifstopping();
    std::fprintf(stderr, "mirewort-render: %s\n", why.c_str());
    return 1;
}

namespace {

// Splits at the first x and wants one to five digits on each side, so the largest number is 99999
// and the casts to int32_t cannot overflow. "640x480" gives 640 and 480; "x480", "640x" and
// "640x480x2" are refused, the last because its second part, "480x2", holds a non-digit. w and h
// are left untouched on refusal.
bool parsesize(const std::string& text, int32_t& w, int32_t& h) {
    size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 == text.size() || x > 5 || text.size() - x - 1 > 5) return false;
    std::string a = text.substr(0, x), b = text.substr(x + 1);
    if (a.find_first_not_of("0123456789") != std::string::npos || b.find_first_not_of("0123456789") != std::string::npos)
        return false;
    w = int32_t(std::strtol(a.c_str(), nullptr, 10));
    h = int32_t(std::strtol(b.c_str(), nullptr, 10));
    return true;
}

// What an option's value is and where it goes, as its refusal says them; null for the exporter's own.
struct valueof {
    const char* option;
    const char* what;
    const char* hint;
    const char* second = nullptr;  // --still's file after its time
    const char* secondhint = nullptr;
};
// A null result covers both unknown options and the exporter's own --worker and --into; parseargs
// tells them apart. The table is static, so the returned pointer stays valid after the call.
const valueof* valuename(const std::string& option) {
    static const valueof names[] = {
        {"--still", "time", "give the time after --still", "file name", "give the file after the time"},
        {"--frames", "folder name", "give the folder after --frames"},
        {"--video", "file name", "give the file after --video"},
        {"--from", "time", "give the time after --from"},
        {"--to", "time", "give the time after --to"},
        {"--fps", "rate", "give the rate after --fps"},
        {"--size", "size", "give the size after --size"},
        {"--crf", "number", "give the number after --crf"},
        {"--preset", "preset", "give the preset after --preset"},
        {"--jobs", "number", "give the number after --jobs"},
        {"--png-level", "number", "give the number after --png-level"},
        {"--supersample", "number", "give the number after --supersample"},
    };
    for (const valueof& n : names)
        if (option == n.option) return &n;
    return nullptr;
}

// An option's value refused on its own line, as every program does.
bool refuse(const std::string& why) {
    // The status from badusage is dropped here, since the parser's functions only answer yes or
    // no; the constant false lets a caller report and give up in one return statement.
    badusage(why);
    return false;
}

// Only the name is lowered, so ext must be given in lower case: "A.PNG" matches ".png". A name
// that is nothing but the extension does not match.
bool endswith(const std::string& name, const char* ext) {
    const size_t n = std::strlen(ext);
    if (name.size() <= n) return false;
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != ext[i]) return false;
    return true;
}

// What each output can be: a still is PNG; a video's name picks its container among those it writes.
bool outname(const options& o, std::string& why) {
    // Names under /dev/ need no extension, here and for a video, so that output can go to a device
    // such as /dev/stdout.
    if (o.kind == outkind::still && !endswith(o.out, ".png") && !o.out.empty() && o.out.compare(0, 5, "/dev/") != 0) {
        why = "--still writes a PNG image: give a name ending in .png, not '" + o.out + "'";
        return false;
    }
    if (o.kind == outkind::video && !endswith(o.out, ".mp4") && !endswith(o.out, ".mkv") && !endswith(o.out, ".mov") &&
        o.out.compare(0, 5, "/dev/") != 0) {
        why = "--video writes .mp4, .mkv or .mov (the name picks the container), not '" + o.out + "'";
        return false;
    }
    return true;
}

// takeencoding compares with these exactly, so "Fast" is refused.
const char* presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                         "medium",    "slow",      "slower",   "veryslow", "placebo"};

// The option's value, and --still's file after it: there, and not themselves options.
bool hasvalues(int argc, char** argv, int i, int values, const valueof* named) {
    const std::string arg = argv[i];
    // Must pass before parseargs reads the values from argv. With "--still 12.5" alone argc is 3,
    // and 1 + 2 >= 3 refuses it for want of a file name.
    if (i + values >= argc)
        return refuse(needsvalue(arg, values == 2 ? std::string(timewords) + " and a file name"
                                      : named && std::string(named->what) == "time" ? std::string(timewords)
                                                                                    : std::string("a ") + (named ? named->what : "value")));
    // A value that is itself an option was most likely not meant as one: "--still 42.5 --size ...".
    std::string why;
    // The exporter's own options have no entry in the table, so named is null and their values
    // skip these two checks.
    if (named && !optionvalue(arg, named->what, argv[i + 1], named->hint, why)) return refuse(why);
    if (named && named->second && !optionvalue(arg, named->second, argv[i + 2], named->secondhint, why)) return refuse(why);
    return true;
}

// --still TIME FILE, --frames DIR or --video FILE: the one output of the run.
bool takeoutput(const std::string& arg, const std::string& v, const char* file, options& o) {
    // A second output option is refused even when it repeats the first, because kind is set as
    // soon as one is seen.
    if (o.kind != outkind::none) return refuse("give one of --still, --frames and --video");
    o.kind = arg == "--still" ? outkind::still : arg == "--frames" ? outkind::frames : outkind::video;
    if (arg == "--still") {
        if (!parsetime(v, o.still)) return refuse(badvalue("--still", timewords, v));
        // The time is kept as typed beside its parsed form, as --from and --to do with theirs.
        o.stilltext = v;
        o.out = file;
    } else {
        o.out = v;
    }
    // Covers all three outputs, so an empty name gets no further than this.
    if (o.out.empty()) return refuse(arg + " needs a file name");
    return true;
}

// The video encoder's own settings.
bool takeencoding(const std::string& arg, const std::string& v, options& o) {
    if (arg == "--crf") {
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        // An empty string would parse as 0 with nothing left over, hence its own test. A number
        // too big for long comes back as the largest or smallest long and fails the range check,
        // so errno is not needed.
        if (v.empty() || *end || n < 0 || n > 51) return refuse("--crf takes a number from 0 to 51, not '" + v + "'");
        o.crf = int32_t(n);
        // Lets fitstogether tell a --crf that was typed from the default, even when both have the
        // same value.
        o.crfgiven = true;
        return true;
    }
    bool known = false;
    for (const char* p : presets) known = known || v == p;
    if (!known) return refuse("--preset takes an x264 preset (ultrafast ... medium ... veryslow), not '" + v + "'");
    o.preset = v;
    o.presetgiven = true;
    return true;
}

// --worker PART:PARTS:CHUNK:PNGTHREADS, as the exporter starts its workers.
bool takeworker(const std::string& v, options& o) {
    long long p = 0, n = 0, c = 0, t = 0;
    char tail = 0;
    // Exactly four conversions must succeed: the trailing %c catches leftovers, so "0:4:48:2" is
    // accepted as part 0 of 4, while "0:4:48:2x" converts five and is refused. Parts count from 0,
    // so p must stay below n.
    if (std::sscanf(v.c_str(), "%lld:%lld:%lld:%lld%c", &p, &n, &c, &t, &tail) != 4 || n < 1 || n > 256 || p < 0 ||
        p >= n || c < 1 || t < 1 || t > 256)
        return refuse("--worker is the exporter's own, not for use");
    o.worker = true;
    o.part = int32_t(p);
    o.parts = int32_t(n);
    o.chunk = c;
    o.pngthreads = int32_t(t);
    return true;
}

// An option's value (file: --still's second), checked and kept.
bool takevalue(const std::string& arg, const std::string& v, const char* file, options& o) {
    // file matters only for --still; with the other options it is the same argument as v.
    if (arg == "--still" || arg == "--frames" || arg == "--video") return takeoutput(arg, v, file, o);
    if (arg == "--crf" || arg == "--preset") return takeencoding(arg, v, o);
    if (arg == "--worker") return takeworker(v, o);
    if (arg == "--from" || arg == "--to") {
        timearg& t = arg == "--from" ? o.from : o.to;
        if (!parsetime(v, t)) return refuse(badvalue(arg, timewords, v));
        (arg == "--from" ? o.fromtext : o.totext) = v;
    } else if (arg == "--fps") {
        if (!parserate(v, o.rate))
            return refuse("--fps takes a rate above 0 and up to 1000 (60, 29.97 or 60000/1001), not '" + v + "'");
    } else if (arg == "--size") {
        if (!parsesize(v, o.width, o.height)) return refuse("--size takes WIDTHxHEIGHT (" + picturesize + "), not '" + v + "'");
    } else if (arg == "--jobs") {
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an older error would
        // otherwise make a good number look bad.
        errno = 0;
        long n = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || errno || n < 1 || n > 256)
            return refuse("--jobs takes a number of processes from 1 to 256, not '" + v + "'");
        o.jobs = int32_t(n);
    } else if (arg == "--supersample") {
        // Testing the one character also rules out forms such as "+2" and "02", and makes the
        // subtraction below exact.
        if (v.size() != 1 || v[0] < '1' || v[0] > '4') return refuse("--supersample takes a number from 1 to 4, not '" + v + "'");
        o.supersample = v[0] - '0';
    } else if (arg == "--png-level") {
        if (v.size() != 1 || v[0] < '0' || v[0] > '9') return refuse("--png-level takes a number from 0 to 9, not '" + v + "'");
        o.pnglevel = v[0] - '0';
    } else if (arg == "--into") {
        // Stored unchecked; whether it may be used at all depends on --worker, which can come
        // later, so fitstogether decides. No final else is needed, as parseargs has already
        // refused unknown options.
        o.into = v;
    }
    return true;
}

// The options that go only with some others, once all are read.
bool fitstogether(const options& o) {
    // Also reached when only a folder, or nothing at all, was given. Workers need an output kind
    // too.
    if (o.kind == outkind::none) return refuse("give one of --still, --frames and --video");
    if (!o.into.empty() && !o.worker) return refuse("--into is the exporter's own, not for use");
    if (o.kind == outkind::still && (o.from.given || o.to.given)) return refuse("--from and --to go with --frames and --video");
    // Tested through the given flags, since the values alone could be defaults.
    if (o.kind != outkind::video && (o.crfgiven || o.presetgiven)) return refuse("--crf and --preset go with --video");
    std::string why;
    if (!outname(o, why)) return refuse(why);
    // A level of 0 or more counts as given, 0 being a valid choice; a negative one means the
    // option was not used.
    if (o.kind == outkind::video && o.pnglevel >= 0) return refuse("--png-level goes with --still and --frames");
    return true;
}

}  // namespace

// True means o can be used, or, with help set, that the caller should answer the option whose text
// is left in o.out. False means the refusal has already been reported. Options that simply store a
// value, such as --fps, may be repeated, and the last one wins.
bool parseargs(int argc, char** argv, options& o, bool& help) {
    help = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            // Ends the parsing at once: later arguments are not looked at and fitstogether is not
            // run, so --help works without an output. A bad argument before it is still refused
            // first.
            help = true;
            o.out = arg;
            return true;
        }
        if (arg == "--overwrite") {
            o.overwrite = true;
            continue;
        }
        // Every other option takes a value, --still two; anything else is the production's folder.
        int values = arg == "--still" ? 2 : 1;
        // A lone "-" is too short to be an option and counts as a folder name.
        if (arg.size() < 2 || arg[0] != '-') {
            if (!o.dir.empty()) return refuse("one production folder only ('" + o.dir + "' and '" + arg + "')");
            o.dir = arg;
            continue;
        }
        const valueof* named = valuename(arg);
        if (!named && arg != "--worker" && arg != "--into") return refuse(unknownoption(arg));
        if (!hasvalues(argc, argv, i, values, named)) return false;
        const std::string v = argv[i + 1];
        // For --still this is the argument after the time, otherwise the value itself. With
        // "--still 12.5 a.png" at i = 1, v is argv[2], file is argv[3], and i moves to 3 so that
        // the loop goes on at 4.
        const char* file = argv[i + values];
        i += values;
        if (!takevalue(arg, v, file, o)) return false;
    }
    return fitstogether(o);
}
