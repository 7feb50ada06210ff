/*
 * Builds the command scripts and files that carry simulation results to the host, in one dialect
 * for Daz and another for Poser, and sends them through the exchange. Free functions make the text
 * pieces and work out how many frames a recording can really play; the sender's methods join these
 * pieces into one script per request. Files a script refers to are written before the script is
 * sent, and a failure while writing them means nothing is sent. Scripts that end the host loop are
 * followed by HandedOver(), and the hidden state of host nodes is noted only once the host script
 * has been sent.
 */
#include "exchange/SendResults.h"

#include <charconv>
#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>

#include "foundation/TextExcerpt.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/MorphWire.h"
#include "simulation/SimulationWorld.h"

namespace tl::exchange {

using foundation::TVector3f;
using simulation::TDynamicActor;

namespace {

std::string FileNameOf(const std::filesystem::path& path)
{
    return path.filename().string();
}

/// The world's actors in hand-over order: the cloth, then the hair.
std::vector<TDynamicActor*> Actors(const simulation::TSimulationWorld& world)
{
    // Holds zero to two pointers and no null, so callers can loop over it without a test.
    std::vector<TDynamicActor*> actors;
    if (world.ClothActor() != nullptr)
        actors.push_back(world.ClothActor());
    if (world.HairActor() != nullptr)
        actors.push_back(world.HairActor());
    return actors;
}

void Append(TScriptLines& lines, const TScriptLines& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
}

} // namespace

// Two script lines: look the node up by its label, then move its vertices from the file at the
// current frame. A lastFrame of 119 gives "Math.min(frame, 119)", so a longer host timeline holds
// the last recorded frame. A negative lastFrame gives the bare "frame" with no bound, so a -1
// meaning "nothing to play" must be caught before it gets here. The file expression goes in as
// script code and must already be quoted where it needs to be; the variable has to differ between
// calls whose lines share a script.
TScriptLines AffectVerticesLines(std::string_view variable, std::string_view label, std::string_view fileExpression,
                                std::int32_t lastFrame)
{
    const std::string fig = "fig_" + std::string(variable);
    const std::string frame = lastFrame < 0 ? "frame" : "Math.min(frame, " + std::to_string(lastFrame) + ")";
    return {"  var " + fig + " = Scene.findNodeByLabel(" + QuoteScriptString(label, true) + ");",
            "  support.affectVertices(" + fig + ", " + std::string(fileExpression) + ", " + frame + ", 20, 243.84);"};
}

// The argument is a script expression, not a plain path: it is pasted in unquoted and evaluated by
// the host. Its value is also the key in JYX_Registered, so the same script must be named by the
// same expression value each time to be recognised. The key is set after the connection is made.
TScriptLines CallbackRegistrationLines(std::string_view scriptExpression)
{
    // The host keeps every callback it is given, one beside the other: a script registered twice in
    // a host session (a restore, then a hand-over) would apply each frame twice. The scripts the
    // session has registered are remembered in the host's script globals.
    return {"var JYX_Script = " + std::string(scriptExpression) + ";",
            "var JYX_CallBackMgr = App.getCallBackMgr();",
            "if (typeof JYX_Registered == \"undefined\")",
            "  var JYX_Registered = {};",
            "if (JYX_Registered[JYX_Script] != true)",
            "{",
            "var JYX_CallBack = JYX_CallBackMgr.createCallBack(\"JYX Animation\", JYX_Script, false);",
            "",
            "JYX_CallBack.setConnection(Scene, \"timeChanged(DzTime)\");",
            "JYX_Registered[JYX_Script] = true;",
            "}"};
}

// Gives the fewest digits that read back as the same float, so 0.1f becomes "0.1" and not a long
// expansion. to_chars ignores the locale, which keeps the decimal sign a point as script code
// needs. It writes no terminating zero, hence the string is built from the end pointer.
std::string ShortestDecimal(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

TResultSender::TResultSender(THostExchange& exchange, THostExchangePort& port, simulation::TSimulationWorld& world)
    : FExchange(exchange), FPort(port), FWorld(world)
{
}

// Tells the listener, if one is set, that the host loop has been given its stop. Called only after
// a successful send, since a failed one leaves the host loop running.
void TResultSender::HandedOver()
{
    if (FOnHandedOver)
        FOnHandedOver();
}

// Sends the active actor's present vertices as a single pose. The cast yields null both for no
// selection and for a mesh that is not an actor, so one message serves both cases. The host loop
// is not stopped here, so HandedOver() is not called.
bool TResultSender::SendPoseToHost(const simulation::TSimMesh* active)
{
    const auto* actor = dynamic_cast<const TDynamicActor*>(active);
    if (actor == nullptr) {
        FPort.ShowMessage(cClothActorNeeded);
        return false;
    }
    // The pose file is written only once the host has taken its previous script: a script still
    // pending may be reading the file of the last pose.
    if (!FExchange.WaitUntilIdle(cShortReplyTries))
        return false;
    const std::filesystem::path& e = FExchange.Folders().FExchangeFolder;
    const std::string& x = actor->FExchangeName;
    try {
        // Daz reads one fixed file whichever actor is sent, while Poser gets a file named after
        // the actor. The script spells out "send_verts.pts" itself, so it and cSendVertices must
        // go on naming the same file.
        if (Daz()) {
            WriteVertexFile(ExchangeFilePath(e, cSendVertices), actor->FVertexPositions, 1.0f);
            return FExchange.SendScript(
                {"var fig = Scene.findNodeByLabel(" + QuoteScriptString(x, true) + ");",
                 "support.affectVertices(fig, JYX_echange + \"send_verts.pts\", 0, 0, 2.4384);", "Scene.invalidate();"});
        }
        WriteVertexFile(ExchangeFilePath(e, x + std::string(cVertexFileExtension)), actor->FVertexPositions, 0.01f);
    } catch (const EExchangeError& error) {
        FPort.ShowMessage(error.what());
        return false;
    }
    return FExchange.SendScript(
        {"JYX_scene.SelectActor(JYX_scene.Actor(" + QuoteScriptString(x, false) + "))", "import_verts()"});
}

// Makes the host key a move from the zero pose at frame 0 to the figure's present pose at
// frameCount. The pose is memorised first because zeroing would otherwise lose it, and restored
// once the timeline stands at frameCount. With a frameCount of 30 the range is set to 60 steps,
// leaving 30 frames after the pose is reached. The user is told to select the character before the
// script goes out, as the actions name no figure.
bool TResultSender::PoseToAnimation(std::int32_t frameCount)
{
    if (!Daz()) {
        FPort.ShowMessage(cDazOnly);
        return false;
    }
    if (!FPort.AskYesNo(cPoseToAnimationQuestion))
        return false;
    FPort.ShowMessage(cSelectCharacterNow);
    const TScriptLines script = {"var JYX_NumFrames = " + std::to_string(frameCount) + ";",
                                 "var JYX_Step = Scene.getTimeStep().valueOf();",
                                 "var JYX_ActionMgr = MainWindow.getActionMgr();",
                                 "var JYX_Action = JYX_ActionMgr.findAction(\"DzMemorizeFigurePoseAction\");",
                                 "JYX_Action.trigger();",
                                 "Scene.setAnimRange(DzTimeRange(0, JYX_NumFrames * 2 * JYX_Step));",
                                 "var JYX_Action = JYX_ActionMgr.getAction(303);",
                                 "JYX_Action.trigger();",
                                 "Scene.setFrame(0);",
                                 "var JYX_Action = JYX_ActionMgr.findAction(\"DzZeroFigurePoseAction\");",
                                 "JYX_Action.trigger();",
                                 "Scene.setFrame(JYX_NumFrames);",
                                 "var JYX_Action = JYX_ActionMgr.findAction(\"DzRestoreFigurePoseAction\");",
                                 "JYX_Action.trigger();",
                                 "Scene.setFrame(0);",
                                 "JYX = false;"};
    if (!FExchange.SendScript(script))
        return false;
    // The script ends the host loop: the close must not send a second stop over it.
    HandedOver();
    FPort.Sleep(cHandOverPauseMs);
    return true;
}

namespace {

/// The last frame the callback may ask of an actor's recording (the run control hands over files
/// whose header says just that).
std::int32_t HandedLastFrame(const TDynamicActor& actor)
{
    // RecordedLastFrame() reports "no whole frame" as -1, which AffectVerticesLines() would read
    // as "no bound". Turning it into an exception stops the whole hand-over instead; collision
    // copies go through CopyPlay() and are merely left out.
    const std::int32_t last = RecordedLastFrame(actor.FAnimationFileName, actor.VertexCount());
    if (last < 0)
        throw EExchangeError("The animation file of \"" + actor.FNodeName + "\" holds no whole frame of its " +
                             std::to_string(actor.VertexCount()) + " vertices: it was not handed over.");
    return last;
}

} // namespace

// The index of the last whole frame in a recording, judged from its header and the size of its
// body against the vertex count. Ten playable frames give 9, and none gives -1. A header and body
// that cannot be reconciled throw, with a message for the user, so callers must handle both -1 and
// EExchangeError.
std::int32_t RecordedLastFrame(const std::filesystem::path& file, std::int64_t vertexCount)
{
    using enum foundation::TRecordingFault;
    const TRecordingBytes read = ReadRecordingBytes(file);
    const foundation::TRecordedPlay play =
        foundation::RecordedFramesToPlay(read.Header, read.Body, vertexCount);
    const std::string shown = "The animation file " + foundation::QuotedExcerpt(file.filename().string());
    const std::string announced = std::to_string(read.Header[2]);
    const std::string body = std::to_string(read.Body) + " bytes after its header";
    // Only rfNone returns. rfHeaderBelied leaves the switch for the general message below it, and
    // so would a fault value added later without a case of its own.
    switch (play.Fault) {
    case rfNone:
        // The frame count is 64 bits wide, so the index is capped before it is narrowed; a plain
        // cast could turn a huge count into a negative index, which means "nothing to play".
        return play.Frames < 1 ? -1
                               : std::int32_t(std::min<std::int64_t>(
                                     play.Frames - 1, std::numeric_limits<std::int32_t>::max()));
    case rfDamagedHeader:
        throw EExchangeError(
            shown + " has a damaged header: it is not a recording's, so none of its frames can be trusted.");
    case rfAnotherMesh:
        throw EExchangeError(shown + " ends in part of a frame of " + std::to_string(vertexCount) +
                             " vertices that its header announces: it was not written for this mesh.");
    case rfNoFrameAnnounced:
        throw EExchangeError(shown + " has a header that announces no frame, and without the mesh the " +
                             body + " cannot be told to be a whole frame.");
    case rfFrameSizeUnknown:
        throw EExchangeError(
            shown + " holds " + body + ", which are neither the " + announced +
            " frame(s) it announces nor those and one more, all of one size: they may be those "
            "frames and part of the next, but without the mesh the size of a frame cannot be told.");
    case rfHeaderBelied:
        break;
    }
    throw EExchangeError(
        shown + " does not match its header: the " + body + " are not the " + announced +
        " frame(s) it announces (with at most one more, whole or in part) at any frame size.");
}

// Wraps RecordedLastFrame() for a collision copy so that a bad file does not abort the script:
// either a last frame of 0 or more with no text, or -1 with the reason to show.
TCopyPlay CopyPlay(const std::string& copy, const std::filesystem::path& dyn, std::int64_t vertexCount)
{
    try {
        const std::int32_t last = RecordedLastFrame(dyn, vertexCount);
        if (last >= 0)
            return {last, {}};
        return {-1, "\"" + copy + "\" plays nothing: its animation file holds no whole frame."};
    } catch (const EExchangeError& e) {
        // A line the file cannot bound would ask the host for frames the file may not hold.
        return {-1, "\"" + copy + "\" plays nothing: " + e.what()};
    }
}

// Builds the body of the per-frame callback, together with the reasons for the copies it leaves
// out. The two kinds of mesh fail differently: an actor with an unusable recording throws and ends
// the hand-over, while a copy only adds to the refusals.
TResultSender::TAnimationScript TResultSender::DazAnimationScript() const
{
    TScriptLines lines = {cCallbackFrameLine};
    std::string refusals;
    for (const TDynamicActor* actor : Actors(FWorld)) {
        // An actor that never had a recording has nothing to play: no line, as the restore does.
        std::error_code error;
        // The overload taking an error code does not throw on a path that cannot be examined; it
        // returns false, and the actor is skipped like one without a recording.
        if (actor->FAnimationFileName.empty() || !std::filesystem::exists(actor->FAnimationFileName, error))
            continue;
        Append(lines, AffectVerticesLines(actor->FExchangeName, actor->FExchangeName,
                                          "JYX_anim + " + QuoteScriptString(FileNameOf(actor->FAnimationFileName), true),
                                          HandedLastFrame(*actor)));
    }
    const auto& items = FWorld.CollisionItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const simulation::TCollisionItem& item = *items[i];
        // Only items whose node name carries the exchange suffix are simulated copies; other
        // collision items get no line.
        if (item.FNodeName.find(cExchangeSuffix) == std::string::npos)
            continue;
        // A simulated copy plays the frames its earlier run's file holds; one whose file holds no
        // whole frame, or whose header is damaged, plays nothing, stands as the host has it, and the
        // status line says so.
        const TCopyPlay play = CopyPlay(item.FNodeName, item.FAnimationFileName, item.VertexCount());
        if (play.LastFrame < 0) {
            refusals += (refusals.empty() ? "" : " ") + play.Refusal;
            continue;
        }
        // The index in the full item list makes the script variable unique, so skipped items leave
        // gaps: with items 0 and 3 played, the variables are fig_Collision0 and fig_Collision3.
        Append(lines, AffectVerticesLines("Collision" + std::to_string(i), item.FNodeName,
                                          "JYX_anim + " + QuoteScriptString(FileNameOf(item.FAnimationFileName), true),
                                          play.LastFrame));
    }
    return {std::move(lines), std::move(refusals)};
}

// Keys four morphs per wire on the host's selected node for frames 0 to timelineMax inclusive,
// from where the wire's tip lies relative to the first collision item. Without wires or items only
// the two opening lines come back. The script grows with frames times wires: 101 frames and 3
// wires already mean 1212 resets before any value is keyed.
TScriptLines TResultSender::DynamicMorphLines(std::int32_t timelineMax, std::int32_t timeStep,
                                              const TReplayFrame& replay) const
{
    using namespace foundation;
    TScriptLines lines = {"curHelper = DzSceneHelper();", "curNode = Scene.getPrimarySelection();"};
    if (FWorld.FMorphWires.empty() || FWorld.CollisionItems().empty())
        return lines;
    // Appends one keyed value. With lookUp the script variable is first bound to the named
    // controller; without it the controller argument is ignored and the binding from the same
    // wire's reset is reused, so the resets must come first. The "if" in the script passes over a
    // controller the host did not find.
    const auto key = [&lines](const std::string& variable, const std::string& controller, const std::string& time,
                              const std::string& value, bool lookUp) {
        if (lookUp)
            lines.push_back(variable + " = curHelper.findControlProperty(" + QuoteScriptString(controller, true) +
                            ", curNode, 1, 1);");
        lines.push_back("if (" + variable + ")");
        lines.emplace_back("{");
        lines.push_back("  " + variable + ".setValue(" + time + ", " + value + ");");
        lines.emplace_back("}");
    };
    const simulation::TCollisionItem& item = *FWorld.CollisionItems().front();
    for (std::int32_t p = 0; p <= timelineMax; ++p) {
        // Must run before any position of this frame is read, since the item's vertices and
        // normals are taken as they stand. Without a replay function each frame sees the same item
        // pose.
        if (replay)
            replay(p);
        // The product is widened first because step times frame can exceed 32 bits on a long
        // timeline. A step of 160 at frame 30 gives the key time 4800.
        const std::string t = std::to_string(std::int64_t(timeStep) * p);
        for (const auto& wire : FWorld.FMorphWires) {
            // All four morphs are set to zero at this time before one of each pair gets its value.
            // Otherwise a tip that changes sides would leave the opposite morph without a zero key
            // here, and both could act together.
            key("propTop", wire->FUpMorph, t, "0", true);
            key("propBottom", wire->FDownMorph, t, "0", true);
            key("propLeft", wire->FLeftMorph, t, "0", true);
            key("propRight", wire->FRightMorph, t, "0", true);
            const std::int32_t n = item.VertexCount();
            const auto inRange = [n](std::int32_t v) { return v >= 0 && v < n; };
            const std::size_t count = wire->FWireParticles.size();
            // These tests guard the indexing below. An empty wire has to stop here too: it has no
            // last particle, and count - 1 would wrap around at frame 0.
            if (!inRange(wire->FSeedVertex) || !inRange(wire->FUpVertex) || !inRange(wire->FRightVertex) ||
                count == 0 || item.FVertexNormals.size() != std::size_t(n))
                continue; // a wire that does not fit the item keys nothing but its resets
            const TVector3f s = item.FVertexPositions[std::size_t(wire->FSeedVertex)];
            // The plane touches the item at the seed vertex. Dropping the up and right vertices
            // onto it makes both directions lie flat against the surface there, whatever its
            // relief; a vertex that cannot be dropped is used where it is.
            const TVector4f p0 = PlaneFromPointNormal(s, item.FVertexNormals[std::size_t(wire->FSeedVertex)]);
            const TVector3f u = DropPointOntoPlane(item.FVertexPositions[std::size_t(wire->FUpVertex)], p0, true)
                                    .value_or(item.FVertexPositions[std::size_t(wire->FUpVertex)]);
            const TVector3f r = DropPointOntoPlane(item.FVertexPositions[std::size_t(wire->FRightVertex)], p0, true)
                                    .value_or(item.FVertexPositions[std::size_t(wire->FRightVertex)]);
            const TVector3f up = NormalizeVector3f({u.X - s.X, u.Y - s.Y, u.Z - s.Z});
            const TVector3f right = NormalizeVector3f({r.X - s.X, r.Y - s.Y, r.Z - s.Z});
            // The tip as the replayed frame left it; past the wire's recording, where it stands now.
            const std::size_t at = std::size_t(p) * count + count - 1;
            const TVector3f tip =
                at < wire->FFramePositions.size() ? wire->FFramePositions[at] : wire->FWireParticles.back().Pos();
            // Signed distances of the tip from two planes through the seed, one across each
            // direction. The sign picks which morph of a pair is keyed and half the distance times
            // that morph's range is its value: a dUp of 3 with an FUpRange of 0.5 keys propTop at
            // 0.75. A distance of zero takes the second branch and keys 0.
            const float dUp = PlanePointDistance(tip, PlaneFromPointNormal(s, up));
            const float dRight = PlanePointDistance(tip, PlaneFromPointNormal(s, right));
            if (dUp > 0)
                key("propTop", "", t, ShortestDecimal(wire->FUpRange * std::fabs(dUp / 2)), false);
            else
                key("propBottom", "", t, ShortestDecimal(wire->FDownRange * std::fabs(dUp / 2)), false);
            if (dRight > 0)
                key("propLeft", "", t, ShortestDecimal(wire->FLeftRange * std::fabs(dRight / 2)), false);
            else
                key("propRight", "", t, ShortestDecimal(wire->FRightRange * std::fabs(dRight / 2)), false);
        }
    }
    return lines;
}

// Saves the scene under the exchange's own scene folder and opens that same file again, so both
// calls must be given the same path. The assignment to JYX stays last because nothing after it can
// count on the host loop.
TScriptLines TResultSender::PoserHandOverScript() const
{
    const std::string scene =
        (FExchange.Folders().FSceneFolder / std::string(cPoserScene)).string();
    const std::string quoted = QuoteScriptString(scene, false);
    return {"MontreTousGenesis()", "poser.SaveDocument(" + quoted + ")", "poser.OpenDocument(" + quoted + ")",
            "JYX = 0"};
}

// Sends the final results and stops the host loop. Poser takes only the animation: the morph
// request is ignored there, and without an animation the result is false. For Daz the needed files
// are saved first, then a single script is sent. False means the listener was not told of a
// hand-over.
bool TResultSender::HandOver(bool morphs, bool animation, std::int32_t timelineMax, std::int32_t timeStep,
                             const TReplayFrame& replay)
{
    if (!Daz()) {
        if (!animation || !FExchange.SendScript(PoserHandOverScript()))
            return false;
        HandedOver();
        return true;
    }
    const std::filesystem::path& e = FExchange.Folders().FExchangeFolder;
    TScriptLines script;
    std::string refusals;
    try {
        if (morphs) {
            TBusyPhase busy(FPort);
            script = DynamicMorphLines(timelineMax, timeStep, replay);
            // The saved copy gets its own stop line because it is a script in its own right. The
            // lines kept for sending stay without one, as the callback registration may still have
            // to follow.
            TScriptLines saved = script;
            saved.emplace_back("JYX = false;");
            SaveCommandScript(saved, ExchangeFilePath(e, cDynamicMorphsScript));
        }
        if (animation) {
            TAnimationScript callback = DazAnimationScript();
            SaveCommandScript(callback.Lines, ExchangeFilePath(e, cAnimationScript));
            refusals = std::move(callback.Refusals);
            // Only the registration travels in the sent script; the per-frame lines stay in the
            // file saved just above, which the host's callback runs.
            Append(script, CallbackRegistrationLines("JYX_echange + \"Animation.dsa\""));
        }
    } catch (const EExchangeError& error) {
        FPort.ShowMessage(error.what());
        return false;
    }
    // The morph keys and the callback go as one script with one stop: two scripts would either lose
    // the keys or reach a host loop that had already stopped.
    script.emplace_back("JYX = false;");
    if (!FExchange.SendScript(script))
        return false;
    HandedOver();
    // Shown only after the send succeeded, since the refusals describe what the handed-over
    // animation leaves out.
    if (!refusals.empty())
        FPort.ShowStatus(refusals);
    FPort.Sleep(cHandOverPauseMs);
    return true;
}

// Hides the host nodes the actors were made from, in one script for cloth and hair together.
// Actors without a node name, and those whose name carries the exchange suffix, are left visible.
bool TResultSender::HideSourceInHost()
{
    TScriptLines script;
    std::vector<std::string> hidden;
    for (const TDynamicActor* actor : Actors(FWorld)) {
        const std::string& name = actor->FNodeName;
        if (name.empty() || name.find(cExchangeSuffix) != std::string::npos)
            continue;
        hidden.push_back(name);
        if (Daz()) {
            script.push_back("  var noeud_tmp = Scene.findNodeByLabel(" + QuoteScriptString(name, true) + ");");
            script.emplace_back("  noeud_tmp.setVisible(false);");
        } else {
            Append(script, PoserSelectionLines(name, 0));
        }
    }
    // Nothing to hide counts as success and sends nothing; a script that could not be sent returns
    // false. In both cases the hidden marks stay as they were.
    if (script.empty() || !FExchange.SendScript(script))
        return script.empty();
    for (const std::string& name : hidden)
        FExchange.SetHiddenInHost(name, true);
    return true;
}

// The reverse of HideSourceInHost() for one node. The name is used as given, with no test for an
// empty one or for the exchange suffix, and the hidden mark is cleared only if the script was
// sent.
bool TResultSender::ShowSourceInHost(const std::string& name)
{
    const bool sent = Daz() ? FExchange.SendScript({"  var noeud_tmp = Scene.findNodeByLabel(" +
                                                        QuoteScriptString(name, true) + ");",
                                                    "  noeud_tmp.setVisible(true);"})
                            : FExchange.SendScript(PoserSelectionLines(name, 1));
    if (sent)
        FExchange.SetHiddenInHost(name, false);
    return sent;
}

} // namespace tl::exchange
