/*
 * Builds the names and paths of the files exchanged with a host application, and reads, writes and
 * checks those files. Names that come from items are tested to be single path components before
 * they are joined to a folder. The vertex and cache readers check file type and size first, read
 * into a vector of their own, refuse non-finite values and only then copy to the caller's span, so
 * a refusal leaves the caller's data as it was. For collision items, CacheLayoutFor picks the file
 * and its layout, CacheFit compares that with the disk, and ReadCacheFrame repeats the comparison
 * before it seeks to a frame. At start-up the host has to be detected before its mark is removed.
 */
#include "exchange/ExchangeFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "exchange/HostScripts.h"
#include "foundation/FloatText.h"
#include "foundation/LogSession.h"
#include "foundation/RecordedFrames.h"
#include "foundation/SafeFiles.h"
#include "foundation/TextExcerpt.h"
#include "simulation/EngineRoutines.h"

namespace tl::exchange {

using simulation::TUntypedFile;

namespace {

// Joins without testing the name, so it is only for the fixed names and for names IsBareFileName
// has accepted. An absolute name would replace the folder altogether, as that is how the path
// operator joins.
fs::path Child(const fs::path& folder, std::string_view name)
{
    return folder / fs::path(std::string(name));
}

/// What a clean-up keeps (a file made read-only, a folder) is said in the log.
void RemoveIfPresent(const fs::path& path, std::string_view cleanUp)
{
    (void)foundation::RemoveOwnedFileOrSayWhy(path, cleanUp);
}

constexpr std::string_view cStartCleanUp = "The start's clean-up of the exchange folder";

/// Bytes of a file, or -1 when it does not exist or is not a regular file.
std::int64_t SizeOrMissing(const fs::path& path)
{
    // The error_code overloads do not throw on a file system error, so a file that vanishes
    // between the two calls gives -1 like one that was never there.
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return -1;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

// Quotes the last path component only, so messages name the file without its folders.
std::string FileLabel(const fs::path& path)
{
    return foundation::QuotedExcerpt(path.filename().string());
}

/// A value that is not a finite number would spread through the engine's step: refused whole.
void CheckFinite(const std::vector<TVector3f>& values, const fs::path& path)
{
    for (const TVector3f& v : values)
        if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z))
            throw EExchangeError("The file " + FileLabel(path) + " holds values that are not numbers.");
}

// Sizes and offsets are computed from these constants while the structures go to and from disk as
// raw bytes. Padding in either one would shift everything after the first record.
static_assert(sizeof(TVector3f) == cVertexRecordSize, "a vertex record is three packed floats");
static_assert(sizeof(TActorAnimationHeader) == cAnimationHeaderSize, "the header is five int32");

} // namespace

// ---- Folders -------------------------------------------------------------------------------------

TExchangeFolders TExchangeFolders::Under(const fs::path& programFolder)
{
    // Only composes paths and touches nothing on disk; MakeAll creates the folders. The scene
    // folder is the one nested in the exchange folder, the others sit directly under the program
    // folder.
    TExchangeFolders f;
    f.FProgramFolder = programFolder;
    f.FExchangeFolder = Child(programFolder, cExchangeFolderName);
    f.FSceneFolder = Child(f.FExchangeFolder, cSceneFolderName);
    f.FHairVerticesFolder = Child(programFolder, cHairVerticesFolderName);
    f.FDynamicMorphsFolder = Child(programFolder, cDynamicMorphsFolderName);
    f.FRecordedImportsFolder = Child(programFolder, cRecordedImportsFolderName);
    f.FRecordedWindFolder = Child(programFolder, cRecordedWindFolderName);
    f.FSpringsCacheFolder = Child(programFolder, cRecordedSpringsFolderName);
    f.FDazAnimationFolder = Child(programFolder, cDazAnimationFolderName);
    f.FSelfCollisionCacheFolder = Child(programFolder, cRecordedSelfCollisionFolderName);
    return f;
}

