// Wind files and the generated per-frame wind.
#include "app/run/WindControl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "foundation/FloatText.h"
#include "foundation/RecordText.h"
#include "foundation/SafeFiles.h"
#include "foundation/TextExcerpt.h"
#include "simulation/EngineRoutines.h"
#include "simulation/SimulationWorld.h"

namespace tl::app {

namespace c = control;
using foundation::FormatGeneralFloat;

namespace {

// Never returns, which lets Real and Whole use their parsed value right after the check without
// another branch.
[[noreturn]] void Damaged(const std::string& source, const std::string& what, std::string_view text)
{
    throw EWindFileError("The wind file \"" + source + "\" cannot be used: " + what + " (" +
                         foundation::QuotedExcerpt(text) + ")");
}

// Both limits are allowed values. Finiteness is tested before the range, because a NaN compares
// false with both limits and would pass the range test.
double Real(std::string_view piece, const char* name, double low, double high, const std::string& source)
{
    const auto v = foundation::TryParseFloat(piece);
    if (!v || !std::isfinite(*v))
        Damaged(source, std::string(name) + " is not a number", piece);
    if (*v < low || *v > high)
        Damaged(source, std::string(name) + " is outside " + FormatGeneralFloat(low) + " to " + FormatGeneralFloat(high),
                piece);
    return *v;
}

std::int32_t Whole(std::string_view piece, const char* name, std::int32_t low, std::int32_t high,
                   const std::string& source)
{
    const auto v = foundation::TryParseInteger(piece);
    if (!v)
        Damaged(source, std::string(name) + " is not a whole number", piece);
    // The range is checked before the narrowing below, so the cast cannot change the number.
    if (*v < low || *v > high)
        Damaged(source, std::string(name) + " is outside " + std::to_string(low) + " to " + std::to_string(high), piece);
    return std::int32_t(*v);
}

// Strips a whole run of CR and LF characters at the end, not just one pair. The result is a copy
// that owns its text, so the lines outlive the file's bytes they were cut from.
std::string WithoutLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return std::string(line);
}

/// 5 significant digits, then exactly 3 decimals, no grouping.
std::string FrameNumber(double value)
{
    // Rounds to significant digits first and to decimals afterwards: 1234.56 becomes 1234.6 and is
    // written "1234.600", while 0.0123456 becomes 0.012346 and is written "0.012".
    const double rounded = foundation::ParseFloat(FormatGeneralFloat(value, 5));
    char buffer[64];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), rounded, std::chars_format::fixed, 3);
    return std::string(buffer, result.ptr);
}

/// A uniform integer 0 .. n - 1; 0 when n is 0 or less.
std::int32_t RandomBelow(std::mt19937& random, std::int64_t n)
{
    // The distribution needs a low end no higher than its high end, which n - 1 would break here.
    // Nothing is drawn in this case, so the random sequence does not advance.
    if (n <= 0)
        return 0;
    return std::int32_t(std::uniform_int_distribution<std::int64_t>(0, n - 1)(random));
}

// Turns a failed write into an exception, so a caller stops before it takes over values that did
// not reach the disk.
void WriteWhole(const std::filesystem::path& file, std::string_view text)
{
    if (!simulation::WriteFileWhole(file, text))
        throw EWindFileError("The wind file \"" + file.string() + "\" cannot be written");
}

} // namespace

// The order of the pairs is the file format: ParseWindLine finds the values by position, so a pair
// moved or inserted here must move there too. 15 significant digits are more than the 9 that a
// float needs to read back exactly, which keeps the direction unchanged through a file.
std::string FormatWindLine(const TWindValues& v)
{
    const auto real = [](double x) { return FormatGeneralFloat(x, 15); };
    return "Turn:" + std::to_string(v.Turn) + ";Pitch:" + std::to_string(v.Pitch) +
           ";X Direction:" + real(v.Direction.X) + ";Y Direction:" + real(v.Direction.Y) +
           ";Z Direction:" + real(v.Direction.Z) + ";Strength:" + real(v.Strength) + ";Random:" + real(v.Random) +
           ";Delta Strength:" + real(v.DeltaStrength) + ";Delta Turn:" + std::to_string(v.DeltaTurn) +
           ";Delta Pitch:" + std::to_string(v.DeltaPitch) + ";Delta Time:" + std::to_string(v.DeltaTime);
}

