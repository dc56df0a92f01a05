// SPDX-License-Identifier: GPL-3.0-or-later
//
// VoiceReport: plays ROM voices (or a candidate record) through pfm::Synth at
// 48 kHz and prints one line of measurements per voice, to check a design
// against its name and to balance levels between voices.
//
//   VoiceReport [factory|techno|all] [slot | first-last] [options]
//   VoiceReport --try "01 01 1C 14 ..." [--flags n] [options]
//
// Options: --note n (default C4; C2 for basses and sub-octave voices),
// --velocity v (100), --hold s (1.5), --release s (1.5), --window ms (50:
// the RMS window of the level columns; 250 smooths out tremolo), --keys (also
// the loudest RMS at C2, C4 and C6), --curve (also the RMS curve every
// 100 ms), --threads n (3).
//
// Columns: f = flags; nt = note; peak (and when, in ms) and rmsMax (loudest
// RMS window) in dBFS at the synth output; +13 = the peak after the processor's
// make-up gain, '!' where its soft clip (above 0.7, -3.1 dB) would act;
// held = RMS over the last 250 ms of the hold; att = time to come within 1 dB
// of the loudest point; dec20 = time from there to fall 20 dB with the key
// held; end = level at note-off relative to the loudest point; rel20 = time
// to fall 20 dB after note-off; k = P (percussive: 20 dB down while held),
// D (decays 6 to 20 dB) or S (sustains); f0 = lowest strong partial relative
// to the played note; cA, cB = spectral centroid in harmonics of the played
// note at the loudest point and 1 s later; harm = share of power on
// harmonics; H1-8 = harmonic levels below the strongest, one digit per 5 dB
// ('-' below 45 dB).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RomBanks.h"
#include "Synth.h"

