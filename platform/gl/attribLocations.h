// The vertex attribute location of each vertex usage, shared by the GL
// backend (which binds declarations to them) and every shader (the cache
// tool puts this file into each stage's prelude). Plain #define lines, so
// that C++ and GLSL read the same text.
#pragma once
#define ATTR_POSITION 0
#define ATTR_NORMAL 1
#define ATTR_COLOR0 2
#define ATTR_COLOR1 3
#define ATTR_TEXCOORD0 4
#define ATTR_TEXCOORD1 5
#define ATTR_TEXCOORD2 6
#define ATTR_TEXCOORD3 7
#define ATTR_TEXCOORD4 8
#define ATTR_TEXCOORD5 9
#define ATTR_TEXCOORD6 10
#define ATTR_TEXCOORD7 11
#define ATTR_TANGENT 12
#define ATTR_POSITION1 13
#define ATTR_NORMAL1 14
#define ATTR_TANGENT1 15