TWindValues ParseWindLine(std::string_view line, const std::string& source)
{
    const std::vector<std::string_view> p = foundation::SplitRecordPieces(line);
    // Keys and values alternate, so the values stand at the odd indexes 1 to 21 and eleven pairs
    // make 22 pieces. A line cut off after its second pair has 4 pieces and is reported as 2 of
    // the 11 values. Pieces past the 22nd are ignored.
    if (p.size() < 22)
        Damaged(source, "it holds " + std::to_string(p.size() / 2) + " of the 11 values", line);
    TWindValues v;
    v.Turn = Whole(p[1], "Turn", -180, 180, source);
    v.Pitch = Whole(p[3], "Pitch", -90, 90, source);
    // Just under the largest float, so the casts below cannot overflow to infinity.
    const double big = 3.4e38;
    v.Direction = {float(Real(p[5], "X Direction", -big, big, source)), float(Real(p[7], "Y Direction", -big, big, source)),
                   float(Real(p[9], "Z Direction", -big, big, source))};
    v.Strength = Real(p[11], "Strength", 0.0, 50.0, source);
    v.Random = Real(p[13], "Random", 0.0, 3.0, source);
    // The reset writes 0 for the deltas, which their spin edits then raise to their minimum.
    v.DeltaStrength = std::max(0.1, Real(p[15], "Delta Strength", 0.0, 30.0, source));
    // The range check runs before the raise to the minimum: 0 becomes 1, but -5 or 200 is refused.
    v.DeltaTurn = std::max(1, Whole(p[17], "Delta Turn", 0, 150, source));
    v.DeltaPitch = std::max(1, Whole(p[19], "Delta Pitch", 0, 45, source));
    v.DeltaTime = std::max(1, Whole(p[21], "Delta Time", 0, 60, source));
    return v;
}

// A strength of 12.5, random of 0.75, turn of -30 and pitch of 10 give
// "Strength:12.500;Random:0.750;Turn:-30;Pitch:10".
std::string FormatWindFrameLine(const TWindFrame& f)
{
    return "Strength:" + FrameNumber(f.Strength) + ";Random:" + FrameNumber(f.Random) + ";Turn:" +
           std::to_string(f.Turn) + ";Pitch:" + std::to_string(f.Pitch);
}

TWindFrame ParseWindFrameLine(std::string_view line, const std::string& source)
{
    const std::vector<std::string_view> p = foundation::SplitRecordPieces(line);
    if (p.size() < 8)
        Damaged(source, "a frame line holds " + std::to_string(p.size() / 2) + " of its 4 values", line);
    TWindFrame f;
    // The limits are much wider than the panel's 0 to 50, because a generated gust may leave that
    // range: a strength of 1 with a delta of 10 can swing down towards -9. Turn and pitch get no
    // such room, and GenerateWindFrames keeps them within their limits.
    f.Strength = Real(p[1], "Strength", -1e9, 1e9, source);
    f.Random = Real(p[3], "Random", -1e9, 1e9, source);
    f.Turn = Whole(p[5], "Turn", -180, 180, source);
    f.Pitch = Whole(p[7], "Pitch", -90, 90, source);
    return f;
}

std::vector<std::string> ReadTextLines(const std::filesystem::path& file, std::uintmax_t maxBytes)
{
    const auto refuse = [&file](const std::string& why) {
        return EWindFileError("The wind file \"" + file.string() + "\" " + why);
    };
    // Opened once and checked as opened: a FIFO at the name, whenever it came, is refused at once.
    const foundation::TBoundedRead read = foundation::ReadFileBounded(file, maxBytes);
    // Each fault gets its own message. A file already too large when opened is told apart from one
    // that passed the limit during the read.
    switch (read.Kind) {
    case foundation::TReadFault::rfNone:
        break;
    case foundation::TReadFault::rfMissing:
        throw refuse("does not exist");
    case foundation::TReadFault::rfFolder:
    case foundation::TReadFault::rfNotRegular:
        throw refuse("cannot be read: it " + read.Fault);
    case foundation::TReadFault::rfTooLarge:
        throw refuse("holds " + std::to_string(read.Size) + " bytes, more than such a file can (" +
                     std::to_string(maxBytes) + ")");
    case foundation::TReadFault::rfGrew:
        throw refuse("grew past " + std::to_string(maxBytes) + " bytes while it was read");
    case foundation::TReadFault::rfUnreadable:
        throw refuse(read.Fault);
    }
    const std::string& bytes = read.Bytes;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Without a final line feed, stop is the size of the text and start ends one past it, which
    // ends the loop. A file that ends in a line feed leaves start at the size, so "a\r\nb\r\n"
    // gives two lines and no empty third.
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        const std::size_t stop = end == std::string::npos ? bytes.size() : end;
        lines.push_back(WithoutLineEnd(std::string_view(bytes).substr(start, stop - start)));
        start = stop + 1;
    }
    // One empty line at the end is forgiven. Empty lines further up stay, and a frame file that
    // has one is refused by ParseWindFrameLine.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

