#pragma once
// Wavefront OBJ text into mesh objects and back, and the MTL files that name their materials. The
// reader checks the whole file before anything reaches the mesh: a file it refuses leaves the mesh
// as it was. Mesh object 0 of a read holds the file's "v" vertices in file order, exactly the
// vertices the engine's reader sees (one vertex-line rule for both).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mesh/MeshObject.h"
#include "render/GLContextHandles.h"

namespace tl::mesh {

/// An OBJ or MTL file that cannot be used. The text names the file and the line; Reason() is the bare
/// message.
class EGLOBJFileError : public std::runtime_error
{
public:
    EGLOBJFileError(std::string fileName, std::int32_t lineNo, std::string reason);
    [[nodiscard]] std::int32_t LineNo() const { return FLineNo; } ///< 1-based; 0 for the whole file
    [[nodiscard]] const std::string& FileName() const { return FFileName; }
    [[nodiscard]] const std::string& Reason() const { return FReason; }

private:
    std::string FFileName;
    std::int32_t FLineNo;
    std::string FReason;
};

enum class TOBJFGMode : std::uint8_t
{
    objfgmmPolygons,
    objfgmmTriangleStrip
};

/// One face group of an OBJ mesh: polygons (a corner count each) or one triangle strip; one vertex,
/// normal and texture-coordinate index per corner (-1 for none).
class TOBJFGVertexNormalTexIndexList : public TFGVertexNormalTexIndexList
{
public:
    explicit TOBJFGVertexNormalTexIndexList(TFaceGroups* owner);
    [[nodiscard]] const char* ClassName() const override { return "TOBJFGVertexNormalTexIndexList"; }

    [[nodiscard]] TOBJFGMode Mode() const { return FMode; }
    void SetMode(TOBJFGMode mode);
    void Add(std::int32_t vertexIdx, std::int32_t normalIdx, std::int32_t texCoordIdx);
    void PolygonComplete();
    /// Null in strip mode.
    [[nodiscard]] const TIntegerList* PolygonVertices() const { return FPolygonVertices.get(); }
    [[nodiscard]] TIntegerList* PolygonVertices() { return FPolygonVertices.get(); }

    /// Polygons of n corners give max(n - 2, 0) triangles each.
    [[nodiscard]] std::int32_t TriangleCount() const override;
    /// Polygons fanned from their first corner, or the strip; the inherited mode means nothing here.
    void ForEachTriangle(const TTriangleVisitor& visit) const override;
    [[nodiscard]] bool TriangleSlots(std::int32_t t, std::int32_t (&slots)[3]) const override;
    /// One GL_POLYGON per polygon, or one GL_TRIANGLE_STRIP; filled polygons drawn with the pass's
    /// state cache go in one call of triangles, from buffer objects when the owner uses them.
    void BuildList(render::TRenderContextInfo& rci) const override;
    [[nodiscard]] std::unique_ptr<TFaceGroup> Clone() const override;
    void Prepare() override;
    void DropBuffers() override;

    std::string FName;
    bool FShowNormals = false;

private:
    /// The polygons' distinct corners and their triangles, and the index lists they were made from.
    struct TCornerLayout
    {
        std::vector<std::int32_t> Vertices, Normals, TexCoords, Polygons; ///< as the group held them
        std::vector<std::int32_t> CornerVertex, CornerNormal, CornerTexCoord; ///< one per distinct corner
        std::vector<std::uint32_t> Triangles; ///< into the distinct corners
        std::int32_t MaxVertex = -1;
        std::int32_t MinNormal = -1, MaxNormal = -1, MinTexCoord = -1, MaxTexCoord = -1; ///< -1: none given
        bool Drawable = false; ///< every corner has a vertex and all or none a normal and texture coordinate
    };
    /// The distinct corners' positions, normals and texture coordinates and the triangles on the
    /// GPU, and what they were made from.
    struct TCornerBuffers
    {
        render::TGLVBOArrayBufferHandle Positions, Normals, TexCoords;
        render::TGLVBOElementArrayHandle Triangles;
        std::shared_ptr<const TCornerLayout> Layout;
        bool WithNormals = false, WithTexCoords = false;
        std::uint32_t Revisions[3] = {}; ///< of the owner's vertices, normals, texture coordinates
    };
    /// The polygons in one call when that draws what one GL_POLYGON each would; false: not drawn.
    bool DrawPolygonsAsArrays(render::TRenderContextInfo& rci) const;
    /// The same from the buffers, uploading what is stale; false (nothing drawn) when a buffer got
    /// no name.
    bool DrawCornersFromBuffers(const TCornerLayout& layout, bool normals, bool texCoords) const;
    const TCornerLayout& CornerLayout() const;
    mutable std::shared_ptr<TCornerLayout> FCornerLayout; ///< made at a draw; a clone makes its own
    mutable std::unique_ptr<TCornerBuffers> FCornerBuffers; ///< made at the first draw from buffers
    TOBJFGMode FMode = TOBJFGMode::objfgmmTriangleStrip;
    std::unique_ptr<TIntegerList> FPolygonVertices;
    std::int32_t FCurrentVertexCount = 0;
};

/// A material as an MTL file describes it.
struct TMtlMaterial
{
    TVector4f Ambient{0.2f, 0.2f, 0.2f, 1};
    TVector4f Diffuse{0.8f, 0.8f, 0.8f, 1};
    TVector4f Specular{0, 0, 0, 1};
    std::int32_t Shininess = 1;
    bool Blended = false;    ///< diffuse alpha below 1
    bool NoLighting = false; ///< illum 0, or an illumination model other than 0, 1, 2
    std::filesystem::path Texture; ///< "map_Kd", resolved beside the MTL file; empty for none
};

/// The lines of an MTL file, trimmed, comments dropped, keywords compared in upper case.
class TGLMTLFile
{
public:
    TGLMTLFile() = default;
    /// The text's lines as they are.
    explicit TGLMTLFile(std::string_view text);
    /// Walks the lines from the last: trims them, drops empty ones and comments ('#', '$'), turns the
    /// first TAB into a space. Values keep their case; only the matching is case-blind.
    void Prepare();
    /// The rest of the first "propertyName value" line of the material; "" when none.
    [[nodiscard]] std::string MaterialStringProperty(const std::string& materialName,
                                                     const std::string& propertyName) const;
    /// The string property as up to four numbers (comma or blank separated, '.' or ','); a
    /// property without items gives defaultValue, an item that does not parse gives 0.
    [[nodiscard]] TVector4f MaterialVectorProperty(const std::string& materialName,
                                                   const std::string& propertyName, TVector4f defaultValue) const;
    /// The 1-based file line of the property's line; 0 when none.
    [[nodiscard]] std::int32_t PropertyLine(const std::string& materialName, const std::string& propertyName) const;
    [[nodiscard]] std::int32_t Count() const { return std::int32_t(FLines.size()); }

private:
    /// Index of the line holding the property, or -1.
    [[nodiscard]] std::int32_t FindProperty(const std::string& materialName, const std::string& propertyName) const;

