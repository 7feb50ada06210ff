/*
 * Reads OBJ text into a mesh object and its MTL files into materials, and writes mesh object lists
 * back as OBJ text. A parser gathers coordinates and face groups line by line; once the whole text
 * is seen it checks forward references, sorts groups by material, computes missing normals and
 * builds the mesh. Malformed OBJ data ends the read with an EGLOBJFileError before the mesh
 * reaches the caller's list, while lines with unsupported keywords are counted in a report. Face
 * groups hold corners in parallel index lists and cut polygons into triangle fans on demand.
 */
#include "mesh/ObjFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <unordered_map>

#include "foundation/Assert.h"
#include "foundation/FloatText.h"
#include "foundation/GLUtils.h"
#include "foundation/ObjText.h"
#include "foundation/SafeFiles.h"
#include "foundation/TextExcerpt.h"

namespace tl::mesh {

using namespace foundation;

namespace {

// Changes ASCII letters alone, so the result does not depend on the locale and the bytes of UTF-8
// names pass through as they are.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// ASCII only, like Lower. The result has the length of the input, which lets TGLMTLFile match on
// upper-case lines and cut the value out of the original ones at the same offset.
std::string Upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

// Line ends are not blanks here; Trimmed takes those off itself.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

/// The next blank-separated token of rest, rest moved past it.
std::string_view NextToken(std::string_view& rest)
{
    std::size_t i = 0;
    while (i < rest.size() && IsBlank(rest[i]))
        ++i;
    // At the end of the line i and j both stop at rest.size(), so the token comes back empty;
    // callers take that as "no more tokens".
    std::size_t j = i;
    while (j < rest.size() && !IsBlank(rest[j]))
        ++j;
    const std::string_view token = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return token;
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

/// A whole token as a finite Single: sign, digits with '.', exponent; nothing else (no "nan" or
/// "inf": no coordinate of a mesh is one).
bool ParseCoordinate(std::string_view token, float& value)
{
    // value is written on success only, so a caller's number survives a failed parse.
    const std::optional<float> parsed = TryParseSingle(token);
    if (!parsed || !std::isfinite(*parsed))
        return false;
    value = *parsed;
    return true;
}

// One face group while it is being read: a set of polygons, or a strip begun by a t-line.
struct TParseGroup
{
    std::string Name;
    std::string Material;
    bool Strip = false;
    // Parallel lists with one entry per corner, holding 0-based indices; -1 in N or T means the
    // corner named none. V has no such gaps, because ParseIndex refuses an empty vertex part.
    std::vector<std::int32_t> V, N, T;
    // Corner count of each finished polygon, in the order their corners lie in V: a quad and then
    // a triangle give 4, 3 over seven corners. Stays empty for a strip.
    std::vector<std::int32_t> Polygons;
    // Corners read since the last finished polygon.
    std::int32_t Current = 0;
};

/// A corner index that names an item not yet read: checked once the file is read.
struct TForward
{
    std::int32_t Line;
    std::int64_t Index; ///< 1-based
    int Kind;           ///< 0 vertex, 1 texture coordinate, 2 normal
};

// Indexed by TForward::Kind; the counts array in Run keeps the same order.
constexpr const char* cKindNames[] = {"vertex", "texture coordinate", "normal"};

// Parses one text. FText is a view, so the caller's text must outlive the parser.
class TObjParser
{
public:
    TObjParser(std::string_view text, std::string resourceName, TObjMaterialLibrary* library)
        : FText(WithoutByteOrderMark(text)), FFileName(std::move(resourceName)), FLibrary(library)
    {
    }

    // To be called once per parser: the lists, groups and line number are not reset at its start.
    std::unique_ptr<TMeshObject> Run();
    [[nodiscard]] TObjReadReport& Report() { return FReport; }

private:
    // Reports the line in FLineNo; Run sets that to 0 for errors of the file as a whole, which
    // leaves the line out of the message.
    [[noreturn]] void Fail(const std::string& reason) const { throw EGLOBJFileError(FFileName, FLineNo, reason); }
    void ReadNumbers(std::string_view rest, int wanted, int required, float* out);
    std::int32_t ParseIndex(std::string_view part, std::int32_t count, int kind);
    void ReadCorners(std::string_view rest, TParseGroup& group);
    void SelectFaceGroup(const std::string& name, const std::string& material);
    std::string ResolveMaterial(std::string_view name);
    /// The prepared MTL file, read once per OBJ file whatever the number of materials it gives.
    const TGLMTLFile& MtlFile(const std::filesystem::path& path);
    void Skip(std::string_view keyword);
    void FillMissingNormals();
    std::unique_ptr<TMeshObject> Build();

    std::string_view FText;
    std::string FFileName;
    TObjMaterialLibrary* FLibrary;
    // Materials met for the first time in this text. Build hands them to the library as its last
    // step, so a read that fails part way adds none.
    std::map<std::string, TMtlMaterial> FNewMaterials;
    std::int32_t FLineNo = 0;
    std::vector<TVector3f> FVertices, FNormals, FTexCoords;
    // Held by pointer so that FRegistry and FCurrent stay valid while the vector grows.
    std::vector<std::unique_ptr<TParseGroup>> FGroups;
    std::unordered_map<std::string, TParseGroup*> FRegistry; ///< lower-case name: the last group of it
    std::unordered_map<std::string, std::unique_ptr<TGLMTLFile>> FMtlFiles;
    TObjReadReport FReport;
    // The group that takes the next corners; null until a face, g, usemtl or t line opens the
    // first one.
    TParseGroup* FCurrent = nullptr;
    std::string FCurrentMaterial;
    // Name from the latest g-line. A face that follows a strip needs it, because the strip group
    // itself has no name.
    std::string FLastGroupName;
    std::string FMaterialLibraryFile;
    // Positive indices beyond what was read when they occurred; Run settles them after the last
    // line.
    std::vector<TForward> FForward;
};

// Fills out[0..wanted). Tokens from required up to wanted may be missing and become 0, but one
// that is present must parse: "vt 0.5" gives 0.5, 0, 0, while "vt 0.5 x" fails. Tokens after
// wanted are not looked at.
void TObjParser::ReadNumbers(std::string_view rest, int wanted, int required, float* out)
{
    int k = 0;
    for (; k < wanted; ++k) {
        const std::string_view token = NextToken(rest);
        if (token.empty())
            break;
        if (!ParseCoordinate(token, out[k]))
            Fail(QuotedExcerpt(token) + " is not a valid floating-point constant.");
    }
    if (k < required)
        Fail(std::string("the line needs ") + std::to_string(required) + " numbers and has " + std::to_string(k));
    for (; k < wanted; ++k)
        out[k] = 0;
}

// Turns a 1-based or negative OBJ number into a 0-based index. With 8 vertices read, "3" gives 2,
// "-1" gives 7 and "-8" gives 0, while "-9" fails. A part left empty gives -1 for texture
// coordinates and normals.
std::int32_t TObjParser::ParseIndex(std::string_view part, std::int32_t count, int kind)
{
    if (part.empty()) {
        if (kind == 0)
            Fail("a face corner needs a vertex number");
        return -1;
    }
    // Digits with an optional minus, at most 18 of them (no overflow of 64 bits).
    std::int64_t n = 0;
    const bool negative = part[0] == '-';
    const std::size_t digits = part.size() - (negative ? 1 : 0);
    bool valid = digits > 0 && digits <= 18;
    for (std::size_t i = negative ? 1 : 0; valid && i < part.size(); ++i) {
        // Unsigned arithmetic turns characters below '0' into huge values, so the one test d <= 9
        // refuses both sides of the digit range.
        const unsigned d = unsigned(static_cast<unsigned char>(part[i])) - '0';
        valid = d <= 9;
        n = n * 10 + std::int64_t(d);
    }
    if (!valid)
        Fail(QuotedExcerpt(part) + " is not a " + cKindNames[kind] + " number");
    if (negative)
        n = -n;
    if (n == 0)
        Fail(std::string(cKindNames[kind]) + " number 0 does not exist (numbers start at 1)");
    // Negative numbers count back from the latest item, so they depend on count as it stands at
    // this line and can be judged at once, unlike positive ones.
    if (n < 0) {
        if (count + n < 0)
            Fail(QuotedExcerpt(part) + " names no " + cKindNames[kind] + " (" + std::to_string(count) +
                 " read so far)");
        return static_cast<std::int32_t>(count + n);
    }
    // Keeps the narrowing below exact; up to 18 digits can get this far.
    if (n > std::numeric_limits<std::int32_t>::max())
        Fail(QuotedExcerpt(part) + " is out of range");
    // The item may still follow later in the text. The index is stored all the same and its line
    // remembered, so that the message after reading can name the right place.
    if (n > count)
        FForward.push_back({FLineNo, n, kind});
    return static_cast<std::int32_t>(n - 1);
}

void TObjParser::ReadCorners(std::string_view rest, TParseGroup& group)
{
    // Taken once for the line, since no coordinates are added while its corners are read.
    const std::int32_t vCount = std::int32_t(FVertices.size());
    const std::int32_t tCount = std::int32_t(FTexCoords.size());
    const std::int32_t nCount = std::int32_t(FNormals.size());
    for (std::string_view token = NextToken(rest); !token.empty(); token = NextToken(rest)) {
        // Splits "v/t/n" at the first two slashes: "5/2" leaves the normal empty, "5//7" leaves
        // the texture coordinate empty. In "5/2/7/9" the normal part is "7/9", which ParseIndex
        // refuses.
        const std::size_t s1 = token.find('/');
        const std::string_view vPart = token.substr(0, s1);
        std::string_view tPart, nPart;
        if (s1 != std::string_view::npos) {
            const std::string_view after = token.substr(s1 + 1);
            const std::size_t s2 = after.find('/');
            tPart = after.substr(0, s2);
            if (s2 != std::string_view::npos)
                nPart = after.substr(s2 + 1);
        }
        // Each corner appends to all three lists, with -1 where a part is absent, so one position
        // addresses the same corner in V, T and N.
        group.V.push_back(ParseIndex(vPart, vCount, 0));
        group.T.push_back(ParseIndex(tPart, tCount, 1));
        group.N.push_back(ParseIndex(nPart, nCount, 2));
        ++group.Current;
    }
}

// Makes FCurrent a polygon group with this name and material. An existing group is taken up again
// only while it holds no polygon yet; otherwise a new one is opened, so one name can occur in
// several groups, as with "g a", a face, "usemtl m", a face.
void TObjParser::SelectFaceGroup(const std::string& name, const std::string& material)
{
    // The key ignores case, but the reuse test below compares the name exactly: "g Box" followed
    // by "g box" opens a second group.
    std::string key = Lower(name);
    // A registered group of another material clears FCurrent, which forces a new group below. If
    // the name is not registered, FCurrent stays and the test below decides.
    if (const auto it = FRegistry.find(key); it != FRegistry.end())
        FCurrent = it->second->Material == material ? it->second : nullptr;
    if (FCurrent != nullptr && !FCurrent->Strip && FCurrent->Name == name && FCurrent->Polygons.empty() &&
        FCurrent->Material == material)
        return;
    auto group = std::make_unique<TParseGroup>();
    group->Name = name;
    group->Material = material;
    FCurrent = group.get();
    // Later lookups of the name find this newest group; earlier ones stay in FGroups.
    FRegistry[std::move(key)] = FCurrent;
    FGroups.push_back(std::move(group));
}

// Returns the name the groups are to carry and, on first sight, reads the material behind it.
// Without a library the name is empty, so usemtl lines do not tell groups apart by material.
std::string TObjParser::ResolveMaterial(std::string_view name)
{
    if (FLibrary == nullptr)
        return {};
    std::string resolved(name);
    // A material the library already has wins over the MTL file.
    if (FLibrary->Find(resolved) != nullptr || FNewMaterials.count(resolved) != 0)
        return resolved;
    // Entered before the file is looked for: a material whose MTL file is missing keeps the
    // defaults of TMtlMaterial, and later usemtl lines with that name find it here and do not warn
    // again.
    TMtlMaterial& material = FNewMaterials[resolved];
    // The library's texture folder comes first; if none is set, the folder of the OBJ file serves.
    std::filesystem::path folder = FLibrary->FTexturePaths;
    if (folder.empty())
        folder = std::filesystem::path(FFileName).parent_path();
    const std::filesystem::path mtlPath = folder / FMaterialLibraryFile;
    std::error_code error;
    // A missing MTL file is a warning and not an error, so the mesh still loads. The overload with
    // an error code makes an unreadable path count as missing instead of throwing.
    if (FMaterialLibraryFile.empty() || !std::filesystem::is_regular_file(mtlPath, error)) {
        FLibrary->FWarnings.push_back("material " + QuotedExcerpt(resolved) + " of " +
                                      QuotedExcerpt(FFileName) + ": MTL file " +
                                      QuotedExcerpt(mtlPath.string()) + " not found");
        return resolved;
    }
    // Textures are looked up beside the MTL file. A texture that is missing throws here, and so
    // ends the whole read, unless the library says to ignore it.
    ReadMtlMaterial(MtlFile(mtlPath), mtlPath.string(), resolved, mtlPath.parent_path(),
                    FLibrary->FIgnoreMissingTextures, material);
    return resolved;
}

const TGLMTLFile& TObjParser::MtlFile(const std::filesystem::path& path)
{
    // The map owns the file through a pointer, so the reference handed out stays good when more
    // files are added.
    std::unique_ptr<TGLMTLFile>& file = FMtlFiles[path.string()];
    if (!file) {
        file = std::make_unique<TGLMTLFile>(ReadMeshFile(path));
        // Property lookups work on the tables Prepare builds, so it has to run before the file is
        // handed out.
        file->Prepare();
    }
    return *file;
}

void TObjParser::Skip(std::string_view keyword)
{
    ++FReport.FSkippedLines;
    ++FReport.FSkippedKeywords[std::string(keyword)];
}

// Gives each polygon corner without a normal one of its own, computed from its two neighbours.
// Needs vertex indices already checked against FVertices. Strips are passed over and keep their
// -1.
void TObjParser::FillMissingNormals()
{
    for (auto& group : FGroups) {
        if (group->Strip)
            continue;
        std::size_t first = 0;
        for (const std::int32_t corners : group->Polygons) {
            for (std::int32_t k = 0; k < corners; ++k) {
                const std::size_t c = first + std::size_t(k);
                if (group->N[c] >= 0)
                    continue;
                // Neighbours wrap round within the polygon: in a quad, corner 0 has corner 3
                // before it and corner 1 after it.
                const std::size_t prev = first + std::size_t((k + corners - 1) % corners);
                const std::size_t next = first + std::size_t((k + 1) % corners);
                const TVector3f p = FVertices[std::size_t(group->V[prev])];
                // Both edges start at the previous corner, so a counter-clockwise polygon gets a
                // normal towards the viewer. For corners (0,0,0), (1,0,0), (1,1,0), the middle one
                // has a = (1,0,0) and b = (1,1,0), and their cross product is (0,0,1).
                const TVector3f a = SubtractVector3f(FVertices[std::size_t(group->V[c])], p);
                const TVector3f b = SubtractVector3f(FVertices[std::size_t(group->V[next])], p);
                // The size before the push is the index of the new normal. Appending leaves the
                // indices read from the text valid.
                group->N[c] = std::int32_t(FNormals.size());
                FNormals.push_back(NormalizeVector3f(CrossVector3f(a, b)));
            }
            first += std::size_t(corners);
        }
    }
}

// Reads all lines first, then checks, sorts and builds; the steps after the loop rely on their
// order.
std::unique_ptr<TMeshObject> TObjParser::Run()
{
    std::size_t pos = 0;
    std::string_view line;
    while (NextTextLine(FText, pos, line)) {
        ++FLineNo;
        const std::string_view keyword = ObjLineKeyword(line);
        // Blank lines and those that open with # or $ are passed over without being counted as
        // skipped.
        if (keyword.empty() || keyword[0] == '#' || keyword[0] == '$')
            continue;
        // The offset comes from the keyword's address, so keyword has to be a view into line and
        // not a copy.
        std::string_view rest = line.substr(std::size_t(keyword.data() + keyword.size() - line.data()));
        // Keywords in any case, except the vertex line: only "v" is one, for the engine's reader as
        // for this one, so both count the same vertices ("V" is skipped, and reported).
        const std::string upper = Upper(keyword);
        if (IsObjVertexLine(line)) {
            // Keeps vertex counts and indices within the 32-bit integers that ParseIndex and the
            // index lists use.
            if (FVertices.size() >= std::size_t(std::numeric_limits<std::int32_t>::max()))
                Fail("too many vertices");
            float c[4];
            // A fourth number is accepted and must be valid, but is not kept.
            ReadNumbers(rest, 4, 3, c);
            FVertices.push_back({c[0], c[1], c[2]});
        } else if (upper == "VT") {
            float c[3];
            ReadNumbers(rest, 3, 1, c);
            // Only the first two coordinates are kept, though a third one must still be a valid
            // number.
            FTexCoords.push_back({c[0], c[1], 0});
        } else if (upper == "VN") {
            float c[3];
            ReadNumbers(rest, 3, 3, c);
            FNormals.push_back({c[0], c[1], c[2]});
        } else if (upper == "F") {
            // Faces cannot go into a strip group. Before the first group line they get an unnamed
            // group; after a strip, one named by the latest g-line.
            if (FCurrent == nullptr || FCurrent->Strip)
                SelectFaceGroup(FCurrent == nullptr ? std::string() : FLastGroupName, FCurrentMaterial);
            const std::size_t before = FCurrent->V.size();
            ReadCorners(rest, *FCurrent);
            const std::size_t corners = FCurrent->V.size() - before;
            // Corners already appended do not matter here, since Fail abandons the whole parse.
            if (corners < 3)
                Fail("a face needs at least three corners, this one has " + std::to_string(corners));
            // Closes the polygon: its corner count goes to Polygons, and the counter starts at 0
            // for the next face.
            FCurrent->Polygons.push_back(FCurrent->Current);
            FCurrent->Current = 0;
        } else if (upper == "G") {
            FLastGroupName = std::string(NextToken(rest));
            SelectFaceGroup(FLastGroupName, FCurrentMaterial);
        } else if (upper == "USEMTL") {
            FCurrentMaterial = ResolveMaterial(NextToken(rest));
            // A change of material keeps the group name but opens another group, as soon as the
            // present one has polygons or a different material.
            SelectFaceGroup(FCurrent != nullptr ? FCurrent->Name : std::string(), FCurrentMaterial);
        } else if (upper == "MTLLIB") {
            FMaterialLibraryFile = std::string(NextToken(rest));
        } else if (upper == "T") {
            // Strip groups are not entered in FRegistry, so a later g-line cannot lead back to
            // one.
            auto group = std::make_unique<TParseGroup>();
            group->Strip = true;
            FCurrent = group.get();
            FGroups.push_back(std::move(group));
            ReadCorners(rest, *FCurrent);
        } else if (upper == "Q") {
            if (FCurrent == nullptr || !FCurrent->Strip)
                Fail("q-line without preceding t-line.");
            // A q-line carries on the strip of the t-line before it, adding its corners to the
            // same lists.
            ReadCorners(rest, *FCurrent);
        } else {
            // "o", "s", "vp", "l", curves and the like do not concern the display; counted, with
            // anything unknown, in the reader's report.
            Skip(keyword);
        }
    }
    // What follows concerns the whole file, so messages name no line unless one is set again.
    FLineNo = 0;
    if (FVertices.empty())
        Fail("the file holds no vertices");
    const std::int64_t counts[3] = {std::int64_t(FVertices.size()), std::int64_t(FTexCoords.size()),
                                    std::int64_t(FNormals.size())};
    // Must come before FillMissingNormals, which uses the vertex indices to read FVertices and
    // appends to FNormals; a normal number too high for the file must not be met by a computed
    // normal.
    for (const TForward& f : FForward)
        if (f.Index > counts[f.Kind]) {
            FLineNo = f.Line;
            Fail(std::string(cKindNames[f.Kind]) + " " + std::to_string(f.Index) + " does not exist (the file holds " +
                 std::to_string(counts[f.Kind]) + ")");
        }
    // Groups of one material follow each other; among equals the file's order stays.
    std::stable_sort(FGroups.begin(), FGroups.end(),
                     [](const auto& a, const auto& b) { return a->Material < b->Material; });
    FillMissingNormals();
    return Build();
}

// T must have the memory layout of the list's element, since the bytes are copied in one go.
// SetCount comes first to make the room, and an empty vector is skipped because its data() may be
// null.
template <class T> void FillList(TAffineVectorList& list, const std::vector<T>& items)
{
    list.SetCount(std::int32_t(items.size()));
    if (!items.empty())
        std::memcpy(list.List(), items.data(), items.size() * sizeof(T));
}

// Moves the parsed data into a mesh object of face groups. All groups index the same three
// coordinate lists, whose order is that of the text, with computed normals at the end.
std::unique_ptr<TMeshObject> TObjParser::Build()
{
    auto mo = std::make_unique<TMeshObject>();
    mo->SetMode(TMeshObjectMode::momFaceGroups);
    FillList(mo->Vertices(), FVertices);
    FillList(mo->Normals(), FNormals);
    FillList(mo->TexCoords(), FTexCoords);
    for (const auto& g : FGroups) {
        auto& group = mo->FaceGroups().Add<TOBJFGVertexNormalTexIndexList>();
        group.FName = g->Name;
        group.FMaterialName = g->Material;
        // Has to precede the indices: SetMode asserts that the list is still empty, and it creates
        // the polygon list filled below. A strip keeps the mode the group starts with.
        if (!g->Strip)
            group.SetMode(TOBJFGMode::objfgmmPolygons);
        group.VertexIndices().AddIntegers(std::span<const std::int32_t>(g->V));
        group.NormalIndices().AddIntegers(std::span<const std::int32_t>(g->N));
        group.TexCoordIndices().AddIntegers(std::span<const std::int32_t>(g->T));
        if (!g->Strip)
            group.PolygonVertices()->AddIntegers(std::span<const std::int32_t>(g->Polygons));
    }
    // Last, once nothing in the text can fail any more.
    if (FLibrary != nullptr)
        for (auto& [name, material] : FNewMaterials)
            FLibrary->Add(name) = material;
    return mo;
}

void WriteFloat(std::string& out, float value)
{
    out += FormatGeneralFloat(double(value), cGeneralFloatPrecision);
}

} // namespace

// ---- EGLOBJFileError ------------------------------------------------------------------------------

EGLOBJFileError::EGLOBJFileError(std::string fileName, std::int32_t lineNo, std::string reason)
    : std::runtime_error("\"" + fileName + "\"" + (lineNo > 0 ? ", line " + std::to_string(lineNo) : std::string()) +
                         ": " + reason),
      FFileName(std::move(fileName)), FLineNo(lineNo), FReason(std::move(reason))
{
}

// ---- TOBJFGVertexNormalTexIndexList ---------------------------------------------------------------

TOBJFGVertexNormalTexIndexList::TOBJFGVertexNormalTexIndexList(TFaceGroups* owner)
    : TFGVertexNormalTexIndexList(owner)
{
}

// The polygon list exists exactly while the mode is polygons, so it is created or dropped here.
// Setting the present mode again is allowed even after vertices were added.
void TOBJFGVertexNormalTexIndexList::SetMode(TOBJFGMode mode)
{
    if (mode == FMode)
        return;
    TL_ASSERT(FVertexIndices.Count() == 0, "Decide on the mode before adding vertices.");
    FMode = mode;
    if (mode == TOBJFGMode::objfgmmPolygons)
        FPolygonVertices = std::make_unique<TIntegerList>();
    else
        FPolygonVertices.reset();
}

// Appends one corner. In polygon mode, call it for each corner and then PolygonComplete: four
// calls and a PolygonComplete record a quad as the entry 4.
void TOBJFGVertexNormalTexIndexList::Add(std::int32_t vertexIdx, std::int32_t normalIdx, std::int32_t texCoordIdx)
{
    TFGVertexNormalTexIndexList::Add(vertexIdx, normalIdx, texCoordIdx);
    ++FCurrentVertexCount;
}

void TOBJFGVertexNormalTexIndexList::PolygonComplete()
{
    TL_ASSERT(FMode == TOBJFGMode::objfgmmPolygons,
              "PolygonComplete may only be called for Facegroups with Mode=objfgmmPolygons.");
    FPolygonVertices->Add(FCurrentVertexCount);
    FCurrentVertexCount = 0;
}

// A strip of n corners has n - 2 triangles, and so has a polygon of n corners: polygons of 4, 3
// and 5 give 2 + 1 + 3 = 6. Fewer than three corners count as none instead of lowering the sum.
std::int32_t TOBJFGVertexNormalTexIndexList::TriangleCount() const
{
    if (FMode == TOBJFGMode::objfgmmTriangleStrip)
        return std::max(FVertexIndices.Count() - 2, 0);
    std::int32_t sum = 0;
    for (std::int32_t i = 0; i < FPolygonVertices->Count(); ++i)
        sum += std::max((*FPolygonVertices)[i] - 2, 0);
    return sum;
}

// Visits triangles as slots, which are positions in the index lists and not vertex numbers, so the
// visitor can look up vertex, normal and texture coordinate with the same slot.
void TOBJFGVertexNormalTexIndexList::ForEachTriangle(const TTriangleVisitor& visit) const
{
    const std::int32_t n = FVertexIndices.Count();
    if (FMode == TOBJFGMode::objfgmmTriangleStrip) {
        for (std::int32_t k = 0; k + 2 < n; ++k) {
            std::int32_t c[3];
            StripTriangle(k, c);
            visit(c[0], c[1], c[2]);
        }
        return;
    }
    std::int32_t first = 0;
    for (std::int32_t p = 0; p < FPolygonVertices->Count(); ++p) {
        const std::int32_t corners = (*FPolygonVertices)[p];
        // A fan round the polygon's first corner: for first = 4 and four corners, (4, 5, 6) and
        // then (4, 6, 7). The test against n stops at the end of the index list if the corner
        // counts reach beyond it.
        for (std::int32_t i = 2; i < corners && first + i < n; ++i)
            visit(first, first + i - 1, first + i);
        first += std::max(corners, 0);
    }
}

// Finds triangle t in the order of ForEachTriangle, walking the polygons from the start, so the
// time grows with their number. Returns false and leaves slots alone if there is no such triangle.
bool TOBJFGVertexNormalTexIndexList::TriangleSlots(std::int32_t t, std::int32_t (&slots)[3]) const
{
    if (t < 0)
        return false;
    if (FMode == TOBJFGMode::objfgmmTriangleStrip) {
        if (t + 2 >= FVertexIndices.Count())
            return false;
        StripTriangle(t, slots);
        return true;
    }
    // The polygon that holds triangle t, then its fan.
    std::int32_t first = 0;
    for (std::int32_t p = 0; p < FPolygonVertices->Count(); ++p) {
        const std::int32_t corners = (*FPolygonVertices)[p];
        const std::int32_t triangles = std::max(corners - 2, 0);
        if (t < triangles) {
            // t now counts within this polygon. With polygons of 4 and 3 corners, t = 2 passes the
            // quad's two triangles, becomes 0 with first = 4, and gives the slots 4, 5, 6.
            const std::int32_t i = t + 2;
            if (first + i >= FVertexIndices.Count())
                return false;
            slots[0] = first, slots[1] = first + i - 1, slots[2] = first + i;
            return true;
        }
        t -= triangles;
        first += std::max(corners, 0);
    }
    return false;
}

// The copy has no owner.
std::unique_ptr<TFaceGroup> TOBJFGVertexNormalTexIndexList::Clone() const
{
    auto copy = std::make_unique<TOBJFGVertexNormalTexIndexList>(nullptr);
    // First, as the mode cannot change once indices are there; it also creates the polygon list
    // that is assigned below.
    copy->SetMode(FMode);
    CopyIndexListTo(*copy);
    copy->FNormalIndices.Assign(&FNormalIndices);
    copy->FTexCoordIndices.Assign(&FTexCoordIndices);
    if (FPolygonVertices)
        copy->FPolygonVertices->Assign(FPolygonVertices.get());
    copy->FCurrentVertexCount = FCurrentVertexCount;
    copy->FName = FName;
    copy->FShowNormals = FShowNormals;
    return copy;
}

// ---- MTL ------------------------------------------------------------------------------------------

TGLMTLFile::TGLMTLFile(std::string_view text)
{
    std::size_t pos = 0;
    std::string_view line;
    const std::string_view body = WithoutByteOrderMark(text);
    std::int32_t number = 0;
    while (NextTextLine(body, pos, line)) {
        // Lines are copied, so the text need not outlive the object.
        FLines.emplace_back(line);
        FLineNumbers.push_back(++number);
    }
}

// Trims the lines, drops blank and comment lines and indexes the materials. The property functions
// find nothing until it has run.
void TGLMTLFile::Prepare()
{
    // One pass that keeps the lines in place, so large files are not shifted line by line.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        std::string line(Trimmed(FLines[i]));
        if (line.empty() || line[0] == '#' || line[0] == '$')
            continue;
        // Only the first tab changes, which is enough to put a blank behind the keyword: "Kd<tab>1
        // 0 0" then matches the prefix "KD ".
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            line[tab] = ' ';
        // kept never runs ahead of i, so no line is overwritten before it has been read. The line
        // numbers move along, so messages still give the place in the file.
        FLines[kept] = std::move(line);
        FLineNumbers[kept] = FLineNumbers[i];
        ++kept;
    }
    FLines.resize(kept);
    FLineNumbers.resize(kept);
    FUpper.clear();
    FMaterialLines.clear();
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        // Matching uses the upper-case copy; FLines keeps the case, which values such as texture
        // file names need.
        FUpper.push_back(Upper(FLines[i]));
        if (FUpper.back().starts_with("NEWMTL "))
            FMaterialLines.try_emplace(FUpper.back(), std::int32_t(i)); // the first of a name counts
    }
}

