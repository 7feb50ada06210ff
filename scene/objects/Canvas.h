/*
 * Declares a drawing surface whose lifetime brackets the matrix state, so an instance has to live
 * and die while the same OpenGL context is current. Between construction and destruction the shape
 * calls share one set of state: a pen (colour, alpha, width), an arc direction, a current position
 * and a record of the primitive last in use. Many shapes come as integer and float overloads, and
 * arcs take either four points or a bounding box with two angles.
 */
#pragma once
// A short-lived 2D canvas over the current context: shapes in pixel coordinates (x right, y down,
// (0, 0) the top-left corner) drawn with immediate-mode blocks, consecutive shapes of one kind sharing
// a block. Construction pushes a pixel projection and the caller's model transformation; destruction
// pops them.
#include "foundation/VectorGeometry.h"
#include "render/Color.h"

#include <cstdint>
#include <span>

namespace tl::scene {

using tl::foundation::TMatrix4f;
using tl::foundation::TPoint;
using tl::foundation::TVector3f;
using tl::foundation::TVector4f;
using tl::render::TColor;

enum class TArcDirection : std::uint8_t
{
    adCounterClockWise,
    adClockWise
};

class TGLCanvas
{
public:
    TGLCanvas(std::int32_t bufferSizeX, std::int32_t bufferSizeY, const TMatrix4f& baseTransform);
    TGLCanvas(std::int32_t bufferSizeX, std::int32_t bufferSizeY);
    ~TGLCanvas();
    // The destructor pops the matrices that one construction pushed. A copy would pop them a
    // second time and unbalance the stacks, so copying is ruled out.
    TGLCanvas(const TGLCanvas&) = delete;
    TGLCanvas& operator=(const TGLCanvas&) = delete;

    [[nodiscard]] std::int32_t CanvasSizeX() const { return FBufferSizeX; }
    [[nodiscard]] std::int32_t CanvasSizeY() const { return FBufferSizeY; }
    [[nodiscard]] TColor PenColor() const { return FPenColor; }
    void SetPenColor(TColor value);
    // Alpha is read from the W of the float colour, not from FPenColor.
    [[nodiscard]] float PenAlpha() const { return FCurrentPenColorVector.W; }
    void SetPenAlpha(float value);
    [[nodiscard]] std::int32_t PenWidth() const { return FPenWidth; }
    void SetPenWidth(std::int32_t value);
    [[nodiscard]] TArcDirection ArcDirection() const { return FArcDirection; }
    // Only stores the mode, so it persists from call to call until set again.
    void SetArcDirection(TArcDirection value) { FArcDirection = value; }
    [[nodiscard]] TVector3f CurrentPos() const { return FCurrentPos; }

    void StopPrimitive();
    void InvertYAxis();

    void MoveTo(std::int32_t x, std::int32_t y);
    void MoveTo(float x, float y);
    void MoveToRel(std::int32_t x, std::int32_t y);
    void MoveToRel(float x, float y);
    void LineTo(std::int32_t x, std::int32_t y);
    void LineTo(float x, float y);
    void LineToRel(std::int32_t x, std::int32_t y);
    void LineToRel(float x, float y);
    void Line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    void Line(float x1, float y1, float x2, float y2);
    void Polyline(std::span<const TPoint> points);
    void Polygon(std::span<const TPoint> points);
    void PlotPixel(std::int32_t x, std::int32_t y);
    void PlotPixel(float x, float y);
    void FrameRect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    void FrameRect(float x1, float y1, float x2, float y2);
    void FillRect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    void FillRect(float x1, float y1, float x2, float y2);
    // The colours follow the corners round the rectangle: (x1, y1), (x2, y1), (x2, y2), (x1, y2).
    // Swapping the last two would cross the gradient.
    void FillRectGradient(float x1, float y1, float x2, float y2, TVector4f x1y1Color, TVector4f x2y1Color,
                          TVector4f x2y2Color, TVector4f x1y2Color);
    void FillRectGradient(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, TVector4f x1y1Color,
                          TVector4f x2y1Color, TVector4f x2y2Color, TVector4f x1y2Color);
    void Ellipse(std::int32_t x, std::int32_t y, float xRadius, float yRadius);
    void Ellipse(float x, float y, float xRadius, float yRadius);
    void Ellipse(float x, float y, float radius);
    void EllipseBB(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    void EllipseBB(float x1, float y1, float x2, float y2);
    void FillEllipse(std::int32_t x, std::int32_t y, float xRadius, float yRadius);
    void FillEllipse(float x, float y, float xRadius, float yRadius);
    void FillEllipse(float x, float y, float radius);
    void FillEllipseGradient(float x, float y, float xRadius, float yRadius, TVector4f edgeColor);
    void FillEllipseGradient(std::int32_t x, std::int32_t y, float xRadius, float yRadius, TVector4f edgeColor);
    void FillEllipseGradient(float x, float y, float radius, TVector4f edgeColor);
    void Arc(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3, std::int32_t y3,
             std::int32_t x4, std::int32_t y4);
    void Arc(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4);
    // The six-float form differs from the eight-float one only in its tail: two angles instead of
    // two points. The argument count alone selects the overload.
    void Arc(float x1, float y1, float x2, float y2, float angleBegin, float angleEnd);
    void ArcTo(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3, std::int32_t y3,
               std::int32_t x4, std::int32_t y4);
    void ArcTo(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4);
    void ArcTo(float x1, float y1, float x2, float y2, float angleBegin, float angleEnd);
    void RoundRect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t xr,
                   std::int32_t yr);
    void RoundRect(float x1, float y1, float x2, float y2, float xr, float yr);

private:
    // The largest 32-bit value marks that no primitive is in use. Zero could not serve, because
    // GL_POINTS is 0 and is a real mode.
    static constexpr std::int32_t cNoPrimitive = 2147483647;
    void PrepareStates();
    void SwitchPrimitive(std::int32_t mode);
    void EmitEllipseVertices(float x, float y, float xRadius, float yRadius);
    /// Draws the arc and returns its last vertex.
    TVector3f ArcByAngles(float x1, float y1, float x2, float y2, float b, float e);
    TVector3f ArcByPoints(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4);

    std::int32_t FBufferSizeX, FBufferSizeY;
    // Starts at the marker, so the first shape finds no earlier primitive to continue.
    std::int32_t FLastPrimitive = cNoPrimitive;
    TVector3f FCurrentPos{0, 0, 0};
    // The pen colour is held twice, here and as floats in FCurrentPenColorVector. PenColor reads
    // this one and PenAlpha the other, so code that changes the pen must keep the two in step.
    TColor FPenColor = 0;
    std::int32_t FPenWidth = 1;
    // W starts at 1, which makes the initial pen opaque.
    TVector4f FCurrentPenColorVector{0, 0, 0, 1};
    TArcDirection FArcDirection = TArcDirection::adCounterClockWise;
};

} // namespace tl::scene