namespace
{

constexpr double sampleRate = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr int fftSize = 8192;

struct Options
{
    int note = -1;
    int velocity = 100;
    double hold = 1.5;
    double release = 1.5;
    double windowMs = 50.0;
    bool keys = false;
    bool curve = false;
    int threads = 3;
};

struct Job
{
    std::string label;
    std::string name;
    pfm::VoiceRecord record;
    int flags = 0;
    int note = 60;
};

struct Result
{
    double peakDb = -200.0, peakMs = 0.0, rmsMaxDb = -200.0, heldDb = -200.0;
    double attackMs = 0.0, decay20 = -1.0, endDb = 0.0, release20 = -1.0;
    double f0Ratio = 0.0, centroidA = 0.0, centroidB = 0.0, harmonicShare = 0.0;
    std::string harmonics;
    double keyDb[3] = { -200.0, -200.0, -200.0 };
    std::string curve; // RMS every 100 ms, in dB below the loudest point
};

double toDb (double x)
{
    return x > 1e-10 ? 20.0 * std::log10 (x) : -200.0;
}

double noteHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

bool isBass (const std::string& name)
{
    const auto has = [&name] (const char* s) { return name.find (s) != std::string::npos; };
    return (has ("Bass") && ! has ("Bassoon") && ! has ("Clarinet")) || has ("BASS") || has ("Tuba")
        || has ("Timpani");
}

std::vector<float> render (const Job& job, int note, int velocity, double hold, double release)
{
    // The synth holds the chip and the resampler's kernel: too big for a thread's stack.
    auto synth = std::make_unique<pfm::Synth>();
    synth->setOutputRate (sampleRate);
    synth->reset();

    // As the processor applies a selected voice: the record, its own switches, then its flags.
    synth->voices.loadVoice (job.record);
    synth->voices.setVibrato ((job.record[pfm::voiceByte::switches] & 0x80) != 0);
    synth->voices.setSustain ((job.record[pfm::voiceByte::switches] & 0x40) != 0);
    synth->voices.setReverb ((job.flags & pfm::voiceFlags::reverb) != 0);
    synth->voices.setPortamento ((job.flags & pfm::voiceFlags::portamento) != 0);
    synth->subOctaves = pfm::voiceFlags::subOctaves (job.flags);
    synth->subLevel = 0.5f; // the "subLevel" parameter's default of -6 dB

    const auto holdSamples = static_cast<std::size_t> (hold * sampleRate);
    const auto releaseSamples = static_cast<std::size_t> (release * sampleRate);
    std::vector<float> out (holdSamples + releaseSamples);

    synth->handleMidi (0x90, static_cast<std::uint8_t> (note), static_cast<std::uint8_t> (velocity));
    synth->render (out.data(), static_cast<int> (holdSamples));
    synth->handleMidi (0x80, static_cast<std::uint8_t> (note), 0);
    synth->render (out.data() + holdSamples, static_cast<int> (releaseSamples));
    return out;
}

// Short-term RMS every 5 ms over a window of at least two periods.
struct Envelope
{
    std::vector<double> rms; // frame i covers [i * hop, i * hop + window)
    std::size_t hop = 240;
    std::size_t window = 2400;
};

Envelope envelope (const std::vector<float>& x, double f0, double windowMs)
{
    Envelope e;
    const auto shortest = static_cast<std::size_t> (windowMs * sampleRate / 1000.0);
    e.window = std::max (shortest, static_cast<std::size_t> (std::ceil (2.0 * sampleRate / f0)));

    for (std::size_t start = 0; start + e.window <= x.size(); start += e.hop)
    {
        double sum = 0.0;
        for (std::size_t i = start; i < start + e.window; ++i)
            sum += static_cast<double> (x[i]) * x[i];
        e.rms.push_back (std::sqrt (sum / static_cast<double> (e.window)));
    }
    return e;
}

void fft (std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();

    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }

    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const auto w = std::polar (1.0, -2.0 * pi / static_cast<double> (len));
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk (1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

struct Spectrum
{
    double centroid = 0.0;      // in harmonics of f0
    double harmonicShare = 0.0; // 0..1
    double f0Ratio = 0.0;
    std::string harmonics;
};

Spectrum spectrum (const std::vector<float>& x, std::size_t start, double f0)
{
    Spectrum s;
    if (start + fftSize > x.size())
        return s;

    std::vector<std::complex<double>> a (fftSize);
    for (std::size_t i = 0; i < fftSize; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * static_cast<double> (i) / fftSize);
        a[i] = w * x[start + i];
    }
    fft (a);

    const double binHz = sampleRate / fftSize;
    std::vector<double> p (fftSize / 2);
    double total = 0.0, weighted = 0.0, strongest = 0.0;

    for (std::size_t k = 1; k < p.size(); ++k)
    {
        p[k] = std::norm (a[k]);
        total += p[k];
        weighted += p[k] * static_cast<double> (k) * binHz;
        strongest = std::max (strongest, p[k]);
    }

    if (total <= 0.0)
        return s;

    s.centroid = weighted / total / f0;

    // Power within two bins of each harmonic, each bin counted once.
    std::vector<bool> counted (p.size(), false);
    double onHarmonics = 0.0;
    double level[16] {};

    for (int h = 1; h * f0 < 20000.0; ++h)
    {
        const auto centre = static_cast<long> (std::lround (h * f0 / binHz));
        for (long k = centre - 2; k <= centre + 2; ++k)
        {
            if (k < 1 || k >= static_cast<long> (p.size()))
                continue;
            const auto ku = static_cast<std::size_t> (k);
            if (h <= 16)
                level[h - 1] = std::max (level[h - 1], p[ku]);
            if (! counted[ku])
            {
                counted[ku] = true;
                onHarmonics += p[ku];
            }
        }
    }
    s.harmonicShare = onHarmonics / total;

    const double loudest = *std::max_element (std::begin (level), std::end (level));
    for (int h = 0; h < 8; ++h)
    {
        const double db = level[h] > 0.0 && loudest > 0.0 ? 10.0 * std::log10 (level[h] / loudest) : -200.0;
        const int digit = static_cast<int> (std::lround (-db / 5.0));
        s.harmonics += digit > 9 ? '-' : static_cast<char> ('0' + digit);
    }

    // The lowest local maximum within 20 dB of the strongest bin.
    for (std::size_t k = 2; k + 1 < p.size(); ++k)
    {
        if (p[k] >= strongest * 0.01 && p[k] >= p[k - 1] && p[k] >= p[k + 1])
        {
            s.f0Ratio = static_cast<double> (k) * binHz / f0;
            break;
        }
    }

    return s;
}

Result measure (const Job& job, const Options& o)
{
    Result r;
    const double f0 = noteHz (job.note);
    const auto x = render (job, job.note, o.velocity, o.hold, o.release);
    const auto holdSamples = static_cast<std::size_t> (o.hold * sampleRate);

    double peak = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        if (std::abs (x[i]) > peak)
        {
            peak = std::abs (x[i]);
            r.peakMs = 1000.0 * static_cast<double> (i) / sampleRate;
        }
    }
    r.peakDb = toDb (peak);

    const auto env = envelope (x, f0, o.windowMs);
    const auto& e = env.rms;
    // Frames that end before note-off.
    if (holdSamples < env.window || e.empty())
        return r;
    const std::size_t holdFrames = std::min (e.size(), (holdSamples - env.window) / env.hop + 1);

    const auto loudest = static_cast<std::size_t> (std::max_element (e.begin(), e.begin() + static_cast<long> (holdFrames)) - e.begin());
    const double top = e[loudest];
    r.rmsMaxDb = toDb (top);

