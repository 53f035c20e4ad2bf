// Textures: fixed table of texture slots, handed out as handles.
#pragma once

struct Texture;

// A render-target texture of the back buffer's size that follows it through
// every reset. Null when it cannot be created.
Texture* create_screen_texture();
void release_texture(Texture* texture);
