/*
 * Turns button presses and the run's requests into calls on three exchange objects that share the
 * form's host exchange. The constructor builds those objects first, then fills hooks that work on
 * the form's fields, then wires the buttons. Each command reads its controls when it runs, so a
 * setting changed just before the click counts, and a control that isn't found gets a fallback
 * value. The hooks can be replaced later, but FTimelineMax is called untested and so must never be
 * left empty.
 */
#include "app/window/commands/SendCommands.h"

#include <array>

#include "app/window/MainForm.h"
#include "exchange/SceneImport.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/SimulationWorld.h"

namespace tl::app {

namespace {

/// The animation seams through the commands' own hooks, so the run glue can replace them later.
exchange::TAnimationSeams Seams(TSendCommands& commands, TMainForm& form)
{
    // Runs inside the constructor's initialiser list, when the hooks exist but are still empty.
    // The lambdas therefore hold references and look the hook up at each call, which lets one
    // assigned later take effect; the commands object must stay at its address.
    exchange::TAnimationSeams seams;
    seams.SetTimelinePosition = [&commands](std::int32_t f) {
        if (commands.FSetTimelinePosition)
            commands.FSetTimelinePosition(f);
    };
    // The constructor gives this hook no default, so until one is assigned the request does
    // nothing.
    seams.SetTimelineEnabled = [&commands](bool on) {
        if (commands.FSetTimelineEnabled)
            commands.FSetTimelineEnabled(on);
    };
    seams.Repaint = [&form] { form.Viewer().Repaint(); };
    seams.UncheckNewAnimation = [&form] {
        if (TControl* box = form.Controls().Find("New animation"))
            box->SetChecked(false);
    };
    return seams;
}

} // namespace

TSendCommands::TSendCommands(TMainForm& form)
    : FForm(form), FAnimation(form.HostExchange(), form, form.World(), Seams(*this, form)),
      FSender(form.HostExchange(), form, form.World()), FSaved(form.HostExchange(), form)
{
    // The two flags are raised only from the sender's callback; the commands below discard the
    // sender's own result.
    FSender.FOnHandedOver = [this] { FForm.FHandedOver = FForm.FHandOverSent = true; };
    // Actors match by exchange name and come first, cloth before hair; collision items match by
    // node name. A name that fits nothing counts 0 vertices.
    FSaved.FVertexCountOf = [this](const std::string& copy) -> std::int64_t {
        const simulation::TSimulationWorld& world = FForm.World();
        for (const simulation::TDynamicActor* actor :
             std::array<const simulation::TDynamicActor*, 2>{world.ClothActor(), world.HairActor()})
            if (actor != nullptr && actor->FExchangeName == copy)
                return actor->VertexCount();
        // A copy imported back as a collision item has the mesh of the recording it plays.
        for (const auto& item : world.CollisionItems())
            if (item->FNodeName == copy)
                return item->VertexCount();
        return 0;
    };
    // This default only stores the frame number; it neither moves a slider nor repaints.
    FSetTimelinePosition = [this](std::int32_t f) { FForm.FTimelinePosition = f; };
    FTimelineMax = [this] { return FForm.FHostList.TimelineMax; };
    FCorrectionDone = [this](bool transfer) {
        TControl* start = FForm.Controls().Find("Dynamic run");
        if (start == nullptr)
            return;
        // The caption changes before the press, so the button's handler already finds the new one.
        // Without `transfer` the user presses it.
        start->SetCaption(cSendAnimationCaption);
        if (transfer)
            start->UserActivate();
    };
    WireButtons();
}

void TSendCommands::WireButtons()
{
    const auto command = [this](const char* id, void (TSendCommands::*run)()) {
        if (TControl* button = FForm.Controls().Find(id))
            button->SetOnChange([this, run](TControl&) { (this->*run)(); });
    };
    command("Send pose to Host", &TSendCommands::SendPoseToHost);
    command("Pose to animation", &TSendCommands::PoseToAnimation);
    command("Record current animation", &TSendCommands::RecordHostAnimation);
    command("Apply the correction", &TSendCommands::ApplyAnimationCorrection);
    command("Restore DAZ Mats + Anims", &TSendCommands::RestoreDazMaterialsAndAnimations);
    command("Save full JYX Daz Scene", &TSendCommands::SaveFullDazScene);
}

std::string TSendCommands::SelectedItemName() const
{
    const std::vector<std::string>& entries = FForm.FHostList.Entries;
    const TControl* list = FForm.Controls().Find("Host item list");
    const std::int32_t index = list != nullptr ? list->ItemIndex() : -1;
    // The list control and the entries are separate: with 3 entries, indexes 0 to 2 pass, while -1
    // or 3 gives an empty name.
    if (index < 0 || index >= std::int32_t(entries.size()))
        return {};
    return exchange::StripKindTag(entries[std::size_t(index)]);
}

bool TSendCommands::FetchHostFrame(const std::string& node, std::int32_t frame, std::span<foundation::TVector3f> into)
{
    // Read again for each frame, so switching the box during a run changes the route from the next
    // fetch.
    const TControl* obj = FForm.Controls().Find("Import with Obj files");
    const exchange::TRequestStatus status = obj != nullptr && obj->Checked()
                                                ? FAnimation.FetchHostObj(node, frame, into)
                                                : FAnimation.FetchHostVertices(node, frame, into);
    return status == exchange::TRequestStatus::rsReplied;
}

void TSendCommands::HideSourceInHost()
{
    (void)FSender.HideSourceInHost();
}

void TSendCommands::ShowSourceInHost(const std::string& name)
{
    if (!name.empty())
        (void)FSender.ShowSourceInHost(name);
}

void TSendCommands::HandOver(bool morphs, bool animation)
{
    // A zero step in the host list falls back on the frame rate: 0 with 30 sends 30, 160 with 30
    // sends 160.
    const std::int32_t step =
        FForm.FHostList.FSceneTimeStep != 0 ? FForm.FHostList.FSceneTimeStep : FForm.FSceneSettings.FFrameRate;
    (void)FSender.HandOver(morphs, animation, FTimelineMax(), step, FSetTimelinePosition);
}

void TSendCommands::SendPoseToHost()
{
    (void)FSender.SendPoseToHost(FForm.FActiveSceneItem);
}

void TSendCommands::PoseToAnimation()
{
    const TControl* frames = FForm.Controls().Find("Frame count");
    // On failure the box stays as it was and the window stays open.
    if (!FSender.PoseToAnimation(frames != nullptr ? std::int32_t(frames->Value()) : 30))
        return;
    if (TControl* box = FForm.Controls().Find("New animation"))
        box->SetChecked(true);
    if (FCloseWindow)
        FCloseWindow();
}

void TSendCommands::RecordHostAnimation()
{
    exchange::TRecordSettings settings;
    settings.TimelineMax = FTimelineMax();
    const TControl* obj = FForm.Controls().Find("Import with Obj files");
    const TControl* atZero = FForm.Controls().Find("Start at 0");
    settings.ImportWithObj = obj != nullptr && obj->Checked();
    // The fallbacks differ: without its control, "Start at 0" counts as checked, the Obj import as
    // unchecked.
    settings.StartAtZero = atZero == nullptr || atZero->Checked();
    (void)FAnimation.RecordHostAnimation(SelectedItemName(), settings);
}

void TSendCommands::ApplyAnimationCorrection()
{
    const simulation::TCollisionItem* item = FForm.World().FindCollisionItem(SelectedItemName());
    const TControl* iterations = FForm.Controls().Find("Calculation iterations");
    // A refused correction leaves the start button's caption alone and starts no transfer.
    if (!FAnimation.ApplyAnimationCorrection(item, iterations != nullptr ? std::int32_t(iterations->Value()) : 16,
                                             FTimelineMax()))
        return;
    const TControl* transfer = FForm.Controls().Find("Automatically transfer to Host");
    if (FCorrectionDone)
        FCorrectionDone(transfer == nullptr || transfer->Checked());
}

void TSendCommands::RestoreDazMaterialsAndAnimations()
{
    (void)FSaved.RestoreDazMaterialsAndAnimations(FForm.FHostList.Entries);
}

void TSendCommands::SaveFullDazScene()
{
    // The host list's file name wins; the scene settings' name serves only when that one is empty.
    const std::string& path =
        !FForm.FHostList.FSceneFileName.empty() ? FForm.FHostList.FSceneFileName : FForm.FSceneSettings.FSceneFileName;
    (void)FSaved.SaveFullDazScene(path, FForm.FHostList.Entries);
}

} // namespace tl::app