    // Held level: last 250 ms before note-off, measured directly.
    {
        const auto n = static_cast<std::size_t> (0.25 * sampleRate);
        double sum = 0.0;
        for (std::size_t i = holdSamples - n; i < holdSamples; ++i)
            sum += static_cast<double> (x[i]) * x[i];
        r.heldDb = toDb (std::sqrt (sum / static_cast<double> (n)));
    }

    const double secondsPerFrame = static_cast<double> (env.hop) / sampleRate;

    for (std::size_t i = 0; i < holdFrames; ++i)
    {
        if (e[i] >= top * 0.891)
        {
            r.attackMs = 1000.0 * static_cast<double> (i) * secondsPerFrame;
            break;
        }
    }

    for (std::size_t i = loudest; i < holdFrames; ++i)
    {
        if (e[i] < top * 0.1)
        {
            r.decay20 = static_cast<double> (i - loudest) * secondsPerFrame;
            break;
        }
    }

    // The last frame that ends at or before note-off.
    const std::size_t offFrame = holdFrames - 1;
    const double atOff = e[offFrame];
    r.endDb = toDb (atOff) - r.rmsMaxDb;

    for (std::size_t i = offFrame + 1; i < e.size(); ++i)
    {
        if (e[i] < atOff * 0.1)
        {
            // Counted to the end of the first quiet window.
            const auto end = i * env.hop + env.window;
            r.release20 = static_cast<double> (end > holdSamples ? end - holdSamples : 0) / sampleRate;
            break;
        }
    }

    const auto analysisStart = [&] (double seconds)
    {
        const auto s = static_cast<std::size_t> (std::max (0.0, seconds) * sampleRate);
        return std::min (s, holdSamples > fftSize ? holdSamples - fftSize : std::size_t { 0 });
    };

    const auto a = spectrum (x, analysisStart (static_cast<double> (loudest) * secondsPerFrame - 0.02), f0);
    const auto b = spectrum (x, analysisStart (static_cast<double> (loudest) * secondsPerFrame + 1.0), f0);
    r.f0Ratio = a.f0Ratio;
    r.centroidA = a.centroid;
    r.centroidB = b.centroid;
    r.harmonicShare = a.harmonicShare;
    r.harmonics = a.harmonics;

    if (o.curve)
    {
        for (std::size_t i = 0; i < e.size(); i += 20)
            r.curve += ' ' + std::to_string (static_cast<int> (std::lround (toDb (e[i]) - r.rmsMaxDb)));
    }

    if (o.keys)
    {
        const int notes[3] = { 36, 60, 84 };
        for (int k = 0; k < 3; ++k)
        {
            const auto y = render (job, notes[k], o.velocity, 0.6, 0.0);
            const auto ye = envelope (y, noteHz (notes[k]), o.windowMs);
            r.keyDb[k] = ye.rms.empty() ? -200.0 : toDb (*std::max_element (ye.rms.begin(), ye.rms.end()));
        }
    }

    return r;
}

const char* kind (const Result& r)
{
    if (r.decay20 >= 0.0)
        return "P";
    return r.endDb < -6.0 ? "D" : "S";
}

std::string seconds (double s)
{
    if (s < 0.0)
        return "  -  ";
    char buffer[16];
    std::snprintf (buffer, sizeof (buffer), "%5.2f", s);
    return buffer;
}

void print (const Job& job, const Result& r, const Options& o)
{
    std::printf ("%-5s %-18.18s %d %3d %6.1f %4.0f %5.1f%s %6.1f %6.1f %5.0f %s %6.1f %s %s %5.2f %5.1f %5.1f %4.0f %-8s",
                 job.label.c_str(), job.name.c_str(), job.flags, job.note, r.peakDb, r.peakMs, r.peakDb + 13.0,
                 r.peakDb + 13.0 > toDb (0.7) ? "!" : " ", r.rmsMaxDb, r.heldDb, r.attackMs,
                 seconds (r.decay20).c_str(), r.endDb, seconds (r.release20).c_str(), kind (r), r.f0Ratio,
                 r.centroidA, r.centroidB, 100.0 * r.harmonicShare, r.harmonics.c_str());
    if (o.keys)
        std::printf (" %6.1f %6.1f %6.1f", r.keyDb[0], r.keyDb[1], r.keyDb[2]);
    std::printf ("\n");
    if (o.curve)
        std::printf ("      dB every 100 ms:%s\n", r.curve.c_str());
}

