/*
 * Supplies evenly spaced sampling ranges and two objects drawn from them: line grids along up to
 * three axes and a surface of heights over x and y. A TGLSamplingScale turns minimum, maximum,
 * origin and step into a first sample and an end, and the BuildList methods step through these and
 * send vertices to OpenGL. A changed scale notifies with itself as sender; the grid or field
 * compares that sender with its own scales and marks its structure as changed. The setters keep
 * the minimum at or below the maximum and the step above zero, which the divisions and loops count
 * on.
 */
#include "scene/objects/Grids.h"

#include "foundation/ScalarHelpers.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"

#include <array>
#include <cmath>
#include <vector>

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::render;

// ---- TGLSamplingScale ----------------------------------------------------------------------------

void TGLSamplingScale::Assign(const TPersistent* source)
{
    // The four values are copied directly, since SetMin and SetMax can push each other along, and
    // the change is reported once.
    if (auto* s = dynamic_cast<const TGLSamplingScale*>(source)) {
        FMin = s->FMin;
        FMax = s->FMax;
        FOrigin = s->FOrigin;
        FStep = s->FStep;
        NotifyChange(this);
        return;
    }
    TGLUpdateAbleObject::Assign(source);
}

void TGLSamplingScale::SetMin(float value)
{
    // Pushes the maximum along when needed, so both ends can be set in either order. Going from
    // 0..1 to 3..5, SetMin(3) gives 3..3 and SetMax(5) then gives 3..5.
    FMin = value;
    if (FMax < value)
        FMax = value;
    NotifyChange(this);
}

void TGLSamplingScale::SetMax(float value)
{
    FMax = value;
    if (FMin > value)
        FMin = value;
    NotifyChange(this);
}

void TGLSamplingScale::SetOrigin(float value)
{
    FOrigin = value;
    NotifyChange(this);
}

void TGLSamplingScale::SetStep(float value)
{
    // Zero, negative and NaN steps become 1, as none of them is greater than 0. The scale divides
    // by FStep, and the sampling loops need it positive to reach their end.
    FStep = value > 0 ? value : 1.0f;
    NotifyChange(this);
}

std::int32_t TGLSamplingScale::MaxStepCount() const
{
    // The added half pushes a fractional count upwards: 0 to 1 in steps of 0.3 gives 3.33 + 0.5 =
    // 3.83, rounded to 4. These are steps, so a buffer of samples needs one more.
    return RoundToInteger((FMax - FMin) / FStep + 0.5f);
}

float TGLSamplingScale::StepBase() const
{
    if (FOrigin == FMin)
        return FMin;
    float k = (FOrigin - FMin) / FStep;
    // Rounds down below zero too, which keeps the base from falling under the minimum. With origin
    // 0 and step 0.3, minimum -1 gives k = 3 and base -0.9; minimum 1 gives k = -4 and base 1.2,
    // where plain truncation would give 0.9.
    k = k >= 0 ? std::trunc(k) : std::trunc(k) - 1;
    return FOrigin - k * FStep;
}

TGLSamplingScale::TRun TGLSamplingScale::SetBaseStepMaxToVars(bool samplingEnabled) const
{
    // Without sampling, base and end are both the origin, which leaves a run of one sample.
    TRun r{FOrigin, FStep, FOrigin};
    if (samplingEnabled) {
        r.Base = StepBase();
        // Rounding can put the last sample a hair above the maximum and lose it, so the end moves
        // out by a millionth for each step: 0 to 1 in steps of 0.1 ends at 1.00001.
        r.Max = FMax + ((FMax - r.Base) / r.Step) * 1e-6f;
    }
    return r;
}

// ---- TGLXYZGrid ----------------------------------------------------------------------------------

TGLXYZGrid::TGLXYZGrid(TComponent* owner) : TGLLineBase(owner) {}

void TGLXYZGrid::Assign(const TPersistent* source)
{
    if (auto* g = dynamic_cast<const TGLXYZGrid*>(source)) {
        FXSamplingScale.Assign(&g->FXSamplingScale);
        FYSamplingScale.Assign(&g->FYSamplingScale);
        FZSamplingScale.Assign(&g->FZSamplingScale);
        FParts = g->FParts;
        FLinesStyle = g->FLinesStyle;
    }
    // Stands outside the if, so the inherited properties are handled by the base whatever the
    // source is.
    TGLLineBase::Assign(source);
}

