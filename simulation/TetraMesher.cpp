/*
 * Fills a closed triangle surface with tetrahedra by running Gmsh as a separate program, and turns
 * the result into particles and springs. The surface is checked, written out with a small script,
 * meshed by the program, and its output parsed and compared with the surface that was sent; only
 * then does anything reach the sink. Outcomes travel as a result value whose texts say whether the
 * program was not run, failed, or gave a mesh that does not match the surface. The surface
 * vertices keep their numbers through the whole trip, 0-based in memory and 1-based in the files,
 * so the first nodes that come back can be tied to particles that already exist. The wait for the
 * program and the step before adding anything both pump the host's messages, so a close can end
 * the work with nothing added.
 */
#include "simulation/TetraMesher.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <system_error>

#include "foundation/Assert.h"
#include "foundation/FloatText.h"
#include "foundation/GLUtils.h"
#include "foundation/ProcessRunner.h"
#include "foundation/SafeFiles.h"
#include "simulation/EngineHost.h"
#include "simulation/EngineRoutines.h"

namespace tl::simulation {

namespace {

using TEdge = std::pair<std::int32_t, std::int32_t>;

// Sets only the two texts, the user's message and the detail; the other members keep their
// defaults. The three helpers below differ only in the message they put first.
TTetraResult Refusal(std::string error, std::string detail)
{
    TTetraResult result;
    result.Error = std::move(error);
    result.Detail = std::move(detail);
    return result;
}

// The mesher ran and failed, or wrote what cannot be read as a volume mesh.
TTetraResult Failure(std::string detail)
{
    return Refusal(cTetraFailureMessage, std::move(detail));
}

// The mesher's output reads well but is not a filling of the surface it was given: the program's own
// check refuses it, and says so.
TTetraResult Mismatch(std::string detail)
{
    return Refusal(cTetraMismatchMessage + detail, detail);
}

// The mesher was never run: what stopped it is the user's to see, not a failure of the mesher's.
TTetraResult NotRun(std::string detail)
{
    return Refusal(cTetraNotRunMessage + detail, detail);
}

// The value is widened to double before formatting, which is exact, so only the text form can
// round it. The parser's tolerance has to cover that rounding.
std::string NumberText(float value)
{
    return foundation::FormatGeneralFloat(double(value));
}

// Pieces between blanks; runs of blanks give no empty pieces.
std::vector<std::string_view> SplitBlanks(std::string_view line)
{
    // The pieces are views into the line, so they are valid only as long as the text behind the
    // line is.
    std::vector<std::string_view> pieces;
    SplitPieces(line, " \t", pieces);
    return pieces;
}
// On failure value is set to 0 rather than left alone, so a caller has to go by the return value:
// a parsed 0 looks the same.
bool ParseInt(std::string_view text, std::int64_t& value)
{
    const std::optional<std::int64_t> parsed = foundation::TryParseInteger(text);
    value = parsed.value_or(0);
    return parsed.has_value();
}
// The lines of a text, without their LF or CR LF ends.
class TLineReader
{
public:
    // Keeps a view, not a copy: the text must outlive the reader and every line taken from it.
    explicit TLineReader(std::string_view text) : FText(text) {}

