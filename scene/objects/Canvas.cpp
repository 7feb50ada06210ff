/*
 * Draws 2D lines, rectangles, ellipses and arcs in pixel coordinates through immediate-mode
 * OpenGL. The constructor saves the projection and modelview matrices and sets a flat drawing
 * state, and the destructor puts the matrices back, so a canvas must live and die within one
 * current context. Drawing methods go through SwitchPrimitive, which remembers the open glBegin
 * batch: separate lines and points may leave theirs open for the next call, while connected shapes
 * close theirs. Other OpenGL work during the canvas's life therefore needs StopPrimitive first.
 * The pen colour and the current position are the other state that the methods share.
 */
#include "scene/objects/Canvas.h"

#include "foundation/ScalarHelpers.h"
#include "render/GLContext.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::render;

namespace {

constexpr float cPi = std::numbers::pi_v<float>;

/// The ring's vertices per quarter: one more per 10 pixels of radius, at least 5.
std::int32_t EllipseSteps(float rx, float ry)
{
    // A radius of 100 gives 10 + 5 = 15.
    return RoundToInteger(std::max(rx, ry) * 0.1f) + 5;
}

// The two overloads let the RectCorners template pick the integer or float vertex call from its
// coordinate type.
void Vertex2(TGLExtensionsAndEntryPoints& gl, std::int32_t x, std::int32_t y)
{
    gl.Vertex2i(x, y);
}

void Vertex2(TGLExtensionsAndEntryPoints& gl, float x, float y)
{
    gl.Vertex2f(x, y);
}

/// The rectangle's corners in the order that its outline, fill and gradient all use, with the vertex call of
/// the coordinates' type; a gradient gives each corner its colour first.
template <typename T>
void RectCorners(T x1, T y1, T x2, T y2, const TVector4f* cornerColors = nullptr)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // The corners go round the perimeter, so the same four serve as a line loop and as a quad;
    // swapping two would make the sides cross.
    const T corners[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    for (int i = 0; i < 4; ++i) {
        if (cornerColors)
            gl.Color4fv(cornerColors[i].V());
        Vertex2(gl, corners[i][0], corners[i][1]);
    }
}

} // namespace

// The projection puts (0, 0) at the top left with y growing downwards: on an 800 x 600 buffer,
// (800, 600) is the bottom right corner. The modelview matrix is replaced by baseTransform, not
// multiplied, and stays the selected matrix, which InvertYAxis depends on.
TGLCanvas::TGLCanvas(std::int32_t bufferSizeX, std::int32_t bufferSizeY, const TMatrix4f& baseTransform)
    : FBufferSizeX(bufferSizeX), FBufferSizeY(bufferSizeY)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.MatrixMode(GL_PROJECTION);
    gl.PushMatrix();
    gl.LoadIdentity();
    gl.Ortho(0, bufferSizeX, bufferSizeY, 0, -1, 1);
    gl.MatrixMode(GL_MODELVIEW);
    gl.PushMatrix();
    gl.LoadMatrixf(baseTransform[0].V());
    PrepareStates();
}

TGLCanvas::TGLCanvas(std::int32_t bufferSizeX, std::int32_t bufferSizeY)
    : TGLCanvas(bufferSizeX, bufferSizeY, cIdentityMatrix4f)
{
}

TGLCanvas::~TGLCanvas()
{
    // OpenGL does not accept matrix calls between glBegin and glEnd, so an open batch has to end
    // first.
    StopPrimitive();
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.MatrixMode(GL_PROJECTION);
    gl.PopMatrix();
    gl.MatrixMode(GL_MODELVIEW);
    gl.PopMatrix();
}

// With the depth test off, later shapes cover earlier ones, and with culling off the winding does
// not matter, although a flipped y axis mirrors it. Blending makes the pen's alpha count. The
// destructor does not restore these states.
void TGLCanvas::PrepareStates()
{
    TGLStateCache& states = CurrentGLStates();
    for (TGLState s : {TGLState::stLighting, TGLState::stFog, TGLState::stCullFace, TGLState::stColorMaterial,
                       TGLState::stDepthTest, TGLState::stLineSmooth, TGLState::stLineStipple,
                       TGLState::stPointSmooth})
        states.Disable(s);
    states.Enable(TGLState::stBlend);
    states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha);
    // The pen fields are set along with the OpenGL values they mirror; SetPenWidth skips its work
    // when the field already matches, so the two must agree.
    FPenColor = 0;
    FCurrentPenColorVector = {0, 0, 0, 1};
    CurrentGL().Color4fv(FCurrentPenColorVector.V());
    FPenWidth = 1;
    states.SetLineWidth(1.0f);
    states.SetPointSize(1.0f);
}