// Index of the first line with this property in the material's section, which ends at the next
// newmtl line, or -1. Neither name is case-sensitive.
std::int32_t TGLMTLFile::FindProperty(const std::string& materialName, const std::string& propertyName) const
{
    const auto header = FMaterialLines.find("NEWMTL " + Upper(materialName));
    if (header == FMaterialLines.end())
        return -1;
    // The blank belongs to the prefix: "D " finds "d 0.5" but not a longer keyword that starts
    // with d.
    const std::string prefix = Upper(propertyName) + " ";
    std::size_t i = std::size_t(header->second);
    for (++i; i < FUpper.size() && !FUpper[i].starts_with("NEWMTL "); ++i)
        if (FUpper[i].starts_with(prefix))
            return std::int32_t(i);
    return -1;
}

std::string TGLMTLFile::MaterialStringProperty(const std::string& materialName,
                                               const std::string& propertyName) const
{
    const std::int32_t i = FindProperty(materialName, propertyName);
    // Cuts off the keyword and its blank: "map_Kd wood.png" drops 6 + 1 characters and leaves
    // "wood.png". A missing property gives an empty string.
    return i < 0 ? std::string() : FLines[std::size_t(i)].substr(propertyName.size() + 1);
}

std::int32_t TGLMTLFile::PropertyLine(const std::string& materialName, const std::string& propertyName) const
{
    const std::int32_t i = FindProperty(materialName, propertyName);
    // 0 stands for a missing property, and EGLOBJFileError leaves out a line number of 0.
    return i < 0 ? 0 : FLineNumbers[std::size_t(i)];
}