    // Returns false at the end of the text and then leaves line as it was. Empty lines are
    // returned as such, but a final LF does not add one: "a\n" gives one line, "a\n\nb" gives
    // three.
    bool Next(std::string_view& line)
    {
        if (FPos >= FText.size())
            return false;
        std::size_t end = FText.find('\n', FPos);
        if (end == std::string_view::npos)
            end = FText.size();
        line = FText.substr(FPos, end - FPos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Without a final LF, end is the text's size and the position lands one past it. That is
        // why the test above uses >= and RemainingBytes compares before it subtracts, since the
        // unsigned difference would wrap.
        FPos = end + 1;
        ++FLineNumber;
        return true;
    }
    // The 1-based number of the line last returned, 0 before the first. When a read fails at the
    // end of the text, the number stays on the last line that was there.
    [[nodiscard]] std::int64_t LineNumber() const { return FLineNumber; }
    [[nodiscard]] std::size_t RemainingBytes() const { return FPos < FText.size() ? FText.size() - FPos : 0; }

private:
    std::string_view FText;
    std::size_t FPos = 0;
    std::int64_t FLineNumber = 0;
};

std::string AtLine(const TLineReader& reader, std::string_view what)
{
    return "line " + std::to_string(reader.LineNumber()) + ": " + std::string(what);
}

// A count line of a section: one integer in [0, limit].
bool ReadCount(TLineReader& reader, std::int64_t limit, std::int64_t& count)
{
    std::string_view line;
    if (!reader.Next(line))
        return false;
    const std::vector<std::string_view> pieces = SplitBlanks(line);
    // A count may have been written even when the result is false, for example one above the
    // limit, so callers use it only after true. Zero is accepted here.
    return pieces.size() == 1 && ParseInt(pieces[0], count) && count >= 0 && count <= limit;
}

// True when the next line holds just the expected word, with blanks around it allowed. The line is
// consumed either way, so this cannot be used to look ahead.
bool ExpectLine(TLineReader& reader, std::string_view expected)
{
    std::string_view line;
    if (!reader.Next(line))
        return false;
    const std::vector<std::string_view> pieces = SplitBlanks(line);
    return pieces.size() == 1 && pieces[0] == expected;
}

// The mesher's log, last lines only, for the failure detail.
std::string LogTail(const std::filesystem::path& logFile)
{
    std::string log;
    try {
        // A log that cannot be read gives an empty tail instead of an exception: it only adds to a
        // message about a failure that is already known.
        log = foundation::LoadByteStringFromFile(logFile);
    } catch (const std::exception&) {
        return {};
    }
    constexpr std::size_t cTail = 2000;
    // Cuts by bytes, not lines, so the tail may begin in the middle of a line: a log of 5000 bytes
    // loses its first 3000.
    if (log.size() > cTail)
        log.erase(0, log.size() - cTail);
    return log;
}

// The script quotes the surface file's name; a name that would end the quotes or the line cannot
// be given to it.
bool QuotableInScript(const std::string& name)
{
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
    // negative there and count as control characters.
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

} // namespace

// A face of three corners is copied; one of four is cut along the diagonal from its first to its
// third corner, so 5 6 7 8 gives 5 6 7 and 7 8 5. Both halves keep the face's winding. The reserve
// of six indices per face is the most a face can need.
std::vector<std::int32_t> TrianglesOfFaces(std::span<const std::vector<std::int32_t>> faces)
{
    std::vector<std::int32_t> triangles;
    triangles.reserve(faces.size() * 6);
    for (const std::vector<std::int32_t>& f : faces) {
        TL_ASSERT(f.size() == 3 || f.size() == 4, "a face has three or four corners");
        triangles.insert(triangles.end(), {f[0], f[1], f[2]});
        if (f.size() == 4)
            triangles.insert(triangles.end(), {f[2], f[3], f[0]});
    }
    return triangles;
}

// Returns an empty string when the surface passes, otherwise the reason it does not. Numbers in
// the messages count from 1, as in the files. The test for closedness is that each undirected edge
// belongs to exactly two triangles; winding and self-intersection are not examined.
std::string CheckClosedSurface(std::span<const TVector3f> vertices, std::span<const std::int32_t> triangles)
{
    const std::int64_t n = std::int64_t(vertices.size());
    // The smallest closed surface is a tetrahedron: 4 vertices and 4 triangles, which makes 12
    // indices.
    if (n < 4 || triangles.size() < 12)
        return "the surface has too few vertices or triangles to enclose a volume";
    if (n >= cMaxTetraNodes)
        return "the surface has too many vertices";
    // The loop below reads three indices at a time and relies on this to stay inside the list.
    if (triangles.size() % 3 != 0)
        return "the triangle list does not hold whole triangles";
    for (const TVector3f& v : vertices)
        if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z))
            return "a vertex position is not a finite number";

