#pragma once
// The drape command's arguments, read and checked before anything long runs: every value within
// the range the program's own control allows, no value another option, and the output files writable
// and none of the inputs.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/run/DrapeScene.h"

namespace tl::app {

struct TDrapeArguments
{
    std::filesystem::path ItemFile, GarmentFile, OutputFile;
    TDrapeSettings Settings;
    std::int32_t Frames = 30;
    std::int32_t QualitySweep = 0; ///< --time-to-quality: the largest "Nb iterations" tried; 0 none
    std::filesystem::path Checker; ///< --checker: the drape checker; empty: the one beside the shared assets
    std::filesystem::path Picture; ///< --picture: the PNG of the draped scene; empty: none
    bool ShowUsage = false; ///< the arguments do not have the command's form
    std::string Error;      ///< what is wrong with them, naming the option; empty when usable
};

/// Reads "<item.obj> <garment.obj> <out.obj> [options]" (the arguments after the program's name).
/// `processors` is how many threads the machine runs at once: --threads takes 1 to that.
[[nodiscard]] TDrapeArguments ParseDrapeArguments(std::span<const std::string_view> arguments,
                                                  std::int32_t processors);

/// Empty when the drape may write the file (foundation::OutputFault: its folder takes it, it is not
/// read-only, and it is none of the inputs, by identity); otherwise why not. Nothing is made or changed.
[[nodiscard]] std::string CheckOutputWritable(const std::filesystem::path& file,
                                              std::span<const std::filesystem::path> inputs = {});

} // namespace tl::app
