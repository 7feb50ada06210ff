#pragma once
// The GL entry points of a capability table: X(slot, major, minor, extension flag, suffix). A slot is
// available when the context's version is at least major.minor (resolved as "gl" + slot), else when
// the extension flag is set (resolved as "gl" + slot + suffix), else through one of the further forms
// below; otherwise it holds the trap. An entry with version 9.9 is a vendor function whose name
// carries its suffix: it exists only through its extension. FNoExtension is a flag that is never set.
// clang-format off
#define TL_GL_FUNCTIONS(X) \
    /* queries and errors */ \
    X(GetError, 1, 0, FNoExtension, "") \
    X(GetString, 1, 0, FNoExtension, "") \
    X(GetStringi, 3, 0, FNoExtension, "") \
    X(GetIntegerv, 1, 0, FNoExtension, "") \
    X(GetFloatv, 1, 0, FNoExtension, "") \
    X(GetDoublev, 1, 0, FNoExtension, "") \
    X(GetBooleanv, 1, 0, FNoExtension, "") \
    X(GetIntegeri_v, 3, 0, FNoExtension, "") \
    X(GetBooleani_v, 3, 0, FNoExtension, "") \
    X(GetLightfv, 1, 0, FNoExtension, "") \
    X(GetMaterialfv, 1, 0, FNoExtension, "") \
    X(GetMaterialiv, 1, 0, FNoExtension, "") \
    X(GetPointerv, 1, 1, FNoExtension, "") \
    X(IsEnabled, 1, 0, FNoExtension, "") \
    X(IsEnabledi, 3, 0, FNoExtension, "") \
    X(Finish, 1, 0, FNoExtension, "") \
    X(Flush, 1, 0, FNoExtension, "") \
    X(DebugMessageCallback, 4, 3, ARB_debug_output, "ARB") \
    X(DebugMessageControl, 4, 3, ARB_debug_output, "ARB") \
    X(DebugMessageCallbackAMDX, 9, 9, AMDX_debug_output, "") \
    X(DebugMessageEnableAMDX, 9, 9, AMDX_debug_output, "") \
    X(ResizeBuffersMESA, 9, 9, MESA_resize_buffers, "") \
    /* capabilities and fixed state */ \
    X(Enable, 1, 0, FNoExtension, "") \
    X(Disable, 1, 0, FNoExtension, "") \
    X(Enablei, 3, 0, EXT_draw_buffers2, "EXT") \
    X(Disablei, 3, 0, EXT_draw_buffers2, "EXT") \
    X(EnableClientState, 1, 1, FNoExtension, "") \
    X(DisableClientState, 1, 1, FNoExtension, "") \
    X(Hint, 1, 0, FNoExtension, "") \
    X(AlphaFunc, 1, 0, FNoExtension, "") \
    X(BlendColor, 1, 4, EXT_blend_color, "EXT") \
    X(BlendEquation, 1, 4, EXT_blend_minmax, "EXT") \
    X(BlendEquationSeparate, 2, 0, EXT_blend_equation_separate, "EXT") \
    X(BlendFunc, 1, 0, FNoExtension, "") \
    X(BlendFuncSeparate, 1, 4, EXT_blend_func_separate, "EXT") \
    X(ClampColor, 3, 0, ARB_color_buffer_float, "ARB") \
    X(LogicOp, 1, 0, FNoExtension, "") \
    X(ClearColor, 1, 0, FNoExtension, "") \
    X(ClearDepth, 1, 0, FNoExtension, "") \
    X(ClearStencil, 1, 0, FNoExtension, "") \
    X(Clear, 1, 0, FNoExtension, "") \
    X(ColorMask, 1, 0, FNoExtension, "") \
    X(ColorMaski, 3, 0, EXT_draw_buffers2, "EXT") \
    X(DepthFunc, 1, 0, FNoExtension, "") \
    X(DepthMask, 1, 0, FNoExtension, "") \
    X(DepthRange, 1, 0, FNoExtension, "") \
    X(Viewport, 1, 0, FNoExtension, "") \
    X(Scissor, 1, 0, FNoExtension, "") \
    X(CullFace, 1, 0, FNoExtension, "") \
    X(FrontFace, 1, 0, FNoExtension, "") \
    X(PolygonMode, 1, 0, FNoExtension, "") \
    X(PolygonOffset, 1, 1, FNoExtension, "") \
    X(LineWidth, 1, 0, FNoExtension, "") \
    X(LineStipple, 1, 0, FNoExtension, "") \
    X(PointSize, 1, 0, FNoExtension, "") \
    X(PointParameterf, 1, 4, ARB_point_parameters, "ARB") \
    X(PointParameterfv, 1, 4, ARB_point_parameters, "ARB") \
    X(SampleCoverage, 1, 3, ARB_multisample, "ARB") \
    X(SampleMaski, 3, 2, ARB_texture_multisample, "") \
    X(StencilFunc, 1, 0, FNoExtension, "") \
    X(StencilOp, 1, 0, FNoExtension, "") \
    X(StencilMask, 1, 0, FNoExtension, "") \
    X(StencilMaskSeparate, 2, 0, FNoExtension, "") \
    X(StencilFuncSeparate, 2, 0, FNoExtension, "") \
    X(StencilOpSeparate, 2, 0, FNoExtension, "") \
    X(ProvokingVertex, 3, 2, ARB_provoking_vertex, "") \
    X(PrimitiveRestartIndex, 3, 1, NV_primitive_restart, "NV") \
    X(PixelStorei, 1, 0, FNoExtension, "") \
    X(PixelStoref, 1, 0, FNoExtension, "") \
    X(PixelTransferf, 1, 0, FNoExtension, "") \
    X(PixelZoom, 1, 0, FNoExtension, "") \
    X(PushAttrib, 1, 0, FNoExtension, "") \
    X(PopAttrib, 1, 0, FNoExtension, "") \
    X(PushClientAttrib, 1, 1, FNoExtension, "") \
    X(PopClientAttrib, 1, 1, FNoExtension, "") \
    X(ShadeModel, 1, 0, FNoExtension, "") \
    X(DrawBuffer, 1, 0, FNoExtension, "") \
    X(DrawBuffers, 2, 0, ARB_draw_buffers, "ARB") \
    X(ReadBuffer, 1, 0, FNoExtension, "") \
    /* materials, lights, fog */ \
    X(Materialfv, 1, 0, FNoExtension, "") \
    X(Materiali, 1, 0, FNoExtension, "") \
    X(Materialf, 1, 0, FNoExtension, "") \
    X(ColorMaterial, 1, 0, FNoExtension, "") \
    X(Lightfv, 1, 0, FNoExtension, "") \
    X(Lightf, 1, 0, FNoExtension, "") \
    X(LightModelfv, 1, 0, FNoExtension, "") \
    X(LightModeli, 1, 0, FNoExtension, "") \
    X(Fogfv, 1, 0, FNoExtension, "") \
    X(Fogf, 1, 0, FNoExtension, "") \
    X(Fogi, 1, 0, FNoExtension, "") \
    /* matrices */ \
    X(MatrixMode, 1, 0, FNoExtension, "") \
    X(LoadMatrixf, 1, 0, FNoExtension, "") \
    X(LoadIdentity, 1, 0, FNoExtension, "") \
    X(MultMatrixf, 1, 0, FNoExtension, "") \
    X(PushMatrix, 1, 0, FNoExtension, "") \
    X(PopMatrix, 1, 0, FNoExtension, "") \
    X(Translatef, 1, 0, FNoExtension, "") \
    X(Rotatef, 1, 0, FNoExtension, "") \
    X(Scalef, 1, 0, FNoExtension, "") \
    X(Ortho, 1, 0, FNoExtension, "") \
    /* immediate mode and arrays */ \
    X(Begin, 1, 0, FNoExtension, "") \
    X(End, 1, 0, FNoExtension, "") \
    X(Vertex2f, 1, 0, FNoExtension, "") \
    X(Vertex2i, 1, 0, FNoExtension, "") \
    X(Vertex3f, 1, 0, FNoExtension, "") \
    X(Vertex3fv, 1, 0, FNoExtension, "") \
    X(Vertex4fv, 1, 0, FNoExtension, "") \
    X(Normal3f, 1, 0, FNoExtension, "") \
    X(Normal3fv, 1, 0, FNoExtension, "") \
    X(Color3f, 1, 0, FNoExtension, "") \
    X(Color3fv, 1, 0, FNoExtension, "") \
    X(Color4f, 1, 0, FNoExtension, "") \
    X(Color4fv, 1, 0, FNoExtension, "") \
    X(Color4ub, 1, 0, FNoExtension, "") \
    X(TexCoord2f, 1, 0, FNoExtension, "") \
    X(TexCoord2fv, 1, 0, FNoExtension, "") \
    X(TexCoord3f, 1, 0, FNoExtension, "") \
    X(TexCoord3fv, 1, 0, FNoExtension, "") \
    X(TexCoord4f, 1, 0, FNoExtension, "") \
    X(TexCoord4fv, 1, 0, FNoExtension, "") \
    X(MultiTexCoord2f, 1, 3, ARB_multitexture, "ARB") \
    X(MultiTexCoord2fv, 1, 3, ARB_multitexture, "ARB") \
    X(MultiTexCoord3f, 1, 3, ARB_multitexture, "ARB") \
    X(MultiTexCoord3fv, 1, 3, ARB_multitexture, "ARB") \
    X(MultiTexCoord4f, 1, 3, ARB_multitexture, "ARB") \
    X(MultiTexCoord4fv, 1, 3, ARB_multitexture, "ARB") \
    X(ClientActiveTexture, 1, 3, ARB_multitexture, "ARB") \
    X(RasterPos2f, 1, 0, FNoExtension, "") \
    X(RasterPos3f, 1, 0, FNoExtension, "") \
    X(WindowPos2f, 1, 4, ARB_window_pos, "ARB") \
    X(VertexPointer, 1, 1, FNoExtension, "") \
    X(NormalPointer, 1, 1, FNoExtension, "") \
    X(ColorPointer, 1, 1, FNoExtension, "") \
    X(TexCoordPointer, 1, 1, FNoExtension, "") \
    X(InterleavedArrays, 1, 1, FNoExtension, "") \
    X(DrawArrays, 1, 1, FNoExtension, "") \
    X(DrawElements, 1, 1, FNoExtension, "") \
    X(DrawRangeElements, 1, 2, EXT_draw_range_elements, "EXT") \
    X(LockArraysEXT, 9, 9, EXT_compiled_vertex_array, "") \
    X(UnlockArraysEXT, 9, 9, EXT_compiled_vertex_array, "") \
    X(VertexAttrib4fv, 2, 0, FNoExtension, "") \
    X(VertexAttribPointer, 2, 0, FNoExtension, "") \
    X(EnableVertexAttribArray, 2, 0, FNoExtension, "") \
    X(DisableVertexAttribArray, 2, 0, FNoExtension, "") \
    /* display lists and selection */ \
    X(NewList, 1, 0, FNoExtension, "") \
    X(EndList, 1, 0, FNoExtension, "") \
    X(CallList, 1, 0, FNoExtension, "") \
    X(CallLists, 1, 0, FNoExtension, "") \
    X(GenLists, 1, 0, FNoExtension, "") \
    X(DeleteLists, 1, 0, FNoExtension, "") \
    X(IsList, 1, 0, FNoExtension, "") \
    X(ListBase, 1, 0, FNoExtension, "") \
    X(SelectBuffer, 1, 0, FNoExtension, "") \
    X(RenderMode, 1, 0, FNoExtension, "") \
    X(InitNames, 1, 0, FNoExtension, "") \
    X(LoadName, 1, 0, FNoExtension, "") \
    X(PushName, 1, 0, FNoExtension, "") \
    X(PopName, 1, 0, FNoExtension, "") \
    /* textures */ \
    X(ActiveTexture, 1, 3, ARB_multitexture, "ARB") \
    X(GenTextures, 1, 1, FNoExtension, "") \
    X(DeleteTextures, 1, 1, FNoExtension, "") \
    X(IsTexture, 1, 1, FNoExtension, "") \
    X(BindTexture, 1, 1, FNoExtension, "") \
    X(BindSampler, 3, 3, ARB_sampler_objects, "") \
    X(TexImage1D, 1, 0, FNoExtension, "") \
    X(TexImage2D, 1, 0, FNoExtension, "") \
    X(TexImage3D, 1, 2, EXT_texture3D, "EXT") \
    X(TexSubImage1D, 1, 1, FNoExtension, "") \
    X(TexSubImage2D, 1, 1, FNoExtension, "") \
    X(TexSubImage3D, 1, 2, EXT_texture3D, "EXT") \
    X(CopyTexImage2D, 1, 1, FNoExtension, "") \
    X(CopyTexSubImage2D, 1, 1, FNoExtension, "") \
    X(CompressedTexImage1D, 1, 3, ARB_texture_compression, "ARB") \
    X(CompressedTexImage2D, 1, 3, ARB_texture_compression, "ARB") \
    X(CompressedTexImage3D, 1, 3, ARB_texture_compression, "ARB") \
    X(GetCompressedTexImage, 1, 3, ARB_texture_compression, "ARB") \
    X(TexImage2DMultisample, 3, 2, ARB_texture_multisample, "") \
    X(TexBuffer, 3, 1, ARB_texture_buffer_object, "ARB") \
    X(TextureParameterfEXT, 9, 9, EXT_direct_state_access, "") \
    X(TextureImage1DEXT, 9, 9, EXT_direct_state_access, "") \
    X(TextureImage2DEXT, 9, 9, EXT_direct_state_access, "") \
    X(TextureImage3DEXT, 9, 9, EXT_direct_state_access, "") \
    X(CompressedTextureImage1DEXT, 9, 9, EXT_direct_state_access, "") \
    X(CompressedTextureImage2DEXT, 9, 9, EXT_direct_state_access, "") \
    X(CompressedTextureImage3DEXT, 9, 9, EXT_direct_state_access, "") \
    X(GetTexImage, 1, 0, FNoExtension, "") \
    X(GetTexLevelParameteriv, 1, 0, FNoExtension, "") \
    X(GetTexParameteriv, 1, 0, FNoExtension, "") \
    X(GetTexParameterfv, 1, 0, FNoExtension, "") \
    X(TexParameteri, 1, 0, FNoExtension, "") \
    X(TexParameterf, 1, 0, FNoExtension, "") \
    X(TexParameteriv, 1, 0, FNoExtension, "") \
    X(TexParameterfv, 1, 0, FNoExtension, "") \
    X(TexEnvi, 1, 0, FNoExtension, "") \
    X(TexEnvf, 1, 0, FNoExtension, "") \
    X(TexEnvfv, 1, 0, FNoExtension, "") \
    X(TexGenf, 1, 0, FNoExtension, "") \
    X(TexGeni, 1, 0, FNoExtension, "") \
    X(TexGeniv, 1, 0, FNoExtension, "") \
    X(TexGenfv, 1, 0, FNoExtension, "") \
    X(GenerateMipmap, 3, 0, ARB_framebuffer_object, "") \
    X(DrawPixels, 1, 0, FNoExtension, "") \
    X(ReadPixels, 1, 0, FNoExtension, "") \
    X(CopyPixels, 1, 0, FNoExtension, "") \
    X(Bitmap, 1, 0, FNoExtension, "") \
    /* buffer objects */ \
    X(GenBuffers, 1, 5, ARB_vertex_buffer_object, "ARB") \
    X(DeleteBuffers, 1, 5, ARB_vertex_buffer_object, "ARB") \
    X(IsBuffer, 1, 5, ARB_vertex_buffer_object, "ARB") \
    X(BindBuffer, 1, 5, ARB_vertex_buffer_object, "ARB") \
    X(BufferData, 1, 5, ARB_vertex_buffer_object, "ARB") \
    X(BufferSubData, 1, 5, ARB_vertex_buffer_object, "ARB") \
    X(MapBuffer, 1, 5, ARB_vertex_buffer_object, "ARB") \
    X(UnmapBuffer, 1, 5, ARB_vertex_buffer_object, "ARB") \
    X(MapBufferRange, 3, 0, ARB_map_buffer_range, "") \
    X(FlushMappedBufferRange, 3, 0, ARB_map_buffer_range, "") \
    X(BindBufferBase, 3, 0, ARB_uniform_buffer_object, "") \
    X(BindBufferRange, 3, 0, ARB_uniform_buffer_object, "") \
    X(GenVertexArrays, 3, 0, ARB_vertex_array_object, "") \
    X(DeleteVertexArrays, 3, 0, ARB_vertex_array_object, "") \
    X(BindVertexArray, 3, 0, ARB_vertex_array_object, "") \
    /* framebuffers and queries */ \
    X(GenFramebuffers, 3, 0, ARB_framebuffer_object, "") \
    X(DeleteFramebuffers, 3, 0, ARB_framebuffer_object, "") \
    X(BindFramebuffer, 3, 0, ARB_framebuffer_object, "") \
    X(CheckFramebufferStatus, 3, 0, ARB_framebuffer_object, "") \
    X(FramebufferTexture2D, 3, 0, ARB_framebuffer_object, "") \
    X(FramebufferRenderbuffer, 3, 0, ARB_framebuffer_object, "") \
    X(GenRenderbuffers, 3, 0, ARB_framebuffer_object, "") \
    X(DeleteRenderbuffers, 3, 0, ARB_framebuffer_object, "") \
    X(BindRenderbuffer, 3, 0, ARB_framebuffer_object, "") \
    X(RenderbufferStorage, 3, 0, ARB_framebuffer_object, "") \
    X(BlitFramebuffer, 3, 0, ARB_framebuffer_object, "") \
    X(GenQueries, 1, 5, ARB_occlusion_query, "ARB") \
    X(DeleteQueries, 1, 5, ARB_occlusion_query, "ARB") \
    X(BeginQuery, 1, 5, ARB_occlusion_query, "ARB") \
    X(EndQuery, 1, 5, ARB_occlusion_query, "ARB") \
    X(GetQueryObjectuiv, 1, 5, ARB_occlusion_query, "ARB") \
    /* shaders */ \
    X(CreateShader, 2, 0, FNoExtension, "") \
    X(DeleteShader, 2, 0, FNoExtension, "") \
    X(ShaderSource, 2, 0, FNoExtension, "") \
    X(CompileShader, 2, 0, FNoExtension, "") \
    X(GetShaderiv, 2, 0, FNoExtension, "") \
    X(GetShaderInfoLog, 2, 0, FNoExtension, "") \
    X(CreateProgram, 2, 0, FNoExtension, "") \
    X(DeleteProgram, 2, 0, FNoExtension, "") \
    X(AttachShader, 2, 0, FNoExtension, "") \
    X(DetachShader, 2, 0, FNoExtension, "") \
    X(LinkProgram, 2, 0, FNoExtension, "") \
    X(GetProgramiv, 2, 0, FNoExtension, "") \
    X(GetProgramInfoLog, 2, 0, FNoExtension, "") \
    X(UseProgram, 2, 0, FNoExtension, "") \
    X(GetUniformLocation, 2, 0, FNoExtension, "") \
    X(Uniform1i, 2, 0, FNoExtension, "") \
    X(Uniform1f, 2, 0, FNoExtension, "") \
    X(Uniform4fv, 2, 0, FNoExtension, "") \
    X(UniformMatrix4fv, 2, 0, FNoExtension, "")

