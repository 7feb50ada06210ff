// The per-vertex command buttons: each click reads its control rows and the selection points, runs
// the command on the world inside a busy phase, and shows its answer (message, memories, the flash
// of the points, the Simulation history page after a memory-limit stop).
#include "app/window/commands/VertexCommands.h"

#include <functional>
#include <optional>

#include "app/ItemDisplays.h"
#include "app/controls/ControlModel.h"
#include "app/controls/WindowControls.h"
#include "app/editing/commands/ConstraintCommands.h"
#include "app/editing/commands/HairCommands.h"
#include "app/editing/commands/LayerCommands.h"
#include "app/editing/commands/RigidifyCommands.h"
#include "app/editing/selection/SelectionEditor.h"
#include "app/window/commands/ImportCommands.h"
#include "app/window/MainForm.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/commands/SendCommands.h"
#include "exchange/ExchangeFiles.h"
#include "scene/objects/Objects.h"

namespace tl::app {

namespace {

using namespace editing;
using P = TPanelId;

TControlRow ButtonRow(std::string_view id, std::string_view caption, P panel, std::string_view hint,
                      bool enabled = true)
{
    TControlRow row{};
    row.Id = id;
    row.Kind = TControlKind::ckButton;
    row.Caption = caption;
    row.Enabled = enabled;
    row.Hint = hint;
    row.Panel = std::uint8_t(panel);
    return row;
}

const TControlRow cCommandRows[] = {
    ButtonRow("Apply fixed vertices", "Apply fixed vertices", P::piForcesAndSprings,
              "Fixes the selected vertices (Ctrl: removes them)"),
    ButtonRow("Animated by Host", "Animated by Host", P::piForcesAndSprings,
              "The selected vertices follow the host's animation"),
    ButtonRow("Apply react to wind", "Apply react to wind", P::piForcesAndSprings,
              "The selected vertices react to the wind (Ctrl: they do not)"),
    ButtonRow("Apply inflate", "Apply inflate", P::piForcesAndSprings,
              "The selected vertices are inflated (Ctrl: they are not)"),
    ButtonRow("Apply force Field", "Apply force Field", P::piForcesAndSprings,
              "The selected vertices are in the force field (Ctrl: they are not)"),
    ButtonRow("Apply node weight", "Apply", P::piForcesAndSprings, "Node weight of the selected vertices"),
    ButtonRow("Apply collision distance", "Apply", P::piForcesAndSprings,
              "Collision distance of the selected vertices"),
    ButtonRow("Nail to collision", "Nail to collision", P::piForcesAndSprings,
              "Nails the selected vertices to a collision item"),
    ButtonRow("Rigidify by extension", "Rigidify", P::piForcesAndSprings, "Rigidify by vertices extension")
        .Boxed(cRigidifyExtension),
    ButtonRow("Rigidify by neighborhood", "Rigidify", P::piForcesAndSprings,
              "Rigidify by vertices neighborhood (Ctrl: suggests the distance and softness)")
        .Boxed(cRigidifyNeighborhood),
    ButtonRow("Apply scale and softness", "Apply", P::piForcesAndSprings,
              "Scales the springs or their softness inside the selection")
        .Boxed(cScaleSoftness),
    ButtonRow("Add layer", "Add layer", P::piForcesAndSprings,
              "The selection collides with the rest of the cloth"),
    ButtonRow("No collide for current cloth", "No collide for current cloth", P::piForcesAndSprings,
              "The selected vertices collide with no collision item"),
    ButtonRow("No collide for current collision", "No collide for current collision", P::piForcesAndSprings,
              "The selected vertices of the collision item are not collided with"),
    ButtonRow("No self collide for current cloth", "No self collide for current cloth", P::piForcesAndSprings,
              "The selected vertices take no part in self collision"),
    ButtonRow("Self collision by extension", "Self collision by extension", P::piForcesAndSprings,
              "Self collision for the selection (Ctrl: by neighborhood)"),
    ButtonRow("Vertices interactions", "Vertices interactions", P::piSimulate,
              "Opens the vertices interactions"),
    ButtonRow("Cloth vertices selection", "Cloth vertices selection", P::piVerticesInteractions,
              "Takes the selected cloth vertices"),
    ButtonRow("Collision vertices selection", "Collision vertices selection", P::piVerticesInteractions,
              "Takes the selected collision-item vertices"),
    [] {
        TControlRow row =
            ButtonRow("Interaction soft", {}, P::piVerticesInteractions, "Soft: stiffness of the nails");
        row.Kind = TControlKind::ckFloatSpin;
        row.Start = 0.1;
        row.Min = 0.01;
        row.Max = 1.0;
        row.Step = 0.01;
        return row;
    }(),
    ButtonRow("Nail interaction vertices", "Nail to collision", P::piVerticesInteractions,
              "Nails the taken cloth vertices to the taken collision vertices"),
    ButtonRow("Release nails", "Release nails", P::piVerticesInteractions, "Releases the nails of this page"),
    ButtonRow("Connection-set 1", "Connection-set 1", P::piVerticesInteractions, "Takes the first set"),
    ButtonRow("Add to connection-set 1", "Add", P::piVerticesInteractions, "Adds to the first set"),
    ButtonRow("Connection-set 2", "Connection-set 2", P::piVerticesInteractions, "Takes the second set"),
    ButtonRow("Add to connection-set 2", "Add", P::piVerticesInteractions, "Adds to the second set"),
    ButtonRow("Attach connection-sets", "Attach connection-sets", P::piVerticesInteractions,
              "Ties the two sets together"),
    ButtonRow("Release connection-sets", "Release connection-sets", P::piVerticesInteractions,
              "Releases the connection springs"),
    ButtonRow("Exit vertices interactions", "Exit", P::piVerticesInteractions, "Closes the page"),
    ButtonRow("Show hair vertices", "Show hair vertices", P::piHairAttachment,
              "Selects the hair vertices near the head vertices"),
    ButtonRow("Compute head vertices", "Compute head vertices", P::piHairAttachment,
              "Keeps the sparsest head vertices")
        .Boxed(cHeadVertices),
    ButtonRow("Generate springs and Finish", "Generate springs and Finish", P::piHairAttachment,
              "Ties the selected hair vertices to the head", false),
    [] {
        TControlRow row = ButtonRow(cHairPresetsBox, {}, P::piHairAttachment,
                                    "[ Presets ]: a choice selects its head vertices on the active "
                                    "collision item; Enter saves the selection under the text");
        row.Kind = TControlKind::ckComboBox;
        row.Start = -1;
        return row.Boxed(cPresets);
    }(),
};

std::vector<std::int32_t> ToVector(const foundation::TIntegerList& list)
{
    std::vector<std::int32_t> v(std::size_t(list.Count()));
    for (std::int32_t i = 0; i < list.Count(); ++i)
        v[std::size_t(i)] = list[i];
    return v;
}

void Assign(foundation::TIntegerList& list, const std::vector<std::int32_t>& values)
{
    list.Clear();
    list.AddIntegers(values);
}

const TCtrlCaptionRow* CtrlCaptionRow(std::string_view id)
{
    for (const TCtrlCaptionRow& row : cCtrlCaptionRows)
        if (row.Id == id)
            return &row;
    return nullptr;
}

/// Set while a click is made from code as a Ctrl-click or a plain one, whatever the keyboard holds.
std::optional<bool> gCtrlClick;

/// What a click needs of the window.
class TGlue
{
public:
    explicit TGlue(TMainForm& form) : F(form) {}

