#pragma once
// The OpenGL enumerants of pixel formats, data types, internal formats and texture targets, from the
// system headers, plus the few vendor values those headers lack.
#include <GL/gl.h>
#include <GL/glext.h>

#ifndef GL_COMPRESSED_LUMINANCE_ALPHA_3DC_ATI
#define GL_COMPRESSED_LUMINANCE_ALPHA_3DC_ATI 0x8837
#endif
#ifndef GL_INTENSITY
#define GL_INTENSITY 0x8049
#endif
