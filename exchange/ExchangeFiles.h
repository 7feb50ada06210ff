#pragma once
// The exchange folder and every file that crosses between the program and a host: folder names,
// the file-name table (exact case: the names are case-sensitive here), the naming words built from
// a host item's name, the binary vertex, actor-animation and collision-cache layouts, stale-file
// clean-up and the host choice. Every path into the exchange folder goes through ExchangeFilePath,
// so no host-supplied name can reach a file outside it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/RecordedFrames.h"
#include "foundation/VectorGeometry.h"

namespace tl::foundation {
class THeldFile;
}

namespace tl::simulation {
class TUntypedFile;
}

namespace tl::exchange {

using foundation::TVector3f;
namespace fs = std::filesystem;

/// A refused exchange operation; the text is the message the user sees.
class EExchangeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// ---- Folders, all made under the program folder at start-up.
inline constexpr std::string_view cExchangeFolderName = "Exchange";
inline constexpr std::string_view cSceneFolderName = "Scene"; ///< inside the exchange folder
inline constexpr std::string_view cHairVerticesFolderName = "Hair Vertices";
inline constexpr std::string_view cDynamicMorphsFolderName = "Dynamic Morphs";
inline constexpr std::string_view cRecordedImportsFolderName = "Recorded Imports";
inline constexpr std::string_view cRecordedWindFolderName = "Recorded Wind";
inline constexpr std::string_view cRecordedSpringsFolderName = "Recorded Springs";
inline constexpr std::string_view cDazAnimationFolderName = "DAZ Animation"; ///< made, never used
inline constexpr std::string_view cRecordedSelfCollisionFolderName = "Recorded Self Collision";

struct TExchangeFolders
{
    fs::path FProgramFolder;
    fs::path FExchangeFolder;
    fs::path FSceneFolder;
    fs::path FHairVerticesFolder;
    fs::path FDynamicMorphsFolder;
    fs::path FRecordedImportsFolder;
    fs::path FRecordedWindFolder;
    fs::path FSpringsCacheFolder;
    fs::path FDazAnimationFolder;
    fs::path FSelfCollisionCacheFolder;

    [[nodiscard]] static TExchangeFolders Under(const fs::path& programFolder);
    /// Makes every folder (with its parents) that can be made. Empty when all are there; otherwise
    /// one message naming each folder that is not, and why.
    [[nodiscard]] std::string MakeAll() const;
    /// Makes every folder (with its parents); throws EExchangeError with MakeAll's message.
    void CreateAll() const;
};

// ---- The exchange files, one table, exact case.
inline constexpr std::string_view cDazCommandScript = "JYX.dsa";
inline constexpr std::string_view cPoserCommandScript = "jyx.py";
inline constexpr std::string_view cPoserCommandScriptUpper = "JYX.py"; ///< old spelling, deleted too
inline constexpr std::string_view cCommandScriptTempSuffix = ".tmp";   ///< written, then renamed
inline constexpr std::string_view cHostObjectList = "nom_objects.txt";
inline constexpr std::string_view cDazHostMark = "Daz Host.txt";
inline constexpr std::string_view cFetchObj = "Tmp.obj";
inline constexpr std::string_view cCompatibleObj = "Temp.obj";
inline constexpr std::string_view cDazVertices = "verts.pts";
inline constexpr std::string_view cSendVertices = "send_verts.pts";
inline constexpr std::string_view cAnimationScript = "Animation.dsa";
inline constexpr std::string_view cDynamicMorphsScript = "Dynamic Morphs.dsa";
inline constexpr std::string_view cPoserAction = "action.py";
inline constexpr std::string_view cPoserMaterials = "actor.mc6";
inline constexpr std::string_view cPoserScene = "NewScene.pz3"; ///< in the scene folder
inline constexpr std::string_view cCutSuffix = "_cut.obj";
inline constexpr std::string_view cObjExtension = ".obj";
inline constexpr std::string_view cVertexFileExtension = ".pts";
inline constexpr std::string_view cRecordingExtension = ".jyx";
inline constexpr std::string_view cAnimationPrefix = "NewScene_Sim";
inline constexpr std::string_view cAnimationExtension = ".dyn";
inline constexpr std::string_view cExchangeSuffix = "_JYX";

/// The folder joined with a bare file name. A name that is not one entry of the folder (".", "..",
/// or a name holding a path separator or a NUL) is refused with EExchangeError, so nothing outside
/// it is written or deleted; dots inside a name ("Shirt..jyx") are only dots.
[[nodiscard]] fs::path ExchangeFilePath(const fs::path& folder, std::string_view fileName);
/// Empty when the host item name can be used in exchange file names; otherwise the message.
[[nodiscard]] std::string CheckHostItemName(std::string_view name);
/// A file name as messages show it: as it stands when it is plain printable text, otherwise as the
/// quoted excerpt with its control bytes escaped.
[[nodiscard]] std::string ShownFileName(std::string_view name);

// ---- Naming words of a host item (its scene-list entry without its kind tag).
inline constexpr std::size_t cMaxPlaceLength = 100;

/// The part after the first ":" (at most 100 characters) when there is one, otherwise the name.
[[nodiscard]] std::string ItemPlace(std::string_view name);
/// The part before the first ":"; empty when there is no ":".
[[nodiscard]] std::string ItemFigurePart(std::string_view name);
/// MakeSafeName of the place.
[[nodiscard]] std::string ItemSafeName(std::string_view name);
/// The safe name followed by "_JYX": the label of the simulated copy in the host.
[[nodiscard]] std::string ItemExchangeName(std::string_view name);

// ---- Vertex files (".pts"): no header, 12 bytes (float32 x, y, z little-endian) per vertex.
inline constexpr std::int64_t cVertexRecordSize = 12;

[[nodiscard]] constexpr std::int64_t VertexFileSize(std::int64_t vertexCount)
{
    return vertexCount * cVertexRecordSize;
}
/// Writes the vertices times the scale in one block, creating or truncating the file.
void WriteVertexFile(const fs::path& path, std::span<const TVector3f> vertices, float scale);
/// Reads exactly destination.size() vertices times the scale. A missing file, one of any other size
/// or one holding a value that is not a finite number throws EExchangeError naming the file and
/// leaves the destination untouched.
void ReadVertexFile(const fs::path& path, std::span<TVector3f> destination, float scale);

// ---- Actor animation files (".dyn"): a 20-byte header, then one frame per timeline frame.
inline constexpr std::int32_t cAnimationMagic = foundation::cRecordingMagic; ///< $FABC
inline constexpr std::int64_t cAnimationHeaderSize = foundation::cRecordingHeaderSize;
inline constexpr float cAnimationFrameScale = 0.01f; ///< actor units to OBJ units

struct TActorAnimationHeader
{
    std::int32_t Magic = cAnimationMagic;
    std::int32_t One = 1;
    std::int32_t FrameCount = 0; ///< timeline maximum + 1; the whole frames while a run writes it
    std::int32_t Zero = 0;
    std::int32_t LastFrame = 0; ///< timeline maximum

