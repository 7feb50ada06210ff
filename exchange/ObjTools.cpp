/*
 * Reworks the text of OBJ meshes and measures lengths on a simulated one. The three file
 * operations share a path: the text is read whole, cut into numbered lines and pieces, checked,
 * and written only when the result is complete; input they cannot use ends in EObjToolError.
 * Subdivision turns the text into index arrays per material, splits long triangles in passes and
 * writes over the same file, while the UV transfer and the weld write a sibling file. The weld
 * leaves the vertex lines alone and only redirects face corners. The length functions touch no
 * file and fill a small result with count, minimum, maximum and mean.
 */
#include "exchange/ObjTools.h"

#include "foundation/ObjText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <unordered_map>

#include "exchange/ExchangeFiles.h"
#include "foundation/FloatText.h"
#include "foundation/TextExcerpt.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineRoutines.h"
#include "simulation/SimMesh.h"

namespace tl::exchange {

namespace fs = std::filesystem;
using foundation::FormatGeneralFloat;

namespace {

// CR counts as a blank so that one left at the end of a line never becomes part of the last piece.
constexpr std::string_view cBlanks = " \t\r";

struct TLine
{
    // A view into the text given to SplitLines, so that text must outlive the lines; WeldObjFile
    // keeps both to its end.
    std::string_view Text;
    std::size_t Number; ///< 1-based
};

/// The lines as the engine's reader splits them (byte-order mark, LF, CR LF or lone CR), so that vertex
/// i of a file these tools rewrite is vertex i of the engine.
std::vector<TLine> SplitLines(std::string_view text)
{
    std::vector<TLine> lines;
    std::size_t number = 0;
    const std::string_view body = foundation::WithoutByteOrderMark(text);
    std::string_view line;
    // NextTextLine moves pos forward itself and returns false at the end. Blank lines are counted
    // too, so the number in a message matches what an editor shows.
    for (std::size_t pos = 0; foundation::NextTextLine(body, pos, line);)
        lines.push_back({line, ++number});
    return lines;
}

[[noreturn]] void Refuse(const fs::path& path, std::size_t line, const std::string& what)
{
    std::string text = "The OBJ file";
    if (!path.empty())
        text += " " + ShownFileName(path.filename().string());
    if (line > 0)
        text += ", line " + std::to_string(line);
    throw EObjToolError(text + ": " + what);
}

// The file is read whole under a size limit. The exchange error is rethrown with its message as
// EObjToolError, so callers of these tools meet one error type for bad content and failed reading
// alike.
std::string ReadText(const fs::path& path)
{
    try {
        return ReadWholeFile(path, cMaxObjFileBytes);
    } catch (const EExchangeError& e) {
        throw EObjToolError(e.what());
    }
}

// Goes through WriteFileThenRename, which matters most to SubdivideObjFile, where the target is
// also the source. Errors change type as in ReadText.
void WriteText(const fs::path& path, const std::string& text)
{
    try {
        WriteFileThenRename(path, text);
    } catch (const EExchangeError& e) {
        throw EObjToolError(e.what());
    }
}

// The value must be finite as well as readable: an infinity or NaN would spoil the edge lengths
// and midpoints computed from it later.
float ParseCoordinate(std::string_view piece, const fs::path& path, std::size_t line)
{
    const std::optional<float> value = foundation::TryParseSingle(piece);
    if (!value || !std::isfinite(*value))
        Refuse(path, line, foundation::QuotedExcerpt(piece) + " is not a number");
    return *value;
}

/// A 1-based OBJ index field turned 0-based; an empty field gives -1.
std::int32_t ParseIndexField(std::string_view field, const fs::path& path, std::size_t line)
{
    if (field.empty())
        return -1;
    // Relative indices such as "-1", and 0, are refused rather than resolved. The upper bound
    // keeps value - 1 inside 32 bits: "7" gives 6, and INT32_MAX gives INT32_MAX - 1.
    const std::optional<std::int64_t> value = foundation::TryParseInteger(field);
    if (!value || *value < 1 || *value > INT32_MAX)
        Refuse(path, line, foundation::QuotedExcerpt(field) + " is not a vertex index this tool can use");
    return static_cast<std::int32_t>(*value - 1);
}

// pieces[0] is the keyword, hence needed + 1 pieces. With needed 2, as for "vt", Z stays 0;
// numbers beyond those needed are ignored. The caller guarantees at least one piece.
TVector3f ReadTriple(const std::vector<std::string_view>& pieces, std::size_t needed, const fs::path& path,
                     std::size_t line)
{
    if (pieces.size() < needed + 1)
        Refuse(path, line, foundation::QuotedExcerpt(pieces[0]) + " needs " + std::to_string(needed) + " numbers");
    TVector3f v{0.0f, 0.0f, 0.0f};
    v.X = ParseCoordinate(pieces[1], path, line);
    v.Y = ParseCoordinate(pieces[2], path, line);
    if (needed >= 3)
        v.Z = ParseCoordinate(pieces[3], path, line);
    return v;
}

float Distance(TVector3f a, TVector3f b)
{
    const float dx = b.X - a.X;
    const float dy = b.Y - a.Y;
    const float dz = b.Z - a.Z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Takes 0-based indices, -1 meaning absent, and writes them 1-based: (4, 6, 8) gives "5/7/9", (4,
// -1, 8) gives "5//9", (4, 6, -1) gives "5/7" and (4, -1, -1) gives "5".
std::string FormatCorner(std::int32_t v, std::int32_t t, std::int32_t n)
{
    std::string s = std::to_string(v + 1);
    if (t >= 0 && n >= 0)
        return s + "/" + std::to_string(t + 1) + "/" + std::to_string(n + 1);
    if (t >= 0)
        return s + "/" + std::to_string(t + 1);
    if (n >= 0)
        return s + "//" + std::to_string(n + 1);
    return s;
}

/// A corner with its own fields, the vertex field replaced.
std::string RewriteCorner(const TObjCorner& corner, std::string_view vertex)
{
    // The field count, not the content, decides the slashes, so the corner keeps its form: with
    // vertex "3", "5/7/9" becomes "3/7/9" and "5//9" becomes "3//9".
    std::string s(vertex);
    if (corner.FieldCount >= 2) {
        s += "/";
        s += corner.Texture;
    }
    if (corner.FieldCount >= 3) {
        s += "/";
        s += corner.Normal;
    }
    return s;
}

bool StartsWithPiece(const std::vector<std::string_view>& pieces, std::string_view key)
{
    return !pieces.empty() && pieces[0] == key;
}

// Swaps the last extension for a suffix that carries its own: "Shirt.obj" with "_UV.OBJ" gives
// "Shirt_UV.OBJ" in the same folder.
fs::path ReplaceExtension(const fs::path& path, std::string_view suffix)
{
    return path.parent_path() / fs::path(path.stem().string() + std::string(suffix));
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal reads as many characters of b
    // as a has. The casts are needed since std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// ---- Corners -------------------------------------------------------------------------------------

TObjCorner ParseObjCorner(std::string_view corner)
{
    TObjCorner c;
    std::string_view* fields[] = {&c.Vertex, &c.Texture, &c.Normal};
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = corner.find('/', start);
        const std::string_view field =
            corner.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Further fields are counted but not stored, which keeps the index inside the array of
        // three.
        if (c.FieldCount < 3)
            *fields[c.FieldCount] = field;
        ++c.FieldCount;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    // 4 stands for "too many", which callers test as FieldCount > 3 to refuse the corner.
    c.FieldCount = std::min(c.FieldCount, 4);
    return c;
}

std::string_view ObjToolVertexField(std::string_view corner)
{
    return ParseObjCorner(corner).Vertex;
}

std::string_view ObjToolTexCoordField(std::string_view corner)
{
    return ParseObjCorner(corner).Texture;
}

std::string_view ObjToolNormalField(std::string_view corner)
{
    return ParseObjCorner(corner).Normal;
}

// ---- Subdivision ---------------------------------------------------------------------------------

std::int32_t TSubdivisionObj::ObjToolFindMaterialGroup(const std::string& name)
{
    // Finds the group by exact name or appends an empty one. It returns an index because the
    // append may move the groups, which would leave a reference or pointer dangling.
    for (std::size_t i = 0; i < Groups.size(); ++i)
        if (Groups[i].Name == name)
            return static_cast<std::int32_t>(i);
    Groups.push_back(TSubdivisionGroup{name, {}, {}, {}, {}});
    return static_cast<std::int32_t>(Groups.size()) - 1;
}

namespace {

// Reads the text in one pass into shared attribute arrays and one set of triangles per material.
// Lines with other keywords are skipped, so they do not come back when the object is written.
TSubdivisionObj ParseSubdivision(std::string_view text, const fs::path& path)
{
    TSubdivisionObj obj;
    // The group that faces go to, or -1 until the first "usemtl" or face. Faces before any
    // "usemtl" go to "default", which a later "usemtl default" joins.
    std::int32_t current = -1;
    std::vector<std::string_view> pieces;
    struct TFaceCorner
    {
        // 0-based; T and N are -1 when the corner has no such field, while V is always present
        // because an empty vertex field is refused below.
        std::int32_t V, T, N;
    };
    std::vector<TFaceCorner> corners;
    for (const TLine& line : SplitLines(text)) {
        simulation::SplitPieces(line.Text, cBlanks, pieces);
        if (pieces.empty())
            continue;
        if (pieces[0] == "v") {
            obj.Positions.push_back(ReadTriple(pieces, 3, path, line.Number));
        } else if (pieces[0] == "vn") {
            obj.Normals.push_back(ReadTriple(pieces, 3, path, line.Number));
        } else if (pieces[0] == "vt") {
            obj.TexCoords.push_back(ReadTriple(pieces, 2, path, line.Number));
        } else if (pieces[0] == "usemtl") {
            // Only the first word after the keyword is the name. A material that comes up again
            // continues its earlier group, so its faces end up together in the output.
            current =
                obj.ObjToolFindMaterialGroup(pieces.size() > 1 ? std::string(pieces[1]) : std::string());
        } else if (pieces[0] == "f") {
            if (pieces.size() < 4)
                continue; // fewer than three corners make no triangle
            corners.clear();
            for (std::size_t k = 1; k < pieces.size(); ++k) {
                const TObjCorner c = ParseObjCorner(pieces[k]);
                if (c.FieldCount > 3 || c.Vertex.empty())
                    Refuse(path, line.Number,
                           "the face corner " + foundation::QuotedExcerpt(pieces[k]) + " is malformed");
                corners.push_back({ParseIndexField(c.Vertex, path, line.Number),
                                   ParseIndexField(c.Texture, path, line.Number),
                                   ParseIndexField(c.Normal, path, line.Number)});
            }
            if (current < 0)
                current = obj.ObjToolFindMaterialGroup("default");
            // The reference is taken after the group lookup, which may move the groups, and is
            // used before the next one.
            TSubdivisionGroup& g = obj.Groups[static_cast<std::size_t>(current)];
            auto add = [&](std::size_t a, std::size_t b, std::size_t c) {
                for (const std::size_t k : {a, b, c}) {
                    g.Vertices.push_back(corners[k].V);
                    g.Normals.push_back(corners[k].N);
                    g.TexCoords.push_back(corners[k].T);
                }
                // Each triangle owns one Removed entry and three entries in each index array, so
                // triangle t starts at 3 * t everywhere. The later steps rely on this.
                g.Removed.push_back(false);
            };
            // A polygon becomes a fan around its first corner with the winding kept: five corners
            // 0 to 4 give (0, 1, 2), (2, 3, 0) and (3, 4, 0).
            add(0, 1, 2);
            for (std::size_t k = 3; k < corners.size(); ++k)
                add(k - 1, k, 0); // a quad gives (c3, c4, c1)
        }
    }
    // Indices are checked once everything is read: an OBJ may list vertices after faces.
    for (const TSubdivisionGroup& g : obj.Groups)
        for (std::size_t k = 0; k < g.Vertices.size(); ++k) {
            // SplitLongTriangles uses these indices without a check, so they must be in range
            // here. For normals and texture coordinates -1 passes, as it means absent. The
            // messages add 1 to show the number as the file has it.
            if (g.Vertices[k] < 0 || static_cast<std::size_t>(g.Vertices[k]) >= obj.Positions.size())
                Refuse(path, 0,
                       "a face refers to vertex " + std::to_string(g.Vertices[k] + 1) + " of " +
                           std::to_string(obj.Positions.size()));
            if (g.Normals[k] >= 0 && static_cast<std::size_t>(g.Normals[k]) >= obj.Normals.size())
                Refuse(path, 0,
                       "a face refers to normal " + std::to_string(g.Normals[k] + 1) + " of " +
                           std::to_string(obj.Normals.size()));
            if (g.TexCoords[k] >= 0 && static_cast<std::size_t>(g.TexCoords[k]) >= obj.TexCoords.size())
                Refuse(path, 0,
                       "a face refers to texture coordinate " + std::to_string(g.TexCoords[k] + 1) + " of " +
                           std::to_string(obj.TexCoords.size()));
        }
    return obj;
}

/// Appends the midpoint attribute of two corners to the array, or gives -1 when a corner has none.
std::int32_t Midpoint(std::vector<TVector3f>& values, std::int32_t a, std::int32_t b, bool normalise)
{
    // An absent attribute on either corner leaves the new corner without one; the -1 goes into
    // both halves and FormatCorner then omits the field.
    if (a < 0 || b < 0)
        return -1;
    // p and q are copies, so the push_back below may move the array without harming them.
    const TVector3f p = values[static_cast<std::size_t>(a)];
    const TVector3f q = values[static_cast<std::size_t>(b)];
    TVector3f m{(p.X + q.X) * 0.5f, (p.Y + q.Y) * 0.5f, (p.Z + q.Z) * 0.5f};
    if (normalise) {
        const float length = std::sqrt(m.X * m.X + m.Y * m.Y + m.Z * m.Z);
        // Two opposite normals average to a zero vector, which cannot be scaled to length 1 and is
        // stored as it is.
        if (length > 0.0f)
            m = {m.X / length, m.Y / length, m.Z / length};
    }
    values.push_back(m);
    return static_cast<std::int32_t>(values.size()) - 1;
}

} // namespace

TSubdivisionObj ParseSubdivisionObj(std::string_view text)
{
    return ParseSubdivision(text, {});
}

TSubdivisionObj ReadSubdivisionObj(const fs::path& path)
{
    return ParseSubdivision(ReadText(path), path);
}

// Makes one pass: each live triangle whose longest edge exceeds the limit is halved at that edge's
// midpoint. The halves are appended to the group and the old triangle is only marked removed.
// Returns whether anything was split, so the caller knows if another pass is due.
bool SplitLongTriangles(TSubdivisionObj& obj, float limit)
{
    bool split = false;
    for (TSubdivisionGroup& g : obj.Groups) {
        // The count is fixed before the loop, so the halves added by this pass wait for the next
        // one.
        const std::size_t count = g.Removed.size();
        for (std::size_t t = 0; t < count; ++t) {
            if (g.Removed[t])
                continue;
            const std::size_t at = 3 * t;
            const std::int32_t v[3] = {g.Vertices[at], g.Vertices[at + 1], g.Vertices[at + 2]};
            // Returns a copy, so the midpoint push_back below does not depend on elements that may
            // move while the array grows.
            const auto pos = [&](int k) { return obj.Positions[static_cast<std::size_t>(v[k])]; };
            const float d01 = Distance(pos(0), pos(1));
            const float d12 = Distance(pos(1), pos(2));
            const float d20 = Distance(pos(2), pos(0));
            // On a tie edge 1-2 wins over 0-1, and 2-0 is taken only when strictly longer. The
            // choice decides which halves arise, and the count made beforehand expects the same
            // splits.
            int edge = d01 > d12 ? 0 : 1; // 0: edge 0-1, 1: edge 1-2, 2: edge 2-0
            float longest = d01 > d12 ? d01 : d12;
            if (d20 > longest) {
                edge = 2;
                longest = d20;
            }
            if (!(longest > limit))
                continue;
            const int a = edge;
            const int b = (edge + 1) % 3;
            // Each array splits with its own corner indices.
            auto splitArray = [&](std::vector<std::int32_t>& indices, std::int32_t m) {
                const std::int32_t c0 = indices[at], c1 = indices[at + 1], c2 = indices[at + 2];
                // Indexed by the split edge; both halves keep the winding. For edge 0-1 the
                // triangle (c0, c1, c2) becomes (c2, c0, m) and (c2, m, c1).
                const std::int32_t tri[3][2][3] = {
                    {{c2, c0, m}, {c2, m, c1}}, {{c0, c1, m}, {c0, m, c2}}, {{c1, m, c0}, {c1, c2, m}}};
                for (const auto& half : tri[edge])
                    for (const std::int32_t index : half)
                        indices.push_back(index);
            };
            // Each split adds exactly one position, which is what lets the split count bound the
            // vertex count. The midpoint belongs to this triangle alone; a neighbour splitting the
            // same edge adds its own.
            obj.Positions.push_back(
                {(pos(a).X + pos(b).X) * 0.5f, (pos(a).Y + pos(b).Y) * 0.5f, (pos(a).Z + pos(b).Z) * 0.5f});
            const auto mv = static_cast<std::int32_t>(obj.Positions.size()) - 1;
            const std::int32_t mn = Midpoint(obj.Normals, g.Normals[at + a], g.Normals[at + b], true);
            const std::int32_t mt = Midpoint(obj.TexCoords, g.TexCoords[at + a], g.TexCoords[at + b], false);
            splitArray(g.Vertices, mv);
            splitArray(g.Normals, mn);
            splitArray(g.TexCoords, mt);
            // One mark for the old triangle and two live entries for the halves keep Removed in
            // step with the six indices just added to each array.
            g.Removed[t] = true;
            g.Removed.push_back(false);
            g.Removed.push_back(false);
            split = true;
        }
    }
    return split;
}

// Repeats passes until no edge is longer than the limit, then drops the removed triangles. With
// limit 3, a triangle with sides 3, 4, 5 splits at the side of 5; the half that has the side of 4
// splits again; a side of exactly 3 stays. That makes two new positions and three triangles out of
// five entries.
void SubdivideAndCompact(TSubdivisionObj& obj, float limit, std::size_t maxPositions)
{
    // Written as a negation so that NaN is refused too. With a limit of 0, any triangle that has
    // an extent would keep splitting.
    if (!(limit > 0.0f) || !std::isfinite(limit))
        throw EObjToolError("The subdivide length must be greater than 0.");
    // Counted first with the engine's own arithmetic (the splits are the same), stopping one past the
    // room left: a far vertex or a tiny length is refused before anything is split or allocated.
    const std::int64_t room =
        obj.Positions.size() >= maxPositions ? 0 : static_cast<std::int64_t>(maxPositions - obj.Positions.size());
    std::int64_t added = 0;
    for (const TSubdivisionGroup& g : obj.Groups)
        for (std::size_t t = 0; t < g.Removed.size(); ++t) {
            if (g.Removed[t])
                continue; // split already: its halves are counted
            // Takes one triangle at a time with the room still left, which is never negative
            // because the loop throws once it is exceeded. With 900 positions and a maximum of
            // 1000, if 60 splits are counted so far, the next triangle may need 40 but not 41.
            added += simulation::CountLongestEdgeSplits(obj.Positions, std::span(g.Vertices).subspan(3 * t, 3), limit,
                                                        room - added);
            if (added > room)
                throw EObjToolError("The subdivision would give the object more than " +
                                    std::to_string(maxPositions) +
                                    " vertices. Use a longer subdivide length. Nothing was subdivided.");
        }
    obj.Positions.reserve(obj.Positions.size() + static_cast<std::size_t>(added));
    while (SplitLongTriangles(obj, limit)) {
    }
    for (TSubdivisionGroup& g : obj.Groups) {
        // The next free place. It never passes t, so copying forwards within the same arrays
        // overwrites no triangle still to be read. Order is kept.
        std::size_t kept = 0;
        for (std::size_t t = 0; t < g.Removed.size(); ++t) {
            if (g.Removed[t])
                continue;
            for (std::size_t k = 0; k < 3; ++k) {
                g.Vertices[3 * kept + k] = g.Vertices[3 * t + k];
                g.Normals[3 * kept + k] = g.Normals[3 * t + k];
                g.TexCoords[3 * kept + k] = g.TexCoords[3 * t + k];
            }
            ++kept;
        }
        g.Vertices.resize(3 * kept);
        g.Normals.resize(3 * kept);
        g.TexCoords.resize(3 * kept);
        g.Removed.assign(kept, false);
    }
}

// Writes the attributes first and then the faces by material. Indices count over the whole object,
// so grouping the faces does not change them. Removed triangles are skipped, so the text is right
// before compaction as well. The third texture number is not written.
std::string FormatSubdivisionObj(const TSubdivisionObj& obj)
{
    std::string out;
    for (const TVector3f& p : obj.Positions)
        out += "v " + FormatGeneralFloat(p.X) + " " + FormatGeneralFloat(p.Y) + " " +
               FormatGeneralFloat(p.Z) + "\n";
    for (const TVector3f& n : obj.Normals)
        out += "vn " + FormatGeneralFloat(n.X) + " " + FormatGeneralFloat(n.Y) + " " +
               FormatGeneralFloat(n.Z) + "\n";
    for (const TVector3f& t : obj.TexCoords)
        out += "vt " + FormatGeneralFloat(t.X) + " " + FormatGeneralFloat(t.Y) + "\n";
    for (const TSubdivisionGroup& g : obj.Groups) {
        out += "usemtl " + g.Name + "\n";
        for (std::size_t t = 0; t < g.Removed.size(); ++t) {
            if (g.Removed[t])
                continue;
            out += "f";
            for (std::size_t k = 3 * t; k < 3 * t + 3; ++k) {
                out += ' ';
                out += FormatCorner(g.Vertices[k], g.TexCoords[k], g.Normals[k]);
            }
            out += "\n";
        }
    }
    return out;
}

void WriteSubdivisionObj(const TSubdivisionObj& obj, const fs::path& path)
{
    WriteText(path, FormatSubdivisionObj(obj));
}

void SubdivideObjFile(const fs::path& path, float subdivideLength)
{
    // The file is replaced only by the last call, so a refusal while reading or subdividing leaves
    // it as it was. The length is divided by 100 to give the limit in file units: 5 becomes 0.05.
    TSubdivisionObj obj = ReadSubdivisionObj(path);
    // The file goes back to the host and returns as the actor's mesh: the engine's vertex limit
    // bounds it, and the count stops one split past it, long before the passes would.
    SubdivideAndCompact(obj, subdivideLength / 100.0f, std::size_t(simulation::cMaxEdgeKeyVertices));
    WriteSubdivisionObj(obj, path);
}

// ---- UV transfer ---------------------------------------------------------------------------------

fs::path ObjSibling(const fs::path& path, std::string_view suffix, bool findExisting)
{
    // The exact name is preferred. Otherwise the folder is searched for a name differing only in
    // case, such as "Shirt_uv.obj", which matters where file names are case-sensitive. When none
    // is found the exact path comes back, so the caller must still test that it exists.
    const fs::path exact = ReplaceExtension(path, suffix);
    std::error_code error;
    if (!findExisting || fs::exists(exact, error))
        return exact;
    // A bare file name has an empty parent path, which cannot be listed, so the current folder
    // stands in for it.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const std::string wanted = exact.filename().string();
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (EqualIgnoringCase(entry.path().filename().string(), wanted))
            return entry.path();
    return exact;
}

// Builds a "_Modif.OBJ" file from the model's vertices, normals and faces, with texture
// coordinates taken from the vertex positions in the "_UV" sibling. Vertex i of one file must be
// vertex i of the other. Other model lines, its old "vt" lines included, are not carried over.
fs::path ModifyObjUVMap(const fs::path& path)
{
    const fs::path uvPath = ObjSibling(path, "_UV.OBJ", true);
    std::error_code error;
    if (!fs::exists(uvPath, error))
        throw EObjToolError("The _UV file does not exist!");
    const std::string modelText = ReadText(path);
    const std::string uvText = ReadText(uvPath);

    std::string vertexLines;
    std::string normalLines;
    std::string faceLines;
    std::size_t modelVertices = 0;
    std::vector<std::string_view> pieces;
    for (const TLine& line : SplitLines(modelText)) {
        simulation::SplitPieces(line.Text, cBlanks, pieces);
        if (StartsWithPiece(pieces, "v")) {
            ++modelVertices;
            vertexLines += std::string(line.Text) + "\n";
        } else if (StartsWithPiece(pieces, "vn")) {
            normalLines += std::string(line.Text) + "\n";
        } else if (StartsWithPiece(pieces, "f")) {
            if (pieces.size() < 4)
                Refuse(path, line.Number, "a face needs at least three corners");
            std::string face = "f";
            for (std::size_t k = 1; k < pieces.size(); ++k) {
                // An empty vertex field is passed to the index check as "?", which is refused;
                // passed as empty it would count as merely absent.
                const TObjCorner c = ParseObjCorner(pieces[k]);
                if (c.FieldCount > 3)
                    Refuse(path, line.Number,
                           "the face corner " + foundation::QuotedExcerpt(pieces[k]) + " is malformed");
                (void)ParseIndexField(c.Vertex.empty() ? std::string_view("?") : c.Vertex, path, line.Number);
                // The texture index becomes the vertex index: one UV per vertex, in vertex order.
                face += ' ';
                // "3/8/5" becomes "3/3/5", and "3" becomes "3/3". A normal field is kept as
                // written.
                face += c.Vertex;
                face += '/';
                face += c.Vertex;
                if (c.FieldCount >= 3)
                    (face += '/') += c.Normal;
            }
            faceLines += face + "\n";
        }
    }
    std::string texLines;
    std::size_t uvVertices = 0;
    for (const TLine& line : SplitLines(uvText)) {
        simulation::SplitPieces(line.Text, cBlanks, pieces);
        if (!StartsWithPiece(pieces, "v"))
            continue;
        ++uvVertices;
        if (pieces.size() < 4)
            Refuse(uvPath, line.Number, "'v' needs 3 numbers");
        // The flat pattern is read from X and Z, and Y is ignored: a vertex at X 25, Z 50 gives
        // the texture coordinate 0.25, 0.5.
        const std::optional<double> x = foundation::TryParseFloat(pieces[1]);
        const std::optional<double> z = foundation::TryParseFloat(pieces[3]);
        if (!x || !z)
            Refuse(uvPath, line.Number, "a coordinate is not a number");
        texLines += "vt " + FormatGeneralFloat(*x / 100.0) + " " + FormatGeneralFloat(*z / 100.0) + "\n";
    }
    // Unequal counts would pair vertices with the wrong coordinates or with none, so this is
    // settled before anything is written.
    if (modelVertices != uvVertices)
        throw EObjToolError("The vertices count is not the same in the two files!");
    const fs::path output = ReplaceExtension(path, "_Modif.OBJ");
    WriteText(output, vertexLines + normalLines + texLines + faceLines);
    return output;
}

// ---- Weld ----------------------------------------------------------------------------------------

namespace {

// The whole-number position of a grid cell, used as the map key. Equal keys mean the same cell.
struct TCellKey
{
    std::int64_t X, Y, Z;
    bool operator==(const TCellKey&) const = default;
};

struct TCellHash
{
    std::size_t operator()(const TCellKey& k) const
    {
        // Mixes the coordinates one after the other, so swapped values hash differently in
        // general. A collision costs only time, since the map also compares the keys.
        std::uint64_t h = static_cast<std::uint64_t>(k.X);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(k.Y);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(k.Z);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// 1.0e8 divided by 1.0e-9 is 1.0e17, well below the 64-bit limit of about 9.2e18, even with the
// step to a neighbouring cell.
constexpr float cMaxWeldCoordinate = 1.0e8f; ///< with the smallest distance, cells stay inside 64 bits
constexpr float cMinWeldDistance = 1.0e-9f;

} // namespace

// Maps a vertex to its partner only when exactly one other vertex lies closer than the distance
// and has the lower index. At 0, 0.08 and 0.16 on a line with distance 0.1, the middle vertex has
// two partners and stays, while the last maps to it: Map is {0, 1, 1} and Removed is {2}.
TWeldResult WeldVertices(std::span<const TVector3f> positions, float distance)
{
    if (!(distance >= cMinWeldDistance) || !std::isfinite(distance))
        throw EObjToolError("The weld distance must be greater than 0.");
    for (const TVector3f& p : positions)
        if (!(std::fabs(p.X) < cMaxWeldCoordinate && std::fabs(p.Y) < cMaxWeldCoordinate &&
              std::fabs(p.Z) < cMaxWeldCoordinate))
            throw EObjToolError("The OBJ file holds coordinates too large to weld.");

    // Cells as wide as the weld distance: every partner of a vertex lies in its cell or a neighbour,
    // so the search finds exactly the vertices closer than the distance, whatever the mesh's extent
    // or units, and memory follows the vertex count.
    const double cell = distance;
    // floor, unlike a plain cast, keeps cells the same width across zero: with width 1, -0.3 falls
    // in cell -1 and 0.3 in cell 0.
    auto key = [cell](TVector3f p) {
        return TCellKey{static_cast<std::int64_t>(std::floor(p.X / cell)),
                        static_cast<std::int64_t>(std::floor(p.Y / cell)),
                        static_cast<std::int64_t>(std::floor(p.Z / cell))};
    };
    std::unordered_map<TCellKey, std::vector<std::int32_t>, TCellHash> grid;
    grid.reserve(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        grid[key(positions[i])].push_back(static_cast<std::int32_t>(i));

    TWeldResult result;
    // Starts as the identity, so a vertex that is not welded maps to itself.
    result.Map.resize(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        result.Map[i] = static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const TVector3f p = positions[i];
        const TCellKey home = key(p);
        std::int32_t partners = 0;
        std::int32_t partner = -1;
        // The search may end at two partners because only a count of exactly one leads to a weld.
        for (std::int64_t dx = -1; dx <= 1 && partners < 2; ++dx)
            for (std::int64_t dy = -1; dy <= 1 && partners < 2; ++dy)
                for (std::int64_t dz = -1; dz <= 1 && partners < 2; ++dz) {
                    const auto found = grid.find({home.X + dx, home.Y + dy, home.Z + dz});
                    if (found == grid.end())
                        continue;
                    for (const std::int32_t j : found->second)
                        if (static_cast<std::size_t>(j) != i &&
                            Distance(positions[static_cast<std::size_t>(j)], p) < distance) {
                            ++partners;
                            partner = j;
                        }
                }
        // A target is never itself redirected: its only possible partner would be this later
        // vertex, and a higher index is not accepted. One lookup in Map is therefore final, with
        // no chain to follow.
        if (partners == 1 && static_cast<std::size_t>(partner) < i) {
            result.Map[i] = partner;
            result.Removed.push_back(static_cast<std::int32_t>(i));
        }
    }
    // Found in increasing order, each once: already sorted without repeats.
    return result;
}

// Works in two passes over the same lines: the first gathers all positions, since the map needs
// the whole mesh and faces may precede vertices; the second rewrites the faces.
TWeldResult WeldObjFile(const fs::path& path, float distance)
{
    const std::string text = ReadText(path);
    const std::vector<TLine> lines = SplitLines(text);
    std::vector<TVector3f> positions;
    std::vector<std::string_view> pieces;
    for (const TLine& line : lines) {
        simulation::SplitPieces(line.Text, cBlanks, pieces);
        if (StartsWithPiece(pieces, "v"))
            positions.push_back(ReadTriple(pieces, 3, path, line.Number));
    }
    TWeldResult result = WeldVertices(positions, distance);

    std::string out;
    for (const TLine& line : lines) {
        simulation::SplitPieces(line.Text, cBlanks, pieces);
        if (!StartsWithPiece(pieces, "f")) {
            // Vertex lines are copied too, even those of welded vertices, so the remaining indices
            // need no renumbering.
            out += std::string(line.Text) + "\n";
            continue;
        }
        std::string face = "f";
        for (std::size_t k = 1; k < pieces.size(); ++k) {
            const TObjCorner c = ParseObjCorner(pieces[k]);
            if (c.FieldCount > 3 || c.Vertex.empty())
                Refuse(path, line.Number, "the face corner " + foundation::QuotedExcerpt(pieces[k]) + " is malformed");
            const std::int32_t v = ParseIndexField(c.Vertex, path, line.Number);
            if (static_cast<std::size_t>(v) >= positions.size())
                Refuse(path, line.Number,
                       "a face refers to vertex " + std::to_string(v + 1) + " of " +
                           std::to_string(positions.size()));
            const std::int32_t mapped = result.Map[static_cast<std::size_t>(v)];
            face += ' ';
            // An untouched corner keeps its own vertex text. A redirected one gets the 1-based
            // target and keeps its texture and normal fields, so "3/7/9" mapped to index 1 becomes
            // "2/7/9".
            face += mapped == v ? RewriteCorner(c, c.Vertex) : RewriteCorner(c, std::to_string(mapped + 1));
        }
        out += face + "\n";
    }
    result.Written = ReplaceExtension(path, "_Weld.OBJ");
    WriteText(result.Written, out);
    return result;
}

// ---- Length statistics ---------------------------------------------------------------------------

TLengthStatistics SegmentLengthStatistics(simulation::TDynamicActor& actor,
                                          std::span<const std::int32_t> selectedVertices)
{
    // An empty selection means the whole mesh. Count is the number of faces measured, not of
    // edges. With no faces the lengths keep their initial values.
    TLengthStatistics s;
    if (selectedVertices.empty()) {
        actor.MeasureEdges();
        s.Count = actor.FaceCount();
    } else {
        const std::vector<std::int32_t> faces = actor.FacesOfVertices(selectedVertices);
        actor.MeasureFaceEdges(faces);
        s.Count = static_cast<std::int64_t>(faces.size());
    }
    if (s.Count > 0) {
        // These fields hold the result of the latest measurement on the actor, so they are read
        // straight after it.
        s.Min = actor.FMinEdge;
        s.Max = actor.FMaxEdge;
        s.Mean = actor.FMeanEdge;
    }
    return s;
}

// Counts a spring only when both of its particles are selected. The selection must be in ascending
// order for the binary search and is not consulted when allSelected is true. The particle spans
// must then reach as far as restLength.
TLengthStatistics SpringLengthStatistics(std::span<const std::int32_t> particleA,
                                         std::span<const std::int32_t> particleB,
                                         std::span<const float> restLength,
                                         std::span<const std::int32_t> sortedSelection, bool allSelected,
                                         const std::function<bool(std::int64_t, std::int64_t)>& progress)
{
    TLengthStatistics s;
    // Summed in double, as a float total would lose small lengths once many springs are added.
    double sum = 0.0;
    const auto count = static_cast<std::int64_t>(restLength.size());
    auto selected = [&](std::int32_t p) {
        return std::binary_search(sortedSelection.begin(), sortedSelection.end(), p);
    };
    for (std::int64_t i = 0; i < count; ++i) {
        // Asked at spring 0 and every 100,000 after it, so 250,000 springs give three calls. A
        // false answer ends the scan with the partial count, minimum and maximum, and Mean not
        // computed.
        if (progress && i % 100'000 == 0 && !progress(i, count - 1)) {
            s.Stopped = true;
            return s;
        }
        const auto k = static_cast<std::size_t>(i);
        if (!allSelected && !(selected(particleA[k]) && selected(particleB[k])))
            continue;
        const float length = restLength[k];
        // The first counted spring sets both bounds, so no extreme starting value is needed.
        if (s.Count == 0 || length < s.Min)
            s.Min = length;
        if (s.Count == 0 || length > s.Max)
            s.Max = length;
        sum += length;
        ++s.Count;
    }
    if (s.Count > 0)
        s.Mean = static_cast<float>(sum / static_cast<double>(s.Count));
    return s;
}

// Returns an empty text for a missing or non-finite value. 1234.567 is first rounded to 1234.6,
// then split into 1234 and 60000; 0.012345678 becomes 0.012346 and ends as "0.01235".
std::string FormatLengthField(std::optional<float> value)
{
    if (!value || !std::isfinite(*value))
        return {};
    // Five significant digits, shown with five decimals.
    const double rounded = foundation::ParseFloat(FormatGeneralFloat(*value, 5));
    // Rounding to whole hundred-thousandths before the split lets a carry reach the integer part
    // and keeps the fraction below 100000, so the padding length under it is never negative.
    const double scaled = std::nearbyint(std::fabs(rounded) * 100000.0);
    const auto whole = static_cast<std::int64_t>(scaled / 100000.0);
    const auto fraction = static_cast<std::int64_t>(scaled - static_cast<double>(whole) * 100000.0);
    const std::string digits = foundation::FormatThousands(whole);
    std::string frac = std::to_string(fraction);
    frac.insert(0, 5 - frac.size(), '0');
    // The sign is dropped when nothing is left after rounding, so -0.000001 does not show as a
    // negative zero.
    std::string text = rounded < 0.0 && scaled != 0.0 ? "-" : "";
    text += digits;
    text += '.';
    text += frac;
    return text;
}

} // namespace tl::exchange
