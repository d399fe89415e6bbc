/*
 * Builds a soundtrack from note tables and small synthesiser voices, as interleaved 16-bit stereo
 * or as an encoded MP3 stream. Bars and beats are turned into seconds, and the voices add their
 * samples to one shared mix with a dry bus and two send buses. The echo must follow the voices and
 * come before the reverb, because it feeds the reverb's send; the mastering then works on the dry
 * bus alone. The voices share one noise generator, so adding, removing or reordering a noisy voice
 * changes the noise in those after it.
 */
#include "tools/sample/music.h"

#include <algorithm>
#include <cmath>

#include "tools/sample/story.h"
#include "tools/writer/mp3.h"

// A small studio in code: drums, bass, pads, bells and a lead, a stereo echo and a reverb. Every voice
// renders straight into the mix buses from its start time; noise comes from a seeded generator, so the
// same program always writes the same soundtrack.
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int rate = story::samplerate;
// One beat at 112.5 beats a minute, 0.5333 s. Bar starts come from story::bartime while beats
// inside a bar use this length, so the two must agree on the tempo or late beats drift against the
// next bar.
constexpr double beatlen = 60.0 / 112.5;

double beat(double bar, double b) { return story::bartime(bar) + b * beatlen; }
// MIDI numbering, 12 semitones to the octave around A at 69: note 33 gives 440 * 2^-3 = 55 Hz.
double midifreq(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

struct noise {
    uint32_t s;
    float operator()() {
        // A linear congruential step; the unsigned wrap at 32 bits is part of it. The low 8 bits,
        // the least random ones, are dropped, and the other 24 fit a float exactly, giving values
        // from -1 up to but not including 1.
        s = s * 1664525u + 1013904223u;
        return float(s >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }
};

struct stereo {
    std::vector<float> l, r;
    explicit stereo(size_t n) : l(n), r(n) {}
    // Equal-power pan, -1 left to 1 right; a voice keeps its pan, so the gains are worked out once.
    double lastpan = 0, gl = std::cos(pi / 4), gr = std::sin(pi / 4);
    void add(long i, double v, double pan) {
        // Samples outside the buffer are dropped, so a voice may ring past the end of the
        // soundtrack without shortening itself.
        if (i < 0 || size_t(i) >= l.size()) return;
        if (pan != lastpan) {
            lastpan = pan;
            // Maps pan to a quarter circle, so the squares of the gains sum to 1: -1 gives 1 and
            // 0, the centre 0.707 each. The initial gains match the initial lastpan of 0, so a
            // centred first sample needs no update.
            gl = std::cos((pan + 1) * pi / 4);
            gr = std::sin((pan + 1) * pi / 4);
        }
        l[size_t(i)] += float(v * gl);
        r[size_t(i)] += float(v * gr);
    }
};

// Voices write all three buses at once. Nothing sent to verb or echo is heard until the functions
// of those names add their result to dry.
struct mix {
    stereo dry, verb, echo;
    noise rnd{0x6d697265u};
    explicit mix(size_t n) : dry(n), verb(n), echo(n) {}
    size_t size() const { return dry.l.size(); }
    // A sample that is wide already: left and right apart.
    void outlr(long i, double left, double right, double toverb) {
        // This writes to the buses directly, without the bounds check in add, so it needs its own.
        if (i < 0 || size_t(i) >= size()) return;
        dry.l[size_t(i)] += float(left);
        dry.r[size_t(i)] += float(right);
        verb.l[size_t(i)] += float(left * toverb);
        verb.r[size_t(i)] += float(right * toverb);
    }
    // Dry plus sends, in one call per sample.
    void out(long i, double v, double pan, double toverb = 0, double toecho = 0) {
        dry.add(i, v, pan);
        if (toverb > 0) verb.add(i, v * toverb, pan);
        if (toecho > 0) echo.add(i, v * toecho, pan);
    }
};

long sampleat(double t) { return std::lround(t * rate); }

// One-pole lowpass, enough for the warmth the voices need. Moving cutoffs are retuned every 32 samples,
// far faster than any sweep here is heard to move.
struct lowpass {
    double y = 0, a = 1;
    // The cutoff is held below half the sample rate, whatever a sweep asks for. Until it is tuned,
    // a is 1 and the filter passes its input unchanged, which is why voices with moving cutoffs
    // tune at sample 0.
    void tune(double cutoff) { a = 1.0 - std::exp(-2.0 * pi * std::min(cutoff, rate * 0.45) / rate); }
    double run(double x) {
        y += a * (x - y);
        return y;
    }
};
constexpr int retune = 32;

// Band-limited sawtooth (polyBLEP), phase in [0, 1).
struct sawosc {
    double ph = 0;
    explicit sawosc(double start = 0) : ph(start) {}
    double step(double freq) {
        const double dt = freq / rate;
        ph += dt;
        // One subtraction is enough while the frequency is below the sample rate and the starting
        // phase is below 2.
        if (ph >= 1) ph -= 1;
        double v = 2 * ph - 1;
        // The jump from 1 to -1 is smoothed over the sample on each side of the wrap. At the wrap
        // itself both corrections bring the value to 0: -1 + 1 from this side, 1 - 1 from the
        // other.
        if (ph < dt) {
            const double t = ph / dt;
            v -= t + t - t * t - 1;
        } else if (ph > 1 - dt) {
            const double t = (ph - 1) / dt;
            v -= t * t + t + t + 1;
        }
        return v;
    }
};

// e^(-rate t), a sample at a time.
struct decay {
    double v = 1, k;
    explicit decay(double per_second) : k(std::exp(-per_second / rate)) {}
    double next() {
        // The value is returned before it shrinks, so the first sample of a voice gets the full
        // level of 1.
        const double r = v;
        v *= k;
        return r;
    }
};

// Attack, hold to the note's end, release after it.
double envelope(double s, double dur, double attack, double release) {
    double a = attack > 0 ? std::min(1.0, s / attack) : 1.0;
    // A linear release that multiplies whatever the attack had reached. Callers render dur +
    // release seconds so that it gets to 0; with a 0.04 s release, the level is half at 0.02 s
    // past the end. The release must be above 0 if s can pass dur.
    if (s > dur) a *= std::max(0.0, 1.0 - (s - dur) / release);
    return a;
}

void kick(mix& m, double t, double gain) {
    const long i0 = sampleat(t);
    const int n = int(0.9 * rate);
    double ph = 0;
    decay sweep(26), level(6);
    for (int k = 0; k < n; k++) {
        const double s = double(k) / rate;
        // The pitch falls from 171 Hz towards 46. The phase is accumulated because computing it as
        // frequency times time would distort the pitch while the frequency moves.
        ph += 2 * pi * (46 + 125 * sweep.next()) / rate;
        double v = std::sin(ph) * level.next();
        // A 3 ms burst of noise, fading linearly, gives the click of the beater.
        if (s < 0.003) v += m.rnd() * 0.35 * (1 - s / 0.003);
        m.out(i0 + k, gain * v, 0);
    }
}

void snare(mix& m, double t, double gain, double pan = 0.08) {
    const long i0 = sampleat(t);
    const int n = int(0.45 * rate);
    lowpass lp;
    lp.tune(1800);
    decay body(28), rattle(14);
    for (int k = 0; k < n; k++) {
        const double s = double(k) / rate;
        const double x = m.rnd();
        // Subtracting the lowpassed noise from the noise leaves the highs, so the rattle does not
        // cloud the 188 Hz body. The hat and the crash do the same.
        const double hp = x - lp.run(x);
        const double v = 0.45 * std::sin(2 * pi * 188 * s) * body.next() + 0.8 * hp * rattle.next();
        m.out(i0 + k, gain * v, pan, 0.3);
    }
}

void hat(mix& m, double t, double gain, double decayrate, double pan = 0.3) {
    const long i0 = sampleat(t);
    // 7 / decayrate is the time to fall to e^-7, about 0.001: a rate of 30 lasts 0.23 s. A slow
    // rate of 7 would take 1 s and is cut at 0.6 s, at about 0.015 of its level.
    const int n = int(std::min(0.6, 7.0 / decayrate) * rate);
    lowpass a, b;
    a.tune(6000);
    b.tune(7000);
    struct decay level(decayrate);
    for (int k = 0; k < n; k++) {
        const double x = m.rnd();
        const double h1 = x - a.run(x);
        const double h2 = h1 - b.run(h1);
        m.out(i0 + k, gain * h2 * level.next(), pan, 0.1);
    }
}

void crash(mix& m, double t, double gain, double len = 2.8) {
    const long i0 = sampleat(t);
    const int n = int(len * rate);
    lowpass a, b;
    a.tune(3500);
    b.tune(3500);
    decay level(1.7);
    for (int k = 0; k < n; k++) {
        const double s = double(k) / rate;
        // Two separate draws a sample make the left and right noise independent, which is what
        // makes the crash wide. They also need a filter each, since a filter carries its channel's
        // history.
        const double x = m.rnd(), y = m.rnd();
        const double shimmer = 1 + 0.25 * std::sin(2 * pi * 7 * s);
        const double g = gain * level.next() * shimmer;
        m.outlr(i0 + k, g * (x - a.run(x)), g * (y - b.run(y)), 0.35);
    }
}

void bass(mix& m, double t, double dur, int note, double gain) {
    const long i0 = sampleat(t);
    const double release = 0.04;
    const int n = int((dur + release) * rate);
    const double f = midifreq(note);
    sawosc saw;
    lowpass lp1, lp2;
    double sub = 0;
    for (int k = 0; k < n; k++) {
        const double s = double(k) / rate;
        // The sine runs at the same pitch as the saw, not an octave below; it keeps the
        // fundamental strong as the filters close.
        sub += 2 * pi * f / rate;
        if (k % retune == 0) {
            // The cutoff drops from 1260 Hz towards 160, giving each note a plucked start.
            const double cutoff = 160 + 1100 * std::exp(-s * 8);
            lp1.tune(cutoff);
            lp2.tune(cutoff * 1.5);
        }
        const double x = 0.55 * saw.step(f) + 0.6 * std::sin(sub);
        const double v = lp2.run(lp1.run(x));
        m.out(i0 + k, gain * v * envelope(s, dur, 0.004, release), 0);
    }
}

void pad(mix& m, double t, double dur, const std::vector<int>& notes, double gain, double cutoff) {
    static const double detune[3] = {-9, 0, 8};  // cents
    static const double spread[3] = {-0.55, 0, 0.55};
    const long i0 = sampleat(t);
    const double attack = 0.45, release = 0.9;
    const int n = int((dur + release) * rate);
    // The notes of one detuning share a pan and a filter, so they go through it together.
    for (int v = 0; v < 3; v++) {
        std::vector<sawosc> saws;
        std::vector<double> freqs;
        for (size_t ni = 0; ni < notes.size(); ni++) {
            // Spread starting phases keep the saws from beginning in step and peaking together.
            // Five notes reach 0.13 * 14 = 1.82, which the single wrap in step brings back below
            // 1; a sixth would start too high for that.
            saws.emplace_back(0.13 * double(ni * 3 + size_t(v)));
            freqs.push_back(midifreq(notes[ni]) * std::pow(2.0, detune[v] / 1200.0));
        }
        lowpass lp1, lp2;
        for (int k = 0; k < n; k++) {
            const double s = double(k) / rate;
            if (k % retune == 0) {
                // The slow wobble of 25% follows t + s, the time in the soundtrack, so it carries
                // on across chords instead of restarting at each. Adding v puts the three layers a
                // radian apart.
                const double c = cutoff * (1 + 0.25 * std::sin(2 * pi * 0.23 * (t + s) + v));
                lp1.tune(c);
                lp2.tune(c);
            }
            double x = 0;
            for (size_t ni = 0; ni < saws.size(); ni++) x += saws[ni].step(freqs[ni]);
            const double y = lp2.run(lp1.run(x));
            // The division is by the three detuned layers, not by the number of notes, so a chord
            // with more notes comes out louder.
            m.out(i0 + k, gain * y * envelope(s, dur, attack, release) / 3, spread[v], 0.6);
        }
    }
}

void bell(mix& m, double t, int note, double gain, double pan, double len = 1.8) {
    const long i0 = sampleat(t);
    const int n = int(len * rate);
    const double f = midifreq(note);
    decay brightness(5), level(3.2);
    for (int k = 0; k < n; k++) {
        const double s = double(k) / rate;
        const double index = 2.2 * brightness.next();
        // One sine bends the phase of another at twice its frequency. The amount starts at 2.2 and
        // fades faster than the level, so the strike is bright and the ring nearly pure.
        const double v = std::sin(2 * pi * f * s + index * std::sin(2 * pi * 2 * f * s)) * level.next();
        // The 2 ms ramp keeps the start from clicking.
        m.out(i0 + k, gain * v * std::min(1.0, s / 0.002), pan, 0.5, 0.35);
    }
}

void lead(mix& m, double t, double dur, int note, double gain) {
    const long i0 = sampleat(t);
    const double release = 0.12;
    const int n = int((dur + release) * rate);
    const double f = midifreq(note);
    sawosc a, b(0.3);
    lowpass lp1, lp2;
    for (int k = 0; k < n; k++) {
        const double s = double(k) / rate;
        // Vibrato is absent for the first 0.18 s and full from 0.48 s, at 0.7% or about 12 cents,
        // so short notes stay straight.
        const double depth = std::clamp((s - 0.18) / 0.3, 0.0, 1.0) * 0.007;
        const double fv = f * (1 + depth * std::sin(2 * pi * 5.5 * s));
        // Both saws must step by the same frequency, or their phase gap of 0.3, and with it the
        // pulse width, would drift.
        const double x = a.step(fv) - b.step(fv);  // a pulse of 30% width
        if (k % retune == 0) {
            const double c = 1500 + 2400 * std::exp(-s * 4);
            lp1.tune(c);
            lp2.tune(c * 1.3);
        }
        const double v = lp2.run(lp1.run(x));
        const double env = envelope(s, dur, 0.012, release) * (0.75 + 0.25 * std::exp(-s * 6));
        m.out(i0 + k, gain * v * env, 0.12, 0.3, 0.4);
    }
}

// Filtered noise rising in pitch and level into the snap.
void riser(mix& m, double t, double dur, double gain) {
    const long i0 = sampleat(t);
    const int n = int(dur * rate);
    double low = 0, band = 0;
    for (int k = 0; k < n; k++) {
        const double x = double(k) / n;
        // The centre frequency rises evenly in pitch from 250 Hz to 250 * 28 = 7000 Hz.
        const double fc = 250 * std::pow(28.0, x);
        const double f = 2 * std::sin(pi * fc / rate);
        const double in = m.rnd();
        // A state-variable bandpass: low takes the previous band, high takes the new low, and band
        // takes the new high, so these steps must keep their order. The 0.35 sets the damping;
        // less would make the sweep ring more.
        low += f * band;
        const double high = in - low - 0.35 * band;
        band += f * high;
        m.out(i0 + k, gain * band * x * x, std::sin(2 * pi * 0.7 * x * dur) * 0.6, 0.4);
    }
}

// The trap shutting: a thwack, a falling thump and a sub drop under a crash.
void snap(mix& m, double t) {
    kick(m, t, 1.1);
    crash(m, t, 0.55, 3.0);
    const long i0 = sampleat(t);
    const int n = int(2.5 * rate);
    double ph = 0, subph = 0;
    lowpass lp;
    lp.tune(900);
    for (int k = 0; k < n; k++) {
        const double s = double(k) / rate;
        // The thump falls from 298 Hz towards 38 and the sub from 60 towards 30, each with its own
        // accumulated phase.
        ph += 2 * pi * (38 + 260 * std::exp(-s * 14)) / rate;
        subph += 2 * pi * (30 + 30 * std::exp(-s * 2.5)) / rate;
        const double burst = lp.run(m.rnd()) * std::exp(-s * 22) * 2.2;
        const double v = 0.7 * std::sin(ph) * std::exp(-s * 6) + burst + 0.5 * std::sin(subph) * std::exp(-s * 2.2);
        m.out(i0 + k, v, 0, 0.25);
    }
}

struct chord {
    int root;                 // bass note
    std::vector<int> notes;   // pad voicing
};

// MIDI notes. The bells index the first three voicing notes, so every chord used under them needs
// at least three.
const chord Am{33, {57, 60, 64}}, F{29, {57, 60, 65}}, C{36, {55, 60, 64}}, G{31, {55, 59, 62}},
    Dm{38, {57, 62, 65}}, E{28, {56, 59, 64}};

// One chord a bar, bars 0 to 36.
const chord* const progression[37] = {
    &Am, &F, &C, &G,  &Am, &F, &C, &G,  &Am, &F, &C, &G,  &Am, &F, &C, &G,  // intro, groove, melody
    &Am, &F, &Dm, &E,                                                       // landing: the build
    &Am, &F, &C, &G,  &Am, &F, &G,                                          // after the snap
    &Am, &F, &C, &G,  &Am, &F, &C, &G,  &E,                                 // outro
    &Am};                                                                   // the last chord

// A note's start is a bar and a beat within it, and len is in beats. Bars count from the first bar
// given to phrase.
struct note {
    double bar, beat, len;
    int pitch;
};

// The lead's two phrases, four bars each, beats from the phrase's first bar.
const std::vector<note> phrasea = {
    {0, 0, 1, 76}, {0, 1, 0.5, 79}, {0, 1.5, 1.5, 81}, {0, 3, 0.5, 79}, {0, 3.5, 0.5, 76},
    {1, 0, 1.5, 72}, {1, 1.5, 0.5, 74}, {1, 2, 2, 76},
    {2, 0, 1, 79}, {2, 1, 0.5, 76}, {2, 1.5, 0.5, 74}, {2, 2, 1, 72}, {2, 3, 1, 74},
    {3, 0, 1.5, 71}, {3, 1.5, 0.5, 74}, {3, 2, 1, 79}, {3, 3, 1, 74}};
// Its notes lie in bars 0 to 2, so when started at bar 24 it finishes before the outro at bar 27.
const std::vector<note> phraseb = {
    {0, 0, 1, 76}, {0, 1, 0.5, 79}, {0, 1.5, 1.5, 81}, {0, 3, 0.5, 83}, {0, 3.5, 0.5, 84},
    {1, 0, 1.5, 84}, {1, 1.5, 0.5, 83}, {1, 2, 1, 81}, {1, 3, 1, 79},
    {2, 0, 2, 74}, {2, 2, 1, 79}, {2, 3, 1, 83}};
// Bars here are those of the whole soundtrack, so it is played with a first bar of 0.
const std::vector<note> farewell = {
    {31, 0, 2, 76}, {31, 2, 2, 72}, {32, 0, 3, 77}, {32, 3, 1, 76}, {33, 0, 2, 76}, {33, 2, 2, 79},
    {34, 0, 4, 74}, {35, 0, 2, 71}, {35, 2, 2, 68}, {36, 0, 4, 69}};

// Notes that start in or after untilbar are left out, but one that starts earlier is not
// shortened. Notes are held for 92% of their length; for one beat that is 0.49 s, and the lead's
// 0.12 s release then overlaps the next note slightly.
void phrase(mix& m, const std::vector<note>& notes, double firstbar, double gain, double untilbar = 1e9) {
    for (const note& n : notes)
        if (firstbar + n.bar < untilbar) lead(m, beat(firstbar + n.bar, n.beat), n.len * beatlen * 0.92, n.pitch, gain);
}

void drums(mix& m) {
    // Groove: hats before the kick, the kick from bar 8, the snare with the melody.
    for (int bar = 4; bar < 16; bar++) {
        for (int e = 0; e < 8; e++) {
            const bool off = e & 1;
            // Bars 4 to 7 have only the offbeat hats; from bar 8 the quieter, shorter ones on the
            // beat fill in.
            if (bar >= 8 || off) hat(m, beat(bar, e * 0.5), off ? 0.2 : 0.11, off ? 30 : 45);
        }
        if (bar >= 8)
            for (int b = 0; b < 4; b++) kick(m, beat(bar, b), 0.9);
        if (bar >= 12) {
            snare(m, beat(bar, 1), 0.55);
            snare(m, beat(bar, 3), 0.55);
        }
        // A slow decay makes this an open hat, laid over the closed one already on the same eighth
        // in odd bars.
        if (bar >= 8 && bar % 2 == 1) hat(m, beat(bar, 3.5), 0.22, 7);
    }
    // A pickup half a beat before the kick enters at bar 8.
    snare(m, beat(7, 3.5), 0.3);
    // The build: a heartbeat, sixteenth hats swelling, a snare roll, then half a beat of silence.
    for (int bar = 16; bar < 20; bar++) {
        const double swell = (bar - 16) / 4.0;
        kick(m, beat(bar, 0), 0.75);
        kick(m, beat(bar, 0.75), 0.45);
        if (bar < 19) kick(m, beat(bar, 2), 0.6);
        for (int s = 0; s < 16; s++) {
            const double at = s * 0.25;
            // Sixteenths 14 and 15 are left out. The snare roll's 14 strokes, the riser's 7.5
            // beats from bar 18 and the bass line stop at the same point, so a change to the gap
            // must be made in all of them.
            if (bar == 19 && at >= 3.5) break;
            hat(m, beat(bar, at), 0.06 + 0.12 * swell + 0.02 * (s % 4 == 2), 50);
        }
    }
    for (int e = 0; e < 8; e++) snare(m, beat(18, e * 0.5), 0.18 + 0.03 * e);
    for (int s = 0; s < 14; s++) snare(m, beat(19, s * 0.25), 0.3 + 0.025 * s);
    riser(m, beat(18, 0), 7.5 * beatlen, 0.5);
    // After the snap: the full groove.
    for (int bar = 20; bar < 27; bar++) {
        // The first kick of bar 20 has no gain because snap brings its own. It still draws its
        // noise, so removing the call would alter the noise that follows.
        for (int b = 0; b < 4; b++) kick(m, beat(bar, b), b == 0 && bar == 20 ? 0 : 0.95);
        kick(m, beat(bar, 2.5), 0.5);
        snare(m, beat(bar, 1), 0.6);
        snare(m, beat(bar, 3), 0.6);
        for (int e = 0; e < 8; e++) hat(m, beat(bar, e * 0.5), e & 1 ? 0.22 : 0.12, e & 1 ? 9 : 45);
    }
    for (int s = 0; s < 4; s++) snare(m, beat(26, 3 + s * 0.25), 0.35 + 0.08 * s);
    // Outro: the drums thin out and stop.
    for (int bar = 27; bar < 31; bar++) {
        // Falls 1, 0.75, 0.5, 0.25 over the four bars, after which only the hits on bar 36 remain.
        const double fade = 1 - (bar - 27) / 4.0;
        for (int e = 0; e < 8; e++) hat(m, beat(bar, e * 0.5), (e & 1 ? 0.16 : 0.08) * fade, 40);
        snare(m, beat(bar, 3), 0.25 * fade, -0.2);
    }
    crash(m, beat(27, 0), 0.3);
    kick(m, beat(27, 0), 0.8);
    kick(m, beat(36, 0), 0.7);
    crash(m, beat(36, 0), 0.25, 3.0);
}

void bassline(mix& m) {
    // Semitones above the chord's root for each eighth: 12 is the octave, 7 the fifth.
    static const int groove[8] = {0, 0, 12, 0, 0, 0, 12, 7};
    static const int after[8] = {0, 12, 0, 0, 12, 0, 7, 12};
    for (int bar = 4; bar < 8; bar++) bass(m, beat(bar, 0), 3.8 * beatlen, progression[bar]->root, 0.35);
    for (int bar = 8; bar < 16; bar++)
        for (int e = 0; e < 8; e++)
            bass(m, beat(bar, e * 0.5), 0.42 * beatlen, progression[bar]->root + groove[e], 0.42);
    for (int bar = 16; bar < 20; bar++)
        for (int e = 0; e < 8; e++) {
            // Leaves the last half beat before bar 20 empty, as the drums do.
            if (bar == 19 && e == 7) break;
            bass(m, beat(bar, e * 0.5), 0.28 * beatlen, progression[bar]->root, 0.3 + 0.04 * (bar - 16));
        }
    for (int bar = 20; bar < 27; bar++)
        for (int e = 0; e < 8; e++)
            bass(m, beat(bar, e * 0.5), 0.4 * beatlen, progression[bar]->root + after[e], 0.45);
    for (int bar = 27; bar < 36; bar++) {
        const double gain = 0.4 - 0.025 * (bar - 27);
        bass(m, beat(bar, 0), 1.9 * beatlen, progression[bar]->root, gain);
        bass(m, beat(bar, 2), 1.9 * beatlen, progression[bar]->root, gain * 0.8);
    }
    bass(m, beat(36, 0), 2.6, progression[36]->root, 0.35);
}

void harmony(mix& m) {
    for (int bar = 0; bar < 36; bar++) {
        double gain = bar < 8 ? 0.19 : 0.13, cutoff = 900;
        // Bar 0 plays at half gain and bar 1 at full. The branches after this one open the filter
        // from 900 to 1320 Hz in the groove and from 1100 to 3200 in the build, then close it from
        // 1300 to 820 in the outro.
        if (bar < 2) gain *= (bar + 1) / 2.0;
        else if (bar >= 8 && bar < 16) cutoff = 900 + 60 * (bar - 8);
        else if (bar >= 16 && bar < 20) cutoff = 1100 + 700 * (bar - 16), gain = 0.14;
        else if (bar >= 20 && bar < 27) cutoff = 1700, gain = 0.1;
        else if (bar >= 27) gain = 0.13 - 0.008 * (bar - 27), cutoff = 1300 - 60 * (bar - 27);
        // Each chord is held almost to the bar line and released over 0.9 s, so it crossfades with
        // the next one's 0.45 s attack.
        pad(m, beat(bar, 0), 4 * beatlen - 0.05, progression[bar]->notes, gain, cutoff);
    }
    // The last chord, with a ninth on top, rings out to the end of the soundtrack.
    pad(m, beat(36, 0), 2.2, {45, 57, 60, 64, 71}, 0.15, 1100);

    // Bells: quarters in the intro, eighths as the groove starts, back again in the outro.
    static const int up[8] = {0, 1, 2, 3, 2, 1, 0, 1};
    for (int bar = 0; bar < 36; bar++) {
        // Bar 35 has no bells, which leaves room before the final chord.
        const bool intro = bar < 8, out = bar >= 27 && bar < 35;
        if (!intro && !out) continue;
        const std::vector<int>& n = progression[bar]->notes;
        // A step of 2 plays every other entry of up, giving quarters with indices 0, 2, 2, 0.
        const int step = (bar < 4 || bar >= 31) ? 2 : 1;
        const double gain = out ? 0.1 - 0.008 * (bar - 27) : 0.09 + 0.015 * std::min(bar, 4);
        for (int e = 0; e < 8; e += step) {
            const int i = up[e];
            // Index 3 is the lowest note an octave up, and everything is then raised by another
            // octave: Am gives 69, 72, 76 and 81.
            const int pitch = (i == 3 ? n[0] + 12 : n[size_t(i)]) + 12;
            bell(m, beat(bar, e * 0.5), pitch, gain, (e & 2) ? 0.45 : -0.45);
        }
    }
    bell(m, beat(36, 0), 81, 0.14, 0, 3.5);
    bell(m, beat(36, 0), 76, 0.1, -0.4, 3.5);
    // The fly touching down.
    bell(m, beat(story::landing, 0), 88, 0.08, 0.3);
}

void melody(mix& m) {
    phrase(m, phrasea, 12, 0.2);
    phrase(m, phrasea, 20, 0.22);
    phrase(m, phraseb, 24, 0.22, 27);
    phrase(m, farewell, 0, 0.2);
}

// Ping-pong echo at a dotted eighth.
void echo(mix& m) {
    const size_t d = size_t(0.75 * beatlen * rate);
    const size_t n = m.size();
    std::vector<float> l(n), r(n);
    for (size_t i = 0; i < n; i++) {
        // The send is folded to mono, and all of it enters on the left. Repeats then alternate:
        // right at 0.4 s with 0.42 of the level, left at 0.8 s with 0.18, each side fed by the
        // other's past.
        const float in = 0.5f * (m.echo.l[i] + m.echo.r[i]);
        l[i] = in + (i >= d ? 0.42f * r[i - d] : 0.0f);
        r[i] = i >= d ? 0.42f * l[i - d] : 0.0f;
        // The input is taken out because the voices have already put their direct sound on the dry
        // bus; only the repeats are added. The reverb send below keeps it.
        m.dry.l[i] += 0.45f * (l[i] - in);
        m.dry.r[i] += 0.45f * r[i];
        m.verb.l[i] += 0.2f * l[i];
        m.verb.r[i] += 0.2f * r[i];
    }
}

// A Schroeder reverb: four damped combs and two allpasses a channel.
void reverb(const std::vector<float>& in, std::vector<float>& out, int spread) {
    static const int combs[4] = {1116, 1188, 1277, 1356};
    static const int passes[2] = {556, 441};
    const size_t n = in.size();
    std::vector<float> wet(n, 0.0f);
    for (int c = 0; c < 4; c++) {
        std::vector<float> buf(size_t(combs[c] + spread), 0.0f);
        float filt = 0;
        size_t at = 0;
        for (size_t i = 0; i < n; i++) {
            const float y = buf[at];
            // Smoothing inside the loop dulls the sound a little on each round, as walls do. With
            // the feedback of 0.85 below 1, the tail dies away.
            filt = y * 0.75f + filt * 0.25f;
            buf[at] = in[i] * 0.03f + filt * 0.85f;
            wet[i] += y;
            if (++at == buf.size()) at = 0;
        }
    }
    // These run one after the other over wet in place, thickening the separate comb echoes into a
    // smoother tail.
    for (int p = 0; p < 2; p++) {
        std::vector<float> buf(size_t(passes[p] + spread), 0.0f);
        size_t at = 0;
        for (size_t i = 0; i < n; i++) {
            const float b = buf[at];
            const float x = wet[i];
            buf[at] = x + b * 0.5f;
            wet[i] = b - x;
            if (++at == buf.size()) at = 0;
        }
    }
    // Only the tail is added; the reverb's input is not copied to the output.
    for (size_t i = 0; i < n; i++) out[i] += wet[i];
}

}  // namespace

// The same tables and seed produce the same samples on each call, since the mix and its generator
// are made afresh here.
std::vector<int16_t> synthmusic() {
    const size_t n = size_t(story::musiclength * rate);
    mix m(n);
    drums(m);
    bassline(m);
    harmony(m);
    melody(m);
    snap(m, story::frametime(story::snapframe));
    echo(m);
    reverb(m.verb.l, m.dry.l, 0);
    reverb(m.verb.r, m.dry.r, 23);

    // Master: DC blocker, then the mix brought to full scale through a soft clipper that rounds off the
    // drum peaks, a fade over the last half second, and the level.
    std::vector<float>* ch[2] = {&m.dry.l, &m.dry.r};
    // One peak for both channels keeps the balance between them, and the small starting value
    // avoids a division by zero in silence.
    float peak = 1e-6f;
    for (std::vector<float>* c : ch) {
        double prevx = 0, prevy = 0;
        for (size_t i = 0; i < n; i++) {
            const double x = (*c)[i];
            // Removes any constant offset, which would otherwise push the clipper to one side and
            // waste headroom.
            const double y = x - prevx + 0.9995 * prevy;
            prevx = x;
            prevy = y;
            (*c)[i] = float(y);
            peak = std::max(peak, std::fabs((*c)[i]));
        }
    }
    const double drive = 2.0;
    for (std::vector<float>* c : ch)
        for (size_t i = 0; i < n; i++) {
            // Reaches 0.5 a quarter of a second before the end and almost 0 at the last sample. It
            // multiplies after the clipper, so the fade does not change the tone. In the clipper a
            // sample at the peak stays at 1, while one at half the peak rises to tanh(1) / tanh(2)
            // = 0.79.
            const double tail = std::min(1.0, (n - i) / (0.5 * rate));
            (*c)[i] = float(std::tanh(drive * (*c)[i] / peak) / std::tanh(drive) * tail);
        }
    // Measured again because the fade may have lowered the loudest sample.
    peak = 1e-6f;
    for (std::vector<float>* c : ch)
        for (float v : *c) peak = std::max(peak, std::fabs(v));
    // The loudest sample lands near 29163, so rounding cannot overflow 16 bits.
    const float scale = 0.89f * 32767.0f / peak;
    std::vector<int16_t> pcm(2 * n);
    for (size_t i = 0; i < n; i++) {
        // Left and right alternate, the two-channel layout passed to the encoder.
        pcm[2 * i] = int16_t(std::lround(m.dry.l[i] * scale));
        pcm[2 * i + 1] = int16_t(std::lround(m.dry.r[i] * scale));
    }
    return pcm;
}

std::vector<uint8_t> makemusic() {
    // No Info frame: at 48 kbps a frame is too small to hold one, and the stream positions then count
    // audio frames from the first byte.
    return encodemp3(synthmusic(), 2, story::samplerate, story::kbps, false);
}