// Keeps the current alpha. A colour change is legal inside an open batch, so no StopPrimitive is
// needed: vertices already sent keep the old colour and later ones take the new.
void TGLCanvas::SetPenColor(TColor value)
{
    FCurrentPenColorVector = WinColorToVector(value, FCurrentPenColorVector.W);
    FPenColor = value;
    CurrentGL().Color4fv(FCurrentPenColorVector.V());
}

void TGLCanvas::SetPenAlpha(float value)
{
    FCurrentPenColorVector.W = value;
    CurrentGL().Color4fv(FCurrentPenColorVector.V());
}

// Ignores widths below 1. OpenGL does not accept a width change inside a batch, so the open one is
// ended and its lines keep the old width. The value also sets the size of PlotPixel's points.
void TGLCanvas::SetPenWidth(std::int32_t value)
{
    if (value < 1 || value == FPenWidth)
        return;
    FPenWidth = value;
    StopPrimitive();
    TGLStateCache& states = CurrentGLStates();
    states.SetLineWidth(float(value));
    states.SetPointSize(float(value));
}

// Asking for the mode already open continues that batch, so two LineTo calls and a PlotPixel make
// one batch of four line vertices and one of points. That suits separate lines, points and quads;
// strips, loops and fans must be stopped by their caller, or the next shape would be joined to
// them.
void TGLCanvas::SwitchPrimitive(std::int32_t mode)
{
    if (mode == FLastPrimitive)
        return;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    if (FLastPrimitive != cNoPrimitive)
        gl.End();
    if (mode != cNoPrimitive)
        gl.Begin(GLenum(mode));
    FLastPrimitive = mode;
}

void TGLCanvas::StopPrimitive()
{
    SwitchPrimitive(cNoPrimitive);
}

// Maps y to FBufferSizeY - y: with a height of 600, 0 becomes 600 and 600 becomes 0. It multiplies
// the selected matrix, so a second call undoes the first. Call it with no batch open.
void TGLCanvas::InvertYAxis()
{
    TMatrix4f m = cIdentityMatrix4f;
    m[1].Y = -1;
    m[3].Y = float(FBufferSizeY);
    CurrentGL().MultMatrixf(m[0].V());
}

void TGLCanvas::MoveTo(std::int32_t x, std::int32_t y)
{
    FCurrentPos = {float(x), float(y), 0};
}
void TGLCanvas::MoveTo(float x, float y)
{
    FCurrentPos = {x, y, 0};
}
void TGLCanvas::MoveToRel(std::int32_t x, std::int32_t y)
{
    FCurrentPos.X += float(x);
    FCurrentPos.Y += float(y);
}
void TGLCanvas::MoveToRel(float x, float y)
{
    FCurrentPos.X += x;
    FCurrentPos.Y += y;
}

// Sends the old position, moves, then sends the new one. From (10, 10), LineTo(20, 10) and
// LineTo(20, 30) send (10, 10), (20, 10), (20, 10), (20, 30) in one batch that stays open.
void TGLCanvas::LineTo(std::int32_t x, std::int32_t y)
{
    SwitchPrimitive(GL_LINES);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.Vertex2f(FCurrentPos.X, FCurrentPos.Y);
    MoveTo(x, y);
    gl.Vertex2f(FCurrentPos.X, FCurrentPos.Y);
}

void TGLCanvas::LineTo(float x, float y)
{
    SwitchPrimitive(GL_LINES);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.Vertex2f(FCurrentPos.X, FCurrentPos.Y);
    MoveTo(x, y);
    gl.Vertex2f(FCurrentPos.X, FCurrentPos.Y);
}

void TGLCanvas::LineToRel(std::int32_t x, std::int32_t y)
{
    LineTo(FCurrentPos.X + float(x), FCurrentPos.Y + float(y));
}
void TGLCanvas::LineToRel(float x, float y)
{
    LineTo(FCurrentPos.X + x, FCurrentPos.Y + y);
}

// Neither reads nor moves the current position, unlike LineTo.
void TGLCanvas::Line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    SwitchPrimitive(GL_LINES);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.Vertex2i(x1, y1);
    gl.Vertex2i(x2, y2);
}

void TGLCanvas::Line(float x1, float y1, float x2, float y2)
{
    SwitchPrimitive(GL_LINES);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.Vertex2f(x1, y1);
    gl.Vertex2f(x2, y2);
}