TWindValues ReadWindFile(const std::filesystem::path& file)
{
    const std::vector<std::string> lines = ReadTextLines(file, cMaxWindFileBytes);
    // An empty file is passed on as an empty line, so ParseWindLine refuses it with the usual
    // message. Lines after the first are ignored.
    return ParseWindLine(lines.empty() ? std::string_view() : lines.front(), file.string());
}

// Each pass draws a gust's length, peak strength, turn and pitch, then writes its frames rising to
// the peak and falling back. Gusts are not cut short: with a delta time of 4 each takes 8 lines,
// so a timelineMax of 20 gives 24. A negative timelineMax gives none.
std::vector<std::string> GenerateWindFrames(const TWindValues& v, std::int32_t timelineMax, std::mt19937& random)
{
    const double s0 = v.Strength;
    // Keeps the random part in proportion to the strength: 2 at a strength of 10 is a ratio of
    // 0.2, so a frame at 15 gets 3.
    const double ratio = s0 != 0.0 ? v.Random / s0 : 0.0;
    const std::int64_t si = std::int64_t(std::nearbyint(s0 * 1000.0));
    const std::int64_t di = std::int64_t(std::nearbyint(v.DeltaStrength * 1000.0));
    // Half a gust lasts about t frames, varied by roughly a tenth: 20 gives 18 to 21. Below 10 the
    // integer divisions leave no variation and the length is t itself.
    const std::int32_t t = v.DeltaTime, dt = v.DeltaTurn, dp = v.DeltaPitch;
    std::vector<std::string> lines;
    while (std::int64_t(lines.size()) <= std::int64_t(timelineMax)) {
        // A gust of at least one frame, so the loop always moves on.
        const std::int32_t n = std::max(1, t + RandomBelow(random, t / 5) - t / 10);
        // Drawn in whole thousandths, with the upper end left out: a strength of 10 and a delta of
        // 2 give 8.000 to 11.999.
        const double g = double(RandomBelow(random, 2 * di) + si - di) / 1000.0;
        const std::int32_t targetTurn = RandomBelow(random, 2 * std::int64_t(dt)) + v.Turn - dt;
        const std::int32_t targetPitch = RandomBelow(random, 2 * std::int64_t(dp)) + v.Pitch - dp;
        const auto frame = [&](std::int32_t k) {
            // The share runs from 0 to (n - 1) / n, so the drawn target is approached but not
            // reached: with n = 4 the steps are 0, 0.25, 0.5 and 0.75.
            const double q = double(k) / double(n);
            TWindFrame f;
            f.Strength = s0 + (g - s0) * q;
            f.Random = f.Strength * ratio;
            f.Turn = std::int32_t(std::nearbyint(v.Turn + (targetTurn - v.Turn) * q));
            // A turn past half a circle comes round on the other side: 199 becomes -161. One step
            // is enough, as a turn of at most 180 and a delta of at most 150 stay within 330.
            // Pitch does not come round and is held at its limits instead.
            if (f.Turn < -180)
                f.Turn += 360;
            else if (f.Turn > 180)
                f.Turn -= 360;
            f.Pitch = std::clamp(std::int32_t(std::nearbyint(v.Pitch + (targetPitch - v.Pitch) * q)), -90, 90);
            lines.push_back(FormatWindFrameLine(f));
        };
        for (std::int32_t k = 0; k < n; ++k)
            frame(k);
        // Runs back over the same steps, so n = 3 gives 0, 1, 2, 2, 1, 0. Gusts begin and end at
        // the base values and join without a jump.
        for (std::int32_t k = n - 1; k >= 0; --k)
            frame(k);
    }
    return lines;
}

foundation::TVector3f ForceFieldCentre(foundation::TVector3f base, foundation::TVector3f cameraRight,
                                       foundation::TVector3f cameraUp, std::int32_t x, std::int32_t y)
{
    // Divided as floats, so single steps of the track bars count: x = 1 moves the centre by 0.25
    // and y = -4 moves it down by 1.
    const float r = float(x) / 4.0f, u = float(y) / 4.0f;
    return {base.X + cameraRight.X * r + cameraUp.X * u, base.Y + cameraRight.Y * r + cameraUp.Y * u,
            base.Z + cameraRight.Z * r + cameraUp.Z * u};
}

