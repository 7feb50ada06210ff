/*
 * Layers the line objects by inheritance: TGLLineBase holds colour, pattern, width and smoothing,
 * TGLNodedLines adds an owned node collection and the look of its markers, and TGLLines adds the
 * way the nodes are joined and builds the display list. A node edit travels through
 * TGLLinesNodes::NotifyChange to the owning object, and colour changes arrive at the same object
 * through its NotifyChange override. The node constructor reads the owner's node colour, so the
 * owner has to exist before nodes are added. Each layer overrides Assign, WriteProperties and
 * ReadProperties, so a new persistent field belongs in all three of its layer.
 */
#pragma once
// Line objects: the line style shared by every line-drawing object, lines through coloured nodes with
// their markers, and the lines drawn as segments, strips, loops or curves through those nodes.
#include "foundation/VectorLists.h"
#include "render/Color.h"
#include "scene/objects/Nodes.h"
#include "scene/SceneObjects.h"

#include <cstdint>
#include <memory>

namespace tl::scene {

using tl::render::TGLColor;
class TGLLines;

class TGLLineBase : public TGLImmaterialSceneObject
{
public:
    explicit TGLLineBase(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLLineBase"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    /// A change of the line colour rebuilds the display list.
    void NotifyChange(tl::foundation::TObject* sender) override;

    // Returns the live colour object, so a caller can edit it in place; such an edit is reported
    // through NotifyChange rather than through SetLineColor.
    [[nodiscard]] TGLColor& LineColor() { return FLineColor; }
    void SetLineColor(const TGLColor& value);
    [[nodiscard]] std::uint16_t LinePattern() const { return FLinePattern; }
    void SetLinePattern(std::uint16_t value);
    [[nodiscard]] float LineWidth() const { return FLineWidth; }
    void SetLineWidth(float value);
    [[nodiscard]] bool AntiAliased() const { return FAntiAliased; }
    void SetAntiAliased(bool value);
    void SetupLineStyle(TRenderContextInfo& rci);
    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;

private:
    TGLColor FLineColor;
    // All sixteen bits are set, which as a stipple pattern leaves no gaps, so a line is solid
    // until a pattern is chosen.
    std::uint16_t FLinePattern = 0xFFFF;
    float FLineWidth = 1.0f;
    bool FAntiAliased = false;
};

class TGLLinesNode : public TGLNode
{
public:
    /// Takes the owning line object's node colour; the collection's owner must be a TGLLines.
    explicit TGLLinesNode(TGLNodes& collection);
    [[nodiscard]] const char* ClassName() const override { return "TGLLinesNode"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] TGLColor& Color() { return FColor; }
    [[nodiscard]] const TGLColor& Color() const { return FColor; }
    // Passes on only the colour value; the node keeps its own TGLColor object.
    void SetColor(const TGLColor& value) { FColor.SetColor(value.Color()); }

private:
    TGLColor FColor;
};

/// Its changes rebuild the owning object's display list.
class TGLLinesNodes : public TGLNodes
{
public:
    explicit TGLLinesNodes(tl::foundation::TPersistent* owner);
    [[nodiscard]] const char* ClassName() const override { return "TGLLinesNodes"; }
    void NotifyChange() override;
    // The index is checked by Items, but the cast is not checked: every item in this collection
    // must have been created as a TGLLinesNode.
    [[nodiscard]] TGLLinesNode& Node(std::int32_t index) const { return static_cast<TGLLinesNode&>(Items(index)); }
};

// A value-initialised aspect is lnaInvisible, the first enumerator, while a new TGLNodedLines
// starts with lnaAxes through its member initialiser.
enum class TLineNodesAspect : std::uint8_t
{
    lnaInvisible,
    lnaAxes,
    lnaCube,
    lnaDodecahedron
};

class TGLNodedLines : public TGLLineBase
{
public:
    explicit TGLNodedLines(tl::foundation::TComponent* owner = nullptr);
    ~TGLNodedLines() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLNodedLines"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    void NotifyChange(tl::foundation::TObject* sender) override;

    [[nodiscard]] TGLLinesNodes& Nodes() { return *FNodes; }
    // Takes the base collection type, so the source may hold plain nodes that carry no colour.
    void SetNodes(const TGLNodes& value);
    [[nodiscard]] TLineNodesAspect NodesAspect() const { return FNodesAspect; }
    void SetNodesAspect(TLineNodesAspect value);
    [[nodiscard]] TGLColor& NodeColor() { return FNodeColor; }
    void SetNodeColor(const TGLColor& value);
    [[nodiscard]] float NodeSize() const { return FNodeSize; }
    void SetNodeSize(float value);
    void AddNode(const TGLCustomCoordinates* coords);
    void AddNode(float x, float y, float z);
    void AddNode(TVector4f value);
    void AddNode(TVector3f value);
    void DrawNode(TRenderContextInfo& rci, TVector4f color, float x, float y, float z);
    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;

private:
    void NodeColorChanged();
    // Sole owner of the nodes. Nodes() dereferences it without a test, so it must hold a
    // collection for as long as the object can be used.
    std::unique_ptr<TGLLinesNodes> FNodes;
    TLineNodesAspect FNodesAspect = TLineNodesAspect::lnaAxes;
    TGLColor FNodeColor;
    float FNodeSize = 1.0f;
    TVector4f FOldNodeColor{0, 0, 1, 1};
};

enum class TLineSplineMode : std::uint8_t
{
    lsmLines,
    lsmCubicSpline,
    lsmBezierSpline,
    lsmNURBSCurve,
    lsmSegments,
    lsmLoop
};
// The flags are independent of each other and are combined in a TLinesOptions set. Options()
// returns that set by value, so a changed copy has no effect until it goes through SetOptions.
enum class TLinesOption : std::uint8_t
{
    loUseNodeColorForLines,
    loColorLogicXor
};
using TLinesOptions = TSet<TLinesOption>;

class TGLLines : public TGLNodedLines
{
public:
    explicit TGLLines(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLLines"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        // The new object has no owner and default settings; the caller owns it and copies the
        // state separately with Assign.
        return std::make_unique<TGLLines>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;

    [[nodiscard]] std::int32_t Division() const { return FDivision; }
    void SetDivision(std::int32_t value);
    [[nodiscard]] TLineSplineMode SplineMode() const { return FSplineMode; }
    void SetSplineMode(TLineSplineMode value);
    [[nodiscard]] TLinesOptions Options() const { return FOptions; }
    void SetOptions(TLinesOptions value);
    [[nodiscard]] std::int32_t NURBSOrder() const { return FNURBSOrder; }
    void SetNURBSOrder(std::int32_t value);
    [[nodiscard]] float NURBSTolerance() const { return FNURBSTolerance; }
    void SetNURBSTolerance(float value);
    // Hands out the list itself: edits land directly in FNURBSKnots and pass through no setter of
    // this class, unlike the order and the tolerance.
    [[nodiscard]] tl::foundation::TSingleList& NURBSKnots() { return FNURBSKnots; }
    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;

private:
    std::int32_t FDivision = 10;
    TLineSplineMode FSplineMode = TLineSplineMode::lsmLines;
    TLinesOptions FOptions;
    std::int32_t FNURBSOrder = 0;
    float FNURBSTolerance = 50.0f;
    tl::foundation::TSingleList FNURBSKnots;
};

} // namespace tl::scene
