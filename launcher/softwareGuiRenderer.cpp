// Software GUI renderer: packed-pixel blending of rectangles and glyph runs,
// text measuring and drawing with a one-pixel shadow, and bitmap fonts whose
// glyph boxes come from the alpha channel of a 16 x 16 grid of cells.
#include "launcher/softwareGuiRenderer.h"

#include <cmath>
#include <cstring>

#include "framework/log.h"
#include "framework/memory.h"
#include "game/scene/tgaImage.h"

// ------------------------------------------------------------ pixels

uint32_t gui_blend(uint32_t dst, uint32_t colour, uint32_t alpha)
{
    // Red and blue share one multiply: each field has 8 bits of headroom
    // above it, and the signed arithmetic shifts carry a negative difference
    // through exactly as the sum d + (c - d) * a / 255 needs. The products
    // are formed in unsigned arithmetic (they may wrap) and shifted as the
    // signed values they stand for.
    const uint32_t d_rb = dst & 0x00FF00FFu;
    const int32_t c_rb = int32_t(((colour & 0x00FF00FFu) - d_rb) * alpha + 0x00800080u);
    const int32_t e_rb = int32_t(uint32_t((c_rb >> 8) & 0x00FF00FF) + uint32_t(c_rb));
    const uint32_t rb = (uint32_t(e_rb >> 8) + d_rb) & 0x00FF00FFu;

    const uint32_t d_g = dst & 0x0000FF00u;
    const int32_t g1 = int32_t(((colour & 0x0000FF00u) - d_g) * alpha + 0x8000u);
    const uint32_t g = (uint32_t(((g1 >> 8) + g1) >> 8) + d_g) & 0x0000FF00u;
    return rb | g;
}

uint32_t gui_modulate(uint32_t texel, uint32_t colour)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t s = (texel >> shift) & 0xFF, c = (colour >> shift) & 0xFF;
        out |= ((s * (c + 1)) >> 8) << shift;
    }
    return out;
}

// Nearest integer, ties to even; coordinates far outside any buffer are
// pulled in so that they stay integers, and NaN counts as 0.
static int round_coord(float f)
{
    if (!(f == f))
        return 0;
    if (f > 1073741824.0f)
        return 1 << 30;
    if (f < -1073741824.0f)
        return -(1 << 30);
    return int(std::lrint(f));
}

static int text_length(const char* text, int length)
{
    if (!text)
        return 0;
    return length < 0 ? int(strlen(text)) : length;
}

// ------------------------------------------------------------ the renderer

SoftwareGuiRenderer::~SoftwareGuiRenderer()
{
    buffer = nullptr;
    curFont = nullptr;
    for (GuiFont* font : fonts)
        delete font;
    fonts.release();
}

int SoftwareGuiRenderer::fontHeight() { return curFont ? curFont->cell_height : 8; }

void SoftwareGuiRenderer::setTarget(uint32_t* pixels, int pitch, int width, int height)
{
    buffer = reinterpret_cast<uint8_t*>(pixels);
    target_pitch = pitch;
    target_width = pixels ? width : 0;
    target_height = pixels ? height : 0;
}

void SoftwareGuiRenderer::clear(uint32_t colour)
{
    ASSERT(buffer);
    for (int y = 0; y < target_height; y++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(buffer + size_t(y) * size_t(target_pitch));
        for (int x = 0; x < target_width; x++)
            row[x] = colour;
    }
}

bool SoftwareGuiRenderer::clip(int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) const
{
    if (x0 < 0)
        x0 = 0;
    if (y0 < 0)
        y0 = 0;
    if (x1 > target_width)
        x1 = target_width;
    if (y1 > target_height)
        y1 = target_height;
    return x0 < x1 && y0 < y1;
}

void SoftwareGuiRenderer::fillRect(float fx0, float fy0, float fx1, float fy1, uint32_t colour)
{
    ASSERT(buffer);
    int64_t x0 = round_coord(fx0), y0 = round_coord(fy0);
    int64_t x1 = round_coord(fx1), y1 = round_coord(fy1);
    if (!clip(x0, y0, x1, y1))
        return;
    const uint32_t alpha = colour >> 24;
    for (int64_t y = y0; y < y1; y++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(buffer + size_t(y) * size_t(target_pitch));
        // Runs of equal pixels (a cleared or filled area) blend once.
        uint32_t seen = row[x0], blended = gui_blend(seen, colour, alpha);
        for (int64_t x = x0; x < x1; x++) {
            if (row[x] != seen) {
                seen = row[x];
                blended = gui_blend(seen, colour, alpha);
            }
            row[x] = blended;
        }
    }
}

