#pragma once
// Control points of line and polygon objects: an ordered, owned collection of homogeneous positions
// with its geometric helpers, a cubic spline through the points, and the polygon they outline drawn
// filled through the GLU tessellator. Every change tells the owning scene object, which then rebuilds
// its display list.
#include "foundation/Classes.h"
#include "foundation/Spline.h"
#include "scene/SceneTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tl::scene {

class TGLBaseSceneObject;
class TGLCustomCoordinates;
class TGLNodes;

class TGLNode : public tl::foundation::TPersistent
{
public:
    explicit TGLNode(TGLNodes& collection) : FCollection(&collection) {}
    TGLNode(const TGLNode&) = delete;
    TGLNode& operator=(const TGLNode&) = delete;
    [[nodiscard]] const char* ClassName() const override { return "TGLNode"; }
    /// From a node, all four components without notification.
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] std::string DisplayName() const;
    [[nodiscard]] TGLNodes& Collection() const { return *FCollection; }
    [[nodiscard]] std::int32_t ID() const { return FID; }
    [[nodiscard]] std::int32_t Index() const;

    /// X, Y, Z in memory order, for callers that read or write in place without notification.
    [[nodiscard]] float* AsAddress() { return &FCoords.X; }
    [[nodiscard]] TVector4f AsVector() const { return FCoords; }
    void SetAsVector(TVector4f value);
    [[nodiscard]] TVector3f AsAffineVector() const { return Affine(FCoords); }
    /// Sets X, Y, Z and W := 0.
    void SetAsAffineVector(TVector3f value);
    [[nodiscard]] float X() const { return FCoords.X; }
    [[nodiscard]] float Y() const { return FCoords.Y; }
    [[nodiscard]] float Z() const { return FCoords.Z; }
    [[nodiscard]] float W() const { return FCoords.W; }
    void SetX(float value) { SetCoordinate(0, value); }
    void SetY(float value) { SetCoordinate(1, value); }
    void SetZ(float value) { SetCoordinate(2, value); }
    void SetW(float value) { SetCoordinate(3, value); }
    tl::foundation::TObject* FTagObject = nullptr; ///< not owned

protected:
    void SetCoordinate(int index, float value);

private:
    friend class TGLNodes;
    TGLNodes* FCollection; ///< the owner; never null
    std::int32_t FID = 0;
    TVector4f FCoords{0, 0, 0, 0};
};

class TGLNodes : public tl::foundation::TPersistent
{
public:
    using TNodeFactory = std::function<std::unique_ptr<TGLNode>(TGLNodes&)>;
    /// An empty factory makes plain nodes. The owner receives the change notices when it is a scene object.
    explicit TGLNodes(tl::foundation::TPersistent* owner, TNodeFactory itemClass = {});
    ~TGLNodes() override;
    TGLNodes(const TGLNodes&) = delete;
    TGLNodes& operator=(const TGLNodes&) = delete;
    [[nodiscard]] const char* ClassName() const override { return "TGLNodes"; }
    [[nodiscard]] tl::foundation::TPersistent* GetOwner() const override { return FOwner; }
    /// A new collection of the same item class with this one's nodes.
    [[nodiscard]] std::unique_ptr<TGLNodes> CreateCopy(tl::foundation::TPersistent* owner) const;
    /// From nodes: the same number of nodes with the same positions; one notice.
    void Assign(const tl::foundation::TPersistent* source) override;

    [[nodiscard]] std::int32_t Count() const { return std::int32_t(FItems.size()); }
    /// Asserts a valid index.
    [[nodiscard]] TGLNode& Items(std::int32_t index) const;
    [[nodiscard]] TGLNode& operator[](std::int32_t index) const { return Items(index); }
    [[nodiscard]] TGLNode* First() const { return FItems.empty() ? nullptr : FItems.front().get(); }
    [[nodiscard]] TGLNode* Last() const { return FItems.empty() ? nullptr : FItems.back().get(); }
    [[nodiscard]] TGLNode* FindItemID(std::int32_t id) const;
    /// Appends a node at (0, 0, 0, 0).
    TGLNode& Add();
    void Delete(std::int32_t index);
    void Clear();

    void AddNode(const TGLCustomCoordinates* coords);
    void AddNode(float x, float y, float z);
    void AddNode(TVector4f value);
    void AddNode(TVector3f value);
    void AddXYArc(float xRadius, float yRadius, float startAngle, float stopAngle, std::int32_t nbSegments,
                  TVector3f center);

    [[nodiscard]] TVector3f Barycenter() const;
    [[nodiscard]] TVector3f Normal() const;
    /// The unit tangent at a node; asserts a valid index.
    [[nodiscard]] TVector3f Vector(std::int32_t index) const;
    struct TExtents
    {
        TVector3f Min, Max;
    };
    [[nodiscard]] TExtents GetExtents() const;
    void Translate(TVector3f tv);
    void Scale(TVector3f fv);
    void Scale(float f);
    void RotateAroundX(float angle);
    void RotateAroundY(float angle);
    void RotateAroundZ(float angle);
    [[nodiscard]] std::unique_ptr<tl::foundation::TCubicSpline> CreateNewCubicSpline() const;
    /// Draws the nodes as one filled polygon; nothing for fewer than three nodes.
    void RenderTesselatedPolygon(bool textured, const TVector3f* normal = nullptr, std::int32_t splineDivisions = 1,
                                 bool invertNormals = false) const;

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    [[nodiscard]] int UpdateCount() const { return FUpdateCount; }
    /// Tells the owning scene object, unless inside BeginUpdate/EndUpdate.
    virtual void NotifyChange();
    /// A node's change.
    virtual void Update(TGLNode& item);

protected:
    [[nodiscard]] TGLBaseSceneObject* OwnerObject() const;

private:
    /// Turns every node in the plane of coordinates u and v: u' = c u + s v, v' = c v - s u.
    void RotateInPlane(float angle, float TVector4f::*u, float TVector4f::*v);

    tl::foundation::TPersistent* FOwner; ///< not owned
    TNodeFactory FItemClass;
    std::vector<std::unique_ptr<TGLNode>> FItems;
    std::int32_t FNextID = 0;
    int FUpdateCount = 0;
};

} // namespace tl::scene
