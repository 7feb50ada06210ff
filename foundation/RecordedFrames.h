#pragma once
// The one rule by which every reader of a recording (a 20-byte header, then frames of 12-byte vertex
// records) tells the frames it may play. Header-only, so that the host plug-in, which links to none of
// the program's libraries, reads by it too. The writer announces a frame only once it is whole: a
// file cut at any moment holds the frames its header says, perhaps one more whole frame (cut before
// the header caught up) and perhaps part of the frame after them (cut during its write).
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

/// The frames a reader that knows the vertex count plays from the `body` bytes after the header: every
/// whole frame, whatever the header announces of them. Part of a frame after them is never played; it
/// is believed to be a frame cut during its write only when the header announces no more than the whole
/// frames (a header that announces it, or none at all, says the file was written for another mesh).
/// Returns -1 when the file cannot be believed.
[[nodiscard]] constexpr std::int64_t PlayableFrames(std::int64_t body, std::int64_t vertexCount,
                                                    std::optional<std::int64_t> announced)
{
    const std::int64_t frameBytes = vertexCount * cRecordedVertexBytes;
    if (body < 0 || vertexCount <= 0)
        return -1;
    const std::int64_t whole = body / frameBytes;
    if (body % frameBytes == 0)
        return whole;
    return announced && *announced <= whole ? whole : -1;
}

/// The frames a reader that does not know the vertex count plays: the header's, when the body is that
/// many frames of one size (a whole number of vertex records), or that many and one more (the header one
/// behind: that frame is left, as its size alone cannot tell it from part of one). -1 when the body
/// fits neither, part of a frame after the whole ones included: without the mesh it cannot be told.
[[nodiscard]] constexpr std::int64_t AnnouncedFramesHeld(std::int64_t body, std::int64_t announced)
{
    if (body <= 0 || announced < 0)
        return -1;
    if (announced >= 1 && body % announced == 0 && (body / announced) % cRecordedVertexBytes == 0)
        return announced;
    const std::int64_t behind = announced + 1;
    if (body % behind == 0 && (body / behind) % cRecordedVertexBytes == 0 &&
        body / behind >= cMinFrameVertices * cRecordedVertexBytes)
        return announced;
    return -1;
}

} // namespace tl::foundation
