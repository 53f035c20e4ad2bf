// Helpers of the scene tests: a recorder of the quads and draws the text
// batcher hands over, and small font images made in the test.
#pragma once
#include <cstdint>
#include <vector>

#include "framework/dynArray.h"
#include "game/scene/font.h"

// A quad as written: corners (x0, y0) and (x1, y1), colour, texels.
struct Quad {
    int32_t x0, y0, x1, y1;
    uint32_t color;
    int32_t u0, v0, u1, v1;
    bool solid() const { return u0 == -1 && v0 == -1; }
};

// Installs itself as the text sink; every draw's quads are decoded and kept.
class QuadRecorder {
public:
    QuadRecorder()
    {
        current = this;
        static const TextSink sink = {lock, draw};
        text_set_sink(&sink);
    }
    ~QuadRecorder()
    {
        text_set_sink(nullptr);
        current = nullptr;
    }

    std::vector<int32_t> draws; // quads per draw
    std::vector<Quad> quads;

private:
    static TextVertex* lock() { return current->buffer; }
    static void draw(int32_t n)
    {
        if (n > 0)
            current->draws.push_back(n);
        for (int32_t i = 0; i < n; ++i) {
            const TextVertex* v = current->buffer + i * TEXT_VERTICES_PER_QUAD;
            // Corners (x0, y0), (x1, y0), (x1, y1) | (x0, y0), (x1, y1), (x0, y1).
            current->quads.push_back({v[0].x, v[0].y, v[2].x, v[2].y, v[0].color, v[0].u, v[0].v,
                                      v[2].u, v[2].v});
        }
    }

    static inline QuadRecorder* current = nullptr;
    TextVertex buffer[TEXT_QUADS_PER_BUFFER * TEXT_VERTICES_PER_QUAD] = {};
};

// A font image of 16 x 16 cells of cell x cell pixels, bottom row first,
// where every printable character's cell has alpha in the columns
// [first, first + width) of its cell's bottom-most row minus one; all others
// are empty. Returned through pixels.
inline void make_test_font(dynArray<uint32_t>& pixels, int32_t cell, int32_t first, int32_t width)
{
    const int32_t size = cell * 16;
    pixels.clear();
    pixels.insert(0, size * size);
    for (int32_t code = 33; code < 127; ++code) {
        const int32_t left = (code % 16) * cell;
        const int32_t bottom = (15 - code / 16) * cell; // rows counted from the image's bottom
        for (int32_t x = left + first; x < left + first + width; ++x)
            pixels[(bottom + 1) * size + x] = 0xFFFFFFFF;
    }
}
