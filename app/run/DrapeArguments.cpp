// The drape command's arguments and their checks.
#include "app/run/DrapeArguments.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "foundation/FloatText.h"

namespace tl::app {

namespace {

constexpr double cMinSubdivideLength = 0.5; ///< the subdivision length control's range
constexpr double cMaxSubdivideLength = 3.0;
constexpr std::int32_t cMaxCount = 100000;

/// A positive number that stays a positive, finite single: a double that underflows to 0 or
/// overflows to infinity as a float would make every coordinate 0 or infinite.
bool IsUsableFloat(double value)
{
    const auto single = static_cast<float>(value);
    return value > 0.0 && std::isfinite(single) && single >= std::numeric_limits<float>::min();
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
    std::vector<std::string_view> given;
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
        if (option == "--scale") {
            const auto v = number();
            if (!v || !IsUsableFloat(*v))
                return fail("--scale needs a positive number within the single-precision range");
            settings.ItemScale = settings.GarmentScale = float(*v);
        } else if (option == "--subdivide") {
            const auto v = number();
            if (!v || !(*v >= cMinSubdivideLength && *v <= cMaxSubdivideLength))
                return fail("--subdivide needs an edge length from 0.5 to 3");
            settings.GarmentSubdivideLength = float(*v);
        } else if (option == "--frames" || option == "--iterations") {
            const auto v = number();
            if (!v || !(*v >= 1.0 && *v <= double(cMaxCount)) || *v != std::floor(*v))
                return fail(std::string(option) + " needs a whole number from 1 to 100000");
            (option == "--frames" ? result.Frames : settings.Iterations) = std::int32_t(*v);
        } else if (option == "--threads") {
            const std::int32_t most = std::max(processors, 1);
            const auto v = number();
            if (!v || !(*v >= 1.0 && *v <= double(most)) || *v != std::floor(*v))
                return fail("--threads needs a whole number from 1 to " + std::to_string(most) +
                            " (the threads this machine runs at once)");
            settings.Threads = std::int32_t(*v);
        } else if (option == "--time-to-quality") {
            const auto v = number();
            if (!v || !(*v >= 1.0 && *v <= 1000.0) || *v != std::floor(*v))
                return fail("--time-to-quality needs a whole number from 1 to 1000");
            result.QualitySweep = std::int32_t(*v);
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
    if (const std::string why = CheckOutputWritable(result.OutputFile); !why.empty())
        return fail(why);
    if (!result.Picture.empty()) {
        if (result.Picture == result.OutputFile)
            return fail("--picture names the draped OBJ's own file");
        if (const std::string why = CheckOutputWritable(result.Picture); !why.empty())
            return fail("--picture: " + why);
    }
    return result;
}

std::string CheckOutputWritable(const std::filesystem::path& file)
{
    const std::string name = "the output \"" + file.string() + "\"";
    std::error_code error;
    if (file.empty())
        return "no output file was given";
    if (std::filesystem::is_directory(file, error))
        return name + " is a folder";
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    if (!std::filesystem::is_directory(folder, error))
        return name + " is in a folder that does not exist";
    const bool existed = std::filesystem::exists(file, error);
    {
        // Opened for appending, so an existing file keeps its bytes until the drape replaces it.
        std::ofstream probe(file, std::ios::binary | std::ios::app);
        if (!probe)
            return name + " cannot be written";
    }
    if (!existed)
        std::filesystem::remove(file, error);
    return {};
}

} // namespace tl::app