namespace {
/// A number of an MTL line, '.' or ',' as the decimal separator; the default for a text that is no
/// number, or none a Single can hold.
float MtlNumber(std::string_view text, float defaultValue)
{
    const std::optional<long double> value = LocaleFreeFloatParse(Trimmed(text));
    if (!value || !std::isfinite(*value) || std::fabs(*value) > std::numeric_limits<float>::max())
        return defaultValue;
    return float(*value);
}
} // namespace

// Splits the value at blanks, tabs and commas. The default applies only when there is no item at
// all; otherwise missing or unreadable components become 0, so "Kd 1 0.5" gives (1, 0.5, 0, 0).
TVector4f TGLMTLFile::MaterialVectorProperty(const std::string& materialName, const std::string& propertyName,
                                             TVector4f defaultValue) const
{
    const std::string text = MaterialStringProperty(materialName, propertyName);
    std::vector<std::string_view> items;
    std::string_view rest = text;
    // The items are views into text, which therefore has to live until they are converted.
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of(", \t");
        const std::string_view item = rest.substr(0, end);
        if (!item.empty())
            items.push_back(item);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    if (items.empty())
        return defaultValue;
    TVector4f result{0, 0, 0, 0};
    for (std::size_t k = 0; k < items.size() && k < 4; ++k)
        result[int(k)] = MtlNumber(items[k], 0);
    return result;
}