    [[nodiscard]] static TActorAnimationHeader ForTimeline(std::int32_t timelineMax);
    bool operator==(const TActorAnimationHeader&) const = default;
};

/// S + "NewScene_Sim" + X + "_" + X + ".dyn" for the exchange name X.
[[nodiscard]] std::string ActorAnimationFileName(std::string_view exchangeName);
[[nodiscard]] constexpr std::int64_t ActorAnimationFrameOffset(std::int64_t frame, std::int64_t vertexCount)
{
    return cAnimationHeaderSize + frame * vertexCount * cVertexRecordSize;
}
[[nodiscard]] constexpr std::int64_t ActorAnimationCompleteSize(std::int64_t timelineMax,
                                                                std::int64_t vertexCount)
{
    return ActorAnimationFrameOffset(timelineMax + 1, vertexCount);
}

/// The open animation file of an actor: frames are appended one after the other.
class TActorAnimationFile
{
public:
    /// Creates the file afresh (an import): header only.
    TActorAnimationFile(const fs::path& path, std::int32_t timelineMax);
    /// Opens an existing file as it is, positioned at its end (an import that keeps the frames).
    explicit TActorAnimationFile(const fs::path& path);
    ~TActorAnimationFile();
    TActorAnimationFile(const TActorAnimationFile&) = delete;
    TActorAnimationFile& operator=(const TActorAnimationFile&) = delete;

    /// A fresh run: the file is made anew under its name with the header only, so frames of an
    /// earlier, longer run can never play on after the new ones. EInOutError when it cannot be (a
    /// file made read-only: "is read-only"), the file then kept as it was.
    void StartRun(std::int32_t timelineMax);
    /// Appends one frame: every vertex times 0.01.
    void AppendFrame(std::span<const TVector3f> vertices);
    [[nodiscard]] std::int64_t Size() const;
    [[nodiscard]] const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
    std::unique_ptr<simulation::TUntypedFile> FFile;
};

/// The 20 bytes of an animation file's header as they stand, unchecked, and the bytes after them:
/// what the one rule of foundation/RecordedFrames.h reads. EExchangeError when the file is missing,
/// not a regular file or shorter than a header.
struct TRecordingBytes
{
    foundation::TRecordingHeader Header{};
    std::int64_t Body = 0;
};
[[nodiscard]] TRecordingBytes ReadRecordingBytes(const fs::path& path);
/// The header of an animation file; EExchangeError when the file is shorter than one or its magic
/// and constants are wrong. A header of 0 frames (last -1) is a recording whose first frame is not
/// whole yet.
[[nodiscard]] TActorAnimationHeader ReadActorAnimationHeader(const fs::path& path);

// ---- Collision-item animation caches.
enum class TCacheKind : std::uint8_t
{
    ckCopy,        ///< a simulated copy imported back: reads the copy's actor animation file
    ckOwnRecording ///< fetched from the host frame by frame: E + place + ".jyx"
};

struct TCacheLayout
{
    TCacheKind Kind = TCacheKind::ckOwnRecording;
    fs::path FAnimationFileName;
    std::int64_t FCacheHeaderSize = 0; ///< bytes before frame 0
    float FCacheScale = 1.0f;          ///< applied to every value read

