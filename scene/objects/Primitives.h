/*
 * Declares simple scene objects that draw one shape each: four regular polyhedra, a textured
 * plane, a sprite, a box, and a base for polygons built from nodes. The shapes override BuildList
 * to issue their geometry. Plane, sprite, box and polygon base also override Assign and the
 * property reader and writer, so a field added to one of them usually has to be handled in all of
 * these places. Only the polygon base holds a separate object, its node list, and it hears of
 * edits there through NotifyChange. The plane alone keeps computed geometry between builds.
 */
#pragma once
// Regular polyhedra drawn from fixed tables: the dodecahedron doubles as the node marker of line
// objects and as the force-field marker.
#include "scene/objects/Lines.h"
#include "scene/objects/Nodes.h"
#include "scene/objects/Quadrics.h"
#include "scene/SceneObjects.h"
#include "foundation/GLCrossPlatform.h"

#include <string>
#include <vector>

namespace tl::scene {

// ScreenRect names this type only through a pointer, so the declaration is enough here.
class TGLSceneBuffer;

// These take no size or position, so the caller has to set the matrix before the call. Being free
// functions, they can be used without creating a scene object.
void DrawDodecahedron();
void DrawIcosahedron();
void DrawOctahedron();
void DrawTetrahedron();

/// A polyhedron's table, for tests of its geometry.
struct TPolyhedronTable
{
    // Each inner vector of Faces is one face, given as indices into Vertices. Its length is free,
    // because a pentagon of the dodecahedron needs more corners than a triangle.
    std::vector<TVector3f> Vertices;
    std::vector<std::vector<int>> Faces;
};
// The table is handed out by const reference: callers read it in place and cannot alter it.
[[nodiscard]] const TPolyhedronTable& DodecahedronTable();
[[nodiscard]] const TPolyhedronTable& IcosahedronTable();
[[nodiscard]] const TPolyhedronTable& OctahedronTable();
[[nodiscard]] const TPolyhedronTable& TetrahedronTable();

// Generates a whole scene class from a class name and a draw function. ClassName turns the macro
// argument into a string, so it cannot drift from the real class name. CreateSameClass passes a
// null owner, which leaves the returned unique_ptr as the owner of the copy. BuildList ignores its
// context because the draw functions take no arguments.
#define TL_POLYHEDRON_CLASS(Name, Draw)                                                                 \
    class Name : public TGLSceneObject                                                                  \
    {                                                                                                   \
    public:                                                                                             \
        using TGLSceneObject::TGLSceneObject;                                                           \
        [[nodiscard]] const char* ClassName() const override { return #Name; }                          \
        [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override              \
        {                                                                                               \
            return std::make_unique<Name>(nullptr);                                                     \
        }                                                                                               \
        void BuildList(TRenderContextInfo&) override { Draw(); }                                        \
    };
// The first use expands to a class TGLDodecahedron whose ClassName returns "TGLDodecahedron" and
// whose BuildList calls DrawDodecahedron.
TL_POLYHEDRON_CLASS(TGLDodecahedron, DrawDodecahedron)
TL_POLYHEDRON_CLASS(TGLIcosahedron, DrawIcosahedron)
TL_POLYHEDRON_CLASS(TGLOctahedron, DrawOctahedron)
TL_POLYHEDRON_CLASS(TGLTetrahedron, DrawTetrahedron)
#undef TL_POLYHEDRON_CLASS

enum class TPlaneStyle : std::uint8_t
{
    psSingleQuad,
    psTileTexture
};
using TPlaneStyles = TSet<TPlaneStyle>;

// A flat rectangle with its own size, texture offset, texture scope and tile counts. It caches a
// tile mesh, so a new property that affects the mesh must also drop that cache.
class TGLPlane : public TGLSceneObject
{
public:
    explicit TGLPlane(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLPlane"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        // The new plane has no component owner and starts with the default values below; copying
        // this plane's properties is a separate step, through Assign.
        return std::make_unique<TGLPlane>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    // Both result pointers are optional: a caller that only wants to know whether the ray hits can
    // leave them out.
    [[nodiscard]] bool RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint = nullptr,
                                        TVector4f* intersectNormal = nullptr) override;
    // The silhouette is returned as a unique_ptr, so the caller owns it.
    [[nodiscard]] std::unique_ptr<TGLSilhouette> GenerateSilhouette(const TGLSilhouetteParameters& p) override;
    /// The signed distance of a point from the plane.
    [[nodiscard]] float PointDistance(TVector4f point);
    /// The window rectangle (y down) the plane covers in a buffer, from its last frame's matrices;
    /// all zero without a buffer.
    [[nodiscard]] tl::foundation::TRect ScreenRect(TGLSceneBuffer* buffer);

    [[nodiscard]] float Width() const { return FWidth; }
    void SetWidth(float value);
    [[nodiscard]] float Height() const { return FHeight; }
    void SetHeight(float value);
    [[nodiscard]] float XOffset() const { return FXOffset; }
    void SetXOffset(float value);
    [[nodiscard]] float YOffset() const { return FYOffset; }
    void SetYOffset(float value);
    [[nodiscard]] float XScope() const { return FXScope; }
    /// At most 1.
    void SetXScope(float value);
    [[nodiscard]] float YScope() const { return FYScope; }
    void SetYScope(float value);
    [[nodiscard]] std::uint32_t XTiles() const { return FXTiles; }
    void SetXTiles(std::uint32_t value);
    [[nodiscard]] std::uint32_t YTiles() const { return FYTiles; }
    void SetYTiles(std::uint32_t value);
    [[nodiscard]] TPlaneStyles Style() const { return FStyle; }
    /// Keeps the cached tile mesh.
    void SetStyle(TPlaneStyles value);
    // An empty mesh stands for "not built", so no separate flag has to be kept in step with it.
    [[nodiscard]] bool HasMesh() const { return !FMesh.empty(); }

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    // Position and texture coordinate of one mesh corner, kept together so that a cached mesh can
    // be drawn without working out either again.
    struct TMeshPoint
    {
        TVector3f Position;
        tl::foundation::TTexPoint TexCoord;
    };
    // Serves both the float and the unsigned fields. T is deduced from both arguments, so the
    // value must have exactly the field's type; a plain int literal for a float field does not
    // compile.
    template <typename T>
    void SetDiscarding(T& field, T value);
    float FXOffset = 0, FYOffset = 0, FXScope = 1, FYScope = 1, FWidth = 1, FHeight = 1;
    std::uint32_t FXTiles = 1, FYTiles = 1;
    // A set and not a single choice: both styles are on in a new plane.
    TPlaneStyles FStyle{TPlaneStyle::psSingleQuad, TPlaneStyle::psTileTexture};
    std::vector<std::vector<TMeshPoint>> FMesh;
};

// A rectangle with a rotation, an alpha value and a mirror switch for each texture direction.
class TGLSprite : public TGLSceneObject
{
public:
    explicit TGLSprite(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLSprite"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLSprite>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    [[nodiscard]] float Width() const { return FWidth; }
    void SetWidth(float value);
    [[nodiscard]] float Height() const { return FHeight; }
    void SetHeight(float value);
    [[nodiscard]] float Rotation() const { return FRotation; }
    void SetRotation(float value);
    [[nodiscard]] float AlphaChannel() const { return FAlphaChannel; }
    /// Kept within 0..1.
    void SetAlphaChannel(float value);
    [[nodiscard]] bool MirrorU() const { return FMirrorU; }
    void SetMirrorU(bool value);
    [[nodiscard]] bool MirrorV() const { return FMirrorV; }
    void SetMirrorV(bool value);
    void SetSize(float width, float height);
    void SetSquareSize(float size);

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    // A new sprite is 1 by 1, unrotated, at full alpha and not mirrored.
    float FWidth = 1, FHeight = 1, FRotation = 0, FAlphaChannel = 1;
    bool FMirrorU = false, FMirrorV = false;
};

enum class TCubePart : std::uint8_t
{
    cpTop,
    cpBottom,
    cpFront,
    cpBack,
    cpLeft,
    cpRight
};
using TCubeParts = TSet<TCubePart>;

// A box whose three sides are set separately, despite the name, and whose six faces can be
// switched on one by one through Parts.
class TGLCube : public TGLSceneObject
{
public:
    explicit TGLCube(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLCube"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLCube>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    [[nodiscard]] bool RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint = nullptr,
                                        TVector4f* intersectNormal = nullptr) override;
    [[nodiscard]] std::unique_ptr<TGLSilhouette> GenerateSilhouette(const TGLSilhouetteParameters& p) override;
    // Width, height and depth are the X, Y and Z of one vector, which is also the order in which
    // CubeSize is streamed.
    [[nodiscard]] float CubeWidth() const { return FCubeSize.X; }
    void SetCubeWidth(float value);
    [[nodiscard]] float CubeHeight() const { return FCubeSize.Y; }
    void SetCubeHeight(float value);
    [[nodiscard]] float CubeDepth() const { return FCubeSize.Z; }
    void SetCubeDepth(float value);
    [[nodiscard]] TCubeParts Parts() const { return FParts; }
    void SetParts(TCubeParts value);
    [[nodiscard]] TNormalDirection NormalDirection() const { return FNormalDirection; }
    void SetNormalDirection(TNormalDirection value);
    /// "CubeSize": width, height, depth as little-endian singles (12 bytes); stored when a size is not 1.
    [[nodiscard]] bool CubeSizeStored() const;
    // Sizes of 1, 2 and 1 give the bytes 00 00 80 3F, 00 00 00 40, 00 00 80 3F.
    [[nodiscard]] std::string WriteCubeSize() const;
    /// Refuses anything but 12 bytes of finite sizes, changing nothing then.
    void ReadCubeSize(const std::string& bytes);

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    // These ones must agree with the test in CubeSizeStored: a box of size 1, 1, 1 is not written,
    // so a reader that finds no CubeSize has to end up with the same values from here.
    TVector3f FCubeSize{1, 1, 1};
    TCubeParts FParts{TCubePart::cpTop,  TCubePart::cpBottom, TCubePart::cpFront,
                      TCubePart::cpBack, TCubePart::cpLeft,   TCubePart::cpRight};
    TNormalDirection FNormalDirection = TNormalDirection::ndOutside;
};

/// The node-holding base of polygon objects.
class TGLPolygonBase : public TGLSceneObject
{
public:
    explicit TGLPolygonBase(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLPolygonBase"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    /// A change of the nodes rebuilds the display list.
    void NotifyChange(tl::foundation::TObject* sender) override;
    // Gives direct access to the nodes, so edits made through the reference bypass this object's
    // setters; it learns of them through NotifyChange. FNodes is dereferenced without a test and
    // so must never be null.
    [[nodiscard]] TGLNodes& Nodes() { return *FNodes; }
    void SetNodes(const TGLNodes& value);
    [[nodiscard]] std::int32_t Division() const { return FDivision; }
    void SetDivision(std::int32_t value);
    [[nodiscard]] TLineSplineMode SplineMode() const { return FSplineMode; }
    void SetSplineMode(TLineSplineMode value);
    void AddNode(const TGLCustomCoordinates* coords);
    void AddNode(float x, float y, float z);
    void AddNode(TVector4f value);
    void AddNode(TVector3f value);

protected:
    // The hook by which a derived class can supply its own kind of node list. As with any virtual
    // method, a call from this class's constructor runs this version and not the override.
    virtual std::unique_ptr<TGLNodes> CreateNodes();

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    std::int32_t FDivision = 10;
    TLineSplineMode FSplineMode = TLineSplineMode::lsmLines;
    // Owned by this object and released with it, so a reference obtained from Nodes must not
    // outlive the polygon.
    std::unique_ptr<TGLNodes> FNodes;
};

} // namespace tl::scene
