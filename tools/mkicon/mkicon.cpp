// mkicon: draws the self-extractor's program icon, a folder closed with a
// zipper, and writes it as one .ico file with ten images: 48, 32 and 16
// pixels square, each in 16 colours, 256 colours and 32-bit colour with
// alpha, and 256 pixels square in 32-bit colour with alpha, stored as a PNG
// image (as large views in Explorer use it).
//
//   mkicon OUT.ico
//
// The picture is laid out on a 16 x 16 grid of units, so that at 16, 32 and
// 48 pixels every straight edge falls on a pixel boundary and the small
// sizes stay crisp.  The 32-bit images are drawn with 8 x 8 samples per
// pixel; the 256-colour images use the colours of the 32-bit ones with a
// palette of their own; the 16-colour images take one sample per pixel and
// give each part of the picture a fixed colour of the standard 16-colour
// palette.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// The standard Windows 16-colour palette, in its usual order.
const Rgb kVga[16] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};
enum VgaIndex { VGA_BLACK = 0, VGA_OLIVE = 3, VGA_SILVER = 7, VGA_GRAY = 8, VGA_YELLOW = 11 };

// The parts of the picture.
enum Part {
    NONE,
    OUTLINE,     // the folder's dark edge
    BACK,        // the back of the folder with its tab
    FRONT,       // the front flap
    TOOTH_DARK,  // zipper teeth
    TOOTH_LIGHT,
    PULLER,      // the zipper's pull tab
    PULLER_EDGE,
};

struct PartColour {
    Rgb top, bottom;  // a vertical gradient in the 32-bit image
    uint8_t vga;      // the colour in the 16-colour image
};

const PartColour kColours[] = {
    /* NONE        */ {{0, 0, 0}, {0, 0, 0}, VGA_BLACK},
    /* OUTLINE     */ {{122, 84, 18}, {92, 60, 10}, VGA_BLACK},
    /* BACK        */ {{226, 172, 58}, {196, 138, 34}, VGA_OLIVE},
    /* FRONT       */ {{255, 226, 128}, {242, 184, 62}, VGA_YELLOW},
    /* TOOTH_DARK  */ {{78, 80, 92}, {60, 62, 72}, VGA_GRAY},
    /* TOOTH_LIGHT */ {{222, 222, 230}, {196, 196, 206}, VGA_SILVER},
    /* PULLER      */ {{236, 238, 244}, {168, 172, 186}, VGA_SILVER},
    /* PULLER_EDGE */ {{56, 58, 68}, {40, 42, 50}, VGA_BLACK},
};

// Signed distance from a point to a rounded rectangle (negative inside).
double rounded_rect(double px, double py, double x0, double y0, double x1, double y1, double r) {
    double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    double hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
    double dx = std::fabs(px - cx) - hx, dy = std::fabs(py - cy) - hy;
    double outside = std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
    return outside + std::min(std::max(dx, dy), 0.0) - r;
}

// The part of the picture at the point (x, y), in pixels of an image of
// `size` pixels.
Part part_at(double x, double y, int size) {
    const double u = size / 16.0;           // pixels per grid unit
    // Outline width in pixels; it grows with the large image.
    const double edge = size > 48 ? size / 32.0 : size >= 48 ? 1.5 : 1.0;
    const double round = u * 0.75;

    double front = rounded_rect(x, y, 1 * u, 5 * u, 15 * u, 14 * u, round);
    double back = std::min(rounded_rect(x, y, 1 * u, 3 * u, 15 * u, 14 * u, round),
                           rounded_rect(x, y, 1 * u, 2 * u, 7 * u, 5 * u, round));
    if (front < 0) {
        if (front > -edge) return OUTLINE;
        // The pull tab near the top of the zipper, with a hole at the
        // larger sizes.
        double puller = rounded_rect(x, y, 6 * u, 6 * u, 10 * u, 10 * u, u);
        if (puller < 0) {
            if (puller > -edge) return PULLER_EDGE;
            if (size >= 32 &&
                rounded_rect(x, y, 7 * u, 7.5 * u, 9 * u, 8.5 * u, 0.5 * u) < 0)
                return PULLER_EDGE;
            return PULLER;
        }
        // The teeth: a two-unit column down the middle, alternating dark
        // and light from side to side, one pixel a row at 16 pixels,
        // two pixels a row up to 48 and half a unit a row above.
        if (x >= 7 * u && x < 9 * u) {
            double row_height = size > 48 ? u / 2 : size >= 32 ? 2 : 1;
            int row = static_cast<int>(std::floor((y - 5 * u) / row_height));
            bool left = x < 8 * u;
            return (row % 2 == 0) == left ? TOOTH_DARK : TOOTH_LIGHT;
        }
        return FRONT;
    }
    if (back < 0) return back > -edge ? OUTLINE : BACK;
    return NONE;
}

