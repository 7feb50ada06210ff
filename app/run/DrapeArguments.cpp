// The drape command's arguments and their checks.
#include "app/run/DrapeArguments.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "foundation/CommandLine.h"
#include "foundation/FloatText.h"
#include "foundation/SafeFiles.h"
#include "simulation/SimMesh.h"

namespace tl::app {

namespace {

constexpr double cMinSubdivideLength = 0.5; ///< the subdivision length control's range
constexpr double cMaxSubdivideLength = 3.0;
constexpr std::int32_t cMaxCount = 100000;
/// The options that take a value.
constexpr std::array<std::string_view, 8> cValueOptions = {"--scale",    "--subdivide",      "--frames",
                                                           "--iterations", "--threads", "--time-to-quality",
                                                           "--checker",  "--picture"};

/// A positive number that stays a positive, finite single: a double that underflows to 0 or
/// overflows to infinity as a float would make every coordinate 0 or infinite.
bool IsUsableFloat(double value)
{
    const auto single = static_cast<float>(value);
    return value > 0.0 && std::isfinite(single) && single >= std::numeric_limits<float>::min();
}

/// The largest coordinate, in engine units, that a scaled mesh may reach: a face's area takes the
/// fourth power of its edges' lengths (the cross product's squared length), which stays within the
/// single-precision range up to about 1.1e9 for every face of coordinates within it.
constexpr double cLargestScaledCoordinate = 1.0e9;

/// Whether a face keeps an area once its corners are multiplied by the scale, reckoned in single
/// precision as the drape reckons it (the length of the cross product of two edges).
bool SomeFaceHasArea(const simulation::TObjData& mesh, float scale)
{
    const auto corner = [&](std::int32_t v) {
        return foundation::ScaleVector3f(mesh.Positions[std::size_t(v)], scale);
    };
    for (std::size_t f = 0; f + 2 < mesh.Triangles.size(); f += 3) {
        const foundation::TVector3f a = corner(mesh.Triangles[f]);
        const foundation::TVector3f normal =
            foundation::CrossVector3f(foundation::SubtractVector3f(corner(mesh.Triangles[f + 1]), a),
                                      foundation::SubtractVector3f(corner(mesh.Triangles[f + 2]), a));
        if (foundation::LengthVector3f(normal) > 0.0f)
            return true;
    }
    return false;
}

/// Why the scale makes the file's mesh overflow, or its faces' areas underflow to nothing, naming the
/// option; empty when it does not, or when the file cannot be read (the import then says why).
std::string ScaleFault(const std::filesystem::path& file, const char* role, double scale, std::string_view text)
{
    double largest = 0.0;
    simulation::TObjData mesh;
    try {
        mesh = simulation::ReadObjFile(file);
    } catch (const std::exception&) {
        return {};
    }
    for (const foundation::TVector3f& p : mesh.Positions)
        largest = std::max({largest, std::fabs(double(p.X)), std::fabs(double(p.Y)), std::fabs(double(p.Z))});
    const double scaled = largest * scale;
    // A mesh whose faces have no area at its own size is the import's to refuse, not the scale's.
    if (std::isfinite(scaled) && scaled <= cLargestScaledCoordinate)
        return SomeFaceHasArea(mesh, float(scale)) || !SomeFaceHasArea(mesh, 1.0f)
                   ? std::string()
                   : "--scale " + std::string(text) + " makes the " + role +
                         "'s faces so small that their areas fall below the single-precision range";
    return "--scale " + std::string(text) + " makes the " + role +
           "'s coordinates reach " + foundation::FormatGeneralFloat(scaled, 6) + " (engine units), beyond the " +
           foundation::FormatGeneralFloat(cLargestScaledCoordinate, 6) +
           " where its lengths and areas stay within the single-precision range";
}

} // namespace

TDrapeArguments ParseDrapeArguments(std::span<const std::string_view> arguments, std::int32_t processors)
{
    TDrapeArguments result;
    if (arguments.size() < 3) {
        result.ShowUsage = true;
        return result;
    }
    result.ItemFile = arguments[0];
    result.GarmentFile = arguments[1];
    result.OutputFile = arguments[2];
    TDrapeSettings& settings = result.Settings;
    const auto fail = [&result](std::string message) {
        result.Error = std::move(message);
        return result;
    };
    // An option in a file's place is a file left out: "--no-floor" would otherwise become the output.
    for (std::size_t i = 0; i < 3; ++i)
        if (foundation::IsOptionName(arguments[i])) {
            result.ShowUsage = true;
            return result;
        }
    std::vector<std::string_view> given;
    std::string_view scaleText; ///< --scale as given, for a message
    for (std::size_t i = 3; i < arguments.size(); ++i) {
        const std::string_view option = arguments[i];
        // A second value of an option would leave the first unused without a word.
        if (std::find(given.begin(), given.end(), option) != given.end())
            return fail(std::string(option) + " is given twice: each option is given once");
        given.push_back(option);
        const auto number = [&]() -> std::optional<double> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return foundation::TryParseFloat(arguments[++i]);
        };
        // A count is digits alone, as every tool reads one: "+5", " 5" and "1e1" are refused.
        const auto whole = [&](std::int64_t least, std::int64_t most) -> std::optional<std::int32_t> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            const std::optional<std::int64_t> n = foundation::WholeNumberIn(arguments[++i], least, most);
            return n ? std::optional<std::int32_t>(std::int32_t(*n)) : std::nullopt;
        };
        // An option's value is never the next option: that one was meant, and the value left out.
        if (i + 1 < arguments.size() && foundation::IsOptionName(arguments[i + 1]) &&
            std::find(cValueOptions.begin(), cValueOptions.end(), option) != cValueOptions.end())
            return fail(std::string(option) + " needs its value, not the option \"" + std::string(arguments[i + 1]) +
                        "\"");
        if (option == "--scale") {
            const auto v = number();
            if (!v || !IsUsableFloat(*v))
                return fail("--scale needs a positive number within the single-precision range");
            settings.ItemScale = settings.GarmentScale = float(*v);
            scaleText = arguments[i];
        } else if (option == "--subdivide") {
            const auto v = number();
            if (!v || !(*v >= cMinSubdivideLength && *v <= cMaxSubdivideLength))
                return fail("--subdivide needs an edge length from 0.5 to 3");
            settings.GarmentSubdivideLength = float(*v);
        } else if (option == "--frames" || option == "--iterations") {
            const auto v = whole(1, cMaxCount);
            if (!v)
                return fail(std::string(option) + " needs a whole number from 1 to 100000");
            (option == "--frames" ? result.Frames : settings.Iterations) = *v;
        } else if (option == "--threads") {
            const std::int32_t most = std::max(processors, 1);
            const auto v = whole(1, most);
            if (!v)
                return fail("--threads needs a whole number from 1 to " + std::to_string(most) +
                            " (the threads this machine runs at once)");
            settings.Threads = *v;
        } else if (option == "--time-to-quality") {
            const auto v = whole(1, 1000);
            if (!v)
                return fail("--time-to-quality needs a whole number from 1 to 1000");
            result.QualitySweep = *v;
        } else if (option == "--checker") {
            if (i + 1 >= arguments.size())
                return fail("--checker needs the drape checker's path");
            result.Checker = arguments[++i];
            std::error_code error;
            if (!std::filesystem::is_regular_file(result.Checker, error))
                return fail("--checker needs the drape checker's file, and \"" + result.Checker.string() +
                            "\" is none");
        } else if (option == "--picture") {
            if (i + 1 >= arguments.size())
                return fail("--picture needs the path of a .png file");
            result.Picture = arguments[++i];
            std::string extension = result.Picture.extension().string();
            for (char& c : extension)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (extension != ".png")
                return fail("--picture needs the path of a .png file, not \"" + result.Picture.string() + "\"");
        } else if (option == "--no-floor") {
            settings.Floor = false;
        } else if (option == "--self-collision") {
            settings.SelfCollision = true;
        } else if (option == "--gpu") {
            settings.Gpu = true;
        } else {
            result.ShowUsage = true;
            return result;
        }
    }
    // The inputs by identity, not by spelling: an output that is one of them under another name (a
    // hard link, "./", a symbolic link) would be lost to the drape.
    std::vector<std::filesystem::path> inputs = {result.ItemFile, result.GarmentFile, result.Checker};
    if (const std::string why = CheckOutputWritable(result.OutputFile, inputs); !why.empty())
        return fail(why);
    // A scale is judged on the meshes it multiplies: one that makes them overflow would leave the
    // drape nothing to measure ("the faces have no area"), said only after the import.
    if (settings.ItemScale != 1.0f)
        for (const auto& [file, role] :
             {std::pair{&result.ItemFile, "item"}, std::pair{&result.GarmentFile, "garment"}})
            if (std::string why = ScaleFault(*file, role, double(settings.ItemScale), scaleText); !why.empty())
                return fail(std::move(why));
    if (!result.Picture.empty()) {
        if (foundation::NameOneFile(result.Picture, result.OutputFile))
            return fail("--picture names the draped OBJ's own file");
        inputs.push_back(result.OutputFile);
        if (const std::string why = CheckOutputWritable(result.Picture, inputs); !why.empty())
            return fail("--picture: " + why);
    }
    return result;
}

std::string CheckOutputWritable(const std::filesystem::path& file, std::span<const std::filesystem::path> inputs)
{
    if (file.empty())
        return "no output file was given";
    if (const std::optional<std::string> fault = foundation::OutputFault(file, inputs))
        return "the output \"" + file.string() + "\" " + *fault;
    return {};
}

} // namespace tl::app