    std::vector<TEdge> edges;
    edges.reserve(triangles.size());
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        const std::int32_t c[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
        for (std::int32_t corner : c)
            if (corner < 0 || corner >= n)
                return "triangle " + std::to_string(t / 3 + 1) + " has a corner out of range";
        if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0])
            return "triangle " + std::to_string(t / 3 + 1) + " repeats a corner";
        // The smaller corner goes first, so two triangles that run along an edge in opposite
        // directions store the same pair. Triangle 4 2 7 gives (2,4), (2,7) and (4,7).
        for (int k = 0; k < 3; ++k)
            edges.emplace_back(std::min(c[k], c[(k + 1) % 3]), std::max(c[k], c[(k + 1) % 3]));
    }
    // The mesher drops a vertex on no triangle and renumbers the others.
    std::vector<bool> used(vertices.size(), false);
    // The corners can index the list unchecked because the loop above has already refused any that
    // are out of range.
    for (std::int32_t corner : triangles)
        used[std::size_t(corner)] = true;
    if (const auto unused = std::find(used.begin(), used.end(), false); unused != used.end())
        return "vertex " + std::to_string(unused - used.begin() + 1) + " is on no triangle";
    std::sort(edges.begin(), edges.end());
    // After the sort equal edges stand together, so each run from i to j holds the triangles on
    // one edge: a run of 1 is a hole's border, 2 is right, 3 or more is a non-manifold edge.
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i;
        while (j < edges.size() && edges[j] == edges[i])
            ++j;
        if (j - i != 2)
            return "the edge " + std::to_string(edges[i].first + 1) + "-" +
                   std::to_string(edges[i].second + 1) +
                   (j - i == 1 ? " borders a hole: the surface is not closed"
                               : " is shared by more than two triangles: the surface is not manifold");
        i = j;
    }
    return {};
}

// Writes the surface in the MSH 2 ASCII format, with nodes and elements numbered from 1 in the
// order given. The parser depends on that order when it compares the first nodes of the output
// with the vertices.
std::string GmshSurfaceText(std::span<const TVector3f> vertices, std::span<const std::int32_t> triangles)
{
    TL_ASSERT(triangles.size() % 3 == 0, "whole triangles");
    std::string text = "$MeshFormat\n2 0 8\n$EndMeshFormat\n$Nodes\n";
    text += std::to_string(vertices.size()) + "\n";
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const TVector3f& v = vertices[i];
        text += std::to_string(i + 1) + " " + NumberText(v.X) + " " + NumberText(v.Y) + " " +
                NumberText(v.Z) + "\n";
    }
    text += "$EndNodes\n$Elements\n";
    text += std::to_string(triangles.size() / 3) + "\n";
    // The fields are the element's number, type 2 (a triangle), three tags and the three nodes.
    // The second tag, 1, puts every triangle on surface 1, which the script's surface loop refers
    // to.
    for (std::size_t t = 0; t < triangles.size(); t += 3)
        text += std::to_string(t / 3 + 1) + " 2 3 0 1 0 " + std::to_string(triangles[t] + 1) + " " +
                std::to_string(triangles[t + 1] + 1) + " " + std::to_string(triangles[t + 2] + 1) + "\n";
    text += "$EndElements\n";
    return text;
}

// The script loads the surface file, closes its surface 1 into a loop and declares the volume
// inside it, which gives the mesher something to fill. The name goes between quotes as it is, so
// it must have passed QuotableInScript.
std::string GmshScriptText(const std::filesystem::path& surfaceFile)
{
    return "Merge \"" + surfaceFile.string() + "\";\nSurface Loop(1) = {1};\nVolume(1) = {1};\n";
}

std::vector<std::string> GmshArguments(const std::filesystem::path& scriptFile,
                                       const std::filesystem::path& outputFile)
{
    // Asks for a 3D mesh in the version 2 format, the one the parser accepts.
    std::vector<std::string> arguments = {"-3", "-format", "msh2"};
    // Both bounds on the element size are set far above any ordinary model's extent, so that
    // element size gives the mesher no cause to add nodes to the surface. The parser still checks
    // that none were added.
    arguments.insert(arguments.end(), {"-clmin", "1e20", "-clmax", "1e20", "-optimize"});
    arguments.insert(arguments.end(), {"-o", outputFile.string(), scriptFile.string()});
    return arguments;
}

