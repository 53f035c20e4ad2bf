// Feeds the launcher's software renderer and layout with fonts, texts,
// rectangles and element lengths made from the input: every drawing stays
// inside the target, every glyph read inside the font image, and layout and
// drawing of a tree with any lengths (of the four modes) finish.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "launcher/gui.h"
#include "launcher/softwareGuiRenderer.h"

namespace {

// Takes bytes from the front of the input; zeros when it runs out.
struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t byte()
    {
        if (!size)
            return 0;
        size--;
        return *data++;
    }
    int16_t i16() { return int16_t(byte() | byte() << 8); }
    float f32()
    {
        uint32_t bits = uint32_t(byte()) | uint32_t(byte()) << 8 | uint32_t(byte()) << 16 |
                        uint32_t(byte()) << 24;
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    }
};

GuiLen length(Reader& in)
{
    const uint8_t mode = in.byte() % 4;
    return {float(in.i16()) / 8.0f, int32_t(mode)};
}

GuiBox box(Reader& in)
{
    return {length(in), length(in), length(in), length(in)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    // A font of 16 x 16 cells of 1 to 8 pixels each way; each texel's alpha
    // is one bit of the input.
    const int cw = 1 + in.byte() % 8, ch = 1 + in.byte() % 8;
    const int iw = cw * 16, ih = ch * 16;
    std::vector<uint32_t> image(size_t(iw) * size_t(ih));
    for (size_t i = 0; i < image.size(); i += 8) {
        const uint8_t bits = in.byte();
        for (size_t b = 0; b < 8 && i + b < image.size(); b++)
            image[i + b] = (bits >> b) & 1 ? 0xFF000000u | uint32_t(i * 2654435761u >> 8) : 0u;
    }
    // A target of up to 64 x 64 pixels with a pitch beyond its width.
    const int tw = 1 + in.byte() % 64, th = 1 + in.byte() % 64, pad = in.byte() % 4;
    std::vector<uint32_t> target(size_t(tw + pad) * size_t(th), 0x00102030u);

    SoftwareGuiRenderer r;
    r.setFont(r.addFont("fuzz", image.data(), iw, ih));
    r.setTarget(target.data(), (tw + pad) * 4, tw, th);

    const int rounds = in.byte() % 8;
    for (int i = 0; i < rounds; i++) {
        const float x0 = in.f32(), y0 = in.f32(), x1 = in.f32(), y1 = in.f32();
        const uint32_t colour = uint32_t(in.i16()) << 16 | uint32_t(uint16_t(in.i16()));
        r.fillRect(x0, y0, x1, y1, colour);
        r.frameRect(x0, y0, x1, y1, colour);
        char text[24];
        const int n = in.byte() % sizeof text;
        for (int k = 0; k < n; k++)
            text[k] = char(in.byte());
        const int scale = int(in.byte() % 10) - 1; // -1 to 8
        const int h = int(in.byte() % 3) - 1, v = int(in.byte() % 3) - 1;
        float w = 0, ht = 0;
        r.measureText(text, n, w, ht, scale);
        r.drawText(text, n, float(in.i16()) / 4.0f, float(in.i16()) / 4.0f, h, v, colour, scale);
    }

    // A small tree with lengths of any value and mode, laid out and drawn.
    registerBehaviour(&solid_box_behaviour);
    GuiElement* root = createElement(length(in), length(in), box(in), box(in), nullptr);
    GuiElement* parent = root;
    const int count = in.byte() % 6;
    for (int i = 0; i < count; i++) {
        GuiElement* e = createElement(length(in), length(in), box(in), box(in), parent);
        e->border = box(in);
        e->offset_x = length(in);
        e->offset_y = length(in);
        e->background_colour = 0x80FFFFFFu;
        e->text = "Ab\nc";
        e->text_scale = int8_t(in.byte() % 5);
        e->h_align = int8_t(int(in.byte() % 3) - 1);
        e->applyBehaviour("solidBox");
        if (in.byte() & 1)
            parent = e;
    }
    GuiScreen screen(&r, root, 1 + in.byte() % 50, 1 + in.byte() % 50);
    screen.draw();
    hitTest(root, float(in.i16()), float(in.i16()));
    return 0;
}