    [[nodiscard]] TCommandContext Context() const
    {
        TCommandContext context(F.World());
        context.MemoryUsage = [this] { return F.MemoryUsage(); };
        context.MemoryLimit = F.FMemoryLimit;
        context.Record = [this](const std::string& line) { F.FHistory.push_back(line); };
        context.Upload = [this](simulation::TGpuBuffer buffer) { F.Upload(buffer); };
        context.ShuffleSecondSpringSet = [this] {
            if (TRunCommands* run = F.RunCommands())
                run->ShuffleSecondSpringSetOnDevice();
        };
        context.Status = [this](const std::string& text) { F.ShowStatus(text); };
        return context;
    }

    /// The selection points rebuilt: the selected ones, and for a weighted command the ramp too.
    [[nodiscard]] TVertexSelection Selection(bool weighted) const
    {
        if (weighted)
            TakeHoverIntoSelection();
        TVertexSelection selection;
        const foundation::TVectorList& colors = F.SelectionPoints().Colors();
        for (std::int32_t i = 0; i < colors.Count(); ++i) {
            const TVector4f c = colors[i];
            if (SameColor(c, cSelectedColor)) {
                selection.Vertices.push_back(i);
                selection.Weights.push_back(1.0f);
            } else if (weighted && !SameColor(c, cNormalColor) && !SameColor(c, cFlashColor)) {
                selection.Vertices.push_back(i);
                selection.Weights.push_back(SoftSelectionWeight(c));
            }
        }
        selection.Soft = {F.Control("Soft selection extension iterations").Checked(),
                          std::int32_t(F.Control("Soft selection iterations").Value())};
        Assign(F.FSelectedVertices, selection.FullySelected());
        return selection;
    }

