// Prelude of every shader stage, inserted by the cache tool after the
// #version line and the stage and variant defines.
//
// Registers: float4 constants set by number from the program, c[0..255] in
// the vertex stage and c[0..223] in the fragment stage.
// Attribute locations: one per vertex usage, matching the device's vertex
// declarations (ATTR_*).
// Outputs: gpu_position() turns a clip position into what the vertex stage
// must write (it adds the backend's half-pixel shift, so pixel centres sit
// at integer coordinates); fragment outputs are out_color0..3 for render
// targets 0..3. gpu_alpha_test() applies the device's alpha test.

@include ../platform/gl/attribLocations.h

layout(std140, binding = 2) uniform GpuBackend {
    vec4 gpu_pixel_shift; // xy: clip-space shift per unit of w
    vec4 gpu_alpha;       // x: test on, y: reference 0..1
};

#ifdef VERTEX_STAGE
layout(std140, binding = 0) uniform VertexRegisters {
    vec4 c[256];
};
out gl_PerVertex {
    vec4 gl_Position;
    float gl_PointSize;
};
vec4 gpu_position(vec4 p)
{
    return vec4(p.xy + gpu_pixel_shift.xy * p.w, p.zw);
}
#endif

#ifdef FRAGMENT_STAGE
layout(std140, binding = 1) uniform PixelRegisters {
    vec4 c[224];
};
void gpu_alpha_test(float alpha)
{
    if (gpu_alpha.x > 0.5 && alpha < gpu_alpha.y)
        discard;
}
#endif
