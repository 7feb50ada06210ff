/*
 * Declares the sampling range of one axis and two scene objects that are drawn from such ranges.
 * The scales are members of the grid and the height field and take the enclosing object as their
 * owner; both objects override NotifyChange and BuildList. The grid has three scales and gets its
 * line style from TGLLineBase, while the height field has only two, because its z values come from
 * a handler. A new scale has equal Min and Max, so IsValid is false until a range has been set.
 */
#pragma once
// Regular sampling of an axis, the XYZ grid drawn along such samplings (the program's floor grid),
// and the height field z = f(x, y) drawn as triangle strips.
#include "foundation/BaseClasses.h"
#include "foundation/VectorGeometry.h"
#include "scene/objects/Lines.h"

#include <functional>

namespace tl::scene {

class TGLSamplingScale : public tl::foundation::TGLUpdateAbleObject
{
public:
    explicit TGLSamplingScale(tl::foundation::TPersistent* owner) : TGLUpdateAbleObject(owner) {}
    [[nodiscard]] const char* ClassName() const override { return "TGLSamplingScale"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] float Min() const { return FMin; }
    void SetMin(float value);
    [[nodiscard]] float Max() const { return FMax; }
    void SetMax(float value);
    [[nodiscard]] float Origin() const { return FOrigin; }
    void SetOrigin(float value);
    [[nodiscard]] float Step() const { return FStep; }
    /// Values not above 0 store 1.
    void SetStep(float value);
    // Only exact equality counts as an empty range: Min 0 with Max 0 fails, while Min 5 with Max 2
    // still passes, so true does not promise an ascending range.
    [[nodiscard]] bool IsValid() const { return FMax != FMin; }
    [[nodiscard]] std::int32_t MaxStepCount() const;
    /// The first sample at or above Min on the Origin + k Step lattice.
    [[nodiscard]] float StepBase() const;
    // The loop values of one axis, returned as plain copies, so changing the scale afterwards does
    // not alter a run already taken.
    struct TRun
    {
        float Base, Step, Max;
    };
    /// The run of samples; a disabled axis collapses to its origin.
    [[nodiscard]] TRun SetBaseStepMaxToVars(bool samplingEnabled) const;

private:
    // A loop that advances by a step of 0 would never reach Max, so the step starts positive and
    // SetStep replaces values not above 0.
    float FMin = 0, FMax = 0, FOrigin = 0, FStep = 0.1f;
};

enum class TXYZGridPart : std::uint8_t
{
    gpX,
    gpY,
    gpZ
};
using TXYZGridParts = TSet<TXYZGridPart>;
enum class TXYZGridLinesStyle : std::uint8_t
{
    glsLine,
    glsSegments
};

class TGLXYZGrid : public TGLLineBase
{
public:
    explicit TGLXYZGrid(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLXYZGrid"; }
    // Gives a bare grid with no owner and default settings; copying the properties is left to
    // Assign.
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLXYZGrid>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void NotifyChange(tl::foundation::TObject* sender) override;
    void BuildList(TRenderContextInfo& rci) override;

    [[nodiscard]] TGLSamplingScale& XSamplingScale() { return FXSamplingScale; }
    [[nodiscard]] TGLSamplingScale& YSamplingScale() { return FYSamplingScale; }
    [[nodiscard]] TGLSamplingScale& ZSamplingScale() { return FZSamplingScale; }
    // The value goes through Assign, so the grid keeps its own scale object and references
    // obtained from XSamplingScale stay valid.
    void SetXSamplingScale(const TGLSamplingScale& value) { FXSamplingScale.Assign(&value); }
    void SetYSamplingScale(const TGLSamplingScale& value) { FYSamplingScale.Assign(&value); }
    void SetZSamplingScale(const TGLSamplingScale& value) { FZSamplingScale.Assign(&value); }
    [[nodiscard]] TXYZGridParts Parts() const { return FParts; }
    void SetParts(TXYZGridParts value);
    [[nodiscard]] TXYZGridLinesStyle LinesStyle() const { return FLinesStyle; }
    void SetLinesStyle(TXYZGridLinesStyle value);
    // Only forwards to the line base, whose SetupLineStyle then enables line smoothing together
    // with the blending it needs.
    void SetLinesSmoothing(bool value) { SetAntiAliased(value); }
    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;

private:
    // The grid is still under construction when it passes itself here, so a scale may keep the
    // pointer but must not call into the grid yet.
    TGLSamplingScale FXSamplingScale{this}, FYSamplingScale{this}, FZSamplingScale{this};
    // The Z part stays off until SetParts includes it.
    TXYZGridParts FParts{TXYZGridPart::gpX, TXYZGridPart::gpY};
    TXYZGridLinesStyle FLinesStyle = TXYZGridLinesStyle::glsSegments;
};

using THeightFieldGetHeightEvent =
    std::function<void(float x, float y, float& z, TVector4f& color, tl::foundation::TTexPoint& texPoint)>;
using THeightFieldGetHeight2Event = std::function<void(tl::foundation::TObject& sender, float x, float y, float& z,
                                                       TVector4f& color, tl::foundation::TTexPoint& texPoint)>;
enum class THeightFieldOption : std::uint8_t
{
    hfoTextureCoordinates,
    hfoTwoSided
};
using THeightFieldOptions = TSet<THeightFieldOption>;
enum class THeightFieldColorMode : std::uint8_t
{
    hfcmNone,
    hfcmEmission,
    hfcmAmbient,
    hfcmDiffuse,
    hfcmAmbientAndDiffuse
};

// The handler receives x and y by value and answers through references to z, colour and texture
// point, so one call supplies everything for one sample.
class TGLHeightField : public TGLSceneObject
{
public:
    explicit TGLHeightField(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLHeightField"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLHeightField>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void NotifyChange(tl::foundation::TObject* sender) override;
    void BuildList(TRenderContextInfo& rci) override;

    [[nodiscard]] TGLSamplingScale& XSamplingScale() { return FXSamplingScale; }
    [[nodiscard]] TGLSamplingScale& YSamplingScale() { return FYSamplingScale; }
    [[nodiscard]] THeightFieldOptions Options() const { return FOptions; }
    void SetOptions(THeightFieldOptions value);
    [[nodiscard]] THeightFieldColorMode ColorMode() const { return FColorMode; }
    void SetColorMode(THeightFieldColorMode value);
    void SetOnGetHeight(THeightFieldGetHeightEvent handler);
    void SetOnGetHeight2(THeightFieldGetHeight2Event handler);
    // Returns the stored number without computing anything; it is 0 on a new object.
    [[nodiscard]] std::int32_t TriangleCount() const { return FTriangleCount; }

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    // Either handler may be empty, as a default std::function is, and calling an empty one throws
    // std::bad_function_call, so test it first. Objects that a handler captures by reference must
    // outlive its use here.
    THeightFieldGetHeightEvent FOnGetHeight;
    THeightFieldGetHeight2Event FOnGetHeight2;
    TGLSamplingScale FXSamplingScale{this}, FYSamplingScale{this};
    // Two-sided drawing is on by default, whereas texture coordinates have to be asked for through
    // SetOptions.
    THeightFieldOptions FOptions{THeightFieldOption::hfoTwoSided};
    std::int32_t FTriangleCount = 0;
    THeightFieldColorMode FColorMode = THeightFieldColorMode::hfcmNone;
};

} // namespace tl::scene