void SoftwareGuiRenderer::frameRect(float fx0, float fy0, float fx1, float fy1, uint32_t colour)
{
    ASSERT(buffer);
    const int x0 = round_coord(fx0), y0 = round_coord(fy0);
    const int x1 = round_coord(fx1), y1 = round_coord(fy1);
    const uint32_t alpha = colour >> 24;
    auto blend_at = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= target_width || y >= target_height)
            return;
        uint32_t* p = reinterpret_cast<uint32_t*>(buffer + size_t(y) * size_t(target_pitch)) + x;
        *p = gui_blend(*p, colour, alpha);
    };
    // Rows y0 and y1 with both corners, then the columns between them.
    const int from = x0 < 0 ? 0 : x0, to = x1 >= target_width ? target_width - 1 : x1;
    for (int x = from; x <= to; x++) {
        blend_at(x, y0);
        if (y1 != y0)
            blend_at(x, y1);
    }
    const int top = y0 + 1 < 0 ? 0 : y0 + 1;
    const int bottom = y1 - 1 >= target_height ? target_height - 1 : y1 - 1;
    for (int y = top; y <= bottom; y++) {
        blend_at(x0, y);
        if (x1 != x0)
            blend_at(x1, y);
    }
}

// ------------------------------------------------------------ text

void SoftwareGuiRenderer::measureText(const char* text, int length, float& width, float& height,
                                      int scale)
{
    ASSERT(curFont);
    const int n = text_length(text, length);
    const GuiFont& font = *curFont;
    int64_t line = 0, widest = 0, total = 0;
    for (int i = 0; i < n; i++) {
        const uint8_t ch = uint8_t(text[i]);
        if (ch == '\n') {
            if (line > widest)
                widest = line;
            line = 0;
            total += int64_t(scale) * font.cell_height;
        } else {
            const GuiFont::Glyph& g = font.glyphs[ch];
            line += int64_t(scale) * (g.x1 - g.x0 + 1);
        }
    }
    if (line > widest)
        widest = line;
    if (line > 0)
        total += int64_t(scale) * font.cell_height;
    width = float(widest);
    height = float(total);
}

void SoftwareGuiRenderer::drawGlyph(const GuiFont::Glyph& glyph, int x, int y, uint32_t colour,
                                    int scale)
{
    if (scale <= 0)
        return;
    const GuiFont& font = *curFont;
    const int64_t gw = glyph.x1 - glyph.x0, gh = glyph.y1 - glyph.y0;
    // Destination rectangle, clipped to the buffer.
    int64_t dx0 = x, dy0 = y, dx1 = x + gw * scale, dy1 = y + gh * scale;
    if (!clip(dx0, dy0, dx1, dy1))
        return;
    // Clipping at the left or top skips whole texels and the part of a
    // repeated texel that falls outside.
    const int64_t col_skip = dx0 - x, row_skip = dy0 - y;
    const int first_col = int(col_skip / scale), first_col_rep = int(col_skip % scale);
    int tex_row = int(row_skip / scale), row_rep = int(row_skip % scale);
    for (int64_t py = dy0; py < dy1; py++) {
        // Image rows are stored bottom first: the glyph's top row is y1 - 1.
        const uint32_t* src = font.pixels.begin() +
                              size_t(glyph.y1 - 1 - tex_row) * size_t(font.image_width) +
                              size_t(glyph.x0);
        uint32_t* dst = reinterpret_cast<uint32_t*>(buffer + size_t(py) * size_t(target_pitch));
        int tex_col = first_col, col_rep = first_col_rep;
        uint32_t texel = gui_modulate(src[tex_col], colour);
        // A repeated texel over equal pixels blends once.
        uint32_t seen = dst[dx0], blended = gui_blend(seen, texel, texel >> 24);
        for (int64_t px = dx0; px < dx1; px++) {
            if (dst[px] != seen) {
                seen = dst[px];
                blended = gui_blend(seen, texel, texel >> 24);
            }
            dst[px] = blended;
            if (++col_rep == scale && px + 1 < dx1) {
                col_rep = 0;
                texel = gui_modulate(src[++tex_col], colour);
                seen = dst[px + 1];
                blended = gui_blend(seen, texel, texel >> 24);
            }
        }
        if (++row_rep == scale) {
            row_rep = 0;
            tex_row++;
        }
    }
}

