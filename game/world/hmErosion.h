// Erosion of the world: droplet erosion (many single droplets traced one
// after another over heights and surface colours) and flow erosion (the grid
// form, every cell carrying a droplet's state, double-buffered, recording the
// material moved in the layer stacks).
//
// Both work in place on the world arrays, draw only from game_rnd (droplets)
// or nothing at all (flow), and report through the log and the status text.
#pragma once
#include <cstdint>

#include "framework/float4.h"

struct ErosionParams {
    float capacity;     // sediment capacity factor
    float evaporation;  // fraction of water lost per step
    float erosion;      // fraction of the capacity deficit taken per step
    float deposition;   // fraction of the capacity excess dropped per step
    float inertia;      // weight of the previous direction
    float min_slope;    // lower bound of the height drop used for capacity
    float gravity;      // speed² grows by 2 × gravity × drop
    float color_rate;   // how fast deposits take on the carried colour
    float4 eroded_color; // tint mixed into eroded material; w is its weight
};

// The parameters' neutral defaults.
constexpr ErosionParams EROSION_DEFAULTS = {
    10.0f, 0.001f, 0.9f, 0.02f, 0.1f, 0.05f, 20.0f, 2.0f, {1.0f, 0.8f, 0.4f, 0.2f}};
// What world generation and the erode-land key use.
constexpr ErosionParams WORLD_EROSION_PARAMS = {
    0.1f, 0.001f, 0.9f, 0.9f, 0.1f, 0.05f, 20.0f, 2.0f, {1.0f, 0.8f, 0.4f, 0.2f}};
constexpr uint32_t WORLD_EROSION_DROPLETS = 92160;
// Droplets are cut after this many steps and lose their sediment.
constexpr int DROPLET_MAX_STEPS = 1024;

struct DropletStats {
    uint64_t total_steps;       // over all droplets, cut ones included
    uint64_t cut_paths;         // droplets that reached DROPLET_MAX_STEPS
    uint64_t random_directions; // directions picked at random
};

// Runs count droplets, one after another, each starting on a random cell.
// Logs the pass's timing and statistics and returns the statistics.
DropletStats droplet_erosion(uint32_t count, const ErosionParams& params);

// The deposit rule on its own: adds amount at (cx + fx, cz + fz), split over
// the cell's four corners by bilinear weights, tinting each corner towards
// carried by 1 − e^(−part × color_rate).
void droplet_deposit(int cx, int cz, float fx, float fz, float amount, const float4& carried,
                     const ErosionParams& params);

// The flow state a cell carries in flow erosion.
struct FlowCell {
    float speed;
    float sediment;
    float water_amount;
};

// What flow erosion moved at a cell over a pass.
struct FlowAccumulator {
    float removed;   // taken from below what was deposited during the pass
    float deposited; // net material added during the pass
};

// One flow-erosion iteration over full grids: reads the old heights and flow
// states only, writes the new ones and updates the accumulators.
void flow_erosion_iteration(const float* h_old, const FlowCell* f_old, float* h_new,
                            FlowCell* f_new, FlowAccumulator* acc);

// Runs the grid erosion model for the given number of iterations, then
// writes the material removed from and deposited on each cell into its
// layer stack as layer_type (LT_NONE: heights only; LT_SNOW: snow).
void flow_erosion(uint32_t iterations, int layer_type);
