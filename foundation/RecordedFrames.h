#pragma once
// The one rule by which every reader of a recording (a 20-byte header, then frames of 12-byte vertex
// records) tells the frames it may play. Header-only, so that the host plug-in, which links to none of
// the program's libraries, reads by it too. The writer announces a frame only once it is whole: a
// file cut at any moment holds the frames its header says, perhaps one more whole frame (cut before
// the header caught up) and perhaps part of the frame after them (cut during its write).
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace tl::foundation {

inline constexpr std::int32_t cRecordingMagic = 64188;
inline constexpr std::int32_t cRecordingHeaderSize = 20;
inline constexpr std::int64_t cRecordedVertexBytes = 12; ///< float32 x, y, z
/// Without the vertex count a frame one past the header is believed only when it holds at least a
/// triangle: otherwise a header that announces more frames than the file holds would read as one
/// behind frames of a smaller mesh.
inline constexpr std::int64_t cMinFrameVertices = 3;

using TRecordingHeader = std::array<std::int32_t, 5>;

/// The header when frames 0 to frames - 1 are whole: 64188, 1, frames, 0, frames - 1. A header of
/// 0 frames (last -1) stands before the first frame is whole.
[[nodiscard]] constexpr TRecordingHeader RecordingHeader(std::int64_t frames)
{
    return {cRecordingMagic, 1, std::int32_t(frames), 0, std::int32_t(frames - 1)};
}

/// The frames the header announces; nothing when it is no recording's header.
[[nodiscard]] constexpr std::optional<std::int64_t> AnnouncedFrames(const TRecordingHeader& header)
{
    if (header[0] != cRecordingMagic || header[1] != 1 || header[3] != 0 || header[2] < 0 ||
        header[4] != header[2] - 1)
        return std::nullopt;
    return header[2];
}

/// Why a reader plays fewer frames than the file may hold, or none.
enum class TRecordingFault : std::uint8_t
{
    rfNone,             ///< it plays its frames (none when it holds no whole frame)
    rfDamagedHeader,    ///< the header is no recording's: nothing of the file can be trusted
    rfAnotherMesh,      ///< the mesh known: part of a frame its header announces, or that has no header
    rfNoFrameAnnounced, ///< the mesh unknown: the header announces no frame, and bytes follow it
    rfFrameSizeUnknown, ///< the mesh unknown: part of a frame may follow the header's, at several sizes
    rfHeaderBelied      ///< the mesh unknown: the bytes are not the header's frames at any frame size
};

/// What a reader plays of a recording: its first `Frames` frames, and why no more when it is a fault.
struct TRecordedPlay
{
    std::int64_t Frames = 0;
    TRecordingFault Fault = TRecordingFault::rfNone;
    friend constexpr bool operator==(const TRecordedPlay&, const TRecordedPlay&) = default;
};

namespace detail {

/// The frame sizes (whole numbers of vertex records, at least a triangle) at which `body` bytes are
/// `announced` whole frames and part of one more; 2 stands for "two or more".
[[nodiscard]] constexpr std::int64_t CutFrameSizes(std::int64_t body, std::int64_t announced)
{
    // announced x size < body < (announced + 1) x size
    constexpr std::int64_t r = cRecordedVertexBytes;
    std::int64_t low = body / (announced + 1) + 1;
    low = std::max((low + r - 1) / r * r, cMinFrameVertices * r);
    const std::int64_t high = (body - 1) / announced / r * r;
    return high < low ? 0 : std::min<std::int64_t>(2, (high - low) / r + 1);
}

} // namespace detail

/// The one rule: the frames every reader of a recording plays, from the 20-byte `header` as read
/// (nothing for a file read without a recording's header), the `body` bytes after it and the mesh's
/// `vertexCount` (0 when the reader does not know it).
/// - A header that is no recording's says the file is not one (or was written over): nothing plays,
///   even over whole frames, whoever reads it.
/// - Knowing the mesh: every whole frame, whatever the header announces of them. Part of a frame after
///   them is left, believed to be a frame cut during its write, only when the header announces no
///   more than the whole frames; otherwise (or with no header) the file was written for another mesh.
/// - Without the mesh: the header's frames, when the bytes are that many frames of one size, or that
///   many and one more (the header one behind; that frame is left, as its size alone cannot tell it
///   from part of one), or that many and part of one more at just one frame size. Part of a frame
///   fits several sizes as a rule, and then the frames cannot be told. A frame past the header's is
///   never played: a header of no frame plays nothing.
[[nodiscard]] constexpr TRecordedPlay RecordedFramesToPlay(const std::optional<TRecordingHeader>& header,
                                                           std::int64_t body, std::int64_t vertexCount)
{
    using enum TRecordingFault;
    // -1: no header (a plain int, not an optional: the optimiser warns of an optional read here).
    const std::int64_t announced = header ? AnnouncedFrames(*header).value_or(-1) : -1;
    if (header && announced < 0)
        return {0, rfDamagedHeader};
    if (body < 0)
        return {0, announced >= 0 ? rfHeaderBelied : rfAnotherMesh};
    if (vertexCount > 0) {
        const std::int64_t frameBytes = vertexCount * cRecordedVertexBytes;
        const std::int64_t whole = body / frameBytes;
        if (body % frameBytes == 0 || (announced >= 0 && announced <= whole))
            return {whole, rfNone};
        return {0, rfAnotherMesh};
    }
    if (announced < 0)
        return {0, rfFrameSizeUnknown}; // neither the header nor the mesh tells a frame's size
    const std::int64_t h = announced;
    if (h == 0)
        return {0, body == 0 ? rfNone : rfNoFrameAnnounced};
    if (body > 0 && body % h == 0 && (body / h) % cRecordedVertexBytes == 0)
        return {h, rfNone};
    const std::int64_t behind = body / (h + 1);
    if (body % (h + 1) == 0 && behind % cRecordedVertexBytes == 0 &&
        behind >= cMinFrameVertices * cRecordedVertexBytes)
        return {h, rfNone};
    switch (detail::CutFrameSizes(body, h)) {
    case 0:
        return {0, rfHeaderBelied};
    case 1:
        return {h, rfNone};
    default:
        return {0, rfFrameSizeUnknown};
    }
}

} // namespace tl::foundation