// Fewer than two points draw nothing. The strip is closed at the end so that a following Polyline
// does not continue from its last point.
void TGLCanvas::Polyline(std::span<const TPoint> points)
{
    if (points.size() < 2)
        return;
    SwitchPrimitive(GL_LINE_STRIP);
    for (const TPoint& p : points)
        CurrentGL().Vertex2i(p.X, p.Y);
    StopPrimitive();
}

// Draws the outline without filling it; the line loop adds the side from the last point back to
// the first.
void TGLCanvas::Polygon(std::span<const TPoint> points)
{
    if (points.size() < 2)
        return;
    SwitchPrimitive(GL_LINE_LOOP);
    for (const TPoint& p : points)
        CurrentGL().Vertex2i(p.X, p.Y);
    StopPrimitive();
}

void TGLCanvas::PlotPixel(std::int32_t x, std::int32_t y)
{
    SwitchPrimitive(GL_POINTS);
    CurrentGL().Vertex2i(x, y);
}

void TGLCanvas::PlotPixel(float x, float y)
{
    SwitchPrimitive(GL_POINTS);
    CurrentGL().Vertex2f(x, y);
}

void TGLCanvas::FrameRect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    SwitchPrimitive(GL_LINE_LOOP);
    RectCorners(x1, y1, x2, y2);
    StopPrimitive();
}

void TGLCanvas::FrameRect(float x1, float y1, float x2, float y2)
{
    SwitchPrimitive(GL_LINE_LOOP);
    RectCorners(x1, y1, x2, y2);
    StopPrimitive();
}

void TGLCanvas::FillRect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    SwitchPrimitive(GL_QUADS);
    RectCorners(x1, y1, x2, y2);
    StopPrimitive();
}

void TGLCanvas::FillRect(float x1, float y1, float x2, float y2)
{
    SwitchPrimitive(GL_QUADS);
    RectCorners(x1, y1, x2, y2);
    StopPrimitive();
}

void TGLCanvas::FillRectGradient(float x1, float y1, float x2, float y2, TVector4f x1y1Color, TVector4f x2y1Color,
                                 TVector4f x2y2Color, TVector4f x1y2Color)
{
    // Must match the corner order of RectCorners, which pairs colours and corners by index.
    const TVector4f colors[4] = {x1y1Color, x2y1Color, x2y2Color, x1y2Color};
    SwitchPrimitive(GL_QUADS);
    RectCorners(x1, y1, x2, y2, colors);
    StopPrimitive();
    // The last corner's colour is still current in OpenGL; without this, later shapes would be
    // drawn in it.
    CurrentGL().Color4fv(FCurrentPenColorVector.V());
}

void TGLCanvas::FillRectGradient(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                                 TVector4f x1y1Color, TVector4f x2y1Color, TVector4f x2y2Color, TVector4f x1y2Color)
{
    const TVector4f colors[4] = {x1y1Color, x2y1Color, x2y2Color, x1y2Color};
    SwitchPrimitive(GL_QUADS);
    RectCorners(x1, y1, x2, y2, colors);
    StopPrimitive();
    CurrentGL().Color4fv(FCurrentPenColorVector.V());
}

// Computes one quarter and mirrors it into the other three, so the caller must have opened a
// batch. The ring starts at the right, goes through the top (smaller y), left and bottom, and
// returns to its start. Loops after the first skip the point shared with the previous quarter,
// giving 4n - 3 vertices: 57 for n = 15.
void TGLCanvas::EmitEllipseVertices(float x, float y, float xRadius, float yRadius)
{
    const std::int32_t n = EllipseSteps(xRadius, yRadius);
    std::vector<float> s(static_cast<std::size_t>(n)), c(static_cast<std::size_t>(n));
    FillSinCosTables(s, c, 0, 90);
    for (std::int32_t i = 0; i < n; ++i) {
        s[std::size_t(i)] *= yRadius;
        c[std::size_t(i)] *= xRadius;
    }
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    auto at = [&](std::int32_t i) { return std::pair{c[std::size_t(i)], s[std::size_t(i)]}; };
    for (std::int32_t i = 0; i < n; ++i) {
        auto [ci, si] = at(i);
        gl.Vertex2f(x + ci, y - si);
    }
    for (std::int32_t i = n - 2; i >= 0; --i) {
        auto [ci, si] = at(i);
        gl.Vertex2f(x - ci, y - si);
    }
    for (std::int32_t i = 1; i < n; ++i) {
        auto [ci, si] = at(i);
        gl.Vertex2f(x - ci, y + si);
    }
    for (std::int32_t i = n - 2; i >= 0; --i) {
        auto [ci, si] = at(i);
        gl.Vertex2f(x + ci, y + si);
    }
}