    std::vector<std::string> FLines;
    std::vector<std::string> FUpper;
    std::vector<std::int32_t> FLineNumbers;
    std::unordered_map<std::string, std::int32_t> FMaterialLines; ///< "NEWMTL NAME" -> its first line
};

/// The materials an OBJ read resolves through its MTL files; a read without a library leaves the
/// material names of its groups empty.
class TObjMaterialLibrary
{
public:
    [[nodiscard]] const TMtlMaterial* Find(const std::string& name) const;
    TMtlMaterial& Add(const std::string& name) { return FMaterials[name]; }
    [[nodiscard]] std::int32_t Count() const { return std::int32_t(FMaterials.size()); }
    [[nodiscard]] const std::map<std::string, TMtlMaterial>& Materials() const { return FMaterials; }

    std::filesystem::path FTexturePaths; ///< folder of the MTL files; empty: beside the OBJ file
    bool FIgnoreMissingTextures = false;
    std::vector<std::string> FWarnings; ///< what was not found (MTL files), for the log

private:
    std::map<std::string, TMtlMaterial> FMaterials;
};

/// Reads the material from a prepared MTL file; a texture that does not exist raises with the MTL
/// file and line, or, ignored, is kept by name (its drawing reports it).
void ReadMtlMaterial(const TGLMTLFile& mtl, const std::string& mtlFileName, const std::string& materialName,
                     const std::filesystem::path& folder, bool ignoreMissingTextures, TMtlMaterial& material);

/// What a read left out: the lines whose statement the display does not use ("o", "s", "l", a
/// "V" that the vertex-line rule refuses, anything unknown), counted per keyword as written.
struct TObjReadReport
{
    std::int32_t FSkippedLines = 0;
    std::map<std::string, std::int32_t> FSkippedKeywords;
    /// "3 lines skipped: 2 'V', 1 'l'"; empty when nothing was skipped.
    [[nodiscard]] std::string Text() const;
};

/// Reads OBJ text and appends one mesh object in face-group mode to meshObjects. resourceName names
/// the file in messages (and its folder finds MTL files, each read once). Keywords are matched in
/// any case, except the vertex line, which is "v" alone. Throws EGLOBJFileError; then meshObjects is
/// unchanged.
TObjReadReport ReadObjText(std::string_view text, const std::string& resourceName,
                           TMeshObjectList& meshObjects, TObjMaterialLibrary* library = nullptr);
TObjReadReport ReadObjFile(const std::filesystem::path& fileName, TMeshObjectList& meshObjects,
                           TObjMaterialLibrary* library = nullptr);

/// The most a display mesh file (OBJ, MTL, the mesh archive) may hold.
inline constexpr std::uintmax_t cMaxMeshFileBytes = std::uintmax_t(512) << 20;
/// The whole mesh file, read once from what its name opens: a FIFO or a folder under the name, or a
/// file larger than cMaxMeshFileBytes, is refused at once with EGLOBJFileError saying what it is.
[[nodiscard]] std::string ReadMeshFile(const std::filesystem::path& fileName);

/// The mesh objects as OBJ text (CR LF lines).
[[nodiscard]] std::string WriteObjText(const TMeshObjectList& meshObjects);
void WriteObjFile(const std::filesystem::path& fileName, const TMeshObjectList& meshObjects);

} // namespace tl::mesh
