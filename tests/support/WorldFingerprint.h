/*
 * Turns a simulation world and a control model into text, so that two states can be compared as
 * strings and a mismatch traced to a named section. WorldFingerprint builds one text per section,
 * and CachedSprings builds a coarser text of the springs alone, in which slacks are rounded. Both
 * only read the world, and both write rest lengths through UBits, so these match on the exact bit
 * pattern and not within a tolerance.
 */
#pragma once
// A canonical dump of a world and of the controls the records carry, section by section, for the
// replay tests: two programs that built the same scene give the same texts. Sorted where the
// engine's order is not part of the state (a run shuffles the springs).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/controls/ControlModel.h"
#include "app/editing/history/Replay.h"
#include "app/run/StateHash.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/SimulationWorld.h"

namespace tl::testsupport {

namespace fingerprint {

// Copies the float's bytes into an integer: 1.0f gives 1065353216. Equality becomes stricter than
// with ==, since 0.0f and -0.0f differ, while a NaN equals another with the same bits. Integers
// also keep the tuple sorts below well ordered when a value is NaN.
inline std::uint32_t UBits(float v)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
// The bit pattern in decimal. std::to_string on the float itself would print six decimals, and
// 0.0000001f would read the same as zero.
inline std::string Bits(float v)
{
    return std::to_string(UBits(v));
}

// Keeps the order given, so a caller whose order carries no meaning sorts first. Each element is
// followed by a comma: 1 and 2 give "[1,2,]", and an empty vector gives "[]".
template <typename T> std::string List(const std::vector<T>& values)
{
    std::string text = "[";
    for (const T& v : values)
        text += std::to_string(v) + ",";
    return text + "]";
}

} // namespace fingerprint

/// Section name to a canonical text of it: particles (flags, masses, distances, self-collision
/// lists), positions, springs, anchors and their groups, collision items (normal vertices, collide
/// flags), actors, layer mode, and the values of every control a record carries.
[[nodiscard]] inline std::map<std::string, std::string>
WorldFingerprint(const simulation::TSimulationWorld& world, const app::TControlModel& controls)
{
    using fingerprint::Bits;
    using fingerprint::List;
    using fingerprint::UBits;
    std::map<std::string, std::string> sections;
    const simulation::TParticleArrays& p = world.FParticles;
    std::string text;
    // Particles stay in index order, because springs, anchors and self-collision lists refer to
    // them by index.
    for (std::int32_t i = 0; i < p.Count(); ++i) {
        // A copy, since the world is const and the sort must not reorder its list.
        std::vector<std::int32_t> selfList = p.FSelfCollisionList[std::size_t(i)];
        std::sort(selfList.begin(), selfList.end());
        text += std::to_string(i) + ":" + Bits(p.FMass[i]) + "," + Bits(p.FInvMass[i]) + "," +
                std::to_string(p.FIsPinned[i]) + std::to_string(p.FNoCollide[i]) +
                std::to_string(p.FNoCollideSaved[i]) + std::to_string(p.FNoSelfCollision[i]) +
                std::to_string(p.FReactsToInflate[i]) + std::to_string(p.FReactsToWind[i]) +
                std::to_string(p.FInForceField[i]) + std::to_string(p.FAnimatedByHost[i]) + "," +
                Bits(p.FDistanceOverride[i]) + "," + Bits(p.FFrictionFactor[i]) + "," + List(selfList) + ";";
    }
    sections["particles"] = text;
    sections["positions"] = app::StateHash(p);
    std::vector<std::tuple<std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, int>> springs;
    const auto& s = world.FSprings;
    // The smaller index goes first, so a spring stored as 7 to 3 and one stored as 3 to 7 both
    // read "3-7".
    for (std::int32_t i = 0; i < s.Count(); ++i)
        springs.emplace_back(std::min(s.FParticleA[i], s.FParticleB[i]),
                             std::max(s.FParticleA[i], s.FParticleB[i]), UBits(s.FRestLength[i]),
                             UBits(s.FSlack[i]), int(s.FIsActive[i]));
    // Sorting keeps duplicates, so a spring present twice in one world and once in the other still
    // shows as a difference.
    std::sort(springs.begin(), springs.end());
    text.clear();
    for (const auto& [a, b, rest, slack, active] : springs)
        text += std::to_string(a) + "-" + std::to_string(b) + "," + std::to_string(rest) + "," +
                std::to_string(slack) + "," + std::to_string(active) + ";";
    sections["springs"] = text;
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::uint32_t, int>> anchors;
    const auto& a = world.FAnchorSprings;
    // The ends are not swapped as for springs: one is a particle, the other a vertex of a target
    // item. Particle 5 held to vertex 12 of item 2 reads "5>2:12".
    for (std::int32_t i = 0; i < a.Count(); ++i)
        anchors.emplace_back(a.FParticleA[i], a.FTargetVertex[i], a.FTargetItem[i], UBits(a.FSlack[i]),
                             int(a.FIsActive[i]));
    std::sort(anchors.begin(), anchors.end());
    text.clear();
    for (const auto& [particle, vertex, item, slack, active] : anchors)
        text += std::to_string(particle) + ">" + std::to_string(item) + ":" + std::to_string(vertex) + "," +
                std::to_string(slack) + "," + std::to_string(active) + ";";
    text += " groups";
    // Groups are written in the world's own order, so a different order counts as a difference. A
    // dash stands for a missing base item or owner.
    for (const auto& group : world.AnchorGroups())
        text += " " + group->FGroupName + "," + (group->FBaseItem ? group->FBaseItem->FNodeName : "-") + "," +
                (group->FOwnerActor ? group->FOwnerActor->FNodeName : "-") + "," +
                std::to_string(group->FAnchorCount);
    sections["anchors"] = text;
    text.clear();
    for (const auto& item : world.CollisionItems())
        text += item->FNodeName + "," + std::to_string(item->VertexCount()) + "," +
                Bits(item->FCollisionDistance) + "," + Bits(item->FFriction) + "," +
                List(item->FNormalVertices) + "," + List(item->FCollideFlags) + "," +
                std::to_string(item->FAnimated) + ";";
    sections["items"] = text + " layer mode " + std::to_string(world.FLayerMode);
    text.clear();
    // The casts give both pointers one type, which the braced list needs.
    for (const simulation::TDynamicActor* actor :
         {static_cast<const simulation::TDynamicActor*>(world.ClothActor()),
          static_cast<const simulation::TDynamicActor*>(world.HairActor())}) {
        // An absent actor adds nothing, so a world with neither has an empty section.
        if (actor == nullptr)
            continue;
        text += actor->FNodeName + "," + actor->FLabel + "," + std::to_string(actor->VertexCount()) + "," +
                Bits(actor->FStretchSlack) + "," + Bits(actor->FSoftnessSlack) + "," +
                std::to_string(actor->FSelfCollision) + "," + Bits(actor->FCollisionDistance) + "," +
                Bits(actor->FSelfSearchDistance) + "," + std::to_string(actor->FSelfCollisionMethod) +
                std::to_string(actor->FSelfCollisionSide) + "," + List(actor->FSelfCollisionList) + ";";
    }
    sections["actors"] = text;
    // Operations may share a control: the set writes it once, in id order, whatever the order of
    // the schemas.
    std::set<std::string_view> ids;
    for (const auto& schema : app::OperationSchemas())
        for (std::string_view id : app::ReplayRow(schema.Operation).Controls)
            if (!id.empty())
                ids.insert(id);
    text.clear();
    for (std::string_view id : ids) {
        const app::TControl& c = controls[id];
        text += std::string(id) + "=" + std::to_string(c.Value()) + (c.Checked() ? "+" : "-") + ";";
    }
    sections["controls"] = text;
    return sections;
}

/// The springs as the springs cache keeps them, sorted: pairs, rest lengths (from the positions at
/// every load) and the slack code 1 / slack rounded, which is all of a slack the cache holds.
[[nodiscard]] inline std::string CachedSprings(const simulation::TSimulationWorld& world)
{
    std::vector<std::tuple<std::int32_t, std::int32_t, std::uint32_t, std::int64_t, int>> springs;
    const simulation::TSpringArrays& s = world.FSprings;
    // Rounding merges close slacks: 0.25 gives 4, and 0.26 gives 3.85, which also rounds to 4.
    for (std::int32_t i = 0; i < s.Count(); ++i)
        springs.emplace_back(std::min(s.FParticleA[i], s.FParticleB[i]),
                             std::max(s.FParticleA[i], s.FParticleB[i]), fingerprint::UBits(s.FRestLength[i]),
                             std::llround(1.0 / double(s.FSlack[i])), int(s.FIsActive[i]));
    // Sorted after the rounding, so the order depends only on values that are written out.
    std::sort(springs.begin(), springs.end());
    std::string text;
    for (const auto& [a, b, rest, code, active] : springs)
        text += std::to_string(a) + "-" + std::to_string(b) + "," + std::to_string(rest) + "," +
                std::to_string(code) + "," + std::to_string(active) + ";\n";
    return text;
}

} // namespace tl::testsupport