std::string TExchangeFolders::MakeAll() const
{
    // A failure does not stop the loop, so one message can name every folder that is missing
    // instead of the first one only.
    std::vector<std::string> failed;
    for (const fs::path* folder : {&FExchangeFolder, &FSceneFolder, &FHairVerticesFolder,
                                   &FDynamicMorphsFolder, &FRecordedImportsFolder, &FRecordedWindFolder,
                                   &FSpringsCacheFolder, &FDazAnimationFolder, &FSelfCollisionCacheFolder}) {
        std::error_code error;
        // The error is kept for the message but does not decide: what counts is whether a folder
        // stands there afterwards, whoever made it.
        fs::create_directories(*folder, error);
        std::error_code ignored;
        if (fs::is_directory(*folder, ignored))
            continue;
        // symlink_status looks at the link itself, so a link to nothing counts as being in the
        // way, although is_directory has just said there is no folder.
        const bool inTheWay = fs::exists(fs::symlink_status(*folder, ignored));
        // Tested after the file in the way, so the nearest cause is told. With a plain file named
        // Exchange, that folder reports the file in its place and Scene reports that its parent is
        // not there.
        const bool noParent = !fs::is_directory(folder->parent_path(), ignored);
        const std::string why = inTheWay   ? "a file is in its place"
                                : noParent ? "the folder it goes in is not there"
                                : error    ? error.message()
                                           : "not made";
        std::string line = "\"";
        line += folder->string();
        line += "\" (" + why + ")";
        failed.push_back(std::move(line));
    }
    if (failed.empty())
        return {};
    if (failed.size() == 1)
        return "The folder " + failed[0] + " cannot be made: the program cannot keep its files there.";
    std::string message = "These folders cannot be made, and the program cannot keep its files there:";
    for (const std::string& line : failed)
        message += "\n" + line;
    return message;
}

void TExchangeFolders::CreateAll() const
{
    if (const std::string failed = MakeAll(); !failed.empty())
        throw EExchangeError(failed);
}

// ---- Paths and names -----------------------------------------------------------------------------

namespace {

/// A bare name is one path component that names an entry of the folder: "Shirt..jyx" is one, while
/// "..", "." and anything with a separator or a NUL are not.
bool IsBareFileName(std::string_view name)
{
    // A NUL is refused because the system's file calls end a path there, so the file opened would
    // not be the one named.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace

std::string CheckHostItemName(std::string_view name)
{
    // The same rule as ExchangeFilePath, given back as text instead of thrown, so a caller can
    // test a name before any path is built from it.
    if (IsBareFileName(name))
        return {};
    return "The host item name " + foundation::QuotedExcerpt(name) +
           " cannot be used: it would name a file outside the exchange folder.";
}

fs::path ExchangeFilePath(const fs::path& folder, std::string_view fileName)
{
    if (!IsBareFileName(fileName))
        throw EExchangeError("The file name " + foundation::QuotedExcerpt(fileName) +
                             " cannot be used: it would name a file outside the exchange folder.");
    return Child(folder, fileName);
}

std::string ShownFileName(std::string_view name)
{
    // Bytes above 0x7E, such as those of accented letters in UTF-8, send the name to the quoted
    // form. all_of is true for an empty name, hence the separate test below: unquoted, it would
    // leave a gap in the message.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte <= 0x7E && c != '\\';
    });
    return plain && !name.empty() ? std::string(name) : foundation::QuotedExcerpt(name);
}

std::string ItemPlace(std::string_view name)
{
    // "Figure:Shirt" gives "Shirt" and "A:B:C" gives "B:C", as only the first colon splits. The
    // length limit counts bytes and applies only when there is a colon.
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos)
        return std::string(name);
    return std::string(name.substr(colon + 1, cMaxPlaceLength));
}

std::string ItemFigurePart(std::string_view name)
{
    // The counterpart of ItemPlace: "A:B:C" gives "A".
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon));
}

std::string ItemSafeName(std::string_view name)
{
    return MakeSafeName(ItemPlace(name));
}

std::string ItemExchangeName(std::string_view name)
{
    // The suffix added here is what CacheLayoutFor later looks for to recognise a simulated copy.
    return ItemSafeName(name) + std::string(cExchangeSuffix);
}

// ---- Vertex files --------------------------------------------------------------------------------