// Gives each edge once, lower node first, sorted by lower and then higher node. Two tetrahedra
// that share a face produce 12 keys, of which 3 are repeats, so 9 edges remain. Node indices must
// not be negative for the keys to sort and unpack this way.
std::vector<TEdge> TetraEdges(std::span<const std::array<std::int32_t, 4>> tetrahedra)
{
    // One 64-bit key per edge (lower node in the high half) so that a sort brings shared edges
    // together instead of a pairwise search.
    std::vector<std::uint64_t> keys;
    keys.reserve(tetrahedra.size() * 6);
    const auto key = [](std::int32_t a, std::int32_t b) {
        // For the pair 5, 2 this gives lo 2 and hi 5, packed as 2 * 2^32 + 5; the pair 2, 5 gives
        // the same key.
        const auto [lo, hi] = std::minmax(a, b);
        return (std::uint64_t(std::uint32_t(lo)) << 32) | std::uint32_t(hi);
    };
    for (const auto& [e, f, g, h] : tetrahedra)
        keys.insert(keys.end(), {key(e, f), key(f, g), key(g, e), key(h, f), key(h, e), key(h, g)});
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<TEdge> edges;
    edges.reserve(keys.size());
    for (std::uint64_t k : keys)
        edges.emplace_back(std::int32_t(k >> 32), std::int32_t(k & 0xffffffffu));
    return edges;
}

namespace {
TTetraResult ParseGmshOutputText(std::string_view text, std::span<const TVector3f> vertices);
} // namespace

TTetraResult ParseGmshOutput(std::string_view text, std::span<const TVector3f> vertices)
{
    // Whatever the output holds, the caller gets the failure message, never an exception.
    try {
        return ParseGmshOutputText(text, vertices);
    } catch (const std::bad_alloc&) {
        return Failure("the output is too large to read");
    } catch (const std::length_error&) {
        return Failure("the output is too large to read");
    }
}