// Further forms of slots whose function several extensions give: X(slot, extension flag, suffix).
// Tried in the order of the suffixes (ARB, EXT, NV, ATI, OES), after the plain name.
#define TL_GL_FUNCTION_VARIANTS(X) \
    X(BlendEquation, EXT_blend_subtract, "EXT") \
    X(DrawBuffers, ATI_draw_buffers, "ATI") \
    X(GenerateMipmap, EXT_framebuffer_object, "EXT") \
    X(GenFramebuffers, EXT_framebuffer_object, "EXT") \
    X(DeleteFramebuffers, EXT_framebuffer_object, "EXT") \
    X(BindFramebuffer, EXT_framebuffer_object, "EXT") \
    X(CheckFramebufferStatus, EXT_framebuffer_object, "EXT") \
    X(FramebufferTexture2D, EXT_framebuffer_object, "EXT") \
    X(FramebufferRenderbuffer, EXT_framebuffer_object, "EXT") \
    X(GenRenderbuffers, EXT_framebuffer_object, "EXT") \
    X(DeleteRenderbuffers, EXT_framebuffer_object, "EXT") \
    X(BindRenderbuffer, EXT_framebuffer_object, "EXT") \
    X(RenderbufferStorage, EXT_framebuffer_object, "EXT") \
    X(BlitFramebuffer, EXT_framebuffer_blit, "EXT") \
    X(BindBufferBase, EXT_transform_feedback, "EXT") \
    X(BindBufferBase, NV_transform_feedback, "NV") \
    X(BindBufferRange, EXT_transform_feedback, "EXT") \
    X(BindBufferRange, NV_transform_feedback, "NV")

// Slots resolved as a pair: X(slot, second name, its extension flag, its suffix). When the slot's own
// forms give nothing, the second name's do (the shader-object functions of GL 1.x drivers).
#define TL_GL_FUNCTION_PAIRS(X) \
    X(DetachShader, DetachObject, ARB_shader_objects, "ARB") \
    X(CreateShader, CreateShaderObject, ARB_shader_objects, "ARB") \
    X(CreateProgram, CreateProgramObject, ARB_shader_objects, "ARB") \
    X(AttachShader, AttachObject, ARB_shader_objects, "ARB") \
    X(UseProgram, UseProgramObject, ARB_shader_objects, "ARB") \
    X(GetProgramiv, GetObjectParameteriv, ARB_shader_objects, "ARB") \
    X(GetShaderiv, GetObjectParameteriv, ARB_shader_objects, "ARB")
// clang-format on
