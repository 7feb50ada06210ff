// How an actor's springs come into being: particles and face springs, springs by neighbourhood and
// by neighbour rings, spring reduction through sorted 64-bit keys, the ".rsp" springs cache and the
// tetrahedral filling. Keys in the world name world particles; the cache names actor vertices, so a
// cache stays valid wherever the actor's particles start.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "foundation/Assert.h"
#include "foundation/SafeFiles.h"
#include "foundation/ScalarHelpers.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "simulation/SimMesh.h"
#include "simulation/SimulationWorld.h"
#include "simulation/StepMath.h"
#include "simulation/TetraMesher.h"

namespace tl::simulation {

namespace {

constexpr std::int32_t cKeyLowShift = 39;
constexpr std::int32_t cKeyHighShift = 14;
constexpr std::int64_t cMaxKeyParticles = std::int64_t(1) << 25; ///< particle indices stay below
constexpr std::uint64_t cKeyIndexMask = (std::uint64_t(1) << 25) - 1;
constexpr std::int32_t cMaxSlackCode = (1 << 14) - 1;
constexpr std::uint64_t cSlackCodeMask = std::uint64_t(cMaxSlackCode);
constexpr std::uint64_t cEdgeVertexMask = (std::uint64_t(1) << cEdgeKeyShift) - 1;
constexpr std::int32_t cProgressEvery = 1000;
constexpr std::uint64_t cMegabyte = 1024 * 1024;
/// Stands after the keys of a cache that carries its exact slacks: its lower index equals its higher
/// one, so it is no key of any mesh, and no cache of keys alone that the reader takes holds it.
constexpr std::int64_t cExactSlacksMarker = -1;
constexpr std::size_t cKeyBytes = sizeof(std::int64_t);
constexpr std::size_t cSlackBytes = sizeof(float);
static_assert(cMaxSpringsCacheBytes == cMaxObjTextBytes, "the cache is bounded as the mesh it belongs to");

struct TKeyParts
{
    std::int32_t Lower, Higher, Code;
};

TKeyParts DecodeKey(std::int64_t key)
{
    // Lower indices of 2^24 and more reach the sign bit; decoding unsigned keeps them whole.
    const auto bits = static_cast<std::uint64_t>(key);
    return {static_cast<std::int32_t>(bits >> cKeyLowShift),
            static_cast<std::int32_t>((bits >> cKeyHighShift) & cKeyIndexMask),
            static_cast<std::int32_t>(bits & cSlackCodeMask)};
}

float SlackOfCode(std::int32_t code)
{
    return code == 0 ? 0.0f : 1.0f / static_cast<float>(code);
}

/// The code a key of the cache gives a slack: 1 / slack rounded, kept to 1 .. 16383, as the reader
/// takes it (no slack, or one too small for 14 bits, is the stiffest code; one above 2 the softest).
std::int32_t CacheCode(float slack)
{
    if (!(slack > 0.0f))
        return cMaxSlackCode;
    const float inverse = 1.0f / slack;
    if (inverse >= float(cMaxSlackCode))
        return cMaxSlackCode;
    return std::max(1, foundation::RoundToInteger(inverse));
}

/// True when a key's code gives the slack back as it is: 1 / a whole number up to 16383.
bool KeyHoldsSlack(float slack)
{
    return SlackOfCode(CacheCode(slack)) == slack;
}

/// Why the loader refuses key k of a cache of an actor of n vertices, given its slack when the cache
/// carries the slacks (null when the code is the slack), or none. The writer holds what it writes to
/// the same rule, so that it never writes a cache the next load would refuse.
std::optional<std::string> CacheKeyFault(std::size_t k, const TKeyParts& parts, std::int32_t n,
                                         const float* exactSlack)
{
    if (parts.Lower >= parts.Higher || parts.Higher >= n || parts.Code <= 0)
        return "key " + std::to_string(k) + " does not fit this mesh of " + std::to_string(n) + " vertices";
    if (exactSlack == nullptr)
        return std::nullopt;
    const std::string slackOfKey = "the slack of key " + std::to_string(k);
    if (std::isnan(*exactSlack))
        return slackOfKey + " is not a number";
    if (std::isinf(*exactSlack))
        return slackOfKey + " is infinite";
    if (*exactSlack < 0.0f)
        return slackOfKey + " is negative";
    if (CacheCode(*exactSlack) != parts.Code)
        return slackOfKey + " does not match its code";
    return std::nullopt;
}

/// The key's pair, its code bits cleared: keys of one pair share it, and it sorts as the keys do.
std::int64_t PairOfKey(std::int64_t key)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(key) & ~cSlackCodeMask);
}

