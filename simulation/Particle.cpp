// Creation, removal and compaction of the world's particle, spring and anchor arrays. Every field array of one kind
// is changed in the same function, so their lengths always agree.
#include "simulation/Particle.h"

#include <cmath>

#include "foundation/Assert.h"
#include "simulation/StepMath.h"

namespace tl::simulation {

// Grows and shrinks the parallel arrays that hold particles, springs and anchor springs. Each
// append takes the current count as the new index before pushing to the fields, and returns it.
// Particles leave as one contiguous range, springs and anchors by a keep mask, and both ways
// preserve the order of what remains. Nothing here adjusts the particle indices stored in springs,
// anchors or handles, so code that erases particles has to bring those into line itself.
std::int32_t TParticleArrays::Append(TVector3f pos, float mass, float randomPhase)
{
    const auto index = Count();
    FForce.push_back({0.0f, 0.0f, 0.0f});
    FOwnerActor.push_back(nullptr);
    FMass.push_back(mass);
    // Computed once from a mass that must not be zero; a later write to the mass does not update
    // it.
    FInvMass.push_back(1.0f / mass);
    FFrictionRadius.push_back(0.0f);
    FIsPinned.push_back(0);
    FNoCollide.push_back(0);
    FNoCollideSaved.push_back(0);
    FNoSelfCollision.push_back(0);
    FReactsToWind.push_back(1);
    FReactsToInflate.push_back(0);
    FInForceField.push_back(0);
    FAnimatedByHost.push_back(0);
    FFrictionFactor.push_back(1.0f);
    FNearVertices.emplace_back();
    FSpringCount.push_back(0);
    FStress.push_back(0.0f);
    FSelfCollisionList.emplace_back();
    FNeighbours.emplace_back();
    FDistanceOverride.push_back(-1.0f);
    FPos.push_back(pos);
    // Motion is read as position minus previous position, so equal values mean no initial
    // movement.
    FPrevPos.push_back(pos);
    FSavedPos.push_back(pos);
    FRandomPhase.push_back(randomPhase);
    return index;
}

namespace {

template <typename T> void EraseRange(std::vector<T>& v, std::int32_t first, std::int32_t count)
{
    v.erase(v.begin() + first, v.begin() + first + count);
}

// Slides kept elements forward in place. With keep 1,0,1,1, elements 0, 2 and 3 land in slots 0, 1
// and 2, and the size becomes 3. The write slot never passes the read slot, so no unread element
// is overwritten.
template <typename T> void CompactField(std::vector<T>& v, const std::vector<bool>& keep)
{
    std::size_t out = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (keep[i])
            v[out++] = std::move(v[i]);
    v.resize(out);
}

} // namespace

// Every particle after the range gets a lower index: with 10 particles, erasing 3 from index 4
// turns old 7 into 4.
void TParticleArrays::Erase(std::int32_t first, std::int32_t count)
{
    TL_ASSERT(first >= 0 && count >= 0 && first + count <= Count(), "particle range");
    EraseRange(FForce, first, count);
    EraseRange(FOwnerActor, first, count);
    EraseRange(FMass, first, count);
    EraseRange(FInvMass, first, count);
    EraseRange(FFrictionRadius, first, count);
    EraseRange(FIsPinned, first, count);
    EraseRange(FNoCollide, first, count);
    EraseRange(FNoCollideSaved, first, count);
    EraseRange(FNoSelfCollision, first, count);
    EraseRange(FReactsToWind, first, count);
    EraseRange(FReactsToInflate, first, count);
    EraseRange(FInForceField, first, count);
    EraseRange(FAnimatedByHost, first, count);
    EraseRange(FFrictionFactor, first, count);
    EraseRange(FNearVertices, first, count);
    EraseRange(FSpringCount, first, count);
    EraseRange(FStress, first, count);
    EraseRange(FSelfCollisionList, first, count);
    EraseRange(FNeighbours, first, count);
    EraseRange(FDistanceOverride, first, count);
    EraseRange(FPos, first, count);
    EraseRange(FPrevPos, first, count);
    EraseRange(FSavedPos, first, count);
    EraseRange(FRandomPhase, first, count);
}

// The ends' spring counts are not raised here. The spring starts as 1, so a connection spring
// needs its 2 set afterwards.
std::int32_t TSpringArrays::Append(std::int32_t a, std::int32_t b, float slack, float restLength)
{
    const auto index = Count();
    FParticleA.push_back(a);
    FParticleB.push_back(b);
    FSlack.push_back(slack);
    FRestLength.push_back(restLength);
    FIsActive.push_back(1);
    return index;
}

void TSpringArrays::Compact(const std::vector<bool>& keep)
{
    // One length check covers all five fields, since they grow and shrink together.
    TL_ASSERT(keep.size() == FParticleA.size(), "spring keep list");
    CompactField(FParticleA, keep);
    CompactField(FParticleB, keep);
    CompactField(FSlack, keep);
    CompactField(FRestLength, keep);
    CompactField(FIsActive, keep);
}

std::int32_t TAnchorSpringArrays::Append(std::int32_t particle, std::int32_t targetVertex,
                                         std::int32_t targetItem, float slack, float restLength)
{
    const auto index = Count();
    FParticleA.push_back(particle);
    FTargetVertex.push_back(targetVertex);
    FTargetItem.push_back(targetItem);
    FSlack.push_back(slack);
    FRestLength.push_back(restLength);
    FIsActive.push_back(1);
    return index;
}

// Anchors after a dropped one change index, so an anchor index held from before may now name
// another anchor.
void TAnchorSpringArrays::Compact(const std::vector<bool>& keep)
{
    TL_ASSERT(keep.size() == FParticleA.size(), "anchor keep list");
    CompactField(FParticleA, keep);
    CompactField(FTargetVertex, keep);
    CompactField(FTargetItem, keep);
    CompactField(FSlack, keep);
    CompactField(FRestLength, keep);
    CompactField(FIsActive, keep);
}


} // namespace tl::simulation
