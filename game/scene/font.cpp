// Bitmap font: glyph boxes from the font image's alpha, the text style and
// its stack, quad batching into the font's dynamic vertex buffer, the device
// state for 2D drawing, and the loading screen.
#include "game/scene/font.h"

#include <cmath>

#include "framework/log.h"
#include "framework/text.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/render/textures.h"
#include "game/scene/tgaImage.h"

// Indexed by byte code and filled by font_set_image: x spans the glyph's inked columns, y the
// whole cell row, in texels counted from the image's bottom row.
GlyphBox glyph_boxes[256];
int32_t font_cell_width = 0;
int32_t font_cell_height = 0;
// Replaced by font_update_scale and restored by pop_text_style; callers may set it directly
// between a push and a pop.
int32_t font_scale = 1;
int32_t line_spacing = 0;
int32_t letter_spacing = 0;

namespace {

// Colours are ARGB with alpha in the top byte, as in TextVertex; the shadow is black at about half
// opacity.
constexpr uint32_t SHADOW_COLOR = 0x80000000;
constexpr uint32_t STATUS_BACKGROUND = 0xFF000A28;
constexpr uint32_t STATUS_TEXT_COLOR = 0xFFFFFFFF;
constexpr uint32_t BAR_BACKGROUND = 0xFF000000;
constexpr uint32_t BAR_COLOR = 0xFF32960A;
// Lines of text that fit the screen's height at the chosen scale.
constexpr int32_t LINES_PER_SCREEN = 30;

struct TextStyle {
    int32_t line_spacing, letter_spacing, scale;
};

int32_t font_width = 0, font_height = 0; // of the image, in texels
// Saved styles; each pop_text_style must follow a push_text_style.
dynArray<TextStyle> style_stack;

Texture* font_texture = nullptr;
Shader* font_shader = nullptr;
VertexDeclaration* font_declaration = nullptr;
VertexBuffer* font_buffer = nullptr;
TextVertex* vbPtr = nullptr; // the open buffer between text_begin and text_end
// Quads written at vbPtr since the last lock; put_quad flushes when this reaches
// TEXT_QUADS_PER_BUFFER, so writes stay within the locked room.
int32_t quads_queued = 0;

FixedString<STATUS_TEXT_CHARS> status_text("Please wait...");
// Below zero, draw_status_screen shows no bar, so the screen starts with text only.
float status_progress = -1.0f;

TextVertex* lock_font_buffer()
{
    return static_cast<TextVertex*>(lock_vertex_buffer(font_buffer, 0, 0));
}

// Unlocks even for zero quads so the buffer is never left locked; each quad is two triangles of
// the triangle list.
void draw_font_buffer(int32_t quads)
{
    unlock_vertex_buffer(font_buffer);
    if (quads > 0)
        draw_prim(PRIM_TRIANGLE_LIST, 0, quads * 2);
}

// The sink in use; text_set_sink swaps it, and every lock and draw goes through it.
const TextSink device_sink = {lock_font_buffer, draw_font_buffer};
const TextSink* sink = &device_sink;

// A glyph cell is read from the bottom-up image: a column belongs to the
// glyph when any of its pixels has alpha.
bool column_has_alpha(const dynArray<uint32_t>& pixels, int32_t x, int32_t y0, int32_t rows)
{
    // Scans rows y0 to y0 + rows - 1 of column x; a pixel's alpha is its top byte.
    for (int32_t y = y0; y < y0 + rows; ++y)
        if (pixels[y * font_width + x] >> 24)
            return true;
    return false;
}

void put_quad(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color, int32_t u0,
              int32_t v0, int32_t u1, int32_t v1)
{
    ASSERT(vbPtr);
    // A full buffer is drawn and relocked, which resets quads_queued to 0, so this quad lands at
    // the start of the fresh room.
    if (quads_queued == TEXT_QUADS_PER_BUFFER)
        text_flush(false);
    // Six vertices per quad: triangles a-b-c and a-c-d share the diagonal a-c, with corners
    // (x0,y0), (x1,y0), (x1,y1), (x0,y1).
    TextVertex* v = vbPtr + quads_queued * TEXT_VERTICES_PER_QUAD;
    const TextVertex a = {int16_t(x0), int16_t(y0), color, int16_t(u0), int16_t(v0)};
    const TextVertex b = {int16_t(x1), int16_t(y0), color, int16_t(u1), int16_t(v0)};
    const TextVertex c = {int16_t(x1), int16_t(y1), color, int16_t(u1), int16_t(v1)};
    const TextVertex d = {int16_t(x0), int16_t(y1), color, int16_t(u0), int16_t(v1)};
    v[0] = a;
    v[1] = b;
    v[2] = c;
    v[3] = a;
    v[4] = c;
    v[5] = d;
    ++quads_queued;
}

// Ink width plus one column of gap, scaled, plus letter spacing; x0 = 10, x1 = 16, scale 2 and
// spacing 0 give 2 * 7 = 14 pixels.
int32_t advance_of(unsigned char code)
{
    const GlyphBox& g = glyph_boxes[code];
    return letter_spacing + font_scale * (g.x1 - g.x0 + 1);
}

// Null counts as empty; a negative length means up to the terminator.
int32_t length_of(const char* text, int32_t length)
{
    if (!text)
        return 0;
    return length < 0 ? int32_t(strlen(text)) : length;
}

} // namespace

