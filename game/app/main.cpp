// Entry point of the game.
#include "game/app/app.h"

int main(int argc, char** argv)
{
    return app_main(argc, argv);
}