void TGLXYZGrid::NotifyChange(TObject* sender)
{
    if (sender == &FXSamplingScale || sender == &FYSamplingScale || sender == &FZSamplingScale)
        StructureChanged();
    TGLLineBase::NotifyChange(sender);
}

void TGLXYZGrid::SetParts(TXYZGridParts value)
{
    if (value != FParts) {
        FParts = value;
        StructureChanged();
    }
}

void TGLXYZGrid::SetLinesStyle(TXYZGridLinesStyle value)
{
    if (value != FLinesStyle) {
        FLinesStyle = value;
        StructureChanged();
    }
}

void TGLXYZGrid::BuildList(TRenderContextInfo& rci)
{
    SetupLineStyle(rci);
    // An axis that is not in FParts still supplies its origin to the others: with gpX and gpY
    // alone, the lines lie in the plane where z is the origin of FZSamplingScale.
    const TGLSamplingScale::TRun rx = FXSamplingScale.SetBaseStepMaxToVars(FParts.Contains(TXYZGridPart::gpX));
    const TGLSamplingScale::TRun ry = FYSamplingScale.SetBaseStepMaxToVars(FParts.Contains(TXYZGridPart::gpY));
    const TGLSamplingScale::TRun rz = FZSamplingScale.SetBaseStepMaxToVars(FParts.Contains(TXYZGridPart::gpZ));
    // The samples of a run, counted from its base so that no rounding adds or drops one.
    auto samples = [](const TGLSamplingScale::TRun& r) {
        std::vector<float> v;
        for (std::int32_t i = 0;; ++i) {
            const float s = r.Base + r.Step * float(i);
            if (s > r.Max)
                break;
            v.push_back(s);
        }
        return v;
    };
    const std::vector<float> xs = samples(rx), ys = samples(ry), zs = samples(rz);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const bool segments = FLinesStyle == TXYZGridLinesStyle::glsSegments;
    // One line strip along `axis` for each pair (u, w) of the other two axes' runs, in axis order.
    auto strips = [&](int axis, const std::vector<float>& along, const std::vector<float>& a,
                      const std::vector<float>& b, const TGLSamplingScale& scale) {
        const int ua = axis == 0 ? 1 : 0;     // the axis u runs on
        const int wa = axis == 2 ? 1 : 2;     // the axis w runs on
        for (float u : a)
            for (float w : b) {
                auto vertex = [&](float t) {
                    float p[3];
                    p[axis] = t;
                    p[ua] = u;
                    p[wa] = w;
                    gl.Vertex3f(p[0], p[1], p[2]);
                };
                gl.Begin(GL_LINE_STRIP);
                // Segments join the samples, while the other style draws one line between the
                // scale's ends. For -1 to 1 with origin 0 and step 0.3, segments run from -0.9 to
                // 0.9 and the plain line from -1 to 1.
                if (segments) {
                    for (float t : along)
                        vertex(t);
                } else {
                    vertex(scale.Min());
                    vertex(scale.Max());
                }
                gl.End();
            }
    };
    // Along X: y then z; along Y: x then z; along Z: x then y.
    if (FParts.Contains(TXYZGridPart::gpX))
        strips(0, xs, ys, zs, FXSamplingScale);
    if (FParts.Contains(TXYZGridPart::gpY))
        strips(1, ys, xs, zs, FYSamplingScale);
    if (FParts.Contains(TXYZGridPart::gpZ))
        strips(2, zs, xs, ys, FZSamplingScale);
}

// ---- TGLHeightField ------------------------------------------------------------------------------

TGLHeightField::TGLHeightField(TComponent* owner) : TGLSceneObject(owner) {}

void TGLHeightField::Assign(const TPersistent* source)
{
    if (auto* h = dynamic_cast<const TGLHeightField*>(source)) {
        FXSamplingScale.Assign(&h->FXSamplingScale);
        FYSamplingScale.Assign(&h->FYSamplingScale);
        FOnGetHeight = h->FOnGetHeight;
        FOptions = h->FOptions;
        FColorMode = h->FColorMode;
    }
    TGLSceneObject::Assign(source);
}