void WriteVertexFile(const fs::path& path, std::span<const TVector3f> vertices, float scale)
{
    // Opened before the test for vertices, so an empty span still leaves a file of zero bytes,
    // which is the size ReadVertexFile expects for no vertices.
    TUntypedFile file(path, TUntypedFile::TOpenMode::omCreate);
    // The block routines take the last index, not the count: 3 vertices pass 2. An empty span
    // would pass -1, so it is kept away from them.
    if (!vertices.empty())
        simulation::WriteVectorBlocks(vertices, static_cast<std::int32_t>(vertices.size()) - 1, file, scale,
                                      0);
}

void ReadVertexFile(const fs::path& path, std::span<TVector3f> destination, float scale)
{
    // Comes before the size because SizeOrMissing also answers -1 for a folder or a device, which
    // would then be reported as not existing.
    if (const std::optional<std::string> fault = foundation::NotARegularFile(path))
        throw EExchangeError("The file " + ShownFileName(path.filename().string()) + " " + *fault + ".");
    const std::int64_t size = SizeOrMissing(path);
    // 100 vertices need exactly 1200 bytes. A longer file is refused like a shorter one, since
    // either means that the mesh does not match the destination.
    const std::int64_t expected = VertexFileSize(static_cast<std::int64_t>(destination.size()));
    if (size < 0)
        throw EExchangeError("The file " + ShownFileName(path.filename().string()) + " does not exist.");
    // An empty file gets a message of its own, but it is correct when no vertices are expected.
    if (size == 0 && expected != 0)
        throw EExchangeError("The file " + FileLabel(path) + " is empty: the host item has no mesh.");
    if (size != expected)
        throw EExchangeError("The file " + FileLabel(path) + " holds " + std::to_string(size) + " bytes; " +
                             std::to_string(destination.size()) + " vertices need " +
                             std::to_string(expected) +
                             ". The host item does not have the same vertex count.");
    if (destination.empty())
        return;
    std::vector<TVector3f> values(destination.size());
    try {
        TUntypedFile file(path, TUntypedFile::TOpenMode::omRead);
        simulation::ReadVectorBlocks(values, static_cast<std::int32_t>(values.size()) - 1, file, scale, 0);
    } catch (const simulation::EInOutError& e) {
        // Turns a failed open or read into the exception type of the other refusals here, so
        // callers meet one kind of error for the file's contents.
        throw EExchangeError(e.what());
    }
    CheckFinite(values, path);
    std::copy(values.begin(), values.end(), destination.begin());
}

// ---- Actor animation files -----------------------------------------------------------------------

TActorAnimationHeader TActorAnimationHeader::ForTimeline(std::int32_t timelineMax)
{
    // Frames run from 0 to the maximum inclusive: a maximum of 30 gives 31 frames with the last
    // numbered 30, and a maximum of -1 gives the header of no frames.
    TActorAnimationHeader h;
    h.FrameCount = timelineMax + 1;
    h.LastFrame = timelineMax;
    return h;
}

std::string ActorAnimationFileName(std::string_view exchangeName)
{
    // The exchange name appears twice: "Shirt_JYX" gives "NewScene_SimShirt_JYX_Shirt_JYX.dyn".
    // CacheLayoutFor builds the same name to find the recording again.
    return std::string(cAnimationPrefix) + std::string(exchangeName) + "_" + std::string(exchangeName) +
           std::string(cAnimationExtension);
}

TActorAnimationFile::TActorAnimationFile(const fs::path& path, std::int32_t timelineMax) : FPath(path)
{
    StartRun(timelineMax);
}

TActorAnimationFile::TActorAnimationFile(const fs::path& path) : FPath(path)
{
    FFile = std::make_unique<TUntypedFile>(path, TUntypedFile::TOpenMode::omReadWrite);
    // AppendFrame writes at the current position and does not seek, so the file has to stand at
    // its end before the first frame is added. The existing header is not checked here.
    FFile->Seek(FFile->Size());
}

// Defined here and not in the header because unique_ptr needs the complete TUntypedFile to delete
// it, and the header only declares that class.
TActorAnimationFile::~TActorAnimationFile() = default;

