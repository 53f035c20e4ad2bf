// Placeholders for the game-object table, standing until it is built.
#include "game/gameobj/gameobj.h"

namespace gameobj {
void init() {}
void clear() {}
} // namespace gameobj