Rgb colour_of(Part part, double y, int size) {
    const PartColour& c = kColours[part];
    double t = std::clamp(y / size, 0.0, 1.0);
    auto mix = [t](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(std::lround(a + (b - a) * t));
    };
    return {mix(c.top.r, c.bottom.r), mix(c.top.g, c.bottom.g), mix(c.top.b, c.bottom.b)};
}

struct Rgba {
    uint8_t r, g, b, a;
};

// The 32-bit image, top row first.
std::vector<Rgba> draw_true_colour(int size) {
    constexpr int kSamples = 8;
    std::vector<Rgba> image(size * size);
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            int covered = 0;
            double r = 0, g = 0, b = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    double x = px + (sx + 0.5) / kSamples, y = py + (sy + 0.5) / kSamples;
                    Part part = part_at(x, y, size);
                    if (part == NONE) continue;
                    Rgb c = colour_of(part, y, size);
                    r += c.r;
                    g += c.g;
                    b += c.b;
                    ++covered;
                }
            Rgba& out = image[py * size + px];
            if (covered == 0) {
                out = {0, 0, 0, 0};
                continue;
            }
            out = {static_cast<uint8_t>(std::lround(r / covered)),
                   static_cast<uint8_t>(std::lround(g / covered)),
                   static_cast<uint8_t>(std::lround(b / covered)),
                   static_cast<uint8_t>(covered * 255 / (kSamples * kSamples))};
        }
    return image;
}

bool opaque(const Rgba& p) { return p.a >= 128; }

// A palette image: indices (top row first) into `palette`, and which pixels
// are transparent.  Index 0 is black, so that transparent pixels leave the
// screen unchanged.
struct PaletteImage {
    std::vector<Rgb> palette;
    std::vector<uint8_t> index;
    std::vector<bool> transparent;
};

PaletteImage draw_16_colours(int size) {
    PaletteImage img;
    img.palette.assign(std::begin(kVga), std::end(kVga));
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            Part part = part_at(px + 0.5, py + 0.5, size);
            img.index.push_back(kColours[part].vga);
            img.transparent.push_back(part == NONE);
        }
    return img;
}

// The 32-bit picture with a palette of its own colours.  When it has more
// than 255 colours, colours are merged into coarser and coarser boxes of
// the colour cube (each box taking its members' mean) until they fit.
PaletteImage draw_256_colours(int size) {
    std::vector<Rgba> image = draw_true_colour(size);
    for (int shift = 0;; ++shift) {
        std::map<uint32_t, std::vector<const Rgba*>> boxes;
        for (const Rgba& p : image)
            if (opaque(p))
                boxes[(p.r >> shift) << 16 | (p.g >> shift) << 8 | (p.b >> shift)].push_back(&p);
        if (boxes.size() > 255) continue;
        PaletteImage img;
        img.palette.push_back({0, 0, 0});
        std::map<uint32_t, uint8_t> slot;
        for (const auto& [key, members] : boxes) {
            double r = 0, g = 0, b = 0;
            for (const Rgba* p : members) {
                r += p->r;
                g += p->g;
                b += p->b;
            }
            double n = static_cast<double>(members.size());
            slot[key] = static_cast<uint8_t>(img.palette.size());
            img.palette.push_back({static_cast<uint8_t>(std::lround(r / n)),
                                   static_cast<uint8_t>(std::lround(g / n)),
                                   static_cast<uint8_t>(std::lround(b / n))});
        }
        img.palette.resize(256, Rgb{0, 0, 0});
        for (const Rgba& p : image) {
            img.transparent.push_back(!opaque(p));
            img.index.push_back(opaque(p) ? slot[(p.r >> shift) << 16 | (p.g >> shift) << 8 |
                                                 (p.b >> shift)]
                                          : 0);
        }
        return img;
    }
}