namespace {
TTetraResult ParseGmshOutputText(std::string_view text, std::span<const TVector3f> vertices)
{
    // The reader moves forward only: each section is consumed up to its end line before the loop
    // below looks for the next header.
    TLineReader reader(text);
    std::string_view line;

    // Header: version 2.x, ASCII (file type 0).
    if (!reader.Next(line) || SplitBlanks(line) != std::vector<std::string_view>{"$MeshFormat"})
        return Failure("the output does not start with $MeshFormat");
    if (!reader.Next(line))
        return Failure("the output ends inside $MeshFormat");
    {
        const std::vector<std::string_view> pieces = SplitBlanks(line);
        std::int64_t fileType = -1;
        // Accepts "2" and "2.2" but not "20". The third field of the line has to be present, but
        // its value is not used.
        const bool version2 = !pieces.empty() && (pieces[0] == "2" || pieces[0].starts_with("2."));
        if (pieces.size() != 3 || !version2 || !ParseInt(pieces[1], fileType) || fileType != 0)
            return Failure("the output's format is \"" + std::string(line) + "\", not version 2 ASCII");
    }
    if (!ExpectLine(reader, "$EndMeshFormat"))
        return Failure(AtLine(reader, "$EndMeshFormat expected"));

    const std::int64_t surfaceCount = std::int64_t(vertices.size());
    // Starting from 1 keeps the tolerance from shrinking to nothing on a tiny model: it is at
    // least 1e-9, and 2.5e-7 when the largest coordinate is 250.
    double extent = 1.0;
    for (const TVector3f& v : vertices)
        extent = std::max({extent, std::fabs(double(v.X)), std::fabs(double(v.Y)), std::fabs(double(v.Z))});
    // The surface went out with 15 significant digits and comes back as the mesher's doubles.
    const double tolerance = 1e-9 * extent;

    std::vector<TVector3f> nodes;
    std::vector<std::array<std::int32_t, 4>> tetrahedra;
    std::vector<std::array<std::int64_t, 3>> triangles;
    std::int64_t maxElementNode = 0; // checked once the node count is known
    bool haveNodes = false, haveElements = false;

    while (reader.Next(line)) {
        const std::vector<std::string_view> header = SplitBlanks(line);
        if (header.empty())
            continue;
        if (header.size() != 1 || !header[0].starts_with("$"))
            return Failure(AtLine(reader, "a section name expected"));
        const std::string_view section = header[0];

        if (section == "$Nodes") {
            if (haveNodes)
                return Failure(AtLine(reader, "a second $Nodes section"));
            haveNodes = true;
            std::int64_t count = 0;
            if (!ReadCount(reader, cMaxTetraNodes - 1, count))
                return Failure(AtLine(reader, "a node count expected"));
            if (count < surfaceCount)
                return Mismatch("the output has " + std::to_string(count) + " nodes, fewer than the " +
                                std::to_string(surfaceCount) + " surface vertices");
            // A node line takes 8 bytes at least ("1 0 0 0" and its end): a count the rest of the
            // output cannot hold is refused before any memory is taken for it.
            if (count > std::int64_t(reader.RemainingBytes() / 8))
                return Failure(AtLine(reader, "the node count " + std::to_string(count) +
                                                  " is more than the output can hold"));
            // The reserve is bounded by the text itself: with 800 bytes left, a count of 100 gets
            // here and 101 does not.
            nodes.reserve(std::size_t(count));
            for (std::int64_t i = 0; i < count; ++i) {
                if (!reader.Next(line))
                    return Failure("the output ends inside $Nodes");
                const std::vector<std::string_view> pieces = SplitBlanks(line);
                std::int64_t number = 0;
                if (pieces.size() != 4 || !ParseInt(pieces[0], number))
                    return Failure(AtLine(reader, "a node line expected"));
                // Strict numbering lets a node's number stand for its place: node n of an element
                // is nodes[n - 1], with no lookup table.
                if (number != i + 1)
                    return Failure(AtLine(reader, "the nodes are not numbered 1, 2, 3... in order"));
                double xyz[3];
                for (int k = 0; k < 3; ++k) {
                    const std::optional<double> value = foundation::TryParseFloat(pieces[std::size_t(k) + 1]);
                    // A finite double beyond float's range is refused as well, because the
                    // narrowing to float further down is undefined for it.
                    if (!value || !std::isfinite(*value) ||
                        std::fabs(*value) > std::numeric_limits<float>::max())
                        return Failure(AtLine(reader, "a node coordinate is not a usable number"));
                    xyz[k] = *value;
                }
                // The first nodes must be the surface vertices in their order, since
                // ApplyTetraMesh ties them to particles by index alone. The comparison is made in
                // double, before the coordinates are narrowed.
                if (i < surfaceCount) {
                    const TVector3f& v = vertices[std::size_t(i)];
                    const double given[3] = {v.X, v.Y, v.Z};
                    for (int k = 0; k < 3; ++k)
                        if (std::fabs(xyz[k] - given[k]) > tolerance)
                            return Mismatch("node " + std::to_string(i + 1) +
                                            " is not at the surface vertex of that number");
                }
                nodes.push_back({float(xyz[0]), float(xyz[1]), float(xyz[2])});
            }
            if (!ExpectLine(reader, "$EndNodes"))
                return Failure(AtLine(reader, "$EndNodes expected"));
        } else if (section == "$Elements") {
            if (haveElements)
                return Failure(AtLine(reader, "a second $Elements section"));
            haveElements = true;
            std::int64_t count = 0;
            if (!ReadCount(reader, std::numeric_limits<std::int32_t>::max(), count))
                return Failure(AtLine(reader, "an element count expected"));
            // No memory is reserved from the count, so a false one costs nothing: the loop ends
            // with a failure when the lines run out.
            for (std::int64_t i = 0; i < count; ++i) {
                if (!reader.Next(line))
                    return Failure("the output ends inside $Elements");
                const std::vector<std::string_view> pieces = SplitBlanks(line);
                std::vector<std::int64_t> fields(pieces.size());
                for (std::size_t k = 0; k < pieces.size(); ++k)
                    if (!ParseInt(pieces[k], fields[k]))
                        return Failure(
                            AtLine(reader, "an element line holds a field that is not an integer"));
                // number, type, tag count, the tags, then the nodes
                // The tag count is compared, never added: any value of it stays within bounds.
                if (fields.size() < 4 || fields[2] < 0 || fields[2] > std::int64_t(fields.size()) - 4)
                    return Failure(AtLine(reader, "an element line is incomplete"));
                // For "7 4 2 0 1 3 9 5 8" the tag count is 2, so the nodes start at index 5: 3 9 5
                // 8. The check above leaves at least one field for the nodes.
                const std::span<const std::int64_t> elementNodes =
                    std::span<const std::int64_t>(fields).subspan(std::size_t(3 + fields[2]));
                if (fields[1] == 4) {
                    if (elementNodes.size() != 4)
                        return Failure(AtLine(reader, "a tetrahedron line does not hold four nodes"));
                    std::array<std::int32_t, 4> tetra{};
                    for (std::size_t k = 0; k < 4; ++k) {
                        // The limit makes the conversion to 32 bits below lossless. Whether the
                        // node exists is tested after all sections are read, since the elements
                        // may come before the nodes.
                        if (elementNodes[k] < 1 || elementNodes[k] >= cMaxTetraNodes)
                            return Failure(AtLine(reader, "a tetrahedron node is out of range"));
                        tetra[k] = std::int32_t(elementNodes[k] - 1);
                        maxElementNode = std::max(maxElementNode, elementNodes[k]);
                    }
                    // Sorted in a copy, so that the stored tetrahedron keeps the mesher's node
                    // order.
                    std::array<std::int32_t, 4> sorted = tetra;
                    std::sort(sorted.begin(), sorted.end());
                    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
                        return Failure(AtLine(reader, "a tetrahedron repeats a node"));
                    tetrahedra.push_back(tetra);
                } else {
                    // Elements of other types, such as points and lines, pass the same node checks
                    // and are then dropped. Triangles are kept only for the later test for nodes
                    // added to the surface.
                    for (std::int64_t n : elementNodes) {
                        if (n < 1 || n >= cMaxTetraNodes)
                            return Failure(AtLine(reader, "an element node is out of range"));
                        maxElementNode = std::max(maxElementNode, n);
                    }
                    if (fields[1] == 2) {
                        if (elementNodes.size() != 3)
                            return Failure(AtLine(reader, "a triangle line does not hold three nodes"));
                        triangles.push_back({elementNodes[0], elementNodes[1], elementNodes[2]});
                    }
                }
            }
            if (!ExpectLine(reader, "$EndElements"))
                return Failure(AtLine(reader, "$EndElements expected"));
        } else {
            // Other sections (physical names, node data...) are not used: skip to their end.
            const std::string end = "$End" + std::string(section.substr(1));
            // The end word comes from the header's own name: $PhysicalNames is skipped up to
            // $EndPhysicalNames.
            bool closed = false;
            while (!closed && reader.Next(line)) {
                const std::vector<std::string_view> pieces = SplitBlanks(line);
                closed = pieces.size() == 1 && pieces[0] == end;
            }
            if (!closed)
                return Failure("the output ends inside " + std::string(section));
        }
    }

    if (!haveNodes || !haveElements)
        return Failure("the output has no $Nodes or no $Elements section");
    if (tetrahedra.empty())
        return Failure("the output holds no tetrahedra");
    const std::int64_t nodeCount = std::int64_t(nodes.size());
    // Every element node was at least 1 when it was read, so comparing the largest with the node
    // count covers all of them.
    if (maxElementNode > nodeCount)
        return Failure("an element uses node " + std::to_string(maxElementNode) + " of " +
                       std::to_string(nodeCount));
    // Nodes added on the surface would be taken for interior ones, away from the actor's mesh.
    for (const auto& tri : triangles)
        for (std::int64_t n : tri)
            if (n > surfaceCount)
                return Mismatch("the mesher added node " + std::to_string(n) + " on the surface");

    TTetraResult result;
    result.Succeeded = true;
    result.Mesh.SurfaceNodeCount = std::int32_t(surfaceCount);
    result.Mesh.Nodes = std::move(nodes);
    // The edges have to be taken before the next line moves the tetrahedra away.
    result.Mesh.Edges = TetraEdges(tetrahedra);
    result.Mesh.Tetrahedra = std::move(tetrahedra);
    return result;
}
} // namespace

