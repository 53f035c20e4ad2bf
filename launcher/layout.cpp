// Box-model layout of the GUI tree: measuring what an element needs (its
// own text and its largest child) and placing each element against its
// parent's whole content rectangle, one axis at a time, with auto margins
// and paddings sharing the free space. There is no flow: children do not
// stack, so stacking and alignment are written with margins. The whole tree
// is laid out again on every resize; nothing is cached.
#include "launcher/gui.h"

#include "framework/log.h"
#include "launcher/softwareGuiRenderer.h"

// em in whole pixels; 8 without a screen.
static float layout_em(GuiScreen* screen) { return screen ? float(int(screen->emSize())) : 8.0f; }

void GuiScreen::measureContent(GuiElement* e, float& w, float& h)
{
    w = h = 0.0f;
    if (!e)
        return;
    const float em = emSize();
    // Percentages have no base while measuring: they measure as 0, like auto.
    auto fixed = [&](const GuiLen& len) {
        return len.mode == GUILEN_PERCENT ? 0.0f : resolve_len(len, em, 0.0f, 0.0f);
    };
    w = fixed(e->width);
    h = fixed(e->height);
    const bool auto_w = e->width.mode == GUILEN_AUTO, auto_h = e->height.mode == GUILEN_AUTO;
    if (!e->text.empty() && (auto_w || auto_h)) {
        float tw = 0.0f, th = 0.0f;
        renderer->measureText(e->text.c_str(), -1, tw, th, e->text_scale * scale);
        if (auto_w)
            w = tw;
        if (auto_h)
            h = th;
    }
}

void GuiElement::measureChildren(GuiScreen* screen, float& w, float& h)
{
    w = h = 0.0f;
    if (screen)
        screen->measureContent(this, w, h);
    for (int i = 0; i < children.size(); i++) {
        float cw = 0.0f, ch = 0.0f;
        children[i]->measureOuter(screen, cw, ch);
        if (cw > w)
            w = cw;
        if (ch > h)
            h = ch;
    }
}

// Pixels of the lengths along one axis: fixed pixels and em units add up,
// auto adds nothing, and percentages are shares of the sum itself.
static float outer_sum(const GuiLen* const* lens, int count, float em)
{
    float px = 0.0f, ems = 0.0f, percent = 0.0f;
    for (int i = 0; i < count; i++) {
        const GuiLen& len = *lens[i];
        switch (len.mode) {
        case GUILEN_AUTO:
            break;
        case GUILEN_PX:
            px += len.value;
            break;
        case GUILEN_EM:
            ems += len.value;
            break;
        case GUILEN_PERCENT:
            percent += len.value;
            break;
        default:
            ASSERT(!"unknown GuiLen mode");
        }
    }
    float total = px + ems * em;
    const float share = percent * 0.01f;
    if (share < 1.0f)
        total /= 1.0f - share;
    return total;
}

// The element's width and height, each auto one replaced by the measured
// size of its content and children in pixels.
static void measured_size(GuiElement* e, GuiScreen* screen, GuiLen& w, GuiLen& h)
{
    w = e->width;
    h = e->height;
    if (w.mode != GUILEN_AUTO && h.mode != GUILEN_AUTO)
        return;
    float cw = 0.0f, ch = 0.0f;
    e->measureChildren(screen, cw, ch);
    if (w.mode == GUILEN_AUTO)
        w = gui_px(cw);
    if (h.mode == GUILEN_AUTO)
        h = gui_px(ch);
}

void GuiElement::measureOuter(GuiScreen* screen, float& w, float& h)
{
    const float em = layout_em(screen);
    GuiLen wl, hl;
    measured_size(this, screen, wl, hl);
    const GuiLen* across[] = {&margin.left,   &border.left,  &padding.left, &wl,
                              &padding.right, &border.right, &margin.right};
    const GuiLen* down[] = {&margin.bottom, &border.bottom, &padding.bottom, &hl,
                            &padding.top,   &border.top,    &margin.top};
    w = outer_sum(across, 7, em);
    h = outer_sum(down, 7, em);
}

// Solves one axis: the seven lengths (margin, border, padding, size,
// padding, border, margin) are resolved with auto as 0; when the available
// length is larger, the auto margins and paddings among them share what is
// left. The solved lengths are written back as pixels; returns the axis
// length the element takes.
static float solve_axis(GuiLen* lens[7], float available, float em, float base)
{
    float total = 0.0f;
    for (int i = 0; i < 7; i++)
        total += resolve_len(*lens[i], em, base, 0.0f);
    if (available < 0.0f)
        available = 0.0f;
    if (!(available > total))
        return total;
    static const int flexible[] = {0, 2, 4, 6}; // margins and paddings
    int autos = 0;
    for (int i : flexible)
        if (lens[i]->mode == GUILEN_AUTO)
            autos++;
    if (autos == 0)
        return total;
    const float share = (available - total) / float(autos);
    for (int i : flexible)
        if (lens[i]->mode == GUILEN_AUTO)
            *lens[i] = gui_px(share);
    return available;
}

void GuiElement::arrange(GuiScreen* screen)
{
    GuiRect p;
    if (parent)
        p = parent->content_rect;
    else if (screen)
        p = screen->screenRect();
    else
        p = {0.0f, 0.0f, 640.0f, 480.0f};
    const float base = p.right - p.left;
    const float em = layout_em(screen);

    GuiLen wl, hl;
    measured_size(this, screen, wl, hl);
    border_widths = {
        resolve_len(border.top, em, base, 0.0f), resolve_len(border.left, em, base, 0.0f),
        resolve_len(border.right, em, base, 0.0f), resolve_len(border.bottom, em, base, 0.0f)};
    GuiLen bt = gui_px(border_widths.top), bl = gui_px(border_widths.left);
    GuiLen br = gui_px(border_widths.right), bb = gui_px(border_widths.bottom);
    GuiBox m = margin, pad = padding;

    GuiLen* across[7] = {&m.left, &bl, &pad.left, &wl, &pad.right, &br, &m.right};
    const float across_len = solve_axis(across, p.right - p.left, em, base);
    GuiLen* down[7] = {&m.top, &bt, &pad.top, &hl, &pad.bottom, &bb, &m.bottom};
    const float down_len = solve_axis(down, p.bottom - p.top, em, base);

    const float dx = resolve_len(offset_x, em, base, 0.0f);
    const float dy = resolve_len(offset_y, em, base, 0.0f);
    outer_rect = {p.top + dy, p.left + dx, p.left + across_len + dx, p.top + down_len + dy};

    auto px = [&](const GuiLen& len) { return resolve_len(len, em, base, 0.0f); };
    box_rect = {outer_rect.top + px(m.top) + border_widths.top,
                outer_rect.left + px(m.left) + border_widths.left,
                outer_rect.right - px(m.right) - border_widths.right,
                outer_rect.bottom - px(m.bottom) - border_widths.bottom};
    content_rect = {box_rect.top + px(pad.top), box_rect.left + px(pad.left),
                    box_rect.right - px(pad.right), box_rect.bottom - px(pad.bottom)};

    for (int i = 0; i < children.size(); i++)
        children[i]->arrange(screen);
}
