#include "exchange/HostAnimation.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "foundation/FloatText.h"
#include "foundation/SafeFiles.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "simulation/EngineRoutines.h"
#include "simulation/SimulationWorld.h"

namespace tl::exchange {

namespace fs = std::filesystem;
using simulation::EInOutError;
using simulation::TCollisionItem;
using simulation::TDynamicActor;
using simulation::TUntypedFile;

std::vector<TVector3f> ReadObjVertexLines(const fs::path& path, float scale)
{
    const std::string text = ReadWholeFile(path, cMaxObjFileBytes);
    std::vector<TVector3f> vertices;
    std::int64_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++number;
        // "vt" and "vn" start with "v" too: only a first piece of exactly "v" is a position.
        if (line.empty() || line[0] != 'v')
            continue;
        const std::vector<std::string> pieces = simulation::SplitToSharedList(line, " \t\r");
        if (pieces.empty() || pieces[0] != "v")
            continue;
        std::optional<float> x, y, z;
        if (pieces.size() >= 4) {
            x = foundation::TryParseSingle(pieces[1]);
            y = foundation::TryParseSingle(pieces[2]);
            z = foundation::TryParseSingle(pieces[3]);
        }
        if (!x || !y || !z)
            throw EExchangeError("The file " + ShownFileName(path.filename().string()) + " line " +
                                 std::to_string(number) + " is not a vertex of three numbers.");
        // Checked as the item will hold it: a large coordinate scaled up is no number either.
        const TVector3f v{*x * scale, *y * scale, *z * scale};
        if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z))
            throw EExchangeError("The file " + ShownFileName(path.filename().string()) + " line " +
                                 std::to_string(number) + " holds a coordinate too large for the program.");
        vertices.push_back(v);
    }
    return vertices;
}

THostAnimation::THostAnimation(THostExchange& exchange, THostExchangePort& port, simulation::TSimulationWorld& world,
                               TAnimationSeams seams)
    : FExchange(exchange), FPort(port), FWorld(world), FSeams(std::move(seams))
{
}

template <typename TReader>
TRequestStatus THostAnimation::Fetch(const TScriptLines& script, const std::string& replyFile,
                                     const std::string& shownName, TReader&& reader)
{
    // A wait of another request is in progress (this one was re-entered from its message pump).
    if (FExchange.Waiting())
        return TRequestStatus::rsHostBusy;
    // No busy phase of its own: during a run the panels, "Stop" among them, stay enabled while the
    // host is waited for (the window keeps a stop given meanwhile for the run's next event); the
    // recording opens its own.
    if (!FExchange.WaitUntilIdle(cShortReplyTries))
        return TRequestStatus::rsHostBusy;
    const TRequestStatus status =
        FExchange.RequestRepeated(script, replyFile, cShortReplyTries, cFetchTries, shownName, reader, false);
    if (status == TRequestStatus::rsNoReply) {
        // Taken back, so a host that wakes up later does not answer a request nobody waits for.
        (void)FExchange.WithdrawUnanswered();
    }
    return status;
}

TRequestStatus THostAnimation::FetchHostVertices(const std::string& name, std::int32_t frame,
                                                 std::span<TVector3f> destination)
{
    const std::string f = std::to_string(frame);
    const auto read = [&](float scale) {
        return [&, scale](const fs::path& reply) { ReadVertexFile(reply, destination, scale); };
    };
    if (Daz())
        return Fetch({"  Scene.setFrame(" + f + ");", "  processEvents();",
                      "  var noeud = Scene.findNodeByLabel(" + QuoteScriptString(name, true) + ");",
                      "  support.writeTransformedVectors(noeud, JYX_echange + \"verts.pts\");"},
                     std::string(cDazVertices), std::string(cDazVertices), read(1.0f));
    TScriptLines script = {"JYX_scene.SetFrame(" + f + ")", "JYX_scene.DrawAll()"};
    const TScriptLines select = PoserSelectionLines(name);
    script.insert(script.end(), select.begin(), select.end());
    script.emplace_back("modif_verts()");
    const std::string reply = ItemPlace(name) + std::string(cVertexFileExtension);
    return Fetch(script, reply, (FExchange.Folders().FExchangeFolder / reply).string(), read(100.0f));
}