    /// Points the Shift hover painted over a selection (Ctrl or Alt held too) join it, or leave it
    /// with Alt, as the key's release would make them, and the ramp is drawn again around the result.
    /// A weighted command reads every coloured point: the hover's yellow would read as a ramp weight
    /// that no record gives back, where a selected point is listed and its ramp rebuilt by the
    /// replay. A hover over nothing selected is no selection and stays as it is.
    void TakeHoverIntoSelection() const
    {
        TRunCommands* runs = F.RunCommands();
        if (runs == nullptr || !runs->FCommitPainting)
            return;
        const foundation::TVectorList& colors = F.SelectionPoints().Colors();
        for (std::int32_t i = 0; i < colors.Count(); ++i)
            if (SameColor(colors[i], cSelectedColor)) {
                runs->FCommitPainting(F.FAltDown);
                return;
            }
    }

    /// Paints the listed points selected and every other one normal.
    void Paint(const std::vector<std::int32_t>& selected) const
    {
        if (F.FPaintSelection) { // the selection's own model, which the points mirror
            F.FPaintSelection(F, selected);
            return;
        }
        PaintAll(cNormalColor);
        foundation::TVectorList& colors = F.SelectionPoints().Colors();
        for (std::int32_t v : selected)
            if (v >= 0 && v < colors.Count())
                colors.Put(v, cSelectedColor);
        F.SelectionPoints().StructureChanged();
        F.Viewer().Repaint();
    }
    void PaintAll(TVector4f color) const
    {
        foundation::TVectorList& colors = F.SelectionPoints().Colors();
        for (std::int32_t i = 0; i < colors.Count(); ++i)
            colors.Put(i, color);
        F.SelectionPoints().StructureChanged();
    }
    void Flash() const
    {
        PaintAll(cFlashColor);
        F.Viewer().Repaint();
        F.Sleep(200);
        Paint({});
    }

    /// Shows what the command answered; true when it was done.
    bool Finish(const TCommandResult& result, const TVertexSelection& selection, bool flash = true) const
    {
        if (!result.Message.empty())
            F.ShowMessage(result.Message);
        if (result.MemoryLimitReached) { // the history shows where to change the parameters
            if (F.FShowSimulationHistory) {
                F.FShowSimulationHistory(F);
            } else {
                F.Panels().SetVisible(P::piSimulationHistory, true);
                F.Panels().Open(P::piSimulationHistory);
            }
        }
        if (!result.Done)
            return false;
        if (result.KeepSelection)
            SetMemory(true, selection.FullySelected());
        if (result.SpringsChanged)
            F.FSpringsChanged = true;
        if (result.SoftSelectionOff)
            F.Control("Soft selection extension iterations").SetChecked(false);
        if (flash)
            Flash();
        return true;
    }

