#pragma once
// A growable array of interleaved vertex records laid out as GL's T2F_C4F_N3F_V3F, and the scene
// object that draws such a list with one array call.
#include "foundation/BaseClasses.h"
#include "foundation/VectorGeometry.h"
#include "render/GLState.h"
#include "scene/SceneObjects.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tl::scene {

struct TVertexData
{
    tl::foundation::TTexPoint textCoord;
    TVector4f color;
    TVector3f normal;
    TVector3f coord;
};
static_assert(sizeof(TVertexData) == 48 && offsetof(TVertexData, color) == 8 && offsetof(TVertexData, normal) == 24 &&
              offsetof(TVertexData, coord) == 36);

class TVertexList : public tl::foundation::TGLUpdateAbleObject
{
public:
    explicit TVertexList(tl::foundation::TPersistent* owner) : TGLUpdateAbleObject(owner) {}
    [[nodiscard]] const char* ClassName() const override { return "TVertexList"; }
    /// From a vertex list: its records, capacity = count, no notification.
    void Assign(const tl::foundation::TPersistent* source) override;

    [[nodiscard]] std::int32_t Count() const { return FCount; }
    [[nodiscard]] std::int32_t Capacity() const { return FCapacity; }
    /// Never below Count.
    void SetCapacity(std::int32_t value);
    [[nodiscard]] std::int32_t Growth() const { return FGrowth; }
    /// Values of 16 or less store 16.
    void SetGrowth(std::int32_t value) { FGrowth = value <= 16 ? 16 : value; }
    /// Locking needs a video-memory vertex-array-range extension, which Mesa does not offer: the list
    /// stays in system memory and unlocked.
    [[nodiscard]] bool Locked() const { return false; }
    void SetLocked(bool) {}
    void EnterLockSection() {}
    void LeaveLockSection() {}

    void AddVertex(const TVertexData& vertexData);
    void AddVertex3(const TVertexData& vd1, const TVertexData& vd2, const TVertexData& vd3);
    void AddVertex(TVector3f vertex, TVector3f normal, TVector4f color, tl::foundation::TTexPoint texPoint);
    void AddVertex(TVector3f vertex, TVector3f normal, TVector4f color);
    void AddVertex(TVector3f vertex, TVector3f normal);
    /// Asserts a valid index.
    void DuplicateVertex(std::int32_t index);
    [[nodiscard]] const TVertexData& Vertices(std::int32_t index) const;
    void SetVertices(std::int32_t index, const TVertexData& value);
    /// One field of a record in use (asserted); a write tells the owner as any change does.
    [[nodiscard]] TVector3f VertexCoord(std::int32_t index) const { return Record(index).coord; }
    void SetVertexCoord(std::int32_t index, TVector3f value);
    [[nodiscard]] TVector3f VertexNormal(std::int32_t index) const { return Record(index).normal; }
    void SetVertexNormal(std::int32_t index, TVector3f value);
    [[nodiscard]] tl::foundation::TTexPoint VertexTexCoord(std::int32_t index) const
    {
        return Record(index).textCoord;
    }
    void SetVertexTexCoord(std::int32_t index, tl::foundation::TTexPoint value);
    [[nodiscard]] TVector4f VertexColor(std::int32_t index) const { return Record(index).color; }
    void SetVertexColor(std::int32_t index, TVector4f value);
    /// Record 0 and its fields, as GL array pointers stepping sizeof(TVertexData) bytes from record to
    /// record; null while no record is allocated.
    [[nodiscard]] TVertexData* FirstEntry() { return FValues.empty() ? nullptr : FValues.data(); }
    [[nodiscard]] float* FirstColor() { return FValues.empty() ? nullptr : FValues.front().color.V(); }
    [[nodiscard]] float* FirstNormal() { return FValues.empty() ? nullptr : FValues.front().normal.V(); }
    [[nodiscard]] float* FirstVertex() { return FValues.empty() ? nullptr : FValues.front().coord.V(); }
    [[nodiscard]] float* FirstTexPoint() { return FValues.empty() ? nullptr : FValues.front().textCoord.V(); }
    void Clear();

    [[nodiscard]] TVector3f SumVertexCoords() const;
    struct TExtents
    {
        TVector3f Min, Max;
    };
    [[nodiscard]] TExtents GetExtents() const;
    /// Without notification.
    void Translate(TVector3f v);
    /// A copy whose positions lie between this list's and list2's; asserts equal counts.
    [[nodiscard]] std::unique_ptr<TVertexList> CreateInterpolatedCoords(const TVertexList& list2, float lerpFactor) const;
    /// Scales every normal to unit length.
    void NormalizeNormals();
    void DefineOpenGLArrays();

private:
    [[nodiscard]] const TVertexData& Record(std::int32_t index) const;
    TVertexData& Record(std::int32_t index);
    void Grow(std::int32_t needed);
    std::vector<TVertexData> FValues; ///< Capacity records; the first Count in use
    std::int32_t FCount = 0;
    std::int32_t FCapacity = 0;
    std::int32_t FGrowth = 256;
};

enum class TMeshMode : std::uint8_t
{
    mmTriangleStrip,
    mmTriangleFan,
    mmTriangles,
    mmQuadStrip,
    mmQuads,
    mmPolygon
};
enum class TVertexMode : std::uint8_t
{
    vmV,
    vmVN,
    vmVNC,
    vmVNCT,
    vmVNT,
    vmVT
};

class TGLMesh : public TGLCustomSceneObject
{
public:
    explicit TGLMesh(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLMesh"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLMesh>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    void StructureChanged() override;
    void NotifyChange(tl::foundation::TObject* sender) override;

    [[nodiscard]] TVertexList& Vertices() { return FVertices; }
    void SetVertices(const TVertexList& value);
    [[nodiscard]] TMeshMode Mode() const { return FMode; }
    void SetMode(TMeshMode value);
    [[nodiscard]] TVertexMode VertexMode() const { return FVertexMode; }
    void SetVertexMode(TVertexMode value);
    /// Face normals from the positions, wound as given; strips follow the same rule as triangles.
    void CalcNormals(tl::render::TFaceWinding frontface);

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    TVertexList FVertices{this};
    TMeshMode FMode = TMeshMode::mmTriangleStrip;
    TVertexMode FVertexMode = TVertexMode::vmVNCT;
    TVector4f FAxisAlignedDimensionsCache{-1, 0, 0, 0};
};

} // namespace tl::scene