// ------------------------------------------------------------ loading

void font_set_image(int32_t width, int32_t height, const dynArray<uint32_t>& pixels)
{
    // A 256 x 256 image passes with 16 x 16 cells; 250 x 256 is fatal.
    if (width <= 0 || height <= 0 || width % 16 || height % 16)
        fatal_error("expected 16x16 font grid in font.tga, got %dx%d image", width, height);
    ASSERT(int64_t(pixels.size()) == int64_t(width) * height);
    font_width = width;
    font_height = height;
    const int32_t cw = width / 16, ch = height / 16;
    font_cell_width = cw;
    font_cell_height = ch;
    // The scale depends on the cell height just set.
    font_update_scale();

    for (int32_t i = 0; i < 256; ++i) {
        GlyphBox& g = glyph_boxes[i];
        const int32_t left = (i % 16) * cw;
        // Code i is in cell row i / 16 from the top, but the pixels start with the bottom row,
        // hence 15 minus the row; 'A' (65) on a 256 x 256 image gets left = 16 and y0 = 11 * 16 =
        // 176.
        g.y0 = (15 - i / 16) * ch;
        g.y1 = g.y0 + ch;
        int32_t x0 = left;
        // Skips blank columns from the left; reaching the cell's end means the cell has no ink.
        while (x0 < left + cw && !column_has_alpha(pixels, x0, g.y0, ch))
            ++x0;
        if (x0 == left + cw) {
            // An empty cell (space) still advances by half a cell.
            g.x0 = left;
            // With cw = 16 the box is 9 wide, so advance_of gives scale * 10 plus letter spacing.
            g.x1 = left + cw / 2 + 1;
            continue;
        }
        int32_t last = left + cw - 1;
        // The search from the right stops at or before x0, which has ink, so it cannot leave the
        // cell.
        while (!column_has_alpha(pixels, last, g.y0, ch))
            --last;
        g.x0 = x0;
        // x1 is exclusive, one past the last inked column.
        g.x1 = last + 1;
    }
}

void font_update_scale()
{
    // Avoids division by zero before an image is set.
    const int32_t ch = font_cell_height > 0 ? font_cell_height : 1;
    // A 1080-pixel back buffer with 16-pixel cells gives 1080 / 480 = 2.
    font_scale = backbuffer_height / (ch * LINES_PER_SCREEN);
    if (font_scale < 1)
        font_scale = 1;
    log_print("font scale: %d", font_scale);
}

