// Start-up, scene start and stop, and the orderly shutdown of the game.
#pragma once

// The whole program: start-up, main loop, shutdown. Returns the exit code.
int app_main(int argc, const char* const* argv);

void scene_init();
void scene_shutdown();
// Logs "closing...", stops everything in the reverse order of start-up and
// logs "closed all systems". Tolerates systems that were never started.
void app_shutdown();
void pump_messages();
