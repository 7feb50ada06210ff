#pragma once
// The block decoders of the compressed data types, with the unpacker signature of the conversion
// table. Each walks whole 4 x 4 blocks and drops the texels outside the picture.
#include "render/ImageUtils.h"

namespace tl::render::blocks {

void UnpackDXT1(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height);
void UnpackDXT1RGB(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height);
void UnpackDXT3(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height);
void UnpackDXT5(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height);
void UnpackLATC1(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height);
void UnpackSignedLATC1(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height);
void UnpackLATC2(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height);
void UnpackSignedLATC2(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height);
void UnpackRGTC1(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height);
void UnpackSignedRGTC1(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height);
void UnpackRGTC2(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height);
void UnpackSignedRGTC2(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t, int width, int height);

} // namespace tl::render::blocks
