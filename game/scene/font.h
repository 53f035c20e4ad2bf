// Bitmap font, text and flat 2D boxes, and the loading screen.
//
// One font image ("font.tga" beside the program, read bottom row first) holds
// a 16 x 16 grid of equal cells; code i sits in cell column i % 16, cell row
// i / 16 from the top. The alpha channel marks each glyph; its columns give
// the glyph's width. Text is queued as textured quads (solid boxes are quads
// without texture) into one dynamic vertex buffer and drawn with "font.sh"
// in back-buffer pixels, y pointing up from the bottom edge. A full buffer
// is drawn and refilled; a frame's text sits between text_begin and text_end.
//
// Everything runs on the main thread; failures are fatal.
#pragma once
#include <cstdint>

#include "framework/dynArray.h"

// One vertex of the text buffer: back-buffer pixels (y up), ARGB colour and
// font texels; u = v = -1 marks a solid-colour vertex.
struct TextVertex {
    int16_t x, y;
    uint32_t color;
    int16_t u, v;
};
static_assert(sizeof(TextVertex) == 12);

// A glyph's texels in the font image, x1 and y1 exclusive, y from the bottom.
struct GlyphBox {
    int32_t x0, y0, x1, y1;
};

constexpr int32_t TEXT_QUADS_PER_BUFFER = 1024;
constexpr int32_t TEXT_VERTICES_PER_QUAD = 6;
constexpr int32_t TEXT_BUFFER_BYTES =
    TEXT_QUADS_PER_BUFFER * TEXT_VERTICES_PER_QUAD * int32_t(sizeof(TextVertex));
constexpr int32_t STATUS_TEXT_CHARS = 256; // including the terminator

// ------------------------------------------------------------ font state

extern GlyphBox glyph_boxes[256];
extern int32_t font_cell_width;
extern int32_t font_cell_height;
// The current text style: integer magnification and extra spacing in pixels.
extern int32_t font_scale;
extern int32_t line_spacing;
extern int32_t letter_spacing;

// ------------------------------------------------------------ lifecycle

// Loads "font.tga" and creates the texture, shader and buffer.
void font_init();
void font_close();
// Checks the grid of a font image (width and height multiples of 16) and
// takes its glyph boxes and cell size; pixels are bottom row first. A wrong
// grid is fatal. Used by font_init.
void font_set_image(int32_t width, int32_t height, const dynArray<uint32_t>& pixels);
// font_scale = back-buffer height / (cell height x 30), at least 1: about 30
// lines of text on any screen. Logged; run again after every device reset.
void font_update_scale();

// ------------------------------------------------------------ drawing

void text_begin();
// Draws what is queued; unless final, opens the buffer for more.
void text_flush(bool final);
void text_end();

// Queues a string (null is empty, a negative length runs to the terminator).
// Alignments -1, 0, 1: the anchor (x, y) is at the left/bottom, centre or
// right/top of the text block. Every glyph gets a half-transparent black
// shadow one pixel to the lower right.
void draw_text(const char* text, int32_t length, int32_t x, int32_t y, int32_t align_x,
               int32_t align_y, uint32_t color);
// One solid box with corners (x0, y0) and (x1, y1).
void fill_rect_2d(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color);
// Size of a text in pixels with the current style.
void measure_text(const char* text, int32_t length, int32_t& width, int32_t& height);

void push_text_style();
void pop_text_style();

// ------------------------------------------------------------ loading screen

// Shows a status text (progress in 0..1, or below 0 for no bar) and presents
// one loading frame at once. A text of STATUS_TEXT_CHARS or more is fatal.
void set_status(const char* text, float progress);
// The loading screen: dark blue, the status text centred a quarter of the way
// up and the progress bar under it. Registered as the device's loading-screen
// renderer.
void draw_status_screen();

// ------------------------------------------------------------ test seam

// Where queued quads go. The default writes into the font's vertex buffer and
// draws through the device layer; tests install a recorder.
struct TextSink {
    // Opens room for TEXT_QUADS_PER_BUFFER quads; null on failure.
    TextVertex* (*lock)();
    // Closes the room and draws its first quads.
    void (*draw)(int32_t quads);
};
// Null restores the default.
void text_set_sink(const TextSink* sink);
