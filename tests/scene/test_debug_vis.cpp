// Debug drawing: batch limits, flushes between lines and triangles, and the
// shapes, through the draws and vertices the batcher hands over.
#include <gtest/gtest.h>

#include <vector>

#include "game/render/buffers.h"
#include "game/scene/debugVis.h"

namespace {

// One draw the batcher handed over, with a copy of the vertices it covered.
struct Draw {
    int32_t primitive, count;
    std::vector<DebugVertex> vertices;
};

// Installs itself as the debug sink for its lifetime. lock hands out its buffer, and draw copies
// the vertices that were used.
class DebugRecorder {
public:
    DebugRecorder()
    {
        current = this;
        static const DebugSink sink = {lock, draw};
        debug_set_sink(&sink);
    }
    ~DebugRecorder()
    {
        debug_set_sink(nullptr);
        current = nullptr;
    }
    std::vector<Draw> draws;

private:
    static DebugVertex* lock() { return current->buffer; }
    static void draw(int32_t primitive, int32_t count)
    {
        // Empty draws are not recorded, so the tests count only draws that have vertices.
        if (count == 0)
            return;
        // Two vertices per line and three per triangle give how much of the buffer a draw used.
        const int32_t per = primitive == PRIM_LINE_LIST ? 2 : 3;
        current->draws.push_back(
            {primitive, count, std::vector<DebugVertex>(current->buffer, current->buffer + per * count)});
    }
    static inline DebugRecorder* current = nullptr;
    DebugVertex buffer[DEBUG_VIS_VERTICES] = {};
};

// A single point. The tests look at counts, colours and order, not positions.
const float4 P = {1, 2, 3, 1};

TEST(DebugVis, BatchesHoldAtMost4096Vertices)
{
    DebugRecorder rec;
    debug_begin();
    // A 4096-vertex batch has room for 1365 triangles (4095 vertices), so the 1366th triangle
    // starts a second draw of one.
    for (int i = 0; i < 1366; ++i)
        debug_triangle(P, P, P, 1, 2, 3);
    debug_end();
    ASSERT_EQ(rec.draws.size(), 2u);
    EXPECT_EQ(rec.draws[0].primitive, PRIM_TRIANGLE_LIST);
    EXPECT_EQ(rec.draws[0].count, 1365);
    EXPECT_EQ(rec.draws[1].count, 1);

    rec.draws.clear();
    debug_begin();
    // 2048 lines are exactly 4096 vertices and fit in one draw.
    for (int i = 0; i < 2048; ++i)
        debug_line(P, P, 1, 2);
    debug_end();
    ASSERT_EQ(rec.draws.size(), 1u);
    EXPECT_EQ(rec.draws[0].primitive, PRIM_LINE_LIST);
    EXPECT_EQ(rec.draws[0].count, 2048);
}

TEST(DebugVis, SwitchingKindsFlushes)
{
    DebugRecorder rec;
    debug_begin();
    debug_triangle(P, P, P, 1, 2, 3);
    debug_triangle(P, P, P, 1, 2, 3);
    // The line flushes the two triangles, and the last triangle flushes the line, giving three
    // draws. The line's second endpoint carries colour 5.
    debug_line(P, P, 4, 5);
    debug_triangle(P, P, P, 6, 7, 8);
    debug_end();
    ASSERT_EQ(rec.draws.size(), 3u);
    EXPECT_EQ(rec.draws[0].primitive, PRIM_TRIANGLE_LIST);
    EXPECT_EQ(rec.draws[0].count, 2);
    EXPECT_EQ(rec.draws[1].primitive, PRIM_LINE_LIST);
    EXPECT_EQ(rec.draws[1].vertices[1].color, 5u);
    EXPECT_EQ(rec.draws[2].vertices[2].color, 8u);

    // A line first needs no flush of an empty triangle batch.
    rec.draws.clear();
    debug_begin();
    debug_line(P, P, 4, 5);
    debug_end();
    EXPECT_EQ(rec.draws.size(), 1u);
}

TEST(DebugVis, SolidBoxIsTwelveTrianglesCoveringEveryFace)
{
    DebugRecorder rec;
    debug_begin();
    // Centre (10, 20, 30) with half-sizes (1, 2, 3) spans 9..11, 18..22 and 27..33, the lo and hi
    // values used below.
    debug_solid_box({10, 20, 30, 1}, {1, 2, 3, 0}, 0xFF00FF00);
    debug_end();
    ASSERT_EQ(rec.draws.size(), 1u);
    EXPECT_EQ(rec.draws[0].count, 12);
    // Each face (a coordinate at its minimum or maximum) gets two triangles.
    int on_face[6] = {};
    const std::vector<DebugVertex>& v = rec.draws[0].vertices;
    for (size_t t = 0; t < v.size(); t += 3) {
        const float lo[3] = {9, 18, 27}, hi[3] = {11, 22, 33};
        for (int axis = 0; axis < 3; ++axis) {
            // Picks the coordinate for the current axis, so one loop covers the x, y and z faces.
            auto c = [&](size_t i) { return axis == 0 ? v[i].x : axis == 1 ? v[i].y : v[i].z; };
            if (c(t) == lo[axis] && c(t + 1) == lo[axis] && c(t + 2) == lo[axis])
                ++on_face[2 * axis];
            if (c(t) == hi[axis] && c(t + 1) == hi[axis] && c(t + 2) == hi[axis])
                ++on_face[2 * axis + 1];
        }
        EXPECT_EQ(v[t].color, 0xFF00FF00u);
    }
    for (int f = 0; f < 6; ++f)
        EXPECT_EQ(on_face[f], 2) << f;
}

TEST(DebugVis, WireBoxIsTwelveAxisAlignedEdgesOfTheSpannedBox)
{
    DebugRecorder rec;
    debug_begin();
    debug_wire_box({5, 0, 2, 1}, {1, 4, -2, 1}, 7); // corners in any order
    debug_end();
    ASSERT_EQ(rec.draws.size(), 1u);
    ASSERT_EQ(rec.draws[0].count, 12);
    int per_axis[3] = {};
    const std::vector<DebugVertex>& v = rec.draws[0].vertices;
    for (size_t l = 0; l < v.size(); l += 2) {
        const DebugVertex &a = v[l], &b = v[l + 1];
        // Every endpoint lies on a corner of the box the two points span, whatever their order,
        // and each edge changes exactly one coordinate.
        EXPECT_TRUE(a.x == 1 || a.x == 5);
        EXPECT_TRUE(a.y == 0 || a.y == 4);
        EXPECT_TRUE(a.z == -2 || a.z == 2);
        const int differ = (a.x != b.x) + (a.y != b.y) + (a.z != b.z);
        EXPECT_EQ(differ, 1);
        per_axis[a.x != b.x ? 0 : a.y != b.y ? 1 : 2]++;
    }
    EXPECT_EQ(per_axis[0], 4);
    EXPECT_EQ(per_axis[1], 4);
    EXPECT_EQ(per_axis[2], 4);
}

TEST(DebugVis, AxesAreACrossOfTwiceTheLength)
{
    DebugRecorder rec;
    debug_begin();
    // Centre (1, 2, 3) and length 2: each axis's line runs from centre - 2 to centre + 2, so x
    // runs from -1 to 3.
    debug_axes({1, 2, 3, 1}, 2.0f, 9);
    debug_end();
    ASSERT_EQ(rec.draws.size(), 1u);
    const std::vector<DebugVertex>& v = rec.draws[0].vertices;
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].x, -1);
    EXPECT_EQ(v[1].x, 3);
    EXPECT_EQ(v[2].y, 0);
    EXPECT_EQ(v[3].y, 4);
    EXPECT_EQ(v[4].z, 1);
    EXPECT_EQ(v[5].z, 5);
}

TEST(DebugVis, MisuseIsFatal)
{
    // Death tests rerun the test in a new process. Exit code 100 and the assert text identify the
    // fatal path.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DebugRecorder rec;
    // A line drawn before debug_begin finds no locked buffer.
    EXPECT_EXIT(debug_line(P, P, 1, 1), ::testing::ExitedWithCode(100), "ASSERT\\(vbPtr\\)");
    debug_begin();
    EXPECT_EXIT(debug_begin(), ::testing::ExitedWithCode(100), "ASSERT\\(!vbPtr\\)");
    debug_end();
}

} // namespace
