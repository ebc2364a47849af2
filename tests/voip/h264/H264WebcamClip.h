#pragma once
// A webcam's picture made from a seed: a person who sways, nods, talks and
// now and then raises a hand, in front of a still room (shelf, poster,
// window, plant), all under light sensor noise that changes every picture.
// The same arguments give the same pictures. Shared by the encoder's tests
// and its bench.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace h264clip {

class WebcamClip {
public:
    // `noise`: the sensor noise's standard deviation in luma steps (chroma has half).
    WebcamClip(int width, int height, int fps, uint32_t seed, double noise = 2.5)
        : _w(width), _h(height), _fps(fps), _seed(seed), _noise(noise)
    {
        paintRoom();
    }

    size_t frameSize() const { return size_t(_w) * _h * 3 / 2; }

    // Picture `index` as I420 into `out` (frameSize() bytes).
    void frame(int index, uint8_t* out) const
    {
        std::vector<float> planes[3] = {_room[0], _room[1], _room[2]};
        paintPerson(index, planes);
        uint32_t state = hash(_seed ^ 0x9e3779b9u, uint32_t(index)) | 1;
        const auto put = [&](double value, double sigma) {
            return uint8_t(std::clamp(int(std::lround(value + sigma * gaussian(state))), 0, 255));
        };
        const size_t luma = size_t(_w) * _h, chroma = luma / 4;
        for (size_t i = 0; i < luma; ++i) {
            out[i] = put(planes[0][i], _noise);
        }
        for (int p = 1; p < 3; ++p) {
            uint8_t* dst = out + luma + size_t(p - 1) * chroma;
            for (int cy = 0; cy < _h / 2; ++cy) {
                for (int cx = 0; cx < _w / 2; ++cx) {
                    const float* a = planes[p].data() + size_t(2 * cy) * _w + 2 * cx;
                    *dst++ = put((a[0] + a[1] + a[_w] + a[_w + 1]) / 4.0, _noise / 2);
                }
            }
        }
    }

    std::vector<uint8_t> frames(int count) const
    {
        std::vector<uint8_t> all(frameSize() * size_t(count));
        for (int i = 0; i < count; ++i) {
            frame(i, all.data() + frameSize() * size_t(i));
        }
        return all;
    }

private:
    struct Colour {
        double y, u, v;
    };

