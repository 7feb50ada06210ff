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
    // The inputs by identity, not by spelling: an output that is one of them under another name (a
    // hard link, "./", a symbolic link) would be lost to the drape.
    std::vector<std::filesystem::path> inputs = {result.ItemFile, result.GarmentFile, result.Checker};
    if (const std::string why = CheckOutputWritable(result.OutputFile, inputs); !why.empty())
        return fail(why);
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