// Fills material from one section of the MTL file; properties that are absent take the defaults
// given here.
void ReadMtlMaterial(const TGLMTLFile& mtl, const std::string& mtlFileName, const std::string& materialName,
                     const std::filesystem::path& folder, bool ignoreMissingTextures, TMtlMaterial& material)
{
    material.Ambient = mtl.MaterialVectorProperty(materialName, "Ka", {0.2f, 0.2f, 0.2f, 1});
    material.Diffuse = mtl.MaterialVectorProperty(materialName, "Kd", {0.8f, 0.8f, 0.8f, 1});
    // After Kd, which sets all four components: the opacity comes from d alone, 1 if absent. With
    // "d 0.4" W is 0.4 and the material is blended.
    material.Diffuse.W = MtlNumber(mtl.MaterialStringProperty(materialName, "d"), 1);
    material.Blended = material.Diffuse.W < 1;
    // A missing illum counts as 1: lit, with the specular colour left as it was. Ks is read for 2
    // only.
    const float illum = MtlNumber(mtl.MaterialStringProperty(materialName, "illum"), 1);
    if (illum == 0) {
        material.NoLighting = true;
    } else if (illum == 2) {
        material.Specular = mtl.MaterialVectorProperty(materialName, "Ks", {0, 0, 0, 0});
    } else if (illum != 1) {
        material.NoLighting = true;
        material.Diffuse = {0.8f, 0.8f, 0.8f, 1};
    }
    // Clamped to the range the material takes before the conversion, which is undefined for a
    // value out of int range; a NaN keeps the default.
    const float shininess = MtlNumber(mtl.MaterialStringProperty(materialName, "Ns"), 1);
    // The fraction is cut off and the range is 0 to 128: "Ns 12.7" gives 12 and "Ns 250" gives
    // 128.
    material.Shininess = std::isnan(shininess) ? 1 : std::int32_t(std::clamp(shininess, 0.0f, 128.0f));
    const std::string texture(Trimmed(mtl.MaterialStringProperty(materialName, "map_Kd")));
    if (texture.empty())
        return;
    const std::filesystem::path path = folder / texture;
    std::error_code error;
    // The error names the MTL file and the map_Kd line, not the OBJ file. If missing textures are
    // ignored, the path is stored even though no file is there.
    if (!std::filesystem::is_regular_file(path, error) && !ignoreMissingTextures)
        throw EGLOBJFileError(mtlFileName, mtl.PropertyLine(materialName, "map_Kd"),
                              "texture " + QuotedExcerpt(texture) + " does not exist");
    material.Texture = path;
}