bool parseRecord (const char* text, pfm::VoiceRecord& record)
{
    int index = 0;
    const char* p = text;

    while (*p != '\0')
    {
        while (*p == ' ' || *p == ',')
            ++p;
        if (*p == '\0')
            break;
        char* end = nullptr;
        const long value = std::strtol (p, &end, 16);
        if (end == p || value < 0 || value > 255 || index >= 32)
            return false;
        record[index++] = static_cast<std::uint8_t> (value);
        p = end;
    }

    return index >= 24;
}

int usage()
{
    std::fprintf (stderr, "usage: VoiceReport [factory|techno|all] [slot|first-last] [--note n] [--velocity v]\n"
                          "                   [--hold s] [--release s] [--window ms] [--keys] [--curve] [--threads n]\n"
                          "       VoiceReport --try \"hex bytes\" [--flags n] [options]\n");
    return 2;
}

} // namespace

int main (int argc, char** argv)
{
    Options o;
    bool factory = true, techno = true;
    int first = 0, last = 99;
    const char* tryRecord = nullptr;
    int tryFlags = 0;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;

        if (arg == "factory")
            techno = false;
        else if (arg == "techno")
            factory = false;
        else if (arg == "all")
            factory = techno = true;
        else if (arg == "--note" && hasValue)
            o.note = std::atoi (argv[++i]);
        else if (arg == "--velocity" && hasValue)
            o.velocity = std::atoi (argv[++i]);
        else if (arg == "--hold" && hasValue)
            o.hold = std::atof (argv[++i]);
        else if (arg == "--release" && hasValue)
            o.release = std::atof (argv[++i]);
        else if (arg == "--window" && hasValue)
            o.windowMs = std::atof (argv[++i]);
        else if (arg == "--threads" && hasValue)
            o.threads = std::max (1, std::atoi (argv[++i]));
        else if (arg == "--keys")
            o.keys = true;
        else if (arg == "--curve")
            o.curve = true;
        else if (arg == "--try" && hasValue)
            tryRecord = argv[++i];
        else if (arg == "--flags" && hasValue)
            tryFlags = std::atoi (argv[++i]);
        else if (! arg.empty() && std::isdigit (static_cast<unsigned char> (arg[0])) != 0)
        {
            const auto dash = arg.find ('-');
            first = std::atoi (arg.c_str());
            last = dash == std::string::npos ? first : std::atoi (arg.c_str() + dash + 1);
        }
        else
            return usage();
    }

    if (o.hold < 0.5 || o.release < 0.0 || o.velocity < 1 || o.velocity > 127 || o.windowMs < 5.0
        || o.windowMs > 250.0)
        return usage();

    std::vector<Job> jobs;
    const auto add = [&jobs, &o] (std::string label, const char* name, const pfm::VoiceRecord& record, int flags)
    {
        Job job { std::move (label), name, record, flags, 60 };
        const bool low = isBass (job.name) || pfm::voiceFlags::subOctaves (flags) > 0;
        job.note = o.note >= 0 ? o.note : (low ? 36 : 60);
        jobs.push_back (std::move (job));
    };

    if (tryRecord != nullptr)
    {
        pfm::VoiceRecord record;
        if (! parseRecord (tryRecord, record))
            return usage();
        add ("try", "candidate", record, tryFlags);
    }
    else
    {
        for (int slot = std::max (first, 0); slot <= std::min (last, 99); ++slot)
        {
            const auto s = static_cast<std::size_t> (slot);
            if (factory)
                add ("F" + std::to_string (slot), pfm::factoryVoiceNames[s], pfm::factoryVoices[s], 0);
            if (techno && slot < pfm::technoVoiceCount)
                add ("T" + std::to_string (slot), pfm::technoVoiceNames[s], pfm::technoVoices[s], pfm::technoVoiceFlags[s]);
        }
        std::stable_sort (jobs.begin(), jobs.end(), [] (const Job& a, const Job& b) { return a.label[0] < b.label[0]; });
    }

    std::vector<Result> results (jobs.size());
    std::atomic<std::size_t> next { 0 };
    std::vector<std::thread> workers;

    for (int t = 0; t < o.threads; ++t)
        workers.emplace_back ([&]
        {
            for (std::size_t i = next++; i < jobs.size(); i = next++)
                results[i] = measure (jobs[i], o);
        });

    for (auto& w : workers)
        w.join();

    std::printf ("%-5s %-18s %s %3s %6s %4s %5s  %6s %6s %5s %5s %6s %5s %s %5s %5s %5s %4s %-8s%s\n", "voice", "name", "f",
                 "nt", "peak", "@ms", "+13", "rmsMax", "held", "att", "dec20", "end", "rel20", "k", "f0", "cA", "cB", "harm",
                 "H1-8", o.keys ? "     C2     C4     C6" : "");

    for (std::size_t i = 0; i < jobs.size(); ++i)
        print (jobs[i], results[i], o);

    return 0;
}