void TGLHeightField::NotifyChange(TObject* sender)
{
    if (sender == &FXSamplingScale || sender == &FYSamplingScale)
        StructureChanged();
    TGLSceneObject::NotifyChange(sender);
}

void TGLHeightField::SetOptions(THeightFieldOptions value)
{
    if (value != FOptions) {
        FOptions = value;
        StructureChanged();
    }
}

void TGLHeightField::SetColorMode(THeightFieldColorMode value)
{
    if (value != FColorMode) {
        FColorMode = value;
        StructureChanged();
    }
}

void TGLHeightField::SetOnGetHeight(THeightFieldGetHeightEvent handler)
{
    // Handlers are not compared with the old one, so setting the same one again also marks the
    // structure as changed.
    FOnGetHeight = std::move(handler);
    StructureChanged();
}

void TGLHeightField::SetOnGetHeight2(THeightFieldGetHeight2Event handler)
{
    FOnGetHeight2 = std::move(handler);
    StructureChanged();
}

void TGLHeightField::BuildList(TRenderContextInfo& rci)
{
    if (!FXSamplingScale.IsValid() || !FYSamplingScale.IsValid())
        return;
    struct TSample
    {
        TVector4f Color;
        float Z;
        TTexPoint TexPoint;
        TVector3f Normal;
    };
    // FOnGetHeight wins over FOnGetHeight2, and the formula serves when neither is set; at the
    // centre it gives cos(0) / 2 = 0.5. A handler should set z and color itself, because from the
    // fourth row on they still hold the values of three rows before.
    auto height = [this](float x, float y, float& z, TVector4f& color, TTexPoint& tex) {
        if (FOnGetHeight) {
            FOnGetHeight(x, y, z, color, tex);
        } else if (FOnGetHeight2) {
            FOnGetHeight2(*this, x, y, z, color, tex);
        } else {
            const float r2 = x * x + y * y;
            z = std::cos(12 * r2) / ((6.28f * r2 + 1) * 2);
            color = {0.8f, 0.8f, 0.8f, 1};
        }
    };
    TGLStateCache& states = *rci.GLStates;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    if (FOptions.Contains(THeightFieldOption::hfoTwoSided)) {
        states.Disable(TGLState::stCullFace);
        states.SetPolygonMode(Material().PolygonMode());
    }
    if (FColorMode != THeightFieldColorMode::hfcmNone) {
        // Indexed by FColorMode, so the entries must keep the order of the enum. The leading 0 is
        // a filler that the test for hfcmNone keeps from being used.
        static constexpr GLenum cModes[] = {0, GL_EMISSION, GL_AMBIENT, GL_DIFFUSE, GL_AMBIENT_AND_DIFFUSE};
        states.Enable(TGLState::stColorMaterial);
        gl.ColorMaterial(GL_FRONT_AND_BACK, cModes[std::size_t(FColorMode)]);
        for (const TCullFaceMode face : {TCullFaceMode::cmFront, TCullFaceMode::cmBack}) // mirrored per face
            states.SetGLMaterialColors(face, {0, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.8f, 0.8f, 1},
                                       {0, 0, 0, 1}, 0);
    }
    const float stepX = FXSamplingScale.Step(), stepY = FYSamplingScale.Step();
    const std::size_t size = std::size_t(FXSamplingScale.MaxStepCount()) + 1;
    // A row's normals need the rows before and after it, so three buffers are enough however many
    // rows there are.
    std::array<std::vector<TSample>, 3> buffers;
    for (auto& b : buffers)
        b.assign(size, TSample{});
    std::vector<float> xs;
    for (std::int32_t i = 0;; ++i) {
        const float x = FXSamplingScale.StepBase() + stepX * float(i);
        // The second test ends the columns at the buffer size, so rounding cannot make the rows
        // overrun their buffers.
        if (x > FXSamplingScale.Max() || xs.size() == size)
            break;
        xs.push_back(x);
    }
    const std::size_t cols = xs.size();
    const bool colors = FColorMode != THeightFieldColorMode::hfcmNone;
    const bool textured = FOptions.Contains(THeightFieldOption::hfoTextureCoordinates);
    std::vector<float> rowY(3);
    // Adds up the slopes towards the neighbours that exist; border columns, and null pointers for
    // the first and last row, contribute nothing. Ground rising along x gives a negative nx, so
    // the normal leans away from the rise.
    auto normals = [&](std::vector<TSample>* older, std::vector<TSample>& row, std::vector<TSample>* newer) {
        for (std::size_t i = 0; i < cols; ++i) {
            float nx = 0, ny = 0;
            if (i >= 1)
                nx += (row[i - 1].Z - row[i].Z) / stepX;
            if (i + 1 < cols)
                nx += (row[i].Z - row[i + 1].Z) / stepX;
            if (older)
                ny += ((*older)[i].Z - row[i].Z) / stepY;
            if (newer)
                ny += (row[i].Z - (*newer)[i].Z) / stepY;
            row[i].Normal = NormalizeVector3f({nx, ny, 1});
        }
    };
    auto sendVertex = [&](const TSample& s, float x, float y) {
        // The attributes must precede Vertex4fv, which emits the vertex with whatever is current
        // at that moment.
        gl.Normal3fv(&s.Normal.X);
        if (colors)
            gl.Color4fv(s.Color.V());
        if (textured)
            gl.TexCoord2f(s.TexPoint.S, s.TexPoint.T);
        const float v[4] = {x, y, s.Z, 1};
        gl.Vertex4fv(v);
    };
    // Emits b0, a0, b1, a1 and so on, with a as the row of smaller y; seen from above the
    // triangles then run counter-clockwise, and swapping the rows would turn them over. Callers
    // must ensure at least one column, as cols - 1 would wrap at zero.
    auto strip = [&](const std::vector<TSample>& a, float ya, const std::vector<TSample>& b, float yb) {
        gl.Begin(GL_TRIANGLE_STRIP);
        sendVertex(b[0], xs[0], yb);
        for (std::size_t i = 0; i + 1 < cols; ++i) {
            sendVertex(a[i], xs[i], ya);
            sendVertex(b[i + 1], xs[i + 1], yb);
        }
        sendVertex(a[cols - 1], xs[cols - 1], ya);
        gl.End();
    };
    std::int32_t rows = 0;
    std::vector<TSample>*older = nullptr, *previous = nullptr, *current = nullptr;
    float yOlder = 0, yPrevious = 0, yCurrent = 0;
    for (std::int32_t j = 0;; ++j) {
        const float y = FYSamplingScale.StepBase() + stepY * float(j);
        if (y > FYSamplingScale.Max())
            break;
        older = previous;
        yOlder = yPrevious;
        previous = current;
        yPrevious = yCurrent;
        // Reuses the buffer of the row that has just dropped out: row 3 goes into buffer 0 while
        // rows 1 and 2 are still needed.
        current = &buffers[std::size_t(rows % 3)];
        yCurrent = y;
        for (std::size_t i = 0; i < cols; ++i) {
            TSample& s = (*current)[i];
            s.TexPoint = {xs[i], y};
            height(xs[i], y, s.Z, s.Color, s.TexPoint);
        }
        // Drawing lags behind sampling. The previous row gets its normals once the current heights
        // are known, and only then can the strip between older and previous be sent, so row 2
        // releases the strip between rows 0 and 1.
        if (previous) {
            normals(older, *previous, current);
            if (older && cols > 0)
                strip(*older, yOlder, *previous, yPrevious);
        }
        ++rows;
    }
    // The last row has no successor to trigger it, so its normals and the final strip are done
    // here. With two rows this is the one strip drawn.
    if (current && cols > 0) {
        normals(previous, *current, nullptr);
        if (previous)
            strip(*previous, yPrevious, *current, yCurrent);
    }
    // Two triangles for each cell of the grid: 4 columns and 3 rows give 3 * 4 = 12.
    FTriangleCount = (std::int32_t(cols) - 1) * (2 * rows - 2);
}

} // namespace tl::scene