// Runs the whole trip from surface to parsed mesh, without touching any world. The order of the
// checks decides the message: up to the program's start a problem is reported as not run, after it
// as a failure or a mismatch.
TTetraResult RunTetraMesher(std::span<const TVector3f> vertices, std::span<const std::int32_t> triangles,
                            const TTetraSettings& settings)
{
    // The mesher is given these positions and its output is checked against them: a copy, since
    // what the caller passed may be live positions that move while the wait pumps.
    const std::vector<TVector3f> surface(vertices.begin(), vertices.end());
    // The triangles are not copied: they are read here and for the surface file, both before the
    // wait begins.
    if (const std::string why = CheckClosedSurface(surface, triangles); !why.empty())
        return NotRun(why);

    if (settings.ObjFile.empty() || settings.ObjFile.stem().empty())
        return NotRun("no usable file name for the mesher's files");
    // Declared ahead of the run because the folder holds all four files, and the output and the
    // log are still read after the program has ended.
    const foundation::TPrivateFolder folder(cTetraFolderStem);
    if (folder.Path().empty())
        return NotRun("cannot make a scratch folder: " + folder.Fault());
    // Named after the OBJ for the mesher's log, inside the private folder.
    std::filesystem::path base = folder.Path() / settings.ObjFile.filename();
    base.replace_extension(".msh");
    // The whole path is tested, not just the file name, because the script holds the whole path.
    if (!QuotableInScript(base.string()))
        return NotRun("the folder or file name \"" + base.string() +
                      "\" cannot be quoted in the mesher's script");
    // Appends to the full name instead of replacing the extension. For body.obj the surface is
    // body.msh, the script body.msh.geo, the output body.msh.msh and the log body.msh.log, so the
    // output does not overwrite the input.
    const auto with = [&base](const char* suffix) {
        std::filesystem::path p = base;
        p += suffix;
        return p;
    };
    std::error_code ec;
    const std::filesystem::path surfaceFile = base;
    const std::filesystem::path scriptFile = with(".geo");
    const std::filesystem::path outputFile = with(".msh");
    const std::filesystem::path logFile = with(".log");

    try {
        foundation::SaveByteStringToFile(surfaceFile, GmshSurfaceText(surface, triangles));
        foundation::SaveByteStringToFile(scriptFile, GmshScriptText(surfaceFile));
    } catch (const std::exception& e) {
        return NotRun(std::string("its input cannot be written: ") + e.what());
    }

    foundation::TProgramRun run;
    run.Program = settings.GmshPath.empty() ? std::string(cDefaultGmshProgram) : settings.GmshPath;
    run.Arguments = GmshArguments(scriptFile, outputFile);
    run.WorkingFolder = base.parent_path();
    run.TimeLimitMs = settings.TimeLimitMs;
    run.OutputFile = logFile;
    run.KeepWaiting = settings.KeepWaiting;
    const foundation::TProgramResult ran = foundation::RunProgram(run);
    // A stop on request is neither a failure nor a refusal, so it is tested first and returned
    // with only a detail and no message for the user.
    if (ran.Stopped) {
        TTetraResult stopped;
        stopped.Stopped = true;
        stopped.Detail = ran.Error;
        return stopped;
    }
    if (!ran.Started) {
        std::string why = ran.Error.empty() ? std::string("the program could not be started") : ran.Error;
        // The text cannot be empty here, so its first character exists. The cast is needed because
        // tolower is undefined for negative values.
        why[0] = char(std::tolower(static_cast<unsigned char>(why[0]))); // it follows a colon
        return NotRun(why);
    }
    if (!ran.Succeeded()) {
        std::string detail = ran.Error.empty() ? "the mesher failed" : ran.Error;
        TTetraResult failed = Failure(detail + "\n" + LogTail(logFile));
        // Stopped by its time limit, the mesher may only have been slow: the user is told so.
        if (ran.TimedOut)
            failed.Error += " " + ran.Error + ".";
        return failed;
    }
    // The program can report success and still leave no file. The error code overload reports a
    // failed query as false instead of throwing.
    if (!std::filesystem::is_regular_file(outputFile, ec))
        return Failure("the mesher wrote no output\n" + LogTail(logFile));

    std::string output;
    try {
        output = foundation::LoadByteStringFromFile(outputFile);
    } catch (const std::exception& e) {
        return Failure(std::string("the mesher's output cannot be read: ") + e.what());
    }
    // Compared with the copy that was written out, not with the caller's vertices, which may have
    // moved during the wait.
    return ParseGmshOutput(output, surface);
}