void TActorAnimationFile::StartRun(std::int32_t timelineMax)
{
    // Opened afresh as every writer of the host's folder opens its files: emptied through what was
    // opened, never by its name (a link or a second name put there since gives way to a new file and
    // keeps its bytes), and a file made read-only is refused and kept as it was.
    auto file = std::make_unique<TUntypedFile>(FPath, TUntypedFile::TOpenMode::omCreate);
    const TActorAnimationHeader header = TActorAnimationHeader::ForTimeline(timelineMax);
    file->Write(&header, sizeof header);
    // Replaced only once the header is written: if opening or writing throws, FFile still holds
    // the file it held before.
    FFile = std::move(file);
}

void TActorAnimationFile::AppendFrame(std::span<const TVector3f> vertices)
{
    // Frame offsets are computed from one vertex count for the whole file, so the caller has to
    // pass the same count for each frame of a run. An empty span adds nothing. The scale of 0.01
    // stores 250 as 2.5, which a copy's cache brings back with its scale of 100.
    if (!vertices.empty())
        simulation::WriteVectorBlocks(vertices, static_cast<std::int32_t>(vertices.size()) - 1, *FFile,
                                      cAnimationFrameScale, -1);
}

std::int64_t TActorAnimationFile::Size() const
{
    return FFile->Size();
}

TRecordingBytes ReadRecordingBytes(const fs::path& path)
{
    if (const std::optional<std::string> fault = foundation::NotARegularFile(path))
        throw EExchangeError("The animation file " + FileLabel(path) + " " + *fault + ".");
    const std::int64_t size = SizeOrMissing(path);
    // Covers both the -1 of a missing file and a file that is too short. One of exactly 20 bytes
    // passes, with a body of 0.
    if (size < cAnimationHeaderSize)
        throw EExchangeError(
            "The animation file " + FileLabel(path) +
            (size < 0 ? std::string(" does not exist.") : std::string(" is shorter than its header.")));
    TRecordingBytes read;
    TUntypedFile file(path, TUntypedFile::TOpenMode::omRead);
    file.Read(read.Header.data(), sizeof read.Header);
    // The size after the header: a run still writing announces a frame only once it is whole, so the
    // header read first never says more than this size holds.
    read.Body = file.Size() - cAnimationHeaderSize;
    return read;
}

TActorAnimationHeader ReadActorAnimationHeader(const fs::path& path)
{
    const TRecordingBytes read = ReadRecordingBytes(path);
    // 0 frames is the header of a recording whose first frame is not whole yet.
    if (!foundation::AnnouncedFrames(read.Header))
        throw EExchangeError("The animation file " + FileLabel(path) + " has a damaged header.");
    const auto& h = read.Header;
    // The values are matched to the members by position, so this order has to follow the
    // declaration: Magic, One, FrameCount, Zero, LastFrame.
    return {h[0], h[1], h[2], h[3], h[4]};
}

// ---- Collision-item caches -----------------------------------------------------------------------

std::int64_t TCacheLayout::FramesStored(std::int32_t timelineMax) const
{
    // With a timeline maximum of 30 a copy holds 31 frames and an own recording 32. The maximum is
    // widened before the addition, so the largest int32 does not overflow.
    return Kind == TCacheKind::ckCopy ? std::int64_t{timelineMax} + 1 : std::int64_t{timelineMax} + 2;
}

std::int64_t TCacheLayout::UsableSize(std::int64_t vertexCount, std::int32_t timelineMax) const
{
    // For 100 vertices and a maximum of 30, a copy needs 20 + 100 * 31 * 12 = 37220 bytes and an
    // own recording, which has no header, 100 * 32 * 12 = 38400.
    return FCacheHeaderSize + vertexCount * FramesStored(timelineMax) * cVertexRecordSize;
}