const TMtlMaterial* TObjMaterialLibrary::Find(const std::string& name) const
{
    const auto it = FMaterials.find(name);
    return it == FMaterials.end() ? nullptr : &it->second;
}

// ---- Reading and writing --------------------------------------------------------------------------

TObjReadReport ReadObjText(std::string_view text, const std::string& resourceName,
                           TMeshObjectList& meshObjects, TObjMaterialLibrary* library)
{
    TObjParser parser(text, resourceName, library);
    // Run finishes before Add is called, so a text that fails leaves the list as it was.
    meshObjects.Add(parser.Run());
    // Taken after Run, which fills it in; it can be moved out because the parser ends here.
    return std::move(parser.Report());
}

// Empty if nothing was skipped. Otherwise the total, then the count and keyword of each kind: one
// o-line and two s-lines start with "3 lines skipped:".
std::string TObjReadReport::Text() const
{
    if (FSkippedLines == 0)
        return {};
    std::string text =
        std::to_string(FSkippedLines) + (FSkippedLines == 1 ? " line" : " lines") + " skipped:";
    bool first = true;
    for (const auto& [keyword, count] : FSkippedKeywords) {
        text += first ? " " : ", ";
        text += std::to_string(count) + " " + QuotedExcerpt(keyword);
        first = false;
    }
    return text;
}

