// Draws the application icon as an RGBA PNG of any size: a charcoal rounded octagon carrying a
// white rounded square frame with a violet square inside. The shapes are laid out on a 256-unit
// square and sampled 4 x 4 times per pixel; at 256 px this is the committed
// app/frontend/src/assets/app-icon.png, pixel for pixel (a test holds that).
//   draw_app_icon <size> <output.png>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr double kUnits = 256.0;
constexpr int kSamples = 4;

struct Colour {
    int r, g, b;
};
constexpr Colour kCharcoal{0x2A, 0x2D, 0x34};
constexpr Colour kWhite{0xFF, 0xFF, 0xFF};
constexpr Colour kViolet{0x7C, 0x4D, 0xFF};

// A square of half-width `half` with 45-degree corners cut by `cut`: points within r of the same
// octagon shrunk by r, which rounds its eight corners. Works on the first quadrant.
bool rounded_octagon(double dx, double dy, double half, double cut, double r) {
    const double h = half - r;
    const double c = cut * (h / half);
    if (dx + dy <= 2 * h - c && dx <= h && dy <= h)
        return true;
    const std::array<std::array<double, 2>, 4> corners{{{0.0, h}, {h - c, h}, {h, h - c}, {h, 0.0}}};
    for (std::size_t i = 0; i + 1 < corners.size(); ++i) {
        const double ax = corners[i][0], ay = corners[i][1];
        const double ex = corners[i + 1][0] - ax, ey = corners[i + 1][1] - ay;
        const double t = std::max(0.0, std::min(1.0, ((dx - ax) * ex + (dy - ay) * ey) / (ex * ex + ey * ey)));
        if (std::hypot(dx - ax - t * ex, dy - ay - t * ey) <= r)
            return true;
    }
    return false;
}

bool rounded_rect(double x, double y, double c, double half, double r) {
    const double qx = std::abs(x - c) - (half - r), qy = std::abs(y - c) - (half - r);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r <= 0;
}

std::optional<Colour> sample(double x, double y) {
    if (!rounded_octagon(std::abs(x - 128), std::abs(y - 128), 118, 64, 26))
        return std::nullopt;
    if (rounded_rect(x, y, 128, 48, 14) && !rounded_rect(x, y, 128, 36, 7))
        return kWhite;
    if (rounded_rect(x, y, 128, 24, 4))
        return kViolet;
    return kCharcoal;
}

// Halves go to the even neighbour, as the first drawing of the icon rounded them.
guchar channel(double v) { return static_cast<guchar>(std::nearbyint(v)); }

void draw(GdkPixbuf* image, int size) {
    const int stride = gdk_pixbuf_get_rowstride(image);
    guchar* pixels = gdk_pixbuf_get_pixels(image);
    const double scale = kUnits / size;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            std::array<int, 3> acc{};
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = (px + (sx + 0.5) / kSamples) * scale;
                    const double y = (py + (sy + 0.5) / kSamples) * scale;
                    if (const auto colour = sample(x, y)) {
                        ++hits;
                        acc[0] += colour->r;
                        acc[1] += colour->g;
                        acc[2] += colour->b;
                    }
                }
            }
            guchar* p = pixels + static_cast<std::ptrdiff_t>(py) * stride + px * 4;
            if (hits == 0) {
                std::memset(p, 0, 4);
                continue;
            }
            for (int i = 0; i < 3; ++i)
                p[i] = channel(static_cast<double>(acc[static_cast<std::size_t>(i)]) / hits);
            p[3] = channel(255.0 * hits / (kSamples * kSamples));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    int size = 0;
    if (argc == 3) {
        const char* end = argv[1] + std::strlen(argv[1]);
        if (std::from_chars(argv[1], end, size).ptr != end)
            size = 0;
    }
    if (size < 1 || size > 4096) {
        std::fprintf(stderr, "usage: draw_app_icon <size 1..4096> <output.png>\n");
        return 2;
    }
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    if (image == nullptr) {
        std::fprintf(stderr, "draw_app_icon: no memory for a %d px image\n", size);
        return 1;
    }
    draw(image, size);
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(image, argv[2], "png", &error, "compression", "9", nullptr);
    g_object_unref(image);
    if (!saved) {
        std::fprintf(stderr, "draw_app_icon: %s\n", error != nullptr ? error->message : "cannot write the icon");
        g_clear_error(&error);
        return 1;
    }
    return 0;
}