TRequestStatus THostAnimation::FetchHostObj(const std::string& name, std::int32_t frame,
                                            std::span<TVector3f> destination)
{
    const std::string f = std::to_string(frame);
    const auto read = [&](const fs::path& reply) {
        const std::vector<TVector3f> vertices = ReadObjVertexLines(reply, 100.0f);
        if (vertices.size() != destination.size())
            throw EExchangeError("The file " + ShownFileName(reply.filename().string()) + " holds " +
                                 std::to_string(vertices.size()) + " vertices; the item has " +
                                 std::to_string(destination.size()) +
                                 ". The host item does not have the same vertex count.");
        std::copy(vertices.begin(), vertices.end(), destination.begin());
    };
    if (Daz())
        return Fetch(DazObjFetchScript(name, frame), std::string(cFetchObj), std::string(cFetchObj), read);
    // The export options persist in the host between requests: a cloth import leaves seams welded,
    // which would change the item's vertex count. The fetch sets what it needs itself.
    TScriptLines script = {"JYX_scene.SetFrame(" + f + ")", "JYX_scene.DrawAll()",
                           "JYX_Options[poser.kExOptCodeWELDSEAMS] = 0"};
    const TScriptLines select = PoserSelectionLines(name);
    script.insert(script.end(), select.begin(), select.end());
    script.emplace_back("creer_obj()");
    const std::string reply = ItemPlace(name) + std::string(cObjExtension);
    return Fetch(script, reply, (FExchange.Folders().FExchangeFolder / reply).string(), read);
}

bool THostAnimation::RecordHostAnimation(const std::string& name, const TRecordSettings& settings)
{
    TBusyPhase busy(FPort);
    TCollisionItem* item = FWorld.FindCollisionItem(name);
    if (item == nullptr) {
        FPort.ShowMessage(cCollisionItemNeeded);
        return false;
    }
    // A copy's cache is the earlier run's animation file, which the host's callback plays.
    if (name.find(cExchangeSuffix) != std::string::npos) {
        FPort.ShowMessage(cCopyNotRecorded);
        return false;
    }
    fs::path cache = item->FAnimationFileName;
    try {
        if (cache.empty())
            cache = CacheLayoutFor(name, FExchange.Folders()).FAnimationFileName;
    } catch (const EExchangeError& e) {
        FPort.ShowMessage(e.what());
        return false;
    }
    const auto timeline = [this](std::int32_t position) {
        if (FSeams.SetTimelinePosition)
            FSeams.SetTimelinePosition(position);
    };
    const auto refresh = [&] {
        item->ComputeNormals();
        item->RefreshMesh();
        if (FSeams.Repaint)
            FSeams.Repaint();
    };
    struct TTimelineGuard
    {
        const TAnimationSeams& Seams;
        explicit TTimelineGuard(const TAnimationSeams& seams) : Seams(seams)
        {
            if (Seams.SetTimelineEnabled)
                Seams.SetTimelineEnabled(false);
        }
        ~TTimelineGuard()
        {
            if (Seams.SetTimelineEnabled)
                Seams.SetTimelineEnabled(true);
        }
    } timelineGuard(FSeams);

    const std::size_t n = std::size_t(item->VertexCount());
    std::vector<TVector3f> frame(item->FVertexPositions);
    const auto fetch = [&](std::int32_t f) {
        const std::span<TVector3f> into(frame);
        return (settings.ImportWithObj ? FetchHostObj(item->FNodeName, f, into)
                                       : FetchHostVertices(item->FNodeName, f, into)) == TRequestStatus::rsReplied;
    };
    // The cache the recording makes is written, emptied and given to the item only through its own
    // descriptor and only by the rule of every file the program holds (OwnBeforeWrite): what the user
    // puts at its name, a file made read-only, a second name, is never written, emptied or removed.
    const simulation::TFileOwner owner{"The animation cache " + cache.string(), "the recording", "cache"};
    std::unique_ptr<TUntypedFile> out;
    bool refused = false; ///< the rule refused the file: it is not the recording's to empty
    const auto own = [&] {
        try {
            if (const std::optional<std::string> told = simulation::OwnBeforeWrite(*out, owner))
                FPort.ShowStatus(*told);
        } catch (const EInOutError&) {
            refused = true;
            throw;
        }
    };
    // Nothing of a recording that stopped half-way may be read as the item's animation: the frames
    // go from the recording's own file; a file that is not its own any more stays as it is.
    const auto abandon = [&](const std::string& why) {
        std::string left = "The animation cache was emptied.";
        try {
            if (refused)
                left = "The file at its name stays as it is.";
            else {
                own();
                out->Truncate(0);
            }
        } catch (const std::exception& e) {
            left = std::string(e.what()) + "; its frames so far stay in it.";
        }
        out.reset();
        item->FAnimationFile.reset();
        FPort.ShowMessage(why + " " + left);
        return false;
    };
    // Opened before the item lets go of its cache: a name the recording cannot write (a file made
    // read-only, a FIFO, a folder) is refused before anything changes.
    try {
        out = std::make_unique<TUntypedFile>(cache, TUntypedFile::TOpenMode::omCreate);
    } catch (const std::exception& e) {
        FPort.ShowMessage(std::string(e.what()) + ". Nothing was recorded; the file stays as it is.");
        return false;
    }
    item->FAnimationFile.reset();
    try {
        for (std::int32_t f = 0; f <= settings.TimelineMax + 1; ++f) {
            timeline(f);
            if (!fetch(f))
                return abandon("The recording stopped at frame " + std::to_string(f) +
                               ": the host gave no vertices.");
            item->FVertexPositions = frame;
            own();
            simulation::WriteVectorBlocks(item->FVertexPositions, std::int32_t(n) - 1, *out, 1.0f, -1);
            refresh();
        }
        if (!fetch(0))
            return abandon("The recording stopped at frame 0: the host gave no vertices.");
        item->FVertexPositions = frame;
        if (settings.StartAtZero)
            timeline(0);
        refresh();
        // The item plays the very file written, once more checked to be the one at the cache's name.
        own();
        out->Seek(0);
        item->FAnimationFile = std::move(out);
    } catch (const std::exception& e) {
        return abandon(std::string("The recording stopped: ") + e.what() + ".");
    }
    item->FAnimationFileName = cache;
    item->FCacheHeaderSize = 0;
    item->FCacheScale = 1.0f;
    if (FSeams.UncheckNewAnimation)
        FSeams.UncheckNewAnimation();
    return true;
}