    /// Frames the cache holds: maximum + 1 for a copy, maximum + 2 for an own recording.
    [[nodiscard]] std::int64_t FramesStored(std::int32_t timelineMax) const;
    [[nodiscard]] std::int64_t UsableSize(std::int64_t vertexCount, std::int32_t timelineMax) const;
    [[nodiscard]] std::int64_t FrameOffset(std::int64_t frame, std::int64_t vertexCount) const
    {
        return FCacheHeaderSize + frame * vertexCount * cVertexRecordSize;
    }
};

/// The cache of the collision item with this name: a copy cache when the name holds "_JYX".
[[nodiscard]] TCacheLayout CacheLayoutFor(std::string_view itemName, const TExchangeFolders& folders);
enum class TCacheFit : std::uint8_t
{
    cfUsable,
    cfOtherSize,    ///< missing, or not exactly the usable size
    cfDamagedHeader ///< a copy's recording whose header is no recording's
};
inline constexpr const char* cCacheDamagedHeader =
    "has a damaged header: it is not a recording's, so none of its frames can be trusted";
/// Whether the cache can be read for this item and timeline: a file of exactly the usable size
/// and, for a copy's recording, one whose frames the one rule of every reader plays.
[[nodiscard]] TCacheFit CacheFit(const TCacheLayout& layout, std::int64_t vertexCount,
                                 std::int32_t timelineMax);
/// CacheFit(…) == cfUsable.
[[nodiscard]] bool CacheUsable(const TCacheLayout& layout, std::int64_t vertexCount,
                               std::int32_t timelineMax);
/// Reads frame f of a usable cache into the destination (one value per vertex, times the scale);
/// a frame outside the stored ones or a short file throws EExchangeError with nothing changed.
void ReadCacheFrame(const TCacheLayout& layout, std::int32_t frame, std::int32_t timelineMax,
                    std::span<TVector3f> destination);

// ---- Start-up and the host choice.
/// Deletes the requests and replies an earlier run may have left: "JYX.dsa", "jyx.py", "JYX.py",
/// their temporary names and "nom_objects.txt", by the one rule of every clean-up
/// (foundation::RemoveOwnedFile): a file made read-only or a folder at those names is kept, and the
/// log says so.
void CleanExchangeAtStart(const TExchangeFolders& folders);
/// True (DAZ Studio) when the DAZ Studio host loop has left its mark, false for Poser.
[[nodiscard]] bool DetectDazHost(const TExchangeFolders& folders);
/// Deletes the mark at the end of start-up.
void RemoveDazHostMark(const TExchangeFolders& folders);

// ---- The host object list ("nom_objects.txt").
struct THostObjectList
{
    std::string FSceneFileName;
    std::int32_t FSceneFrameCount = 0;
    std::int32_t FSceneTimeStep = 0; ///< DAZ Studio only
    std::int32_t TimelineMax = 0;    ///< frame count (DAZ Studio) or frame count - 1 (Poser)
    bool HasFrameCount = false;
    bool HasTimeStep = false;
    std::vector<std::string> Entries; ///< the scene list, in file order
};

/// Parses the host's reply. Lines may end in LF or CR LF, the last one with no line end. A line
/// with control characters or a frame value that is not a number refuses the whole reply with
/// EExchangeError (the caller keeps its list).
[[nodiscard]] THostObjectList ParseHostObjectList(std::string_view text, bool dazHost);
[[nodiscard]] THostObjectList ReadHostObjectList(const fs::path& path, bool dazHost);

/// The largest OBJ text read or rewritten: an export of a mesh within the engine's 2^20 vertices,
/// with its normals, texture points and faces, stays far below.
inline constexpr std::uintmax_t cMaxObjFileBytes = std::uintmax_t(512) << 20;

/// The whole file as bytes; EExchangeError when it is not a regular file, holds more than maxBytes
/// or cannot be read.
[[nodiscard]] std::string ReadWholeFile(const fs::path& path, std::uintmax_t maxBytes = cMaxObjFileBytes);
/// The line a host library answers with, in place of the file asked for, when a file of the user's
/// that it keeps stands where its own goes: the mark, then the reason.
inline constexpr std::string_view cHostRefusalMark = "# JYX refused: ";
/// The reason of a reply that is a host library's refusal, as the user reads it (one line, control
/// characters made spaces); none for any other reply, a large one left unread.
[[nodiscard]] std::optional<std::string> ReadHostRefusal(const fs::path& reply);
/// Writes the text under a new temporary name and renames it over the path, so a reader polling for
/// the path never sees a half-written file and a link left at the name is replaced, not followed.
void WriteFileThenRename(const fs::path& path, std::string_view text);
/// WriteFileThenRename that holds the new file in `written`, to be told later from any file put
/// under the name since.
void WriteFileThenRename(const fs::path& path, std::string_view text, foundation::THeldFile& written);

} // namespace tl::exchange
