// fontgen: makes the game's bitmap font image "font.tga" from a bitmap font
// file that FreeType can read (the build passes a fixed-width X11 font):
//
//   fontgen FONT_FILE OUT_FILE
//
// The image is 128 x 128 pixels, a grid of 16 x 16 cells of 8 x 8 pixels;
// character code i sits in cell column i % 16, cell row i / 16 counted from
// the top. Printable ASCII (32-126) is filled, every other cell stays empty.
// Glyph pixels are white with alpha 255, everything else is 0, so the alpha
// channel marks the glyph and the colour is tinted by the text colour.
// Each glyph is placed with its left edge at the cell's left edge and its
// baseline one row above the cell's bottom, so descenders use the last row.
// The file is a 32-bit uncompressed TGA stored bottom row first.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

constexpr int CELL = 8;
constexpr int SIZE = CELL * 16;
constexpr int BASELINE_FROM_TOP = CELL - 1;

bool write_tga(const char* name, const std::vector<uint32_t>& top_down)
{
    uint8_t header[18] = {};
    header[2] = 2; // uncompressed true-colour
    header[12] = SIZE & 0xFF;
    header[13] = SIZE >> 8;
    header[14] = SIZE & 0xFF;
    header[15] = SIZE >> 8;
    header[16] = 32;
    header[17] = 8; // eight alpha bits, bottom-left origin
    FILE* f = fopen(name, "wb");
    if (!f)
        return false;
    bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    for (int y = SIZE - 1; y >= 0 && ok; --y)
        for (int x = 0; x < SIZE && ok; ++x) {
            uint32_t p = top_down[size_t(y) * SIZE + x];
            uint8_t bgra[4] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
            ok = fwrite(bgra, 1, 4, f) == 4;
        }
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: fontgen FONT_FILE OUT_FILE\n");
        return 2;
    }
    FT_Library ft;
    FT_Face face;
    if (FT_Init_FreeType(&ft) != 0) {
        fprintf(stderr, "fontgen: FreeType did not start\n");
        return 1;
    }
    if (FT_New_Face(ft, argv[1], 0, &face) != 0) {
        fprintf(stderr, "fontgen: can't read font '%s'\n", argv[1]);
        return 1;
    }
    // Bitmap fonts carry fixed strikes; scalable ones are asked for 8 pixels.
    if (face->num_fixed_sizes > 0)
        FT_Select_Size(face, 0);
    else
        FT_Set_Pixel_Sizes(face, 0, CELL);

    std::vector<uint32_t> image(size_t(SIZE) * SIZE, 0);
    int drawn = 0;
    for (int code = 32; code < 127; ++code) {
        if (FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
            continue;
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        int cell_x = (code % 16) * CELL, cell_y = (code / 16) * CELL;
        for (int row = 0; row < int(bm.rows); ++row)
            for (int col = 0; col < int(bm.width); ++col) {
                const uint8_t* line = bm.buffer + row * bm.pitch;
                bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO
                              ? (line[col >> 3] >> (7 - (col & 7))) & 1
                              : line[col] >= 128;
                int x = g->bitmap_left + col, y = BASELINE_FROM_TOP - g->bitmap_top + row;
                if (!on || x < 0 || x >= CELL || y < 0 || y >= CELL)
                    continue;
                image[size_t(cell_y + y) * SIZE + cell_x + x] = 0xFFFFFFFF;
            }
        ++drawn;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(ft);
    if (drawn != 127 - 32) {
        fprintf(stderr, "fontgen: only %d of 95 printable characters in '%s'\n", drawn, argv[1]);
        return 1;
    }
    if (!write_tga(argv[2], image)) {
        fprintf(stderr, "fontgen: can't write '%s'\n", argv[2]);
        return 1;
    }
    return 0;
}