// Serves OBJ and MTL files alike. A file over cMaxMeshFileBytes or one that cannot be read ends in
// an EGLOBJFileError without a line number.
std::string ReadMeshFile(const std::filesystem::path& fileName)
{
    // The exchange folder is the host's: the name is opened once and what it opened is checked.
    foundation::TBoundedRead read = foundation::ReadFileBounded(fileName, cMaxMeshFileBytes);
    if (!read.Fault.empty())
        throw EGLOBJFileError(fileName.string(), 0, "the file " + read.Fault);
    return std::move(read.Bytes);
}

TObjReadReport ReadObjFile(const std::filesystem::path& fileName, TMeshObjectList& meshObjects,
                           TObjMaterialLibrary* library)
{
    return ReadObjText(ReadMeshFile(fileName), fileName.string(), meshObjects, library);
}

// Writes the coordinates of all meshes first, one kind after the other, and then the faces mesh by
// mesh. Lines end in CR LF.
std::string WriteObjText(const TMeshObjectList& meshObjects)
{
    std::string out;
    const auto line = [&](std::string_view text) {
        out += text;
        out += "\r\n";
    };
    line("# OBJ-File exported by Tressloom");
    line("");
    std::int32_t total = 0;
    struct TBlock
    {
        const char* Keyword;
        const char* Footer;
        // Numbers written per item; texture coordinates keep two, as the reader does.
        int Components;
        const TAffineVectorList& (*List)(const TMeshObject&);
    };
    const TBlock blocks[3] = {
        {"v", "Vertices", 3, [](const TMeshObject& mo) -> const TAffineVectorList& { return mo.Vertices(); }},
        {"vn", "Normals", 3, [](const TMeshObject& mo) -> const TAffineVectorList& { return mo.Normals(); }},
        {"vt", "Texture-Coordinates", 2,
         [](const TMeshObject& mo) -> const TAffineVectorList& { return mo.TexCoords(); }}};
    for (const TBlock& block : blocks) {
        total = 0;
        for (std::int32_t i = 0; i < meshObjects.Count(); ++i) {
            const TAffineVectorList& list = block.List(meshObjects[i]);
            line("# Mesh " + std::to_string(i + 1));
            for (std::int32_t k = 0; k < list.Count(); ++k) {
                out += block.Keyword;
                for (int c = 0; c < block.Components; ++c) {
                    out += ' ';
                    WriteFloat(out, list[k][c]);
                }
                out += "\r\n";
            }
            total += list.Count();
        }
        line("# " + std::to_string(total) + " " + block.Footer);
        line("");
    }
    // Items before the present mesh. OBJ numbers run through the whole file, while each mesh
    // counts from 0: after a first mesh of 8 vertices, index 0 of the second is written as 0 + 1 +
    // 8 = 9.
    std::int32_t vOffset = 0, nOffset = 0, tOffset = 0;
    for (std::int32_t i = 0; i < meshObjects.Count(); ++i) {
        const TMeshObject& mo = meshObjects[i];
        line("g " + (mo.FName.empty() ? "Mesh" + std::to_string(i + 1) : mo.FName));
        for (std::int32_t j = 0; j < mo.FaceGroups().Count(); ++j) {
            // Numbers the face groups within the mesh. The reader here does not use s-lines and
            // lists them as skipped.
            line("s " + std::to_string(j + 1));
            const TFaceGroup& group = mo.FaceGroups()[j];
            if (const auto* obj = dynamic_cast<const TOBJFGVertexNormalTexIndexList*>(&group)) {
                // Writes "v/t/n" and leaves a part empty if its index is negative, as in "5//7",
                // which the reader turns back into -1.
                const auto corner = [&](std::int32_t c) {
                    std::string s = std::to_string(obj->VertexIndices()[c] + 1 + vOffset) + "/";
                    if (obj->TexCoordIndices()[c] >= 0)
                        s += std::to_string(obj->TexCoordIndices()[c] + 1 + tOffset);
                    s += "/";
                    if (obj->NormalIndices()[c] >= 0)
                        s += std::to_string(obj->NormalIndices()[c] + 1 + nOffset);
                    return s;
                };
                if (obj->Mode() == TOBJFGMode::objfgmmPolygons) {
                    std::int32_t first = 0;
                    for (std::int32_t p = 0; p < obj->PolygonVertices()->Count(); ++p) {
                        const std::int32_t corners = (*obj->PolygonVertices())[p];
                        std::string f = "f";
                        for (std::int32_t c = 0; c < corners; ++c)
                        {
                            f += ' ';
                            f += corner(first + c);
                        }
                        line(f);
                        first += corners;
                    }
                } else {
                    // A strip is written as its triangles, every second one turned back.
                    for (std::int32_t k = 0; k + 2 < obj->VertexIndices().Count(); ++k)
                        line("f " + corner(k % 2 ? k + 2 : k) + " " + corner(k + 1) + " " +
                             corner(k % 2 ? k : k + 2));
                }
                line("");
            } else if (const auto* indexed = dynamic_cast<const TFGVertexIndexList*>(&group)) {
                const TIntegerList& r = indexed->VertexIndices();
                const auto v = [&](std::int32_t k) { return std::to_string(r[k] + 1 + vOffset); };
                switch (indexed->Mode()) {
                case TFaceGroupMeshMode::fgmmTriangles:
                    // One or two indices left over at the end form no triangle and are not
                    // written.
                    for (std::int32_t k = 0; k + 2 < r.Count(); k += 3)
                        line("f " + v(k) + " " + v(k + 1) + " " + v(k + 2));
                    break;
                case TFaceGroupMeshMode::fgmmTriangleStrip:
                    for (std::int32_t k = 0; k + 2 < r.Count(); ++k)
                        line("f " + v(k) + " " + v(k + 1) + " " + v(k + 2));
                    break;
                // A fan becomes a single polygon line. Its corners keep their order, and polygons
                // are cut into a fan round the first corner when read back, so the triangles are
                // the same.
                case TFaceGroupMeshMode::fgmmTriangleFan: {
                    std::string f = "f";
                    for (std::int32_t k = 0; k < r.Count(); ++k)
                    {
                        f += ' ';
                        f += v(k);
                    }
                    line(f);
                    break;
                }
                default:
                    break;
                }
            } else {
                TL_ASSERT(false, "face group class the OBJ writer does not know");
            }
        }
        // Moved on only after all groups of the mesh are written, as they share its offsets.
        vOffset += mo.Vertices().Count();
        nOffset += mo.Normals().Count();
        tOffset += mo.TexCoords().Count();
    }
    return out;
}

void WriteObjFile(const std::filesystem::path& fileName, const TMeshObjectList& meshObjects)
{
    // The text is complete before the file is touched, so a failure while building it leaves the
    // old file alone.
    const std::string text = WriteObjText(meshObjects);
    // Replaced whole: a file made read-only is refused, a link or a second name keeps its bytes.
    if (const std::optional<std::string> fault = foundation::ReplaceFileWith(fileName, text))
        throw EGLOBJFileError(fileName.string(), 0, "the file " + *fault);
}

} // namespace tl::mesh
