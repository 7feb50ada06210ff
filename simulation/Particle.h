#pragma once
// The world's particle, spring and anchor-spring storage: one flat array per field (structure of
// arrays), and the cheap handles TParticle, TSpring and TAnchorSpring that point into it. Every
// array of one kind always has the same length; an index into them is a world index.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/VectorGeometry.h"

namespace tl::simulation {

using foundation::TVector3f;

class TDynamicActor;

inline constexpr std::int32_t cNoIndex = -1;

/// Every particle of the world, field by field. Index = world index = `FParticleIndex`.
struct TParticleArrays
{
    std::vector<TVector3f> FForce;           ///< accumulated by the force pass, used one step later
    std::vector<TDynamicActor*> FOwnerActor; ///< null for particles of no actor (morph wires)
    std::vector<float> FMass;
    std::vector<float> FInvMass;
    std::vector<float> FFrictionRadius;  ///< contact-friction ramp and drag radius
    std::vector<std::uint8_t> FIsPinned; ///< 0 or 1
    std::vector<std::uint8_t> FNoCollide;
    std::vector<std::uint8_t> FNoCollideSaved;
    std::vector<std::uint8_t> FNoSelfCollision;
    std::vector<std::uint8_t> FReactsToWind;
    std::vector<std::uint8_t> FReactsToInflate;
    std::vector<std::uint8_t> FInForceField;
    std::vector<std::uint8_t> FAnimatedByHost; ///< moved to the host's vertex every frame of a dynamic run
    std::vector<float> FFrictionFactor;                   ///< multiplies the friction of every contact
    std::vector<std::vector<std::int32_t>> FNearVertices; ///< actor vertex indices
    std::vector<std::int32_t> FSpringCount;               ///< springs ever created with this end
    std::vector<float> FStress;
    std::vector<std::vector<std::int32_t>> FSelfCollisionList; ///< actor vertex indices, before packing
    std::vector<std::vector<std::int32_t>> FNeighbours;        ///< actor vertex indices, one ring
    std::vector<float> FDistanceOverride; ///< used instead of an item's distance when > 0
    std::vector<TVector3f> FPos;
    std::vector<TVector3f> FPrevPos;
    std::vector<TVector3f> FSavedPos;
    std::vector<float> FRandomPhase; ///< [0, 1), fixed for the particle's life

    [[nodiscard]] std::int32_t Count() const { return static_cast<std::int32_t>(FPos.size()); }

    /// Appends a particle at rest at the position with the creation defaults; returns its index.
    std::int32_t Append(TVector3f pos, float mass, float randomPhase);
    /// Erases the particles [first, first + count) from every field; later particles move down.
    void Erase(std::int32_t first, std::int32_t count);
};

/// The contact-friction rule of every collision response but self-collision: after particle i was
/// pushed by `penetration` along the unit normal n, part of its tangential motion of this step is
/// taken out of its previous position. Touches only particle i.
inline void ApplyContactFriction(TParticleArrays& particles, std::int32_t i, TVector3f normal, float friction,
                                 float penetration)
{
    if (penetration <= 0.0f || friction <= 0.0f)
        return;
    float f = friction * particles.FFrictionFactor[i];
    if (f <= 0.0f)
        return;
    TVector3f& prev = particles.FPrevPos[i];
    const TVector3f motion = foundation::SubtractVector3f(particles.FPos[i], prev); // after the push
    const TVector3f tangential =
        foundation::SubtractVector3f(motion, foundation::ScaleVector3f(normal, foundation::DotVector3f(motion, normal)));
    // Inside the friction radius the grip ramps up with the depth, so a grazing contact barely brakes.
    const float radius = particles.FFrictionRadius[i];
    if (penetration <= radius)
        f = f * std::sqrt(penetration / radius);
    prev = foundation::AddVector3f(prev, foundation::ScaleVector3f(tangential, f));
}

/// The longest rest length a spring keeps, host units: as far as a mesh's coordinates go (its grid
/// takes none beyond 1e9). A cloth pushed apart by longer springs would reach coordinates whose
/// squares, in the step's lengths, are no longer finite floats.
inline constexpr float cMaxSpringRestLength = 1.0e9f;

/// value x factor, kept at most `most`: a stored spring quantity that a user's factor scales again and
/// again stops at its bound instead of becoming infinite.
[[nodiscard]] inline float ScaledAtMost(float value, float factor, float most)
{
    return std::min(value * factor, most);
}

/// Every spring of the world, in solving order.
struct TSpringArrays
{
    std::vector<std::int32_t> FParticleA; ///< world index
    std::vector<std::int32_t> FParticleB; ///< world index
    std::vector<float> FSlack;            ///< relative dead band
    std::vector<float> FRestLength;
    std::vector<std::uint8_t> FIsActive; ///< 0 off, 1 on, 2 connection spring

    [[nodiscard]] std::int32_t Count() const { return static_cast<std::int32_t>(FParticleA.size()); }

    std::int32_t Append(std::int32_t a, std::int32_t b, float slack, float restLength);
    /// Keeps the springs whose `keep` entry is set, in order.
    void Compact(const std::vector<bool>& keep);
};

/// Every anchor spring of the world: a particle held to a vertex of a collision item.
struct TAnchorSpringArrays
{
    std::vector<std::int32_t> FParticleA;    ///< world index
    std::vector<std::int32_t> FTargetVertex; ///< vertex index in the target item
    std::vector<std::int32_t> FTargetItem;   ///< index in the world's collision items
    std::vector<float> FSlack;
    std::vector<float> FRestLength;
    std::vector<std::uint8_t> FIsActive;