TCacheLayout CacheLayoutFor(std::string_view itemName, const TExchangeFolders& folders)
{
    TCacheLayout layout;
    const std::string place = ItemPlace(itemName);
    // The suffix is sought in the whole name, but the file is named from the place alone.
    // "Figure:Shirt_JYX" leads to the copy's animation file in the scene folder, "Figure:Shirt" to
    // "Shirt.jyx" in the exchange folder. A place that is not a bare file name makes
    // ExchangeFilePath throw.
    if (itemName.find(cExchangeSuffix) != std::string_view::npos) {
        layout.Kind = TCacheKind::ckCopy;
        layout.FAnimationFileName = ExchangeFilePath(folders.FSceneFolder, ActorAnimationFileName(place));
        layout.FCacheHeaderSize = cAnimationHeaderSize;
        // Undoes the 0.01 that AppendFrame applied, so the values come back in actor units.
        layout.FCacheScale = 100.0f;
    } else {
        // The header size of 0 and the scale of 1 stay at their defaults: an own recording starts
        // with frame 0 and is read as stored.
        layout.Kind = TCacheKind::ckOwnRecording;
        layout.FAnimationFileName =
            ExchangeFilePath(folders.FExchangeFolder, place + std::string(cRecordingExtension));
    }
    return layout;
}

TCacheFit CacheFit(const TCacheLayout& layout, std::int64_t vertexCount, std::int32_t timelineMax)
{
    // No vertices would make the usable size of an own recording 0, and an empty file would then
    // pass as a cache. The size comparison also spares opening files that cannot fit.
    if (vertexCount <= 0 || timelineMax < 0 ||
        SizeOrMissing(layout.FAnimationFileName) != layout.UsableSize(vertexCount, timelineMax))
        return TCacheFit::cfOtherSize;
    // An own recording has no header to check, so its size settles the matter.
    if (layout.Kind != TCacheKind::ckCopy)
        return TCacheFit::cfUsable;
    // A copy's cache is its recording, read by the one rule of every reader: a damaged header plays
    // none of it, whole frames or not.
    try {
        const TRecordingBytes read = ReadRecordingBytes(layout.FAnimationFileName);
        const foundation::TRecordedPlay play =
            foundation::RecordedFramesToPlay(read.Header, read.Body, vertexCount);
        if (play.Fault == foundation::TRecordingFault::rfDamagedHeader)
            return TCacheFit::cfDamagedHeader;
        // The right number of bytes is not enough for a copy: if the rule lets only 10 of 31
        // stored frames play, the cache does not fit this timeline.
        return play.Frames >= layout.FramesStored(timelineMax) ? TCacheFit::cfUsable : TCacheFit::cfOtherSize;
    } catch (const std::exception&) {
        return TCacheFit::cfOtherSize; // gone or changed since its size was read
    }
}

bool CacheUsable(const TCacheLayout& layout, std::int64_t vertexCount, std::int32_t timelineMax)
{
    return CacheFit(layout, vertexCount, timelineMax) == TCacheFit::cfUsable;
}

void ReadCacheFrame(const TCacheLayout& layout, std::int32_t frame, std::int32_t timelineMax,
                    std::span<TVector3f> destination)
{
    const auto n = static_cast<std::int64_t>(destination.size());
    // The last frame allowed depends on the kind: with a maximum of 30, frame 31 can be read from
    // an own recording but not from a copy.
    if (frame < 0 || frame >= layout.FramesStored(timelineMax))
        throw EExchangeError("Frame " + std::to_string(frame) + " is not in the cache " +
                             FileLabel(layout.FAnimationFileName) + ".");
    // Checked again for each frame, as the file may have changed since the caller last asked. An
    // empty destination never gets past this, so the last index passed below is not negative.
    const TCacheFit fit = CacheFit(layout, n, timelineMax);
    if (fit == TCacheFit::cfDamagedHeader)
        throw EExchangeError("The cache " + FileLabel(layout.FAnimationFileName) + " " +
                             std::string(cCacheDamagedHeader) + ".");
    if (fit != TCacheFit::cfUsable)
        throw EExchangeError("The cache " + FileLabel(layout.FAnimationFileName) +
                             " does not have the size of this item and timeline.");
    std::vector<TVector3f> values(destination.size());
    try {
        TUntypedFile file(layout.FAnimationFileName, TUntypedFile::TOpenMode::omRead);
        // Frame 2 of a copy with 100 vertices starts at 20 + 2 * 1200 = 2420.
        file.Seek(layout.FrameOffset(frame, n));
        simulation::ReadVectorBlocks(values, static_cast<std::int32_t>(n) - 1, file, layout.FCacheScale, -1);
    } catch (const simulation::EInOutError& e) {
        throw EExchangeError(e.what());
    }
    // Tested on the scaled values: 1e37 is finite in the file, but times 100 it exceeds what a
    // float can hold and is refused as infinite.
    CheckFinite(values, layout.FAnimationFileName);
    std::copy(values.begin(), values.end(), destination.begin());
}