bool THostAnimation::ApplyAnimationCorrection(const TCollisionItem* item, std::int32_t iterations,
                                              std::int32_t timelineMax)
{
    TDynamicActor* actor = FWorld.ClothActor();
    if (actor == nullptr)
        return false;
    if (!(actor->FSelfCollision && actor->FSelfCollisionMethod == 1 && actor->FSelfCollisionSide == 1))
        FPort.ShowMessage(cSelfCollisionAdvice);
    std::error_code error;
    if (item == nullptr || item->FAnimationFileName.empty() || !fs::exists(item->FAnimationFileName, error)) {
        FPort.ShowMessage(cCacheNeeded);
        return false;
    }
    // The item's cache must hold the cloth's vertices for every frame, or its frames would be read
    // out of step with the cloth.
    TCacheLayout layout;
    try {
        layout = CacheLayoutFor(item->FNodeName, FExchange.Folders());
    } catch (const EExchangeError& e) {
        FPort.ShowMessage(e.what());
        return false;
    }
    layout.FAnimationFileName = item->FAnimationFileName;
    const std::int64_t n = actor->VertexCount();
    const std::int64_t expected = layout.UsableSize(n, timelineMax);
    const std::int64_t size = std::int64_t(fs::file_size(item->FAnimationFileName, error));
    if (error || size != expected) {
        FPort.ShowMessage("The animation cache " + ShownFileName(item->FAnimationFileName.filename().string()) +
                          " holds " + std::to_string(error ? 0 : size) + " bytes; the cloth-actor's " +
                          std::to_string(n) + " vertices over " +
                          std::to_string(layout.FramesStored(timelineMax)) + " frames need " +
                          std::to_string(expected) + ". Record the animation of the garment itself.");
        return false;
    }
    if (CacheFit(layout, n, timelineMax) == TCacheFit::cfDamagedHeader) {
        FPort.ShowMessage("The animation cache " +
                          ShownFileName(item->FAnimationFileName.filename().string()) + " " +
                          cCacheDamagedHeader + ".");
        return false;
    }
    if (actor->FAnimationFileName.empty()) {
        FPort.ShowMessage("The cloth-actor has no animation file.");
        return false;
    }

    // The actor's recording is replaced whole, by the rule of every file the program writes: never
    // one made read-only, never another file put at its name; a second name keeps the old bytes.
    // Judged before the frames are computed, and again before they are written (the pump between
    // frames lets the user act meanwhile).
    const fs::path target = actor->FAnimationFileName;
    const std::string shown = "The animation file " + target.string();
    // What the name holds now, for an actor that holds no recording open (after a failed run).
    const foundation::TJudgedName judged = foundation::JudgeName(target);
    const auto unwritable = [&]() -> std::optional<std::string> {
        if ((actor->FAnimationFile && !actor->FAnimationFile->NameHoldsIt()) ||
            !judged.HoldsStill(target))
            return shown + " is no longer the cloth-actor's recording (a link or another file was put at its "
                           "name, or it was renamed or removed)";
        if (const std::optional<std::string> fault = foundation::NotReplaceable(target))
            return shown + " " + *fault;
        return std::nullopt;
    };
    if (const std::optional<std::string> fault = unwritable()) {
        FPort.ShowMessage(*fault + ": the correction writes nothing to it.");
        return false;
    }

    TBusyPhase busy(FPort);
    if (FSeams.SetTimelineEnabled)
        FSeams.SetTimelineEnabled(false);
    bool done = false;
    // What the frames change of the world, put back when they do not all get written (a failure, or
    // the close brought by the pump between frames).
    const std::vector<TVector3f> vertices = actor->FVertexPositions;
    const std::vector<TVector3f> positions = FWorld.FParticles.FPos;
    const std::vector<float> restLengths = FWorld.FSprings.FRestLength;
    bool changed = false;
    try {
        TUntypedFile cache(item->FAnimationFileName, TUntypedFile::TOpenMode::omRead);
        cache.Seek(layout.FCacheHeaderSize);
        // The new file, from its header on, so frame f of the file is the corrected host frame f, as
        // the run control reads them; the old file stays until the last frame is in.
        const std::int64_t frames = layout.FramesStored(timelineMax);
        std::string bytes;
        bytes.reserve(
            std::size_t(sizeof(TActorAnimationHeader) + frames * n * std::int64_t(sizeof(TVector3f))));
        const TActorAnimationHeader header = TActorAnimationHeader::ForTimeline(timelineMax);
        bytes.append(reinterpret_cast<const char*>(&header), sizeof header);
        simulation::TSpringArrays& springs = FWorld.FSprings;
        const std::int32_t first = actor->FParticleBase;
        const std::int32_t last = first + actor->VertexCount();
        bool closed = false;
        for (std::int32_t f = 0; f < std::int32_t(frames); ++f) {
            if (FSeams.SetTimelinePosition)
                FSeams.SetTimelinePosition(f);
            changed = true;
            simulation::ReadVectorBlocks(actor->FVertexPositions, std::int32_t(n) - 1, cache, layout.FCacheScale, -1);
            actor->PushVerticesToParticles();
            actor->ComputeNormals();
            actor->BuildGrid();
            for (std::int32_t s = 0; s < springs.Count(); ++s)
                FWorld.UpdateRestLength(s);
            for (std::int32_t k = 0; k < iterations; ++k) {
                FWorld.SatisfySpringsRange(0, springs.Count());
                if (actor->FSelfCollision)
                    FWorld.CollideSelfRange(first, last);
            }
            actor->PullParticlePositions();
            actor->ComputeNormals();
            actor->RefreshMesh();
            if (FSeams.Repaint)
                FSeams.Repaint();
            if (FWorld.Host().PumpMessages()) { // the close: the frames so far are dropped
                closed = true;
                break;
            }
            for (const TVector3f& v : actor->FVertexPositions) {
                const TVector3f scaled{v.X * cAnimationFrameScale, v.Y * cAnimationFrameScale,
                                       v.Z * cAnimationFrameScale};
                bytes.append(reinterpret_cast<const char*>(&scaled), sizeof scaled);
            }
        }
        foundation::THeldFile written;
        std::optional<std::string> fault;
        if (!closed) {
            fault = unwritable();
            if (!fault) {
                if (const std::optional<std::string> replaced =
                        foundation::ReplaceFileWith(target, bytes, true, written))
                    fault = shown + " " + *replaced;
            }
            if (fault)
                FPort.ShowMessage(*fault + ": the correction was not written.");
        }
        if (!closed && !fault) {
            // The actor plays the very file written: opened by its name, then checked to be it.
            auto played = std::make_unique<TUntypedFile>(target, TUntypedFile::TOpenMode::omRead);
            if (!played->NameHoldsIt() || !written.IsAt(target))
                throw EInOutError(shown +
                                  " was given another file right after the correction was written: the "
                                  "cloth-actor keeps its earlier recording");
            actor->FAnimationFile = std::move(played);
            done = true;
        }
    } catch (const std::exception& e) {
        FPort.ShowMessage(e.what());
    }
    if (!done && changed) {
        actor->FVertexPositions = vertices;
        actor->PushVerticesToParticles();
        FWorld.FParticles.FPos = positions;
        FWorld.FSprings.FRestLength = restLengths;
        actor->ComputeNormals();
        actor->BuildGrid();
        actor->RefreshMesh();
        if (FSeams.Repaint)
            FSeams.Repaint();
    }
    if (FSeams.SetTimelineEnabled)
        FSeams.SetTimelineEnabled(true);
    return done;
}

} // namespace tl::exchange