    [[nodiscard]] std::int32_t Count() const { return static_cast<std::int32_t>(FParticleA.size()); }

    std::int32_t Append(std::int32_t particle, std::int32_t targetVertex, std::int32_t targetItem,
                        float slack, float restLength);
    /// Keeps the anchor springs whose `keep` entry is set, in order.
    void Compact(const std::vector<bool>& keep);
};

/// One slot of the particle arrays. Owns nothing; valid while the slot exists.
class TParticle
{
public:
    TParticle(TParticleArrays& arrays, std::int32_t index) : FArrays(&arrays), FParticleIndex(index) {}

    [[nodiscard]] std::int32_t ParticleIndex() const { return FParticleIndex; }
    TVector3f& Pos() const { return FArrays->FPos[FParticleIndex]; }
    TVector3f& PrevPos() const { return FArrays->FPrevPos[FParticleIndex]; }
    TVector3f& SavedPos() const { return FArrays->FSavedPos[FParticleIndex]; }
    TVector3f& Force() const { return FArrays->FForce[FParticleIndex]; }
    float& Mass() const { return FArrays->FMass[FParticleIndex]; }
    float& InvMass() const { return FArrays->FInvMass[FParticleIndex]; }
    float& FrictionRadius() const { return FArrays->FFrictionRadius[FParticleIndex]; }
    float& FrictionFactor() const { return FArrays->FFrictionFactor[FParticleIndex]; }
    float& DistanceOverride() const { return FArrays->FDistanceOverride[FParticleIndex]; }
    float& Stress() const { return FArrays->FStress[FParticleIndex]; }
    float RandomPhase() const { return FArrays->FRandomPhase[FParticleIndex]; }
    std::int32_t SpringCount() const { return FArrays->FSpringCount[FParticleIndex]; }
    std::uint8_t& IsPinned() const { return FArrays->FIsPinned[FParticleIndex]; }
    std::uint8_t& NoCollide() const { return FArrays->FNoCollide[FParticleIndex]; }
    std::uint8_t& NoCollideSaved() const { return FArrays->FNoCollideSaved[FParticleIndex]; }
    std::uint8_t& NoSelfCollision() const { return FArrays->FNoSelfCollision[FParticleIndex]; }
    std::uint8_t& ReactsToWind() const { return FArrays->FReactsToWind[FParticleIndex]; }
    std::uint8_t& ReactsToInflate() const { return FArrays->FReactsToInflate[FParticleIndex]; }
    std::uint8_t& InForceField() const { return FArrays->FInForceField[FParticleIndex]; }
    std::uint8_t& AnimatedByHost() const { return FArrays->FAnimatedByHost[FParticleIndex]; }
    TDynamicActor*& OwnerActor() const { return FArrays->FOwnerActor[FParticleIndex]; }
    std::vector<std::int32_t>& NearVertices() const { return FArrays->FNearVertices[FParticleIndex]; }
    std::vector<std::int32_t>& SelfCollisionList() const
    {
        return FArrays->FSelfCollisionList[FParticleIndex];
    }
    std::vector<std::int32_t>& Neighbours() const { return FArrays->FNeighbours[FParticleIndex]; }
    /// Whether the actor vertex `index` is among those found near this particle.
    [[nodiscard]] bool IsNearVertex(std::int32_t index) const
    {
        const std::vector<std::int32_t>& near = NearVertices();
        return std::find(near.begin(), near.end(), index) != near.end();
    }
    /// Contact friction after a push of `penetration` along the unit normal (ApplyContactFriction).
    void ApplyFriction(TVector3f normal, float friction, float penetration) const
    {
        ApplyContactFriction(*FArrays, FParticleIndex, normal, friction, penetration);
    }

private:
    TParticleArrays* FArrays;
    std::int32_t FParticleIndex;
};

/// One slot of the spring arrays.
class TSpring
{
public:
    TSpring(TSpringArrays& arrays, std::int32_t index) : FArrays(&arrays), FIndex(index) {}

    [[nodiscard]] std::int32_t Index() const { return FIndex; }
    std::int32_t& ParticleA() const { return FArrays->FParticleA[FIndex]; }
    std::int32_t& ParticleB() const { return FArrays->FParticleB[FIndex]; }
    float& Slack() const { return FArrays->FSlack[FIndex]; }
    float& RestLength() const { return FArrays->FRestLength[FIndex]; }
    std::uint8_t& IsActive() const { return FArrays->FIsActive[FIndex]; }

private:
    TSpringArrays* FArrays;
    std::int32_t FIndex;
};

/// One slot of the anchor-spring arrays.
class TAnchorSpring
{
public:
    TAnchorSpring(TAnchorSpringArrays& arrays, std::int32_t index) : FArrays(&arrays), FIndex(index) {}

    [[nodiscard]] std::int32_t Index() const { return FIndex; }
    std::int32_t& ParticleA() const { return FArrays->FParticleA[FIndex]; }
    std::int32_t& TargetVertex() const { return FArrays->FTargetVertex[FIndex]; }
    std::int32_t& TargetItem() const { return FArrays->FTargetItem[FIndex]; }
    float& Slack() const { return FArrays->FSlack[FIndex]; }
    float& RestLength() const { return FArrays->FRestLength[FIndex]; }
    std::uint8_t& IsActive() const { return FArrays->FIsActive[FIndex]; }

private:
    TAnchorSpringArrays* FArrays;
    std::int32_t FIndex;
};

} // namespace tl::simulation