// PumpMessages returns true when the host is closing, and the wait goes on while this function
// returns true, hence the negation. The host is held by reference and must outlive the returned
// function.
std::function<bool()> PumpWhileWaiting(TEngineHost& host)
{
    return [&host] { return !host.PumpMessages(); };
}

// Adds the inner nodes as particles and then one spring for each edge. Returns false only when the
// host closes before the first addition, so false means the sink is unchanged. The scale applies
// to the added nodes alone; the surface particles stay where they are.
bool ApplyTetraMesh(const TTetraMesh& mesh, TTetraSink& sink, std::int32_t surfaceBase, float positionScale,
                    float slack, TEngineHost& host)
{
    // Checked before anything is added, so a bad mesh never half-applies.
    TL_ASSERT(mesh.SurfaceNodeCount >= 0 && std::size_t(mesh.SurfaceNodeCount) <= mesh.Nodes.size(),
              "surface nodes");
    // An edge index out of range would read past worldIndex below, after particles had already
    // been added.
    TL_ASSERT(std::all_of(mesh.Edges.begin(), mesh.Edges.end(),
                          [&mesh](const TEdge& e) {
                              return e.first >= 0 && e.second >= 0 &&
                                     std::size_t(e.first) < mesh.Nodes.size() &&
                                     std::size_t(e.second) < mesh.Nodes.size();
                          }),
              "edge nodes");
    // The pump comes first, so a close stops the filling before anything joins the world.
    host.ShowStatus(cTetraSpringsStatus);
    if (host.PumpMessages())
        return false;
    // Maps mesh nodes to particle indices. With surfaceBase 100 and 8 surface nodes among 10, node
    // 3 is particle 103, while nodes 8 and 9 get whatever index AddParticle returns.
    std::vector<std::int32_t> worldIndex(mesh.Nodes.size());
    for (std::int32_t k = 0; k < mesh.SurfaceNodeCount; ++k)
        worldIndex[std::size_t(k)] = surfaceBase + k;
    // All particles are added before any spring, since a spring needs the indices of both its
    // ends.
    for (std::size_t k = std::size_t(mesh.SurfaceNodeCount); k < mesh.Nodes.size(); ++k)
        worldIndex[k] = sink.AddParticle(foundation::ScaleVector3f(mesh.Nodes[k], positionScale));
    for (const auto& [a, b] : mesh.Edges) {
        // Ordered again by particle index: the edge is sorted by mesh node, and an added
        // particle's index need not lie above those of the surface.
        const auto [lo, hi] = std::minmax(worldIndex[std::size_t(a)], worldIndex[std::size_t(b)]);
        sink.AddSpring(lo, hi, slack);
    }
    return true;
}