void TGLCanvas::Ellipse(std::int32_t x, std::int32_t y, float xRadius, float yRadius)
{
    Ellipse(float(x), float(y), xRadius, yRadius);
}

void TGLCanvas::Ellipse(float x, float y, float xRadius, float yRadius)
{
    // A strip is enough, as the ring's last vertex repeats its first.
    SwitchPrimitive(GL_LINE_STRIP);
    EmitEllipseVertices(x, y, xRadius, yRadius);
    StopPrimitive();
}

void TGLCanvas::Ellipse(float x, float y, float radius)
{
    Ellipse(x, y, radius, radius);
}

void TGLCanvas::EllipseBB(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    EllipseBB(float(x1), float(y1), float(x2), float(y2));
}

// Opposite corners may come in either order. (10, 20) and (110, 60) give centre (60, 40) and radii
// 50 and 20.
void TGLCanvas::EllipseBB(float x1, float y1, float x2, float y2)
{
    Ellipse((x1 + x2) * 0.5f, (y1 + y2) * 0.5f, std::abs(x2 - x1) * 0.5f, std::abs(y2 - y1) * 0.5f);
}

void TGLCanvas::FillEllipse(std::int32_t x, std::int32_t y, float xRadius, float yRadius)
{
    FillEllipse(float(x), float(y), xRadius, yRadius);
}

void TGLCanvas::FillEllipse(float x, float y, float xRadius, float yRadius)
{
    SwitchPrimitive(GL_TRIANGLE_FAN);
    // The fan's hub comes first; the closed ring that follows leaves no gap.
    CurrentGL().Vertex2f(x, y);
    EmitEllipseVertices(x, y, xRadius, yRadius);
    StopPrimitive();
}

void TGLCanvas::FillEllipse(float x, float y, float radius)
{
    FillEllipse(x, y, radius, radius);
}

void TGLCanvas::FillEllipseGradient(float x, float y, float xRadius, float yRadius, TVector4f edgeColor)
{
    SwitchPrimitive(GL_TRIANGLE_FAN);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // The centre is sent before the colour changes, so it has the pen colour and the rim has
    // edgeColor. The pen colour is set again after the batch.
    gl.Vertex2f(x, y);
    gl.Color4fv(edgeColor.V());
    EmitEllipseVertices(x, y, xRadius, yRadius);
    StopPrimitive();
    gl.Color4fv(FCurrentPenColorVector.V());
}

void TGLCanvas::FillEllipseGradient(std::int32_t x, std::int32_t y, float xRadius, float yRadius,
                                    TVector4f edgeColor)
{
    FillEllipseGradient(float(x), float(y), xRadius, yRadius, edgeColor);
}

void TGLCanvas::FillEllipseGradient(float x, float y, float radius, TVector4f edgeColor)
{
    FillEllipseGradient(x, y, radius, radius, edgeColor);
}

// Draws the arc inside a box from angle b down to angle e, in radians, and returns the last point
// drawn. The box corners may come in either order. A box without width or height draws nothing and
// returns the current position, so ArcTo then stays where it was.
TVector3f TGLCanvas::ArcByAngles(float x1, float y1, float x2, float y2, float b, float e)
{
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    if (x1 == x2 || y1 == y2)
        return FCurrentPos;
    const float cx = (x1 + x2) * 0.5f, cy = (y1 + y2) * 0.5f;
    const float rx = std::abs(x2 - x1) * 0.5f, ry = std::abs(y2 - y1) * 0.5f;
    if (FArcDirection == TArcDirection::adClockWise)
        std::swap(b, e);
    // The arc runs through falling angles, so e has to lie below b. From 0 to pi / 2, e becomes -3
    // pi / 2 and three quarters are drawn; equal angles give a full turn. One turn is taken off,
    // so the angles should be less than 2 pi apart.
    if (e >= b)
        e -= 2 * cPi;
    const float span = std::abs(e - b);
    const std::int32_t n = RoundToInteger(std::max(rx, ry) * 0.1f + 5);
    const float step = span / float(n);
    SwitchPrimitive(GL_LINE_STRIP);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // Counted steps rather than a running float angle, so that rounding neither adds nor drops one.
    for (std::int32_t i = 0; i <= n; ++i) {
        const float a = b - step * float(i);
        gl.Vertex2f(cx + rx * std::cos(a), cy + ry * std::sin(a));
    }
    // Computed from e itself, so the strip ends exactly on the returned point whatever rounding
    // the steps gathered.
    const TVector3f last{cx + rx * std::cos(e), cy + ry * std::sin(e), 0};
    gl.Vertex2f(last.X, last.Y);
    StopPrimitive();
    return last;
}