bool IsSafePresetName(std::string_view name)
{
    // The leading dot test also refuses "..", while a dot further on, as in "gust.2", is allowed.
    // Both separators are refused on every platform. A NUL is refused because system calls end a
    // path there and would open a shorter name than the one given.
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// ---- The wind control -----------------------------------------------------------------------------

TWindControl::TWindControl(TRunPanel& panel, simulation::TSimulationWorld& world) : FPanel(panel), FWorld(world)
{
    // Starts from the world's direction, so values saved before the arrow first moves carry it.
    // Without air resistance the direction stays zero.
    if (world.FAirResistance)
        FDirection = world.FAirResistance->FWindDirection;
}

TWindValues TWindControl::Values() const
{
    TWindValues v;
    // The panel holds doubles; the casts drop a fraction towards zero.
    v.Turn = std::int32_t(FPanel.Value(c::cWindTurn));
    v.Pitch = std::int32_t(FPanel.Value(c::cWindPitch));
    v.Direction = FDirection;
    v.Strength = FPanel.Value(c::cWindStrength);
    v.Random = FPanel.Value(c::cWindRandom);
    v.DeltaStrength = FPanel.Value(c::cDeltaStrength);
    v.DeltaTurn = std::int32_t(FPanel.Value(c::cDeltaTurn));
    v.DeltaPitch = std::int32_t(FPanel.Value(c::cDeltaPitch));
    v.DeltaTime = std::int32_t(FPanel.Value(c::cDeltaTime));
    return v;
}

void TWindControl::ApplyValues(const TWindValues& v)
{
    FPanel.SetValue(c::cWindTurn, v.Turn);
    FPanel.SetValue(c::cWindPitch, v.Pitch);
    FPanel.SetValue(c::cWindStrength, v.Strength);
    FPanel.SetValue(c::cWindRandom, v.Random);
    FPanel.SetValue(c::cDeltaStrength, v.DeltaStrength);
    FPanel.SetValue(c::cDeltaTurn, v.DeltaTurn);
    FPanel.SetValue(c::cDeltaPitch, v.DeltaPitch);
    FPanel.SetValue(c::cDeltaTime, v.DeltaTime);
    // Set after the controls, because their change handlers may move the arrow through
    // SetArrowDirection and replace the direction. The stored one then has the last word.
    FDirection = v.Direction;
    if (FWorld.FAirResistance) {
        FWorld.FAirResistance->FWindDirection = v.Direction;
        // Must follow the SetValue calls above, since it reads the strength and random back from
        // the panel.
        TakeStrengthFromPanel();
    }
    WindChanged();
}

void TWindControl::TakeStrengthFromPanel()
{
    // The controls keep their range: the world blows with what they show, never a file's raw value.
    if (FWorld.FAirResistance) {
        FWorld.FAirResistance->FWindStrength = float(FPanel.Value(c::cWindStrength));
        FWorld.FAirResistance->FTurbulence = float(FPanel.Value(c::cWindRandom));
    }
}

void TWindControl::SetArrowDirection(foundation::TVector3f d, foundation::TVector3f ownDirection)
{
    // (3, 0, 4) has a length of 5 and blows along (0.6, 0, 0.8). A zero vector is passed on as it
    // is, since dividing by its length would give NaN.
    const float length = std::sqrt(d.X * d.X + d.Y * d.Y + d.Z * d.Z);
    FDirection = ownDirection;
    if (FWorld.FAirResistance)
        FWorld.FAirResistance->FWindDirection =
            length > 0.0f ? foundation::TVector3f{d.X / length, d.Y / length, d.Z / length} : d;
    WindChanged();
}

// Turn, pitch and direction are left alone, and so are the loaded frames: the next ApplyFrame that
// has one sets the wind again.
void TWindControl::ResetWind()
{
    for (std::string_view name : {c::cWindStrength, c::cWindRandom, c::cDeltaStrength, c::cDeltaTurn, c::cDeltaPitch,
                                  c::cDeltaTime})
        FPanel.SetValue(name, 0.0);
    if (FWorld.FAirResistance) {
        // Written straight to the world, not read back from the panel as in the other methods.
        FWorld.FAirResistance->FWindStrength = 0.0f;
        FWorld.FAirResistance->FTurbulence = 0.0f;
    }
    WindChanged();
}

void TWindControl::SetForceFieldCentre(foundation::TVector3f centre)
{
    if (FWorld.FForceField)
        FWorld.FForceField->FCentre = centre;
    // Called even when the world has no force field to move.
    WindChanged();
}

void TWindControl::SavePreset(const std::filesystem::path& folder, std::string_view name) const
{
    // Checked before the join, because joining a folder with an absolute path drops the folder.
    if (!IsSafePresetName(name))
        throw EWindFileError("\"" + std::string(name) + "\" cannot name a wind preset: it must be one file name");
    WriteWhole(folder / (std::string(name) + cWindPresetExtension), FormatWindLine(Values()));
}

void TWindControl::SelectPreset(const std::filesystem::path& folder, std::string_view name)
{
    if (!IsSafePresetName(name))
        throw EWindFileError("\"" + std::string(name) + "\" cannot name a wind preset: it must be one file name");
    // Reading and checking throw before the first control is touched, so a damaged preset leaves
    // the panel and the world as they were.
    const TWindValues v = ReadWindFile(folder / (std::string(name) + cWindPresetExtension));
    // The rotation reset comes first, as the preset then sets turn and pitch again.
    FPanel.SetValue(c::cWindTurn, 0);
    FPanel.SetValue(c::cWindPitch, 0);
    ApplyValues(v);
}

void TWindControl::GenerateDynamicWind(const std::filesystem::path& folder, std::int32_t timelineMax,
                                       std::mt19937& random)
{
    const TWindValues v = Values();
    // Saves the base values beside the frames, so LoadLastDynamicWind can put the controls back as
    // they were at this point.
    WriteWhole(folder / cSavedWindFile, FormatWindLine(v));
    std::vector<std::string> lines = GenerateWindFrames(v, timelineMax, random);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    WriteWhole(folder / cAnimatedWindFile, text);
    // A failed write throws before this line, so the frames held until now stay in use.
    FFrames.clear();
    for (const std::string& line : lines)
        FFrames.push_back(ParseWindFrameLine(line, cAnimatedWindFile));
    FFrameLines = std::move(lines);
    if (FShowStatus)
        FShowStatus("Dynamic wind generated!");
}

bool TWindControl::LoadLastDynamicWind(const std::filesystem::path& folder)
{
    const std::filesystem::path saved = folder / cSavedWindFile;
    std::error_code error;
    // With the error code, a failing lookup counts as a missing file and does not throw.
    if (!std::filesystem::exists(saved, error)) {
        const char* warning = "Warning, no saved wind file found (Saved wind.rwd).";
        if (FShowWarning)
            FShowWarning(warning);
        else if (FShowMessage)
            FShowMessage(warning);
        return false;
    }
    // Both files are read and checked before anything changes.
    const TWindValues v = ReadWindFile(saved);
    const std::filesystem::path animated = folder / cAnimatedWindFile;
    // The limit is 72 bytes times 1,000,000 frames, or 72,000,000 bytes. The check above covers
    // just the saved wind: a missing frame file throws here.
    std::vector<std::string> lines = ReadTextLines(animated, cMaxWindFrameLineBytes * cMaxWindFrames);
    std::vector<TWindFrame> frames;
    frames.reserve(lines.size());
    for (const std::string& line : lines)
        frames.push_back(ParseWindFrameLine(line, animated.string()));
    ApplyValues(v);
    FFrameLines = std::move(lines);
    FFrames = std::move(frames);
    return true;
}

void TWindControl::ApplyFrame(std::int32_t frame)
{
    // A negative frame is ignored like one past the end, so an empty frame list makes this method
    // do nothing.
    if (frame < 0 || std::size_t(frame) >= FFrames.size())
        return;
    const TWindFrame& f = FFrames[std::size_t(frame)];
    FPanel.SetValue(c::cWindStrength, f.Strength);
    FPanel.SetValue(c::cWindRandom, f.Random);
    // Turn and pitch go to their controls; no wind direction is written to the world here.
    FPanel.SetValue(c::cWindTurn, f.Turn);
    FPanel.SetValue(c::cWindPitch, f.Pitch);
    // Comes after the controls are set, since the world takes its strength and turbulence from
    // them, and before the notice, so the listener finds the new values.
    TakeStrengthFromPanel();
    WindChanged();
}

} // namespace tl::app