// ---- Start-up ------------------------------------------------------------------------------------

void CleanExchangeAtStart(const TExchangeFolders& folders)
{
    const std::string tmp(cCommandScriptTempSuffix);
    // Each script is removed under its final name and its temporary one, since a run that ended
    // between writing and renaming leaves only the latter.
    for (std::string_view name : {cDazCommandScript, cPoserCommandScript, cPoserCommandScriptUpper}) {
        RemoveIfPresent(Child(folders.FExchangeFolder, name), cStartCleanUp);
        RemoveIfPresent(Child(folders.FExchangeFolder, std::string(name) + tmp), cStartCleanUp);
    }
    RemoveIfPresent(Child(folders.FExchangeFolder, cHostObjectList), cStartCleanUp);
}

// Has to be asked before RemoveDazHostMark, after which a DAZ Studio start looks like a Poser one.
// A file system error also reads as no mark.
bool DetectDazHost(const TExchangeFolders& folders)
{
    std::error_code error;
    return fs::exists(Child(folders.FExchangeFolder, cDazHostMark), error);
}

void RemoveDazHostMark(const TExchangeFolders& folders)
{
    RemoveIfPresent(Child(folders.FExchangeFolder, cDazHostMark), cStartCleanUp);
}

// ---- Host object list ----------------------------------------------------------------------------

namespace {

/// The integer after "Key : " on a header line; a fractional value (a play range that is not a whole
/// number of steps) counts its whole frames.
std::int32_t HeaderNumber(std::string_view line, std::size_t lineNumber)
{
    const std::vector<std::string> pieces = simulation::SplitToSharedList(line, " :");
    const std::optional<double> value =
        pieces.size() >= 2 ? foundation::TryParseFloat(pieces[1]) : std::nullopt;
    // Written as a negated comparison so that NaN is refused along with negative numbers. The
    // upper bound keeps the rounded value within int32.
    if (!value || !(*value >= 0.0) || *value > 1.0e9)
        throw EExchangeError("The file nom_objects.txt is damaged: line " + std::to_string(lineNumber) +
                             " does not hold a frame value.");
    // DAZ Studio's play range over its time step need not be whole ("29.999999"): the nearest frame.
    return static_cast<std::int32_t>(std::lround(*value));
}

} // namespace

THostObjectList ParseHostObjectList(std::string_view text, bool dazHost)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a line end runs to the end of the text, and a final line end adds no
        // empty line. Only one CR is taken off; a further one is caught by the control character
        // test below.
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    // The whole reply is tested before a line is interpreted. Tabs are let through.
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (const char c : lines[i])
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                throw EExchangeError("The file nom_objects.txt is damaged: line " + std::to_string(i + 1) +
                                     " holds control characters.");

    // Walked from the last line to the first, as the host list has always been read; the first test
    // that matches decides.
    THostObjectList list;
    std::vector<bool> keep(lines.size(), true);
    // The decrement sits in the condition, so the body sees the last index down to 0 and an empty
    // list is skipped. Going backwards also means that when a header line occurs twice, the first
    // one in the file is assigned last and wins.
    for (std::size_t i = lines.size(); i-- > 0;) {
        const std::string& line = lines[i];
        if (line.find("NomScene=") != std::string::npos) {
            // Everything after the first "=": a scene path may hold "=" itself.
            list.FSceneFileName = line.substr(line.find("NomScene=") + std::string_view("NomScene=").size());
            keep[i] = false;
        } else if (line.find("NumFrames : ") != std::string::npos) {
            const std::int32_t n = HeaderNumber(line, i + 1);
            list.FSceneFrameCount = n;
            // A count of 30 gives a maximum of 30 for DAZ Studio and 29 for Poser, where a count
            // of 0 stays at 0 instead of becoming -1.
            list.TimelineMax = dazHost ? n : std::max(0, n - 1);
            list.HasFrameCount = true;
            keep[i] = false;
        } else if (line.find("FrameRate : ") != std::string::npos) {
            // For Poser the line is dropped without being parsed, so an unreadable rate there does
            // not refuse the reply.
            if (dazHost) {
                list.FSceneTimeStep = HeaderNumber(line, i + 1);
                list.HasTimeStep = true;
            }
            keep[i] = false;
        } else if (line.find(":GROUND") != std::string::npos ||
                   line.find("CenterOfMass") != std::string::npos ||
                   line.find("FocusDistanceControl") != std::string::npos) {
            keep[i] = false;
        } else if (line.empty()) {
            keep[i] = false; // a blank line names no item
        }
    }
    // A second pass, forwards, so the entries keep the file's order although the lines were
    // examined from the end.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (keep[i])
            list.Entries.push_back(lines[i]);
    return list;
}