std::string MegabytesText(const TEngineHost& host)
{
    return std::to_string(host.MemoryUsage() / cMegabyte) + "M";
}

bool MemoryLimitPassed(const TEngineHost& host)
{
    return host.MemoryLimit() < host.MemoryUsage();
}

/// A spring as AddSpring makes it, into arrays that are not (yet) the world's.
void AppendSpring(TSpringArrays& springs, const TParticleArrays& particles, std::int32_t a, std::int32_t b,
                  float slack)
{
    if (a == b || (particles.FIsPinned[a] && particles.FIsPinned[b]))
        return;
    springs.Append(a, b, slack, Length(Sub(particles.FPos[b], particles.FPos[a])));
}

/// The springs of an actor as its cache holds them, in actor vertex indices.
struct TCacheSprings
{
    std::vector<std::int64_t> Keys; ///< codes from CacheCode
    std::vector<float> Slacks;      ///< each key's spring's own slack
};

/// Writes the cache of an actor of `vertices` vertices to the file whole, or throws EMeshError with
/// the file as it was. The keys come alone when their codes hold every slack (the file as it has
/// always been); otherwise the marker and every key's slack follow them, so no slack is rounded away.
void WriteCache(const std::filesystem::path& path, const TCacheSprings& springs, std::int32_t vertices)
{
    const bool exactSlacks = !std::all_of(springs.Slacks.begin(), springs.Slacks.end(), KeyHoldsSlack);
    // A cache the loader would refuse is never written: the springs would be made anew at the next
    // load and the file set aside as damaged. An older cache stays as it was.
    for (std::size_t k = 0; k < springs.Keys.size(); ++k)
        if (const std::optional<std::string> fault = CacheKeyFault(
                k, DecodeKey(springs.Keys[k]), vertices, exactSlacks ? &springs.Slacks[k] : nullptr))
            throw EMeshError("The springs cache \"" + path.string() + "\" cannot be written: " + *fault);
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // Little-endian 8-byte keys and 4-byte slacks: the machine's own layout on x86-64.
    static_assert(std::endian::native == std::endian::little);
    const std::size_t n = springs.Keys.size();
    std::string bytes(reinterpret_cast<const char*>(springs.Keys.data()), n * cKeyBytes);
    if (exactSlacks) {
        bytes.append(reinterpret_cast<const char*>(&cExactSlacksMarker), cKeyBytes);
        bytes.append(reinterpret_cast<const char*>(springs.Slacks.data()), n * cSlackBytes);
    }
    if (!WriteFileWhole(path, bytes))
        throw EMeshError("The springs cache \"" + path.string() + "\" cannot be written");
}

