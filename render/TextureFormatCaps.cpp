// The format and target availability tests on a context's capability table.
#include "render/OpenGLAdapter.h"
#include "render/TextureFormat.h"

namespace tl::render {

// Takes a snapshot of the context's capability flags. A flag missing from the list below keeps the
// default of TTextureFormatCaps whatever the context supports, so a flag that a test newly depends
// on has to be added here too.
TTextureFormatCaps TextureFormatCapsOf(const TGLExtensionsAndEntryPoints& gl)
{
    TTextureFormatCaps caps;
// The one name serves both structures, so a flag that either of them lacks stops the build.
#define TL_COPY_FLAG(flag) caps.flag = gl.flag;
    TL_COPY_FLAG(VERSION_1_1)
    TL_COPY_FLAG(VERSION_3_1)
    TL_COPY_FLAG(EXT_texture_object)
    TL_COPY_FLAG(ARB_depth_texture)
    TL_COPY_FLAG(EXT_texture_compression_s3tc)
    TL_COPY_FLAG(NV_texture_shader)
    TL_COPY_FLAG(NV_texture_shader3)
    TL_COPY_FLAG(NV_float_buffer)
    TL_COPY_FLAG(ARB_texture_float)
    TL_COPY_FLAG(ATI_texture_float)
    TL_COPY_FLAG(EXT_packed_depth_stencil)
    TL_COPY_FLAG(NV_depth_buffer_float)
    TL_COPY_FLAG(EXT_texture_sRGB)
    TL_COPY_FLAG(EXT_texture_shared_exponent)
    TL_COPY_FLAG(EXT_packed_float)
    TL_COPY_FLAG(EXT_texture_compression_latc)
    TL_COPY_FLAG(ATI_texture_compression_3dc)
    TL_COPY_FLAG(EXT_texture_integer)
    TL_COPY_FLAG(ARB_texture_rg)
    TL_COPY_FLAG(ARB_texture_compression_rgtc)
    TL_COPY_FLAG(EXT_texture3D)
    TL_COPY_FLAG(ARB_texture_rectangle)
    TL_COPY_FLAG(ARB_texture_cube_map)
    TL_COPY_FLAG(EXT_texture_array)
    TL_COPY_FLAG(ARB_texture_buffer_object)
    TL_COPY_FLAG(ARB_texture_cube_map_array)
    TL_COPY_FLAG(ARB_texture_multisample)
#undef TL_COPY_FLAG
    return caps;
}

bool FormatAvailable(TGLInternalFormat format)
{
    // The snapshot is taken anew on each call, so the answer follows the context that is current
    // at that moment. The overload with a capability argument makes the decision, as in the two
    // functions below.
    return FormatAvailable(format, TextureFormatCapsOf(CurrentGL()));
}

bool GLTargetAvailable(std::uint32_t glTarget)
{
    return GLTargetAvailable(glTarget, TextureFormatCapsOf(CurrentGL()));
}

bool TextureTargetAvailable(TGLTextureTarget target)
{
    return TextureTargetAvailable(target, TextureFormatCapsOf(CurrentGL()));
}

} // namespace tl::render