TVector3f TGLCanvas::ArcByPoints(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4)
{
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    // Keeps the angle computation below from dividing by zero.
    if (x1 == x2 || y1 == y2)
        return FCurrentPos;
    // Scales the point to -1..1 within the sorted box before taking the angle, which removes the
    // ellipse's stretch. In the box (0, 0)-(200, 100), (200, 50) gives (1, 0), angle 0, and (100,
    // 0) gives (0, -1), angle -pi / 2, the top. The point need not lie on the ellipse, since its
    // direction alone counts.
    auto angle = [&](float px, float py) {
        const float nx = (px - x1) / (x2 - x1) * 2 - 1;
        const float ny = (py - y1) / (y2 - y1) * 2 - 1;
        return std::atan2(ny, nx);
    };
    return ArcByAngles(x1, y1, x2, y2, angle(x3, y3), angle(x4, y4));
}

// Drops the returned end point, so the current position does not change; ArcTo stores it.
void TGLCanvas::Arc(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3,
                    std::int32_t y3, std::int32_t x4, std::int32_t y4)
{
    ArcByPoints(float(x1), float(y1), float(x2), float(y2), float(x3), float(y3), float(x4), float(y4));
}

void TGLCanvas::Arc(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4)
{
    ArcByPoints(x1, y1, x2, y2, x3, y3, x4, y4);
}

void TGLCanvas::Arc(float x1, float y1, float x2, float y2, float angleBegin, float angleEnd)
{
    ArcByAngles(x1, y1, x2, y2, angleBegin, angleEnd);
}

// Draws no line from the old position to the arc's start; a following LineTo goes on from the
// stored point.
void TGLCanvas::ArcTo(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3,
                      std::int32_t y3, std::int32_t x4, std::int32_t y4)
{
    FCurrentPos = ArcByPoints(float(x1), float(y1), float(x2), float(y2), float(x3), float(y3), float(x4), float(y4));
}

void TGLCanvas::ArcTo(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4)
{
    FCurrentPos = ArcByPoints(x1, y1, x2, y2, x3, y3, x4, y4);
}

void TGLCanvas::ArcTo(float x1, float y1, float x2, float y2, float angleBegin, float angleEnd)
{
    FCurrentPos = ArcByAngles(x1, y1, x2, y2, angleBegin, angleEnd);
}

void TGLCanvas::RoundRect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t xr,
                          std::int32_t yr)
{
    RoundRect(float(x1), float(y1), float(x2), float(y2), float(xr), float(yr));
}

// Draws four quarter arcs and the four lines between them, without moving the current position. A
// zero radius makes the arc boxes flat, so the lines alone appear.
void TGLCanvas::RoundRect(float x1, float y1, float x2, float y2, float xr, float yr)
{
    // The arc boxes use this left and bottom edge: for (10, 10)-(110, 60) with radii 8, xa is 9,
    // yb is 61 and the top left arc's box is (9, 10)-(25, 26).
    const float xa = x1 - 1, yb = y2 + 1;
    // Angles are listed in falling order, the way ArcByAngles runs when the direction is not
    // clockwise. With y downwards, 3 pi / 2 is the top and pi the left, so this is the top left
    // corner.
    Arc(xa, y1, xa + 2 * xr, y1 + 2 * yr, 3 * cPi / 2, cPi);
    Line(x1, y1 + yr, x1, yb - yr);
    Arc(xa, yb, xa + 2 * xr, yb - 2 * yr, cPi, cPi / 2);
    Line(xa + xr, y2, x2 - xr, y2);
    Arc(x2, yb, x2 - 2 * xr, yb - 2 * yr, cPi / 2, 0);
    Line(x2, y1 + yr, x2, yb - yr);
    // ArcByAngles turns 3 pi / 2 into -pi / 2, leaving the quarter from the right to the top.
    Arc(x2, y1, x2 - 2 * xr, y1 + 2 * yr, 0, 3 * cPi / 2);
    Line(xa + xr, y1, x2 - xr, y1);
}

} // namespace tl::scene