void SoftwareGuiRenderer::drawText(const char* text, int length, float x, float y, int h, int v,
                                   uint32_t colour, int scale)
{
    ASSERT(buffer);
    ASSERT(curFont);
    const int n = text_length(text, length);
    float w = 0, ht = 0;
    measureText(text, n, w, ht, scale);
    const int64_t x0 = round_coord(x) - int64_t(round_coord(w)) * (h + 1) / 2;
    const int64_t y0 = round_coord(y) - int64_t(round_coord(ht)) * (v + 1) / 2;
    const GuiFont& font = *curFont;
    // Black at half the text's alpha, one pixel down and right at any scale.
    const uint32_t shadow = (colour >> 25) << 24;
    int64_t pen_x = x0, pen_y = y0;
    for (int i = 0; i < n; i++) {
        const uint8_t ch = uint8_t(text[i]);
        if (ch == '\n') {
            pen_y += int64_t(scale) * font.cell_height;
            pen_x = x0;
            continue;
        }
        const GuiFont::Glyph& g = font.glyphs[ch];
        const int64_t advance = int64_t(scale) * (g.x1 - g.x0 + 1);
        // Pens far outside the buffer draw nothing and must not wrap.
        const bool near = pen_x > -(int64_t(1) << 30) && pen_x < (int64_t(1) << 30) &&
                          pen_y > -(int64_t(1) << 30) && pen_y < (int64_t(1) << 30);
        if (ch != 0 && ch != ' ' && near) {
            drawGlyph(g, int(pen_x + 1), int(pen_y + 1), shadow, scale);
            drawGlyph(g, int(pen_x), int(pen_y), colour, scale);
        }
        pen_x += advance;
    }
}

// ------------------------------------------------------------ fonts

GuiFont* SoftwareGuiRenderer::loadFont(const char* path)
{
    int32_t w = 0, h = 0;
    dynArray<uint32_t> pixels;
    if (!load_tga(path, w, h, pixels) || w <= 0 || h <= 0 ||
        int64_t(pixels.size()) != int64_t(w) * h)
        fatal_error("can't load font from %s", path);
    return addFont(path, pixels.begin(), w, h);
}

GuiFont* SoftwareGuiRenderer::addFont(const char* path, const uint32_t* pixels, int32_t width,
                                      int32_t height)
{
    if (width <= 0 || height <= 0 || width % 16 != 0 || height % 16 != 0)
        fatal_error("expected 16x16 font grid in %s, got %dx%d image", path, width, height);
    GuiFont* font = new GuiFont();
    font->pixels.insert(0, width * height, pixels);
    font->image_width = width;
    font->image_height = height;
    const int32_t cw = width / 16, ch = height / 16;
    font->cell_height = ch;
    auto column_has_ink = [&](int32_t x, int32_t y0) {
        for (int32_t y = y0; y < y0 + ch; y++)
            if (pixels[size_t(y) * size_t(width) + size_t(x)] >> 24)
                return true;
        return false;
    };
    for (int i = 0; i < 256; i++) {
        const int32_t left = (i % 16) * cw;
        const int32_t y0 = (15 - i / 16) * ch; // the picture's top row of cells is stored last
        int32_t x0 = left;
        while (x0 < left + cw && !column_has_ink(x0, y0))
            x0++;
        int32_t x1;
        if (x0 == left + cw) {
            x0 = left;
            x1 = left + cw / 2 + 1;
        } else {
            x1 = left + cw;
            while (!column_has_ink(x1 - 1, y0))
                x1--;
        }
        font->glyphs[i] = {x0, y0, x1, y0 + ch};
    }
    fonts.push(font);
    return font;
}
