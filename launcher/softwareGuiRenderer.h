// The launcher's GUI renderer: the abstract drawing interface the toolkit
// uses, and its implementation in software on a 32-bit pixel buffer
// (0x00RRGGBB, rows top to bottom) with bitmap fonts read from a 16 x 16
// grid of character cells. Integer arithmetic only; nothing is allocated
// while drawing.
#pragma once
#include <cstdint>

#include "framework/dynArray.h"

// Drawing as the GUI toolkit sees it. Coordinates and sizes are pixels.
class IGuiRenderer {
public:
    virtual int width() = 0;
    virtual int height() = 0;
    virtual int fontHeight() = 0;
    virtual void fillRect(float x0, float y0, float x1, float y1, uint32_t colour) = 0;
    virtual void frameRect(float x0, float y0, float x1, float y1, uint32_t colour) = 0;
    // h, v: -1 anchor at the left / top of the text, 0 in its middle, 1 at
    // its right / bottom. length < 0: up to the terminating zero.
    virtual void drawText(const char* text, int length, float x, float y, int h, int v,
                          uint32_t colour, int scale) = 0;
    virtual void measureText(const char* text, int length, float& width, float& height,
                             int scale) = 0;
};

// A loaded font: one glyph box per character code, in image pixels with y
// counted from the bottom row (x1 and y1 exclusive), and the image itself.
struct GuiFont {
    struct Glyph {
        int32_t x0, y0, x1, y1;
    };
    Glyph glyphs[256];
    int32_t cell_height;
    dynArray<uint32_t> pixels; // 0xAARRGGBB, bottom row first
    int32_t image_width, image_height;
};

class ISoftwareGuiRenderer : public IGuiRenderer {
public:
    virtual GuiFont* loadFont(const char* path) = 0;
    virtual void setFont(GuiFont* font) = 0;
    virtual void setTarget(uint32_t* pixels, int pitch, int width, int height) = 0;
    virtual void clear(uint32_t colour) = 0;
};

class SoftwareGuiRenderer : public ISoftwareGuiRenderer {
public:
    SoftwareGuiRenderer() = default;
    ~SoftwareGuiRenderer();
    SoftwareGuiRenderer(const SoftwareGuiRenderer&) = delete;
    SoftwareGuiRenderer& operator=(const SoftwareGuiRenderer&) = delete;

    int width() override { return target_width; }
    int height() override { return target_height; }
    int fontHeight() override;
    void fillRect(float x0, float y0, float x1, float y1, uint32_t colour) override;
    void frameRect(float x0, float y0, float x1, float y1, uint32_t colour) override;
    void drawText(const char* text, int length, float x, float y, int h, int v, uint32_t colour,
                  int scale) override;
    void measureText(const char* text, int length, float& width, float& height, int scale) override;

    // Reads a font image (a TGA beside the program); a missing or unreadable
    // file, or one that is not a 16 x 16 grid, is a fatal error.
    GuiFont* loadFont(const char* path) override;
    void setFont(GuiFont* font) override { curFont = font; }
    void setTarget(uint32_t* pixels, int pitch, int width, int height) override;
    void clear(uint32_t colour) override;

    // Builds a font from an image already in memory (width x height pixels,
    // 0xAARRGGBB, bottom row first), copying the pixels; a size that is not
    // a 16 x 16 grid is a fatal error. path only names the image in messages.
    GuiFont* addFont(const char* path, const uint32_t* pixels, int32_t width, int32_t height);

private:
    // Cuts the rectangle [x0, x1) x [y0, y1) to the target; false when
    // nothing is left.
    bool clip(int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) const;
    // Blends a glyph's texels, each repeated scale times across and down,
    // with its top-left at (x, y) on the buffer.
    void drawGlyph(const GuiFont::Glyph& glyph, int x, int y, uint32_t colour, int scale);

    // The names of the target and the current font are the ones their
    // failed assertions report ("buffer", "curFont").
    uint8_t* buffer = nullptr; // target pixels
    int target_pitch = 0;      // bytes
    int target_width = 0;      // pixels
    int target_height = 0;
    dynArray<GuiFont*> fonts;   // owned
    GuiFont* curFont = nullptr; // borrowed from fonts
};

// d + (c - d) * alpha / 255 for the colour channels of two packed pixels,
// red and blue in one multiply and green in another; the fourth byte of the
// result is 0.
uint32_t gui_blend(uint32_t dst, uint32_t colour, uint32_t alpha);
// A texel modulated by a colour, channel by channel: (s * (c + 1)) >> 8.
uint32_t gui_modulate(uint32_t texel, uint32_t colour);