void font_init()
{
    int32_t width = 0, height = 0;
    dynArray<uint32_t> pixels;
    if (!load_tga("font.tga", width, height, pixels))
        fatal_error("can't load font.tga");
    font_set_image(width, height, pixels);

    font_texture = create_managed_texture(width, height);
    if (!font_texture)
        fatal_error("can't create font texture");
    int32_t pitch = 0;
    // Rows are written pitch bytes apart, since the texture's row pitch may exceed the image's
    // width * 4 bytes.
    uint8_t* ptr = lock_texture(font_texture, pitch, true);
    ASSERT(ptr);
    // Image rows in the order read (bottom row first) become texture rows
    // 0, 1, ...: a glyph box's y is its texture row.
    for (int32_t y = 0; y < height; ++y)
        memcpy(ptr + size_t(y) * size_t(pitch), &pixels[y * width], size_t(width) * 4);
    unlock_texture(font_texture);

    // Offsets 0, 4 and 8 match TextVertex's position, colour and texel fields; bind_vertex_buffer
    // uses its 12-byte stride.
    static const VertexElement elements[] = {
        {0, 0, 6, 0, 0}, // short2 position
        {4, 0, 5, 2, 0}, // colour
        {8, 0, 6, 3, 0}, // short2 texels
        VERTEX_ELEMENT_END,
    };
    font_declaration = create_vertex_declaration(elements);
    font_shader = create_shader("font.sh", nullptr);
    // Room for TEXT_QUADS_PER_BUFFER quads: 1024 * 6 * 12 = 73728 bytes.
    font_buffer = create_vertex_buffer(TEXT_BUFFER_BYTES, 0);
    if (!font_buffer)
        fatal_error("can't create font vertex buffer");
}

void font_close()
{
    // Each handle is released only when set and then nulled, so a repeated close releases nothing
    // twice.
    if (font_buffer)
        release_vertex_buffer(font_buffer);
    font_buffer = nullptr;
    if (font_shader)
        release_shader(font_shader);
    font_shader = nullptr;
    if (font_texture)
        release_texture(font_texture);
    font_texture = nullptr;
    font_declaration = nullptr; // the device layer's table owns it
    vbPtr = nullptr;
    style_stack.release();
}

// Null restores the device sink.
void text_set_sink(const TextSink* s) { sink = s ? s : &device_sink; }

// ------------------------------------------------------------ batching

void text_begin()
{
    // text_begin must not nest; text_end clears vbPtr through its final flush.
    ASSERT(!vbPtr);
    // Device state is set only with a device; the sink lock below runs either way, so a recording
    // sink works without one.
    if (d3d) {
        const float w = float(backbuffer_width), h = float(backbuffer_height);
        // Pixels (y up) to clip space: x * c.x + c.z, y * c.y + c.w.
        const float to_clip[4] = {2.0f / w, 2.0f / h, -1.0f - 0.5f / w, 0.5f / h - 1.0f};
        // Integer texel coordinates times these give 0..1 texture coordinates; a 256-wide image
        // gives 1/256.
        const float texel[4] = {1.0f / float(font_width), 1.0f / float(font_height), 0.0f, 0.0f};
        set_vertex_declaration(font_declaration);
        bind_vertex_buffer(0, font_buffer, 0, sizeof(TextVertex));
        set_shader(font_shader);
        bind_texture(0, font_texture);
        set_texture_filter(0, false);
        set_vs_constants(16, to_clip, 1);
        set_vs_constants(17, texel, 1);
        set_culling(false);
        set_depth_test(false);
        set_depth_write(false);
        blend_alpha();
        set_alpha_test(1);
    }
    quads_queued = 0;
    // quads_queued is reset before locking so put_quad starts at the first vertex.
    vbPtr = sink->lock();
    ASSERT(vbPtr);
}

void text_flush(bool final)
{
    ASSERT(vbPtr);
    // An empty non-final flush keeps the open buffer; a final one always unlocks through draw,
    // even with nothing queued.
    if (quads_queued == 0 && !final)
        return;
    sink->draw(quads_queued);
    quads_queued = 0;
    // Cleared so a final flush leaves the state text_begin expects.
    vbPtr = nullptr;
    if (!final) {
        vbPtr = sink->lock();
        ASSERT(vbPtr);
    }
}

void text_end()
{
    text_flush(true);
    // Undoes the device state text_begin set: culling, depth and filtering back on, blending and
    // alpha test off.
    if (d3d) {
        set_culling(true);
        set_depth_test(true);
        set_depth_write(true);
        blend_off();
        set_alpha_test(0);
        set_texture_filter(0, true);
    }
}

// ------------------------------------------------------------ text

void measure_text(const char* text, int32_t length, int32_t& width, int32_t& height)
{
    // "ab\nc" with line height 16 and line spacing 2 gives height 18 + 16 = 34; a trailing newline
    // adds 18 but no line.
    length = length_of(text, length);
    const int32_t line_height = font_scale * font_cell_height;
    int32_t line = 0, widest = 0, h = 0;
    bool line_empty = true;
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            h += line_height + line_spacing;
            line = 0;
            line_empty = true;
            continue;
        }
        // Each advance includes the gap column and letter spacing, so the width includes them
        // after the last glyph too.
        line += advance_of(c);
        if (line > widest)
            widest = line;
        line_empty = false;
    }
    if (!line_empty)
        h += line_height;
    width = widest;
    height = h;
}

