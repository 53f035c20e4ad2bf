// Fonts and targets for the launcher's tests, made in memory: a 16 x 16 grid
// of cells whose glyphs are filled column ranges, so every glyph's box and
// advance is known by construction.
#pragma once
#include <cstdint>
#include <vector>

#include "launcher/softwareGuiRenderer.h"

struct TestFontImage {
    TestFontImage(int cell_w, int cell_h)
        : cw(cell_w), ch(cell_h), w(cell_w * 16), h(cell_h * 16), pixels(size_t(w * h), 0u)
    {
    }

    // The pixel at column x, row y of a cell counted from the cell's top.
    uint32_t& at(int code, int x, int y)
    {
        const int left = (code % 16) * cw;
        const int top_row = (15 - code / 16) * ch + ch - 1; // rows are stored bottom first
        return pixels[size_t(top_row - y) * size_t(w) + size_t(left + x)];
    }

    // Fills the columns first..last of the cell on every row.
    void ink(int code, int first, int last, uint32_t colour = 0xffffffffu)
    {
        for (int x = first; x <= last; x++)
            for (int y = 0; y < ch; y++)
                at(code, x, y) = colour;
    }

    int cw, ch, w, h;
    std::vector<uint32_t> pixels;
};

// 8 x 8 cells; every printable character but the space is five columns wide
// (columns 1-5), so it advances 6 pixels at scale 1 like an empty cell does;
// 'W' is six columns wide (advances 7).
inline TestFontImage standard_test_font()
{
    TestFontImage image(8, 8);
    for (int code = 33; code < 127; code++)
        image.ink(code, 1, 5);
    image.ink('W', 1, 6);
    return image;
}

inline GuiFont* add_test_font(SoftwareGuiRenderer& renderer, const TestFontImage& image)
{
    GuiFont* font = renderer.addFont("test font", image.pixels.data(), image.w, image.h);
    renderer.setFont(font);
    return font;
}

// A target buffer of 0x00RRGGBB pixels set on a renderer.
struct TestTarget {
    TestTarget(SoftwareGuiRenderer& r, int width, int height, uint32_t fill = 0)
        : w(width), h(height), pixels(size_t(width * height), fill)
    {
        r.setTarget(pixels.data(), w * 4, w, h);
    }
    uint32_t at(int x, int y) const { return pixels[size_t(y * w + x)]; }

    int w, h;
    std::vector<uint32_t> pixels;
};
