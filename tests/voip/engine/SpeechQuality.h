#pragma once
// A speech-like test signal and a speech SNR that tolerates the jitter
// buffer's frame drops and additions.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// Syllables of voiced sound (a glottal pulse train through three formant
// resonators, the pitch gliding) and of fricatives (noise, with energy up to
// 7 kHz at 16 kHz), between short pauses; the same for the same seed.
inline std::vector<int16_t> SyntheticSpeech(int rate, double seconds, uint32_t seed)
{
    std::mt19937 random(seed);
    auto uniform = [&](double low, double high) { return low + (high - low) * double(random() % 100001) / 100000; };
    struct Resonator {
        double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
        void Set(double hz, double bandwidth, int rate)
        {
            const double r = std::exp(-M_PI * bandwidth / rate);
            a1 = 2 * r * std::cos(2 * M_PI * hz / rate);
            a2 = -r * r;
            gain = 1 - r;
        }
        double Run(double x)
        {
            const double y = gain * x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    std::vector<int16_t> out(size_t(seconds * rate), 0);
    size_t at = 0;
    Resonator formants[3], hiss;
    double phase = 0, noiseLow = 0;
    while (at < out.size()) {
        const bool voiced = random() % 4 != 0;
        const size_t length = size_t(uniform(0.12, 0.3) * rate);
        const double f1 = uniform(300, 800), f2 = uniform(900, 2200), f3 = uniform(2400, 3200);
        formants[0].Set(f1, 80, rate);
        formants[1].Set(f2, 120, rate);
        formants[2].Set(f3, 200, rate);
        hiss.Set(std::min(5500.0, 0.35 * rate), 2500, rate);
        const double pitchStart = uniform(100, 220), pitchEnd = uniform(100, 220);
        const double level = uniform(0.4, 1.0);
        for (size_t i = 0; i < length && at < out.size(); ++i, ++at) {
            const double t = double(i) / double(length);
            const double envelope = level * std::min({1.0, t * 8, (1 - t) * 8});
            double x;
            if (voiced) {
                phase += (pitchStart + (pitchEnd - pitchStart) * t) / rate;
                const double pulse = phase >= 1 ? 1.0 : 0.0;
                phase -= std::floor(phase);
                x = 0;
                for (Resonator& f : formants)
                    x += f.Run(pulse * 60);
                x *= 4000;
            } else {
                // White noise less its low part: a hiss.
                const double noise = uniform(-1, 1);
                noiseLow += (noise - noiseLow) * 0.3;
                x = hiss.Run(noise - noiseLow) * 30000;
            }
            out[at] = int16_t(std::clamp(x * envelope, -30000.0, 30000.0));
        }
        at += size_t(uniform(0.05, 0.2) * rate);  // a pause
    }
    return out;
}

// SNR in dB of `heard` against `said` over the active 20 ms segments of
// `said` from `fromSample` on. Each segment is compared at its best lag near
// the previous segment's, whole 10 ms frames either way, so that frames the
// buffer dropped or added move the alignment without counting as noise;
// the alignment moves only where that halves the noise, in segments within
// 20 dB of the loudest.
inline double SpeechSnrDb(const std::vector<int16_t>& said, const std::vector<int16_t>& heard, int rate,
                          size_t fromSample, int* lastLag = nullptr)
{
    const size_t segment = size_t(rate / 50), frame = size_t(rate / 100);
    auto error = [&](size_t start, long lag) {
        double e = 0;
        for (size_t i = start; i < start + segment; ++i) {
            const long j = long(i) + lag;
            const double y = j >= 0 && size_t(j) < heard.size() ? heard[size_t(j)] : 0;
            e += (said[i] - y) * (said[i] - y);
        }
        return e;
    };
    // The overall lag, from 2 ms energy blocks, then to the sample.
    const size_t block = size_t(rate / 500);
    auto blocks = [&](const std::vector<int16_t>& x) {
        std::vector<double> b(x.size() / block);
        for (size_t i = 0; i < b.size(); ++i)
            for (size_t k = 0; k < block; ++k)
                b[i] += std::abs(double(x[i * block + k]));
        return b;
    };
    const std::vector<double> s = blocks(said), h = blocks(heard);
    long best = 0;
    double bestScore = -1;
    for (size_t lag = 0; lag < 250 && lag < h.size(); ++lag) {
        double score = 0;
        for (size_t i = 0; i + lag < h.size() && i < s.size(); ++i)
            score += s[i] * h[i + lag];
        if (score > bestScore) {
            bestScore = score;
            best = long(lag * block);
        }
    }
    double energy = 0, noise = 0, loudest = 0;
    for (size_t start = fromSample; start + segment <= said.size(); start += segment)
        loudest = std::max(loudest, error(start, long(heard.size())));
    long lag = best;
    bool found = false;
    for (size_t start = fromSample; start + segment <= said.size(); start += segment) {
        const double power = error(start, long(heard.size()));  // heard out of reach: the segment's energy
        if (power < loudest * 1e-4)
            continue;
        const long centre = lag;
        double least = -1;
        // The first segment also finds the codec's own delay within a block.
        const int slips = found ? 3 : 12, fine = found ? 2 : int(block);
        for (int k = -slips; k <= slips; ++k)
            for (int j = -fine; j <= fine; ++j) {
                const long candidate = centre + k * long(frame) + j;
                const double e = error(start, candidate);
                if (least < 0 || e < least) {
                    least = e;
                    lag = candidate;
                }
            }
        // Made-up audio may match a wrong slip by chance: the alignment
        // moves only for a clearly better match.
        if (found) {
            const double stay = error(start, centre);
            if (stay <= 2 * least || power < loudest * 1e-2) {
                least = stay;
                lag = centre;
            }
        }
        found = true;
        energy += power;
        noise += least;
    }
    if (lastLag)
        *lastLag = int(lag);
    return 10 * std::log10(energy / std::max(noise, 1.0));
}

// SNR in dB of `heard` against `reference` sample by sample, for two runs
// on the same timeline.
inline double AlignedSnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& heard)
{
    double energy = 0, noise = 0;
    for (size_t i = 0; i < reference.size() && i < heard.size(); ++i) {
        energy += double(reference[i]) * reference[i];
        noise += (double(reference[i]) - heard[i]) * (double(reference[i]) - heard[i]);
    }
    return 10 * std::log10(energy / std::max(noise, 1.0));
}

// The delay in samples (0 to `maxLag`) at which `heard` matches `said` best
// over [from, to): the mouth-to-ear delay of that stretch.
inline int BestLag(const std::vector<int16_t>& said, const std::vector<int16_t>& heard, size_t from, size_t to,
                   int maxLag)
{
    int best = 0;
    double least = -1;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double e = 0;
        for (size_t i = from; i < to && i + size_t(lag) < heard.size(); ++i) {
            const double d = double(said[i]) - heard[i + size_t(lag)];
            e += d * d;
        }
        if (least < 0 || e < least) {
            least = e;
            best = lag;
        }
    }
    return best;
}