void draw_text(const char* text, int32_t length, int32_t x, int32_t y, int32_t align_x,
               int32_t align_y, uint32_t color)
{
    length = length_of(text, length);
    int32_t w = 0, h = 0;
    measure_text(text, length, w, h);
    const int32_t line_height = font_scale * font_cell_height;
    // align_x -1 starts at x, 0 at x - w / 2, 1 at x - w.
    const int32_t start_x = x - (align_x + 1) * w / 2;
    int32_t pen_x = start_x;
    // pen_y is the bottom of the first line. For the 34-pixel block above (line height 16, spacing
    // 2) with align_y -1, pen_y = y + 20 and the second line sits at y + 2.
    int32_t pen_y = y + line_spacing + h - h * (align_y + 1) / 2 - line_height;
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            pen_y -= line_height + line_spacing;
            pen_x = start_x;
            continue;
        }
        // Code 0 and space draw nothing but still advance.
        if (c != 0 && c != ' ') {
            const GlyphBox& g = glyph_boxes[c];
            const int32_t qw = font_scale * (g.x1 - g.x0), qh = font_scale * (g.y1 - g.y0);
            // The shadow is queued first so the glyph covers it; y - 1 is one pixel down since y
            // points up. Each visible glyph costs two quads.
            put_quad(pen_x + 1, pen_y - 1, pen_x + 1 + qw, pen_y - 1 + qh, SHADOW_COLOR, g.x0, g.y0,
                     g.x1, g.y1);
            put_quad(pen_x, pen_y, pen_x + qw, pen_y + qh, color, g.x0, g.y0, g.x1, g.y1);
        }
        // The pen moves by the box width plus the gap, scaled, not by qw.
        pen_x += advance_of(c);
    }
}

void fill_rect_2d(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color)
{
    // Goes through put_quad, so it shares the text buffer and its flushing and must sit between
    // text_begin and text_end.
    put_quad(x0, y0, x1, y1, color, -1, -1, -1, -1);
}

// The scale is saved too, so a caller may change font_scale until its pop.
void push_text_style() { style_stack.push({line_spacing, letter_spacing, font_scale}); }

void pop_text_style()
{
    const int num = style_stack.size();
    // Popping an empty stack asserts.
    ASSERT(num>0);
    const TextStyle s = style_stack.pop();
    line_spacing = s.line_spacing;
    letter_spacing = s.letter_spacing;
    font_scale = s.scale;
}

// ------------------------------------------------------------ loading screen

void set_status(const char* text, float progress)
{
    status_text.assign(text);
    status_progress = progress;
    // draw_status_screen reads status_text and status_progress when that frame is drawn.
    present_loading_frame();
}

void draw_status_screen()
{
    const int32_t w = backbuffer_width, h = backbuffer_height;
    set_back_buffer_target();
    clear_all(STATUS_BACKGROUND);
    text_begin();
    // Alignment 0, 0 centres the text on (w / 2, h / 4).
    draw_text(status_text.c_str(), -1, w / 2, h / 4, 0, 0, STATUS_TEXT_COLOR);
    if (status_progress >= 0.0f) {
        // Values above 1 are clamped; negative ones skipped the bar above.
        const float progress = status_progress < 1.0f ? status_progress : 1.0f;
        // bar is three scaled text lines, the drawn bar half that tall: with 16-pixel cells and
        // scale 2, bar = 96 and the box runs from h / 4 - 96 up to h / 4 - 48.
        const int32_t bar = 3 * font_cell_height * font_scale;
        // A quarter of the width, centred: w = 1280 gives x = 480 and a 320-pixel bar.
        const int32_t x = (w - w / 4) / 2, y = h / 4 - bar;
        fill_rect_2d(x, y, x + w / 4, y + bar / 2, BAR_BACKGROUND);
        // The fill is drawn over the background; progress 0.5 on that bar fills 160 pixels.
        fill_rect_2d(x, y, x + int32_t(lroundf(float(w / 4) * progress)), y + bar / 2, BAR_COLOR);
    }
    text_end();
}
