// A window system for the input queue that needs no window: held keys, lock
// states, the pointer and the capture are plain fields the test sets and
// reads. Installed for the lifetime of the object.
#pragma once
#include <set>

#include "framework/input.h"

class FakeInputSystem : public InputSystem {
public:
    FakeInputSystem()
    {
        input_set_system(this);
        input_end_step();
        input_set_view(nullptr, nullptr, nullptr);
        mouse_x = mouse_y = 0.0f;
        mouse_captured = false;
        mouse_in_window = false;
    }
    ~FakeInputSystem() override
    {
        input_end_step();
        input_set_view(nullptr, nullptr, nullptr);
        input_set_system(nullptr);
    }

    bool key_down(int vk) override { return held.count(vk) != 0; }
    bool message_key_down(int vk) override { return held.count(vk) != 0; }
    bool key_toggled(int vk) override { return toggled.count(vk) != 0; }
    int32_t key_character(int vk, int32_t) override
    {
        return vk >= 'A' && vk <= 'Z' ? vk + ('a' - 'A') : 0;
    }
    bool cursor_position(float& x, float& y) override
    {
        x = cursor_x;
        y = cursor_y;
        return true;
    }
    void set_cursor_position(float x, float y) override
    {
        cursor_x = x;
        cursor_y = y;
        ++cursor_moves;
    }
    void screen_to_client(float& x, float& y) override
    {
        x -= window_left;
        y -= window_top;
    }
    void capture_mouse(bool capture) override { captured = capture; }
    bool pointer_over_window() override { return pointer_over; }

    std::set<int> held, toggled;
    float cursor_x = 0.0f, cursor_y = 0.0f;
    int cursor_moves = 0;
    float window_left = 0.0f, window_top = 0.0f; // client origin on the screen
    bool captured = false;
    bool pointer_over = false;
};