THostObjectList ReadHostObjectList(const fs::path& path, bool dazHost)
{
    // One line per object of the host's scene: a reply larger than this is damaged, not a scene.
    constexpr std::uintmax_t cMaxObjectListBytes = std::uintmax_t(16) << 20;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    // A failed size query is passed over here, because ReadWholeFile then refuses the file with a
    // message that fits the cause.
    if (!error && size > cMaxObjectListBytes)
        throw EExchangeError("The file " + FileLabel(path) + " holds " + std::to_string(size) +
                             " bytes: too many for a list of the host's objects.");
    return ParseHostObjectList(ReadWholeFile(path), dazHost);
}

std::string ReadWholeFile(const fs::path& path, std::uintmax_t maxBytes)
{
    // A reply is whatever the host left under the name: a folder, a device or a FIFO is refused
    // without blocking, and every read error becomes the file's refusal.
    foundation::TBoundedRead read = foundation::ReadFileBounded(path, maxBytes);
    // The fault is told apart by its wording, so these tests depend on the exact texts
    // ReadFileBounded returns. One beginning with "cannot" already completes the sentence; the
    // others are put after "it".
    if (read.Fault == "does not exist")
        throw EExchangeError("The file " + ShownFileName(path.filename().string()) + " does not exist.");
    if (read.Fault.starts_with("cannot"))
        throw EExchangeError("The file " + FileLabel(path) + " " + read.Fault + ".");
    if (!read.Fault.empty())
        throw EExchangeError("The file " + FileLabel(path) + " cannot be read: it " + read.Fault + ".");
    // The move is needed: returning a member of a local object would otherwise copy the whole
    // content.
    return std::move(read.Bytes);
}

std::optional<std::string> ReadHostRefusal(const fs::path& reply)
{
    // A refusal is one short line; an export or a vertex file past this is read by its own reader.
    constexpr std::uintmax_t cMaxRefusalBytes = 4096;
    const foundation::TBoundedRead read = foundation::ReadFileBounded(reply, cMaxRefusalBytes);
    // Nothing is thrown here: a reply that is missing, unreadable or too long simply counts as no
    // refusal. The mark has to be the very first bytes of the file.
    if (!read.Fault.empty() || !std::string_view(read.Bytes).starts_with(cHostRefusalMark))
        return std::nullopt;
    std::string reason = read.Bytes.substr(cHostRefusalMark.size());
    // Cuts at the first line end. Without one, find_first_of gives npos, for which erase would
    // throw, so min turns it into the length and nothing is cut.
    reason.erase(std::min(reason.find_first_of("\r\n"), reason.size()));
    std::replace_if(
        reason.begin(), reason.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
    // Reached when the mark stands alone on its line, so the user still gets a sentence.
    if (reason.empty())
        reason = "The host refused the request.";
    return reason;
}

void WriteFileThenRename(const fs::path& path, std::string_view text)
{
    // Holds the new file only until this function returns, for callers that need not recognise it
    // later.
    foundation::THeldFile ignored;
    WriteFileThenRename(path, text, ignored);
}

void WriteFileThenRename(const fs::path& path, std::string_view text, foundation::THeldFile& written)
{
    // Requests and replies live for moments: no flush to the disk for each.
    if (const std::optional<std::string> fault = foundation::ReplaceFileWith(path, text, false, written))
        throw EExchangeError("The file " + FileLabel(path) + " " + *fault + ".");
}

} // namespace tl::exchange
