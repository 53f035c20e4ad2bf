// The game-object table.
#pragma once

namespace gameobj {
void init();
void clear();
} // namespace gameobj