    static uint32_t hash(uint32_t a, uint32_t b)
    {
        uint32_t h = a * 0x85ebca6bu ^ (b + 0x6b43a9b5u) * 0xc2b2ae35u;
        h ^= h >> 15;
        h *= 0x2c1b3c6du;
        h ^= h >> 12;
        h *= 0x297a2d39u;
        return h ^ (h >> 15);
    }
    static uint32_t next(uint32_t& s)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // About normal: the sum of four uniform values, scaled to unit variance.
    static double gaussian(uint32_t& s)
    {
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            sum += int(next(s) & 0xffff);
        }
        return (sum - 2 * 65535) / (65536.0 * 0.57735);
    }
    // Smooth value noise in [-1, 1] on a lattice of `cell` samples.
    double valueNoise(double x, double y, double cell, uint32_t salt) const
    {
        const double fx = x / cell, fy = y / cell;
        const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
        const double tx = fx - ix, ty = fy - iy;
        const auto at = [&](int i, int j) {
            return double(hash(_seed + salt, uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u) & 0xffff) / 32767.5 -
                   1;
        };
        const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        const double top = at(ix, iy) + sx * (at(ix + 1, iy) - at(ix, iy));
        const double bottom = at(ix, iy + 1) + sx * (at(ix + 1, iy + 1) - at(ix, iy + 1));
        return top + sy * (bottom - top);
    }
    // Coverage of a sample by a shape at signed distance d (samples, negative inside).
    static double cover(double d) { return std::clamp(0.5 - d, 0.0, 1.0); }
    static void over(Colour& dst, Colour c, double alpha)
    {
        dst = {dst.y + alpha * (c.y - dst.y), dst.u + alpha * (c.u - dst.u), dst.v + alpha * (c.v - dst.v)};
    }

    // The planes are kept at the full size; chroma is subsampled as a picture is put out.
    void paint(std::vector<float>* planes, int x, int yy, Colour c, double alpha) const
    {
        if (alpha <= 0) {
            return;
        }
        const size_t i = size_t(yy) * _w + x;
        for (int p = 0; p < 3; ++p) {
            const double value = p == 0 ? c.y : p == 1 ? c.u : c.v;
            planes[p][i] = float(planes[p][i] + alpha * (value - planes[p][i]));
        }
    }

    Colour roomAt(double px, double py, double s, const std::vector<Colour>& books) const
    {
        // The wall: lit from the upper right, a plaster texture.
        const double light = 150 - 45 * std::hypot((px - 0.8 * _w) / _w, (py - 0.1 * _h) / _h);
        Colour here{light + 8 * valueNoise(px, py, 4 * s, 1) + 5 * valueNoise(px, py, 1.5 * s, 2), 122, 136};
        // A poster: a busy picture in a thin dark frame.
        const double poster = std::min({px - 0.05 * _w, 0.27 * _w - px, py - 0.05 * _h, 0.24 * _h - py});
        if (poster > -1) {
            const double a = valueNoise(px, py, 2.5 * s, 10), b = valueNoise(px, py, 9 * s, 11);
            over(here, poster < 2 * s ? Colour{30, 128, 128} : Colour{120 + 60 * a + 40 * b, 128 + 40 * b, 128 - 30 * a},
                 cover(-poster));
        }
        // The window: sky and a tree's leaves, a dark cross of frame bars.
        const double wx0 = 0.68 * _w, wx1 = 0.94 * _w, wy0 = 0.12 * _h, wy1 = 0.55 * _h;
        const double inWindow = std::min({px - wx0, wx1 - px, py - wy0, wy1 - py});
        if (inWindow > -1) {
            const double leaf = valueNoise(px, py, 3 * s, 3) + 0.6 * valueNoise(px, py, 12 * s, 12);
            Colour pane = leaf > 0.2 ? Colour{90 + 50 * leaf, 105, 118}
                                     : Colour{205 + 12 * valueNoise(px, py, 20 * s, 13) - 20 * (py - wy0) / (wy1 - wy0),
                                              140, 116};
            const double bar = std::min(std::fabs(px - (wx0 + wx1) / 2), std::fabs(py - (wy0 + wy1) / 2));
            if (inWindow < 3 * s || bar < 2 * s) {
                pane = {70, 126, 130};
            }
            over(here, pane, cover(-inWindow));
        }
        // The shelf and its books.
        const double shelfTop = 112 * s;
        if (px < 0.30 * _w && py > shelfTop - 40 * s && py < shelfTop + 6 * s) {
            here = {55 + 6 * valueNoise(px, py, 2 * s, 14), 118, 140};  // the shelf's wood
            if (py < shelfTop) {
                here = {35, 128, 128};  // the dark back between the books
                const size_t i = std::min(books.size() - 1, size_t(px / (7 * s)));
                const Colour& b = books[i];
                const double top = shelfTop - (26 + std::fmod(b.y, 12)) * s;
                if (py >= top && std::fmod(px, 7 * s) > 1.2 * s) {
                    here = {b.y + 10 * valueNoise(px, py, 1.5 * s, 4), b.u, b.v};
                }
            }
        }
        // A plant's leaves at the bottom left.
        const double leaves = valueNoise(px, py, 5 * s, 5);
        if (px < 0.22 * _w && py > 0.68 * _h && leaves > -0.2) {
            here = {60 + 60 * leaves + 15 * valueNoise(px, py, 1.5 * s, 6), 110, 112};
        }
        return here;
    }

    void paintRoom()
    {
        const double s = _h / 240.0;
        std::vector<Colour> books;
        uint32_t state = hash(_seed, 17) | 1;
        for (int i = 0; i < 64; ++i) {
            books.push_back({40 + double(next(state) % 130), 128 + double(int(next(state) % 60) - 30),
                             128 + double(int(next(state) % 60) - 30)});
        }
        std::vector<Colour> sharp(size_t(_w) * _h);
        for (int yy = 0; yy < _h; ++yy) {
            for (int x = 0; x < _w; ++x) {
                sharp[size_t(yy) * _w + x] = roomAt(x + 0.5, yy + 0.5, s, books);
            }
        }
        // A camera's softness: a light blur.
        for (int p = 0; p < 3; ++p) {
            _room[p].assign(size_t(_w) * _h, 0);
            for (int yy = 0; yy < _h; ++yy) {
                for (int x = 0; x < _w; ++x) {
                    double sum = 0;
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            const Colour& c =
                                sharp[size_t(std::clamp(yy + dy, 0, _h - 1)) * _w + std::clamp(x + dx, 0, _w - 1)];
                            sum += (dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1) * (p == 0 ? c.y : p == 1 ? c.u : c.v);
                        }
                    }
                    _room[p][size_t(yy) * _w + x] = float(sum / 16);
                }
            }
        }
    }

    // The person at picture `index`: slow sway and nod (a few sub-sample steps
    // a picture), talking, blinking, and a hand raised now and then. The
    // textures move with the body and the head.
    void paintPerson(int index, std::vector<float>* planes) const
    {
        const double s = _h / 240.0, t = double(index) / _fps + 0.5, pi = 3.14159265358979;
        const double sway = 0.05 * _w * std::sin(2 * pi * t / 3.1) + 0.015 * _w * std::sin(2 * pi * t / 1.3 + 1);
        const double cx = 0.48 * _w + sway, cy = 0.40 * _h + 4 * s * std::sin(2 * pi * t / 1.9);
        const double tilt = 0.10 * std::sin(2 * pi * t / 2.7);
        const double bodyX = 0.48 * _w + 0.7 * sway, bodyY = 0.98 * _h + 2 * s * std::sin(2 * pi * t / 1.9 + 0.5);
        const double rx = 30 * s, ry = 38 * s;
        const double talk = std::max(0.0, std::sin(2 * pi * t * 3.3)) * (std::fmod(t, 4.0) < 2.5 ? 1 : 0);
        const bool blink = std::fmod(t, 2.9) < 0.1;
        // The hand: up and down over 1.5 s every 4 s.
        const double phase = std::fmod(t, 4.0) - 2.0;
        const double lift = phase >= 0 && phase < 1.5 ? std::sin(pi * phase / 1.5) : 0;
        const double hx = 0.72 * _w + 0.3 * sway, hy = _h + 10 * s - lift * 0.45 * _h;

        const int x0 = std::max(0, int(std::min(bodyX - 0.34 * _w, cx - rx - 8 * s) - 2));
        const int x1 = std::min(_w, int(std::max({bodyX + 0.34 * _w, cx + rx + 8 * s, hx + 20 * s}) + 3));
        const int y0 = std::max(0, int(cy - ry - 10 * s - 2));
        const double cosT = std::cos(tilt), sinT = std::sin(tilt);
        for (int yy = y0; yy < _h; ++yy) {
            for (int x = x0; x < x1; ++x) {
                const double px = x + 0.5, py = yy + 0.5;
                // The torso: a wide rounded shape, a striped shirt with folds.
                const double bx = (px - bodyX) / (0.32 * _w), by = (py - bodyY) / (0.42 * _h);
                const double body = (std::hypot(bx, by * 1.1) - 1) * 0.3 * _w;
                if (body < 1) {
                    const double lx = px - bodyX, ly = py - bodyY;
                    const double stripe = std::sin((lx + 0.3 * ly) / (3.5 * s));
                    const double shade = 14 * valueNoise(lx + 1000, ly + 1000, 10 * s, 7) +
                                         8 * valueNoise(lx + 1000, ly + 1000, 2 * s, 15) - 20 * std::fabs(bx);
                    paint(planes, x, yy, {95 + 22 * stripe + shade, 150 + 6 * stripe, 105}, cover(body));
                }
                // The neck.
                const double neck = std::max(std::fabs(px - (cx + bodyX) / 2) - 10 * s, std::fabs(py - (cy + ry)) - 12 * s);
                if (neck < 1) {
                    paint(planes, x, yy, {135, 112, 150}, cover(neck));
                }
                // The head, tilted: skin lit from the right, hair, ears, brows, eyes, nose and a mouth.
                const double dx = px - cx, dy = py - cy;
                const double hxl = dx * cosT + dy * sinT, hyl = -dx * sinT + dy * cosT;
                for (const double side : {-1.0, 1.0}) {
                    const double ear = (std::hypot((hxl - side * rx) / (5 * s), hyl / (9 * s)) - 1) * 5 * s;
                    if (ear < 1) {
                        paint(planes, x, yy, {138, 112, 152}, cover(ear));
                    }
                }
                const double head = (std::hypot(hxl / rx, hyl / ry) - 1) * rx;
                if (head < 1) {
                    const double skin = 150 + 22 * hxl / rx - 10 * (hyl / ry) * (hyl / ry) +
                                        6 * valueNoise(hxl + 500, hyl + 500, 2.5 * s, 8);
                    paint(planes, x, yy, {skin, 112, 152}, cover(head));
                    const double hairline = hyl + 0.45 * ry - 6 * s * std::sin(hxl / (5 * s));
                    paint(planes, x, yy, {45 + 25 * valueNoise(hxl + 700, hyl, 1.2 * s, 9), 124, 134},
                          cover(std::max(head, hairline)));
                    for (const double side : {-1.0, 1.0}) {
                        const double brow =
                            std::max(std::fabs(hyl + 11 * s + 0.04 * (hxl - side * 11 * s) * (hxl - side * 11 * s) / s) -
                                         1.3 * s,
                                     std::fabs(hxl - side * 11 * s) - 7 * s);
                        paint(planes, x, yy, {55, 124, 134}, cover(brow));
                        const double eh = blink ? 0.6 * s : 3.2 * s;
                        const double eye =
                            (std::hypot((hxl - side * 11 * s) / (5 * s), (hyl + 4 * s) / eh) - 1) * std::min(5 * s, eh);
                        paint(planes, x, yy, {40, 126, 132}, cover(eye));
                    }
                    const double nose = (std::hypot((hxl - 2 * s) / (3 * s), (hyl - 5 * s) / (7 * s)) - 1) * 3 * s;
                    paint(planes, x, yy, {skin - 18, 114, 150}, 0.6 * cover(nose));
                    const double mh = (1.5 + 5 * talk) * s;
                    const double mouth = (std::hypot(hxl / (9 * s), (hyl - 17 * s) / mh) - 1) * std::min(9 * s, mh);
                    paint(planes, x, yy, {70, 120, 160}, cover(mouth));
                }
                // The hand.
                if (lift > 0) {
                    const double hand = (std::hypot((px - hx) / (11 * s), (py - hy) / (15 * s)) - 1) * 11 * s;
                    const double arm = std::max(std::fabs(px - hx) - 9 * s, hy - py);
                    const double d = std::min(hand, arm);
                    if (d < 1) {
                        paint(planes, x, yy, {145 + 15 * (px - hx) / (11 * s), 112, 150}, cover(d));
                    }
                }
            }
        }
    }

    int _w, _h, _fps;
    uint32_t _seed;
    double _noise;
    std::vector<float> _room[3];
};

}  // namespace h264clip