/// Moves a refused cache to "<label>.rsp.refused" (or ".refused-2", ... when that name is taken, so
/// whatever is there, an earlier refused file among others, is never replaced, not even one made
/// while this one moves). The new name, or nothing when the move failed.
std::optional<std::filesystem::path> KeepRefusedCacheAside(const std::filesystem::path& path)
{
    constexpr std::int32_t cMaxKeptAside = 1000;
    for (std::int32_t k = 1; k <= cMaxKeptAside; ++k) {
        std::filesystem::path aside = path;
        aside += k == 1 ? std::string(".refused") : ".refused-" + std::to_string(k);
        const int error = foundation::MoveWithoutReplacing(path, aside);
        if (error == 0)
            return aside;
        if (error != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

/// The springs whose two ends are particles of the actor, as its cache holds them.
TCacheSprings ActorCacheSprings(const TSpringArrays& springs, const TDynamicActor& actor)
{
    const std::int32_t first = actor.FParticleBase;
    const std::int32_t last = first + actor.VertexCount();
    const auto inActor = [&](std::int32_t p) { return p >= first && p < last; };
    TCacheSprings cache;
    cache.Keys.reserve(springs.FParticleA.size());
    cache.Slacks.reserve(springs.FParticleA.size());
    for (std::int32_t s = 0; s < springs.Count(); ++s) {
        const std::int32_t a = springs.FParticleA[s], b = springs.FParticleB[s];
        if (!inActor(a) || !inActor(b))
            continue;
        const float slack = springs.FSlack[s];
        cache.Keys.push_back(PairOfKey(TSimulationWorld::SpringKey(a - first, b - first, 1.0f)) +
                             CacheCode(slack));
        cache.Slacks.push_back(slack);
    }
    return cache;
}

/// Creates a spring, or collects its key while reducing.
class TSpringMaker
{
public:
    TSpringMaker(TSimulationWorld& world, bool reduction) : FWorld(world), FReduction(reduction) {}
    void Make(std::int32_t a, std::int32_t b, float slack) const
    {
        if (FReduction) {
            if (a != b) // a particle paired with itself never becomes a spring
                FWorld.AddSpringKey(a, b, slack);
        } else {
            FWorld.AddSpring(a, b, slack);
        }
    }

private:
    TSimulationWorld& FWorld;
    bool FReduction;
};

template <typename TSpringsOf>
bool GenerateForEveryVertex(TDynamicActor& actor, TSimulationWorld& world, TSpringsOf&& springsOf)
{
    // The frame both generators share: progress every 1000 vertices, the memory limit tested before
    // every vertex (a too generous distance stops early), the merge of a reduction at the end. The
    // close stops it with the springs made so far taken away again.
    TEngineHost& host = world.Host();
    const bool reduction = host.SpringReduction();
    if (reduction)
        TSimulationWorld::CheckSpringKeyLimit(world.FParticles.Count());
    const TSpringMaker maker(world, reduction);
    const std::int32_t springsBefore = world.FSprings.Count();
    const std::int32_t n = actor.VertexCount();
    for (std::int32_t i = 0; i < n; ++i) {
        if (i % cProgressEvery == 0) {
            host.ShowStatus("Stiffness " + std::to_string(i) + " / " + std::to_string(n - 1) + " - " +
                            MegabytesText(host));
            if (host.PumpMessages()) {
                world.CutSpringsBackTo(springsBefore, world.FAnchorSprings.Count());
                return false;
            }
        }
        if (MemoryLimitPassed(host)) {
            world.FSpringKeys.clear();
            return false;
        }
        springsOf(i, maker);
    }
    if (reduction && !world.BuildSpringsFromKeys(actor))
        return false;
    host.ShowStatus("Memory usage : " + MegabytesText(host));
    host.SetSpringsGenerated();
    return true;
}

/// The world side of the tetrahedral mesher: interior particles belong to the world only.
class TWorldTetraSink : public TTetraSink
{
public:
    TWorldTetraSink(TSimulationWorld& world, bool reduction) : FWorld(world), FMaker(world, reduction) {}
    std::int32_t AddParticle(TVector3f pos) override { return FWorld.AddParticle(pos); }
    void AddSpring(std::int32_t a, std::int32_t b, float slack) override { FMaker.Make(a, b, slack); }

private:
    TSimulationWorld& FWorld;
    TSpringMaker FMaker;
};

} // namespace

// ---- World: keys, reduction, cache -------------------------------------------------------------

std::int64_t TSimulationWorld::SpringKey(std::int32_t a, std::int32_t b, float slack)
{
    TL_ASSERT(a >= 0 && b >= 0 && a < cMaxKeyParticles && b < cMaxKeyParticles, "spring key index");
    const auto [lower, higher] = std::minmax(a, b);
    // The code must fit its 14 bits: no slack (or none given) is the stiffest code.
    std::int32_t code = cMaxSlackCode;
    if (slack > 0.0f) {
        const float inverse = 1.0f / slack;
        code = inverse >= float(cMaxSlackCode) ? cMaxSlackCode : foundation::RoundToInteger(inverse);
    }
    const std::uint64_t key = (std::uint64_t(lower) << cKeyLowShift) +
                              (std::uint64_t(higher) << cKeyHighShift) + std::uint64_t(code);
    return static_cast<std::int64_t>(key);
}

void TSimulationWorld::AddSpringKey(std::int32_t a, std::int32_t b, float slack)
{
    FSpringKeys.push_back(SpringKey(a, b, slack));
}

void TSimulationWorld::CheckSpringKeyLimit(std::int64_t particles)
{
    if (particles > cMaxKeyParticles)
        throw EMeshError("Spring reduction handles at most " + std::to_string(cMaxKeyParticles) +
                         " particles; this world would have " + std::to_string(particles) +
                         ". No spring was generated");
}

std::filesystem::path TSimulationWorld::SpringsCacheFile(const std::string& label) const
{
    return FHost->SpringsCacheFolder() / (label + ".rsp");
}

bool TSimulationWorld::BuildSpringsFromKeys(const TDynamicActor& actor)
{
    std::vector<std::int64_t> keys = std::move(FSpringKeys);
    FSpringKeys.clear();
    // A key holds a slack only as 1 / a whole number: a spring whose slack it would change (0.7, or 3
    // after "Softness per cent", whose code 0 would make it stiff) keeps its own slack beside the keys.
    struct TOwnSlack
    {
        std::int64_t Pair;
        float Slack;
    };
    std::vector<TOwnSlack> own;
    keys.reserve(keys.size() + FSprings.FParticleA.size());
    for (std::int32_t s = 0; s < FSprings.Count(); ++s) {
        const float slack = FSprings.FSlack[s];
        const std::int64_t key = SpringKey(FSprings.FParticleA[s], FSprings.FParticleB[s], slack);
        if (KeyHoldsSlack(slack))
            keys.push_back(key);
        else
            own.push_back({PairOfKey(key), slack});
    }
    if (keys.empty() && own.empty())
        return true; // nothing to merge

    FHost->ShowStatus("Sorting Springs...");
    if (FHost->PumpMessages())
        return false;
    std::sort(keys.begin(), keys.end());
    std::sort(own.begin(), own.end(), [](const TOwnSlack& x, const TOwnSlack& y) { return x.Pair < y.Pair; });

    // The new set is built aside and replaces the old one only when complete, so a stop at the
    // memory limit leaves the springs exactly as they were.
    TSpringArrays merged;
    std::vector<std::int32_t> ends; // both ends of every new spring, for the particles' counts
    const auto flush = [&](std::int64_t pair, float slack) {
        const TKeyParts parts = DecodeKey(pair);
        const std::int32_t before = merged.Count();
        AppendSpring(merged, FParticles, parts.Lower, parts.Higher, slack);
        if (merged.Count() > before)
            ends.insert(ends.end(), {parts.Lower, parts.Higher});
    };
    // Both runs ascend by pair; walked together, each pair keeps the largest slack any of them gave it.
    std::size_t k = 0, o = 0;
    std::int64_t currentPair = 0;
    float currentSlack = 0.0f;
    for (std::size_t seen = 0; k < keys.size() || o < own.size(); ++seen) {
        if (seen > 0 && seen % cProgressEvery == 0) {
            FHost->ShowStatus("Stiffness " + MegabytesText(*FHost));
            if (FHost->PumpMessages() || MemoryLimitPassed(*FHost))
                return false;
        }
        std::int64_t pair = 0;
        float slack = 0.0f;
        if (k < keys.size() && (o == own.size() || PairOfKey(keys[k]) <= own[o].Pair)) {
            pair = PairOfKey(keys[k]);
            slack = SlackOfCode(DecodeKey(keys[k]).Code);
            ++k;
        } else {
            pair = own[o].Pair;
            slack = own[o].Slack;
            ++o;
        }
        if (seen > 0 && pair == currentPair) {
            currentSlack = std::max(currentSlack, slack);
            continue;
        }
        if (seen > 0)
            flush(currentPair, currentSlack);
        currentPair = pair;
        currentSlack = slack;
    }
    flush(currentPair, currentSlack);
    keys = {};
    own = {};

    TL_ASSERT(
        std::all_of(ends.begin(), ends.end(), [this](std::int32_t p) { return p < FParticles.Count(); }),
        "merged spring end");
    // The cache is written before the swap: a write failure leaves the world as it was.
    WriteCache(SpringsCacheFile(actor.FLabel), ActorCacheSprings(merged, actor), actor.VertexCount());
    FSprings = std::move(merged);
    SpringsChanged();
    for (std::int32_t p : ends)
        ++FParticles.FSpringCount[p];
    FSpringCount = std::min(FSpringCount, FSprings.Count());
    return true;
}

void TSimulationWorld::SaveSpringsCache(const TDynamicActor& actor) const
{
    WriteCache(SpringsCacheFile(actor.FLabel), ActorCacheSprings(FSprings, actor), actor.VertexCount());
}

bool TSimulationWorld::LoadSpringsCache(const TDynamicActor& actor)
{
    const std::filesystem::path path = SpringsCacheFile(actor.FLabel);
    const std::string ignored = "Springs cache \"" + path.filename().string() + "\" ignored: ";
    const auto tell = [&](const std::string& text) {
        FHost->ShowStatus(text);
        (void)FHost->PumpMessages(); // false either way: the caller asks whether the close came
        return false;
    };
    // A file that is there but refused is the user's work: the springs made instead would write
    // the cache over it, so it is moved aside first and the status says where it went.
    const auto refuse = [&](const std::string& why) {
        const std::optional<std::filesystem::path> kept = KeepRefusedCacheAside(path);
        return tell(ignored + why +
                    (kept ? "; kept as \"" + kept->filename().string() + "\""
                          : std::string("; it could not be kept aside")));
    };
    // A file larger than any cache the program writes is refused from its size, unread.
    const foundation::TBoundedRead read = foundation::ReadFileBounded(path, cMaxSpringsCacheBytes);
    switch (read.Kind) {
    case foundation::TReadFault::rfNone:
        break;
    case foundation::TReadFault::rfMissing:
        return tell(ignored + "it cannot be opened");
    case foundation::TReadFault::rfFolder:
    case foundation::TReadFault::rfNotRegular:
        return tell(ignored + "it " + read.Fault);
    case foundation::TReadFault::rfTooLarge:
        return refuse("its size of " + std::to_string(read.Size) + " bytes is more than the " +
                      std::to_string(cMaxSpringsCacheBytes) + " bytes a springs cache may have");
    case foundation::TReadFault::rfGrew:
        return refuse("it grew past the " + std::to_string(cMaxSpringsCacheBytes) +
                      " bytes a springs cache may have while it was read");
    case foundation::TReadFault::rfUnreadable:
        return refuse("it cannot be read");
    }
    const std::string& bytes = read.Bytes;
    const auto keyAt = [&bytes](std::size_t k) {
        std::int64_t key = 0;
        std::memcpy(&key, bytes.data() + k * cKeyBytes, cKeyBytes);
        return key;
    };
    // Keys alone, or keys, the marker and one slack per key (a cache whose slacks the codes would
    // round): n keys then take 12 n + 8 bytes and the marker stands after the n-th.
    std::size_t count = bytes.size() / cKeyBytes;
    bool exactSlacks = false;
    constexpr std::size_t cSpringBytes = cKeyBytes + cSlackBytes;
    if (bytes.size() >= cKeyBytes + cSpringBytes && (bytes.size() - cKeyBytes) % cSpringBytes == 0) {
        const std::size_t n = (bytes.size() - cKeyBytes) / cSpringBytes;
        if (keyAt(n) == cExactSlacksMarker) {
            count = n;
            exactSlacks = true;
        }
    }
    if (!exactSlacks && bytes.size() % cKeyBytes != 0)
        return refuse("its size of " + std::to_string(bytes.size()) + " bytes is not a whole number of keys");
    const auto slackAt = [&](std::size_t k, const TKeyParts& parts) {
        if (!exactSlacks)
            return SlackOfCode(parts.Code);
        float slack = 0.0f;
        std::memcpy(&slack, bytes.data() + (count + 1) * cKeyBytes + k * cSlackBytes, cSlackBytes);
        return slack;
    };
    // Only each key on its own can be checked: a pair of pinned particles has no spring, so a cache
    // written after "Apply fixed vertices" lacks face edges and is still whole.
    const std::int32_t n = actor.VertexCount();
    for (std::size_t k = 0; k < count; ++k) {
        const TKeyParts parts = DecodeKey(keyAt(k));
        const float slack = exactSlacks ? slackAt(k, parts) : 0.0f;
        if (const std::optional<std::string> fault =
                CacheKeyFault(k, parts, n, exactSlacks ? &slack : nullptr))
            return refuse(*fault);
    }
    TL_ASSERT(actor.FParticleBase >= 0 && std::int64_t(actor.FParticleBase) + n <= FParticles.Count(),
              "actor particles out of range");

    const std::int32_t base = actor.FParticleBase;
    const std::int32_t springsBefore = FSprings.Count();
    for (std::size_t k = 0; k < count; ++k) {
        if (k % cProgressEvery == 0) {
            FHost->ShowStatus("Stiffness " + MegabytesText(*FHost));
            if (FHost->PumpMessages()) {
                CutSpringsBackTo(springsBefore, FAnchorSprings.Count());
                return false;
            }
        }
        const TKeyParts parts = DecodeKey(keyAt(k));
        AddSpring(base + parts.Lower, base + parts.Higher, slackAt(k, parts));
    }
    return true;
}

void TSimulationWorld::AcceptSprings()
{
    FSpringCount = FSprings.Count();
}

void TSimulationWorld::CutSpringsBackTo(std::int32_t springs, std::int32_t anchors)
{
    FSpringKeys.clear();
    if (FSprings.Count() > springs) {
        for (std::int32_t s = springs; s < FSprings.Count(); ++s) {
            --FParticles.FSpringCount[std::size_t(FSprings.FParticleA[std::size_t(s)])];
            --FParticles.FSpringCount[std::size_t(FSprings.FParticleB[std::size_t(s)])];
        }
        std::vector<bool> keep(std::size_t(FSprings.Count()), false);
        std::fill(keep.begin(), keep.begin() + springs, true);
        FSprings.Compact(keep);
        SpringsChanged();
    }
    if (FAnchorSprings.Count() > anchors) {
        std::vector<bool> keep(std::size_t(FAnchorSprings.Count()), false);
        std::fill(keep.begin(), keep.begin() + anchors, true);
        FAnchorSprings.Compact(keep);
    }
    // A committed count beyond the array would let a later rollback "cut back" upwards.
    FSpringCount = std::min(FSpringCount, FSprings.Count());
}

void TSimulationWorld::RejectNewSprings()
{
    FSpringKeys.clear();
    const std::int32_t total = FSprings.Count();
    if (FSpringCount >= total)
        return;
    std::vector<bool> keep(std::size_t(total), false);
    std::fill(keep.begin(), keep.begin() + FSpringCount, true);
    FSprings.Compact(keep);
    SpringsChanged();
}

// ---- Actor: generators -------------------------------------------------------------------------

bool TDynamicActor::CreateParticlesAndSprings(TSimulationWorld& world)
{
    // Only the world's own actors have their particle base kept when other particles are removed.
    TL_ASSERT(world.ClothActor() == this || world.HairActor() == this, "actor not in the world");
    TEngineHost& host = world.Host();
    const std::int32_t n = VertexCount();
    // Refused before anything is created.
    if (n > cMaxEdgeKeyVertices)
        throw EMeshError("Spring generation handles at most " + std::to_string(cMaxEdgeKeyVertices) +
                         " vertices; \"" + FNodeName + "\" has " + std::to_string(n) +
                         ". Nothing was created");
    const bool reduction = host.SpringReduction();
    if (reduction)
        TSimulationWorld::CheckSpringKeyLimit(std::int64_t(world.FParticles.Count()) + n);

    const std::int32_t base = world.FParticles.Count();
    for (std::int32_t i = 0; i < n; ++i) {
        if (i % cProgressEvery == 0) {
            host.ShowStatus("Sticks " + std::to_string(i) + " / " + std::to_string(n - 1));
            if (host.PumpMessages()) { // the particles made so far go again; the actor has none
                world.RemoveParticles(base, world.FParticles.Count() - base);
                return false;
            }
        }
        const std::int32_t p = world.AddParticle(FVertexPositions[std::size_t(i)]);
        world.FParticles.FOwnerActor[std::size_t(p)] = this;
    }
    AttachParticles(world.FParticles, base);
    // A cache that does not fit this mesh is ignored and the springs are generated instead: then no
    // replay may pass the rigidity records over.
    if (host.UseCachedSprings()) {
        if (world.LoadSpringsCache(*this))
            return true;
        if (host.CloseAsked())
            return false;
        host.ClearUseCachedSprings();
    }

    // Edge key: lower · 2^40 + higher · 2^20 + opposite vertex. Sorted, the faces sharing an edge
    // come together.
    std::vector<std::int64_t> keys;
    keys.reserve(FTriangles.size());
    const auto addEdge = [&keys](std::int32_t a, std::int32_t b, std::int32_t opposite) {
        const auto [lower, higher] = std::minmax(a, b);
        keys.push_back(std::int64_t((std::uint64_t(lower) << (2 * cEdgeKeyShift)) +
                                    (std::uint64_t(higher) << cEdgeKeyShift) + std::uint64_t(opposite)));
    };
    for (std::size_t f = 0; f + 2 < FTriangles.size(); f += 3) {
        const std::int32_t p = FTriangles[f], q = FTriangles[f + 1], s = FTriangles[f + 2];
        if (p < 0 || p == q || q == s || s == p)
            continue; // removed or degenerate: no edge of it may pair with a real one
        addEdge(p, q, s);
        addEdge(q, s, p);
        addEdge(s, p, q);
    }
    std::sort(keys.begin(), keys.end());

    const TSpringMaker maker(world, reduction);
    std::int64_t previousEdge = -1; // no real edge is negative
    std::int32_t previousOpposite = cNoIndex;
    for (const std::int64_t key : keys) {
        const std::int64_t edge = key >> cEdgeKeyShift;
        const auto opposite = static_cast<std::int32_t>(std::uint64_t(key) & cEdgeVertexMask);
        if (edge == previousEdge) {
            maker.Make(base + opposite, base + previousOpposite, FSoftnessSlack);
        } else {
            const auto lower = static_cast<std::int32_t>(edge >> cEdgeKeyShift);
            const auto higher = static_cast<std::int32_t>(std::uint64_t(edge) & cEdgeVertexMask);
            maker.Make(base + lower, base + higher, FStretchSlack);
        }
        previousEdge = edge;
        previousOpposite = opposite;
    }
    return reduction ? world.BuildSpringsFromKeys(*this) : true;
}

bool TDynamicActor::GenerateSpringsByNeighbourhood(TSimulationWorld& world, bool useMinimum, float distance,
                                                   float slack, float minimum)
{
    CheckParticleRange();
    if (FGridSizeX == 0 && VertexCount() > 0)
        BuildGrid();
    const std::vector<TVector3f>& pos = world.FParticles.FPos;
    std::vector<std::int32_t> list;
    return GenerateForEveryVertex(*this, world, [&](std::int32_t i, const TSpringMaker& maker) {
        list.assign(1, i);
        CollectNearbyVertices(list, distance);
        const std::int32_t a = FParticleBase + i;
        for (std::size_t k = 1; k < list.size(); ++k) {
            const std::int32_t b = FParticleBase + list[k];
            if (useMinimum &&
                foundation::DistanceVector3f(pos[std::size_t(a)], pos[std::size_t(b)]) < minimum)
                continue;
            maker.Make(a, b, slack);
        }
    });
}

bool TDynamicActor::GenerateSpringsByExtension(TSimulationWorld& world, std::int32_t rings, float slack)
{
    CheckParticleRange();
    std::vector<std::int32_t> list;
    return GenerateForEveryVertex(*this, world, [&](std::int32_t i, const TSpringMaker& maker) {
        list.assign(1, i);
        for (std::int32_t r = 0; r < rings; ++r)
            GrowSelection(list);
        for (const std::int32_t j : list)
            if (j != i)
                maker.Make(FParticleBase + i, FParticleBase + j, slack);
    });
}

TTetraResult TDynamicActor::GenerateTetraSprings(TSimulationWorld& world,
                                                 const std::filesystem::path& objFile, float slack)
{
    CheckParticleRange();
    TEngineHost& host = world.Host();
    TTetraSettings settings;
    settings.ObjFile = objFile.empty()
                           ? host.ExchangeFolder() / ((FObjBaseName.empty() ? FLabel : FObjBaseName) + ".obj")
                           : objFile;
    settings.GmshPath = host.GmshPath();
    settings.KeepWaiting = PumpWhileWaiting(host);
    std::vector<std::int32_t> triangles;
    triangles.reserve(FTriangles.size());
    for (std::size_t f = 0; f + 2 < FTriangles.size(); f += 3)
        if (FTriangles[f] >= 0)
            triangles.insert(triangles.end(), {FTriangles[f], FTriangles[f + 1], FTriangles[f + 2]});

    TTetraResult result = RunTetraMesher(FVertexPositions, triangles, settings);
    if (result.Stopped)
        return result; // the close stopped the mesher: the world is as it was, nothing to show
    const auto refuse = [&result](std::string detail) {
        result.Succeeded = false;
        result.Error = cTetraNotAddedMessage + detail; // the program's own refusal, not the mesher's
        result.Detail = std::move(detail);
        result.Mesh = {};
    };
    const bool reduction = host.SpringReduction();
    const std::int64_t total =
        std::int64_t(world.FParticles.Count()) + std::int64_t(result.Mesh.InteriorNodes().size());
    if (result.Succeeded && reduction && total > cMaxKeyParticles)
        refuse("spring reduction handles at most " + std::to_string(cMaxKeyParticles) +
               " particles; the filled volume needs " + std::to_string(total));
    // The filling's particles are one run at the end of the world, so they can leave with the actor.
    if (result.Succeeded && FInteriorCount > 0 && FInteriorFirst + FInteriorCount != world.FParticles.Count())
        refuse("the actor's earlier filling is no longer at the end of the world's particles");
    if (!result.Succeeded) {
        host.ShowStatus(cTetraErrorStatus);
        (void)host.PumpMessages(); // nothing was added: a close finds nothing to undo
        return result;
    }
    // The mesher was given the vertex positions themselves, so its nodes need no scaling.
    const std::int32_t particlesBefore = world.FParticles.Count();
    const std::int32_t interiorFirst = FInteriorFirst, interiorCount = FInteriorCount;
    if (FInteriorCount == 0)
        FInteriorFirst = world.FParticles.Count();
    FInteriorCount += static_cast<std::int32_t>(result.Mesh.InteriorNodes().size());
    TWorldTetraSink sink(world, reduction);
    bool applied = ApplyTetraMesh(result.Mesh, sink, FParticleBase, 1.0f, slack, host);
    if (applied && reduction && !world.BuildSpringsFromKeys(*this))
        applied = !host.CloseAsked(); // at the memory limit the filling stays without its springs
    if (!applied) { // the close came: the filling goes again, with the springs that reach it
        world.RemoveParticles(particlesBefore, world.FParticles.Count() - particlesBefore);
        FInteriorFirst = interiorFirst;
        FInteriorCount = interiorCount;
        result.Succeeded = false;
        result.Stopped = true;
        result.Mesh = {};
    }
    return result;
}

} // namespace tl::simulation