// Joins the two halves: the mesher runs first, and the sink is touched only if it succeeded. The
// vertices go to the mesher unscaled, and positionScale is applied when the new nodes are added.
TTetraResult GenerateTetraSprings(std::span<const TVector3f> vertices,
                                  std::span<const std::int32_t> triangles, const TTetraSettings& settings,
                                  std::int32_t surfaceBase, float positionScale, float slack,
                                  TTetraSink& sink, TEngineHost& host)
{
    // Works on a copy, so the defaults filled in from the host do not reach the caller's settings.
    // A program path in the settings wins over the host's; if both are empty, RunTetraMesher falls
    // back to its default program name.
    TTetraSettings run = settings;
    if (run.GmshPath.empty())
        run.GmshPath = host.GmshPath();
    if (!run.KeepWaiting)
        run.KeepWaiting = PumpWhileWaiting(host);
    TTetraResult result = RunTetraMesher(vertices, triangles, run);
    if (result.Stopped)
        return result; // the close stopped the mesher: nothing was added, nothing to show
    if (!result.Succeeded) {
        host.ShowStatus(cTetraErrorStatus);
        (void)host.PumpMessages(); // nothing was added: a close finds nothing to undo
        return result;
    }
    // The mesh itself was good, but the host closed before it was added. The result is turned into
    // a stopped one and its mesh emptied, so the caller does not take the springs as present.
    if (!ApplyTetraMesh(result.Mesh, sink, surfaceBase, positionScale, slack, host)) {
        result.Succeeded = false;
        result.Stopped = true;
        result.Mesh = {};
    }
    return result;
}

} // namespace tl::simulation