class Bytes {
public:
    std::vector<uint8_t> data;
    void u8(uint32_t v) { data.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void pad4(size_t row_start) {
        while ((data.size() - row_start) % 4 != 0) u8(0);
    }
};

int row_bytes(int width, int bits) { return (width * bits + 31) / 32 * 4; }

// BITMAPINFOHEADER with the doubled height of an icon image (XOR bitmap
// and AND mask), then the palette, if any.
void bitmap_header(Bytes& out, int size, int bits, const std::vector<Rgb>& palette) {
    out.u32(40);
    out.u32(size);
    out.u32(size * 2);
    out.u16(1);
    out.u16(bits);
    out.u32(0);  // BI_RGB
    out.u32((row_bytes(size, bits) + row_bytes(size, 1)) * size);
    out.u32(0);
    out.u32(0);
    out.u32(0);
    out.u32(0);
    for (const Rgb& c : palette) {
        out.u8(c.b);
        out.u8(c.g);
        out.u8(c.r);
        out.u8(0);
    }
}

// The AND mask, bottom row first: 1 where the screen shows through.
void and_mask(Bytes& out, int size, const std::vector<bool>& transparent) {
    for (int y = size - 1; y >= 0; --y) {
        size_t start = out.data.size();
        for (int x0 = 0; x0 < size; x0 += 8) {
            uint8_t bits = 0;
            for (int x = x0; x < std::min(size, x0 + 8); ++x)
                if (transparent[y * size + x]) bits |= 0x80 >> (x - x0);
            out.u8(bits);
        }
        out.pad4(start);
    }
}

std::vector<uint8_t> palette_icon_image(int size, int bits, const PaletteImage& img) {
    Bytes out;
    bitmap_header(out, size, bits, img.palette);
    for (int y = size - 1; y >= 0; --y) {
        size_t start = out.data.size();
        if (bits == 4) {
            for (int x = 0; x < size; x += 2)
                out.u8(img.index[y * size + x] << 4 | img.index[y * size + x + 1]);
        } else {
            for (int x = 0; x < size; ++x) out.u8(img.index[y * size + x]);
        }
        out.pad4(start);
    }
    and_mask(out, size, img.transparent);
    return out.data;
}

std::vector<uint8_t> true_colour_icon_image(int size) {
    std::vector<Rgba> image = draw_true_colour(size);
    Bytes out;
    bitmap_header(out, size, 32, {});
    std::vector<bool> transparent;
    for (const Rgba& p : image) transparent.push_back(!opaque(p));
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x) {
            const Rgba& p = image[y * size + x];
            out.u8(p.b);
            out.u8(p.g);
            out.u8(p.r);
            out.u8(p.a);
        }
    and_mask(out, size, transparent);
    return out.data;
}

void big_endian32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void png_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    big_endian32(out, static_cast<uint32_t>(body.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    big_endian32(out, static_cast<uint32_t>(crc32(0, &out[start], static_cast<uInt>(out.size() - start))));
}

// The 32-bit picture as a PNG file: RGBA, 8 bits per channel, rows without
// filtering, compressed with zlib.
std::vector<uint8_t> png_icon_image(int size) {
    std::vector<Rgba> image = draw_true_colour(size);
    std::vector<uint8_t> rows;
    for (int y = 0; y < size; ++y) {
        rows.push_back(0);  // filter: none
        for (int x = 0; x < size; ++x) {
            const Rgba& p = image[y * size + x];
            rows.insert(rows.end(), {p.r, p.g, p.b, p.a});
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::vector<uint8_t> packed(packed_size);
    compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()), 9);
    packed.resize(packed_size);

    std::vector<uint8_t> header;
    big_endian32(header, static_cast<uint32_t>(size));
    big_endian32(header, static_cast<uint32_t>(size));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter method, no interlace
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png_chunk(out, "IHDR", header);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return out;
}

struct IconImage {
    int size, bits;
    std::vector<uint8_t> data;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkicon OUT.ico\n");
        return 2;
    }
    std::vector<IconImage> images;
    images.push_back({256, 32, png_icon_image(256)});
    for (int size : {48, 32, 16}) {
        images.push_back({size, 4, palette_icon_image(size, 4, draw_16_colours(size))});
        images.push_back({size, 8, palette_icon_image(size, 8, draw_256_colours(size))});
        images.push_back({size, 32, true_colour_icon_image(size)});
    }

    // ICONDIR, one ICONDIRENTRY per image, then the images.
    Bytes ico;
    ico.u16(0);
    ico.u16(1);  // icon
    ico.u16(static_cast<uint32_t>(images.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (const IconImage& img : images) {
        ico.u8(img.size & 0xFF);  // 0 stands for 256
        ico.u8(img.size & 0xFF);
        ico.u8(img.bits == 4 ? 16 : 0);  // colours in the palette; 0 for 256 or more
        ico.u8(0);
        ico.u16(1);  // planes
        ico.u16(img.bits);
        ico.u32(static_cast<uint32_t>(img.data.size()));
        ico.u32(offset);
        offset += static_cast<uint32_t>(img.data.size());
    }
    for (const IconImage& img : images)
        ico.data.insert(ico.data.end(), img.data.begin(), img.data.end());

    std::string path = argv[1];
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool written = f && std::fwrite(ico.data.data(), 1, ico.data.size(), f) == ico.data.size();
    if (f && std::fclose(f) != 0) written = false;
    if (!written) {
        std::fprintf(stderr, "mkicon: cannot write %s\n", path.c_str());
        if (f) std::remove(path.c_str());
        return 1;
    }
    return 0;
}