    /// The first or second memory := the vertices, through the selection's own buttons when the
    /// selection is bound to the window ("MC" "M+" or "M1C" "M1+"), else the form's lists.
    void SetMemory(bool second, const std::vector<std::int32_t>& vertices) const
    {
        if (!F.FPaintSelection || !F.FRunSelectionCommand) {
            Assign(second ? F.FMemory2 : F.FMemory1, vertices);
            return;
        }
        F.FPaintSelection(F, vertices);
        F.FRunSelectionCommand(F, second ? "M1C" : "MC");
        F.FRunSelectionCommand(F, second ? "M1+" : "M+");
    }

    [[nodiscard]] bool Ctrl() const
    {
        return gCtrlClick ? *gCtrlClick : F.Services().Gui().KeyIsPressed(foundation::cVkControl);
    }
    /// A button whose caption follows Ctrl acts by the caption it shows; where no window shows the
    /// captions (the headless core), Ctrl held at the click stands for it.
    [[nodiscard]] bool ShowsCtrlCaption(std::string_view id) const
    {
        if (gCtrlClick)
            return *gCtrlClick;
        const TCtrlCaptionRow* row = CtrlCaptionRow(id);
        return (row != nullptr && F.Control(id).Caption() == row->CtrlCaption) || Ctrl();
    }
    [[nodiscard]] float Real(std::string_view id) const { return float(F.Control(id).Value()); }
    [[nodiscard]] std::int32_t Int(std::string_view id) const { return std::int32_t(F.Control(id).Value()); }
    [[nodiscard]] bool Checked(std::string_view id) const { return F.Control(id).Checked(); }

    [[nodiscard]] TInteractionSets Sets() const
    {
        TInteractionSets sets;
        sets.Actor = F.FInteractionActor;
        sets.Item = F.FInteractionItem;
        sets.ClothVertices = ToVector(F.FInteractionClothVertices);
        sets.ItemVertices = ToVector(F.FInteractionItemVertices);
        sets.ConnectionSet1 = ToVector(F.FConnectionSet1);
        sets.ConnectionSet2 = ToVector(F.FConnectionSet2);
        return sets;
    }
    void Store(const TInteractionSets& sets) const
    {
        F.FInteractionActor = sets.Actor;
        F.FInteractionItem = sets.Item;
        Assign(F.FInteractionClothVertices, sets.ClothVertices);
        Assign(F.FInteractionItemVertices, sets.ItemVertices);
        Assign(F.FConnectionSet1, sets.ConnectionSet1);
        Assign(F.FConnectionSet2, sets.ConnectionSet2);
    }

    TMainForm& F;
};

/// The click runs inside a busy phase; nothing thrown leaves the handler.
void Hook(TMainForm& form, std::string_view id, std::function<void(TGlue&)> run)
{
    form.Control(id).SetOnChange([&form, run = std::move(run)](TControl&) {
        TGlue glue(form);
        TMainForm::TBusyGuard busy(form);
        try {
            run(glue);
        } catch (const std::exception& e) {
            form.ShowMessage(e.what());
        }
    });
}

void WireForcesAndSprings(TMainForm& form)
{
    Hook(form, "Apply fixed vertices", [](TGlue& g) {
        const TVertexSelection s = g.Selection(false);
        g.Finish(SetFixedVertices(g.Context(), g.F.FActiveSceneItem, s,
                                  !g.ShowsCtrlCaption("Apply fixed vertices")),
                 s);
    });
    Hook(form, "Animated by Host", [](TGlue& g) {
        const TVertexSelection s = g.Selection(false);
        // The host's recording goes under the selected scene entry; with none selected, under the
        // entry the actor came from.
        TSendCommands* sends = g.F.SendCommands();
        std::string name = sends != nullptr ? sends->SelectedItemName() : std::string();
        if (const auto* actor = AsActor(g.F.FActiveSceneItem); name.empty() && actor != nullptr)
            name = actor->FNodeName;
        const THostAnimationSource source{g.F.FExchangeFolder, exchange::ItemPlace(name),
                                          TimelineMaximum(g.F)};
        const TAnimatedByHostResult result = SetAnimatedByHost(g.Context(), g.F.FActiveSceneItem, s, source);
        if (!g.Finish(result, s) || !result.ShowSourceInHost)
            return;
        // No frames file of the right size: the host shows the item and delivers its frames.
        if (sends != nullptr)
            sends->ShowSourceInHost(name);
        g.F.ShowStatus("The host delivers the frames of \"" + name + "\" during the run");
    });
    const auto flag = [&form](const char* id, TParticleFlag which) {
        Hook(form, id, [id, which](TGlue& g) {
            const TVertexSelection s = g.Selection(false);
            g.Finish(SetParticleFlag(g.Context(), g.F.FActiveSceneItem, s, which, !g.ShowsCtrlCaption(id)),
                     s);
        });
    };
    flag("Apply react to wind", TParticleFlag::pfWind);
    flag("Apply inflate", TParticleFlag::pfInflate);
    flag("Apply force Field", TParticleFlag::pfForceField);
    Hook(form, "Apply node weight", [](TGlue& g) {
        const TVertexSelection s = g.Selection(true);
        g.Finish(ApplyNodeWeight(g.Context(), g.F.FActiveSceneItem, s, g.Real("Group node weight")), s);
    });
    Hook(form, "Apply collision distance", [](TGlue& g) {
        const TVertexSelection s = g.Selection(true);
        g.Finish(ApplyCollisionDistance(g.Context(), g.F.FActiveSceneItem, s,
                                        g.Real("Group collision distance"), g.Real("Collision distance")),
                 s);
    });
    Hook(form, "Nail to collision", [](TGlue& g) {
        const TVertexSelection s = g.Selection(true);
        g.Finish(NailToCollision(
                     g.Context(), g.F.FActiveSceneItem, s, g.Real("Group soft"),
                     [&g](const std::vector<std::string>& names) { return g.F.ChooseCollisionItem(names); }),
                 s);
    });
    Hook(form, "Rigidify by extension", [](TGlue& g) {
        const TVertexSelection s = g.Selection(true);
        g.Finish(RigidifyByExtension(g.Context(), g.F.FActiveSceneItem, s,
                                     {g.Int("Rigidify extension count"),
                                      g.Real("Rigidify extension softness"), g.Checked("Spring reduction")}),
                 s);
    });
    Hook(form, "Rigidify by neighborhood", [](TGlue& g) {
        const TVertexSelection s = g.Selection(true);
        if (g.Ctrl()) { // only the parameters
            const TNeighborhoodSuggestionResult r = SuggestNeighborhoodParameters(g.F.FActiveSceneItem, s);
            if (!r.Suggestion) {
                g.F.ShowMessage(r.Message);
                return;
            }
            g.F.Control("Rigidify neighborhood distance").SetValue(r.Suggestion->Distance);
            g.F.Control("Rigidify neighborhood softness").SetValue(r.Suggestion->Softness);
            return;
        }
        TRigidifyNeighborhoodParameters p;
        p.Distance = g.Real("Rigidify neighborhood distance");
        p.Softness = g.Real("Rigidify neighborhood softness");
        p.UseDistanceMin = g.Checked("Rigidify distance min");
        p.DistanceMin = g.Real("Rigidify minimum distance");
        p.SelectionOnly = g.Checked("Rigidify selection");
        p.NeighborsOnly = g.Checked("Rigidify neighbors");
        p.SpringReduction = g.Checked("Spring reduction");
        g.Finish(RigidifyByNeighborhood(g.Context(), g.F.FActiveSceneItem, s, p), s);
    });
    Hook(form, "Apply scale and softness", [](TGlue& g) {
        const TVertexSelection s = g.Selection(true);
        g.Finish(ApplyScaleSoftness(g.Context(), g.F.FActiveSceneItem, s,
                                    {g.Int("Per cent value"), g.Checked("Scale horizontal"),
                                     g.Checked("Scale vertical"), g.Checked("Scale per cent")}),
                 s);
    });
    Hook(form, "Add layer", [](TGlue& g) {
        const TVertexSelection s = g.Selection(false);
        const TLayerResult r = AddLayer(g.Context(), g.F.FActiveSceneItem, s,
                                        g.Real("Layer collision distance"), g.F.FSceneSettings.FSearchExtent);
        if (!g.Finish(r, s, false))
            return;
        // The band was found with "Neighbors" at 1.5 x the layer's distance, which the box keeps.
        g.F.Control("Neighbor distance").SetValue(1.5 * g.F.Control("Layer collision distance").Value());
        g.SetMemory(false, r.Inner);
        g.SetMemory(true, r.Border);
        g.Flash();
        // The band is kept in the first memory's file as well; a failed write only loses that copy.
        if (const std::optional<std::string> fault =
                WriteMemoryFile(g.F.FExchangeFolder / cMemory1FileName, r.Border))
            g.F.ShowStatus(*fault);
    });
    const auto plain = [&form](const char* id, auto command) {
        Hook(form, id, [command](TGlue& g) {
            const TVertexSelection s = g.Selection(false);
            g.Finish(command(g.Context(), g.F.FActiveSceneItem, s), s);
        });
    };
    plain("No collide for current cloth", NoCollideForCloth);
    plain("No collide for current collision", NoCollideForCollision);
    plain("No self collide for current cloth", NoSelfCollideForCloth);
    Hook(form, "Self collision by extension", [](TGlue& g) {
        const TVertexSelection s = g.Selection(false);
        if (g.Finish(BuildSelfCollisionForSelection(g.Context(), g.F.FActiveSceneItem, s,
                                                    g.ShowsCtrlCaption("Self collision by extension"),
                                                    g.Real("Detection distance")),
                     s))
            g.F.Control("Self collision apply distance").SetChecked(true);
    });
}

void WireInteractions(TMainForm& form)
{
    Hook(form, "Vertices interactions", [](TGlue& g) { g.F.ShowVerticesInteractions(); });
    Hook(form, "Exit vertices interactions", [](TGlue& g) { g.F.CloseVerticesInteractions(); });
    const auto take = [&form](const char* id, auto command) {
        Hook(form, id, [command](TGlue& g) {
            const TVertexSelection s = g.Selection(false);
            TInteractionSets sets = g.Sets();
            const TCommandResult r = command(g.Context(), g.F.FActiveSceneItem, s, sets);
            g.Store(sets);
            g.Finish(r, s);
        });
    };
    take("Cloth vertices selection", TakeClothVertices);
    take("Collision vertices selection", TakeCollisionVertices);
    Hook(form, "Nail interaction vertices", [](TGlue& g) {
        if (g.Finish(NailInteractionVertices(g.Context(), g.Sets(), g.Real("Interaction soft")), {}))
            g.F.CloseVerticesInteractions();
    });
    Hook(form, "Release nails", [](TGlue& g) {
        if (g.Finish(ReleaseNails(g.Context()), {}, false))
            g.F.CloseVerticesInteractions();
    });
    const auto set = [&form](const char* id, std::int32_t which, bool append) {
        Hook(form, id, [which, append](TGlue& g) {
            const TVertexSelection s = g.Selection(false);
            TInteractionSets sets = g.Sets();
            const TCommandResult r = SetConnectionSet(g.F.FActiveSceneItem, s, sets, which, append);
            g.Store(sets);
            g.Finish(r, s, s.Vertices.size() > 1); // a single vertex stays red
        });
    };
    set("Connection-set 1", 1, false);
    set("Add to connection-set 1", 1, true);
    set("Connection-set 2", 2, false);
    set("Add to connection-set 2", 2, true);
    Hook(form, "Attach connection-sets", [](TGlue& g) {
        if (g.Finish(AttachConnectionSets(g.Context(), g.Sets()), {}, false))
            g.F.CloseVerticesInteractions();
    });
    Hook(form, "Release connection-sets", [](TGlue& g) {
        if (g.Finish(ReleaseConnectionSets(g.Context()), {}, false))
            g.F.CloseVerticesInteractions();
    });
}

/// The hair becomes the active scene item and its display the active mesh; `flash`: its mesh is
/// red a moment.
void MakeHairActive(TMainForm& form, simulation::THairActor& hair, bool flash)
{
    form.FActiveSceneItem = &hair;
    TItemDisplays* displays = form.Imports() != nullptr ? &form.Imports()->Displays() : nullptr;
    if (mesh::TGLFreeForm* display = displays != nullptr ? displays->Find(hair) : nullptr) {
        form.FActiveItemMesh = display;
        if (flash)
            displays->FlashDisplay(hair);
    } else if (form.FActorOfFreeForm == &hair) {
        form.FActiveItemMesh = form.FActiveActorMesh;
    }
}

void WireHairAttachment(TMainForm& form)
{
    Hook(form, "Compute head vertices", [](TGlue& g) {
        const TFoundVerticesResult r = ComputeHeadVertices(g.Context(), g.F.FActiveSceneItem,
                                                           g.Selection(false), g.Int("Head vertex count"));
        if (!g.Finish(r, {}))
            return;
        g.Paint(r.Vertices);
        g.F.ShowStatus(std::to_string(r.Vertices.size()) + " vertices selected");
    });
    Hook(form, "Show hair vertices", [](TGlue& g) {
        simulation::THairActor* hair = g.F.World().HairActor();
        if (hair == nullptr)
            return;
        const TFoundVerticesResult r =
            ShowHairVertices(g.Context(), g.Selection(false), g.Real("Hair selection distance"));
        if (!g.Finish(r, {}, false))
            return;
        // The hair becomes the active item, its mesh flashes red a moment, and the open selection
        // panels are closed and opened again so that their points show the hair from now on.
        MakeHairActive(g.F, *hair, true);
        for (const P panel : {P::piVerticesSelection, P::piHairAttachment})
            if (!g.F.Panels().Collapsed(panel)) {
                g.F.HeaderClick(panel);
                g.F.HeaderClick(panel);
            }
        g.Paint(r.Vertices);
        g.F.ShowStatus(std::to_string(r.Vertices.size()) + " vertices selected");
        for (const char* id : {"Generate springs and Finish", "Hair selection distance", "Hair softness"})
            g.F.Control(id).SetEnabled(true);
        g.F.Control("Compute head vertices").SetEnabled(false);
    });
    form.Control("Hair selection distance").SetOnChange([&form](TControl& c) {
        TGlue g(form);
        if (g.F.FActiveSceneItem == nullptr)
            return;
        const TFoundVerticesResult r = HairSelectionDistanceChange(g.Context(), float(c.Value()));
        if (r.Done) {
            g.Paint(r.Vertices);
            g.F.ShowStatus(std::to_string(r.Vertices.size()) + " vertices selected");
        }
    });
    Hook(form, cHairPresetsBox, [](TGlue& g) {
        const TControl& box = g.F.Control(cHairPresetsBox);
        if (box.ItemIndex() < 0 || std::size_t(box.ItemIndex()) >= box.Items().size())
            return;
        g.PaintAll(cNormalColor);
        g.F.Viewer().Repaint();
        const TFoundVerticesResult r = LoadHairPreset(g.Context(), g.F.FActiveSceneItem, g.F.FHairVerticesFolder,
                                                      box.Items()[std::size_t(box.ItemIndex())]);
        if (!g.Finish(r, {}, false))
            return;
        g.Paint(r.Vertices);
        g.F.ShowStatus(std::to_string(r.Vertices.size()) + " vertices selected");
    });
    Hook(form, "Generate springs and Finish", [](TGlue& g) {
        simulation::THairActor* hair = g.F.World().HairActor();
        if (hair == nullptr)
            return;
        const TVertexSelection s = g.Selection(true);
        // The springs are made from the hair: it is the active item and mesh from here on, also when
        // the memory limit stops the command.
        if (!s.Vertices.empty() && hair->HasParticles())
            MakeHairActive(g.F, *hair, false);
        const std::string base = hair->FBaseItem != nullptr ? hair->FBaseItem->FNodeName : std::string();
        if (!g.Finish(GenerateHairSprings(g.Context(), s, g.Real("Hair softness"), base), s))
            return;
        // The attachment mode ends.
        g.F.Control("Generate springs and Finish").SetEnabled(false);
        g.F.Control("Compute head vertices").SetEnabled(true);
        g.F.Panels().Collapse(P::piHairAttachment);
        g.F.Panels().SetVisible(P::piHairAttachment, false);
        g.F.SelectionPoints().SetVisible(false);
        // The Scene import controls the hair import restricted come back.
        for (const char* id : {"Host List", "Show all", "Host item list"})
            g.F.Control(id).SetEnabled(true);
        g.F.ShowAllPanels();
        for (const char* id : {"Collision", "Cloth", "Hair", "With assistant"})
            g.F.Control(id).SetVisible(true);
        g.F.Control("Show all").UserActivate();
        if (!g.F.Panels().Collapsed(P::piVerticesSelection))
            g.F.ToggleVerticesSelectionPanel();
        g.F.Control("Soft selection extension iterations").SetChecked(false);
    });
}

} // namespace

void TMainForm::SyncLayerItem(std::int32_t itemIndex)
{
    editing::SyncLayerItem(TGlue(*this).Context(), itemIndex);
}

bool ShowVertexCommandCaption(TMainForm& form, std::string_view id, bool ctrl)
{
    const TCtrlCaptionRow* row = CtrlCaptionRow(id);
    TControl* control = row != nullptr ? form.Controls().Find(id) : nullptr;
    if (control == nullptr)
        return false;
    control->SetCaption(std::string(ctrl ? row->CtrlCaption : row->Caption));
    return true;
}

void AddVertexCommandControls(TControlModel& model)
{
    for (const TControlRow& row : cCommandRows)
        if (model.Find(row.Id) == nullptr) // another part of the window may hold it already
            model.Add(row);
}

void WireVertexCommands(TMainForm& form)
{
    WireForcesAndSprings(form);
    WireInteractions(form);
    WireHairAttachment(form);
}

void ClickVertexCommand(TMainForm& form, std::string_view id, bool ctrl)
{
    struct TClick
    {
        TClick(bool ctrl) { gCtrlClick = ctrl; }
        ~TClick() { gCtrlClick.reset(); }
    } click(ctrl);
    form.Control(id).UserActivate();
}

void SaveHairPresetFromBox(TMainForm& form, const std::string& name)
{
    TGlue g(form);
    try {
        const TCommandResult r =
            SaveHairPreset(form.FHairVerticesFolder, name, g.Selection(false).FullySelected());
        if (!r.Message.empty())
            form.ShowMessage(r.Message);
    } catch (const std::exception& e) {
        form.ShowMessage(e.what());
    }
}

void ReleaseSelectedFixedVertices(TMainForm& form)
{
    TGlue g(form);
    TMainForm::TBusyGuard busy(form);
    try {
        const TVertexSelection s = g.Selection(false);
        g.Finish(ReleaseFixedVertices(g.Context(), form.FActiveSceneItem, s), s);
    } catch (const std::exception& e) {
        form.ShowMessage(e.what());
    }
}

void SelectVerticesFromCollisionItem(TMainForm& form)
{
    TGlue g(form);
    TMainForm::TBusyGuard busy(form);
    try {
        const TFoundVerticesResult r = SelectVerticesFromCollision(g.Context(), g.Selection(false));
        if (!g.Finish(r, {}, false))
            return;
        // The cloth becomes the active item through its entry's click, so the points show it.
        TControl& list = form.Control("Host item list");
        const std::vector<std::string> entries = list.Items();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].find("[Cloth]") != std::string::npos) {
                list.UserActivate(std::int32_t(i));
                break;
            }
        form.Control("Show all").UserActivate();
        g.Paint(r.Vertices);
    } catch (const std::exception& e) {
        form.ShowMessage(e.what());
    }
}

} // namespace tl::app
