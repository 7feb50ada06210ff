#pragma once
// Closed surfaces, a recording sink and host, and a scratch folder for the tetrahedral mesher's
// tests (with and without the real mesher).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "simulation/EngineHost.h"
#include "simulation/TetraMesher.h"

namespace tl::simulation::tetratest {

struct TSurface
{
    std::vector<TVector3f> Vertices;
    std::vector<std::int32_t> Triangles;
};

/// The unit cube, two outward triangles per side.
inline TSurface Cube()
{
    return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
            {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
             1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7}};
}

/// An icosahedron subdivided `levels` times, every vertex pushed onto the sphere of the radius.
inline TSurface Icosphere(int levels, float radius)
{
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    TSurface s;
    s.Vertices = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                  {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    s.Triangles = {0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                   4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
                   6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> middles;
        const auto middle = [&](std::int32_t a, std::int32_t b) {
            const auto key = std::minmax(a, b);
            if (const auto it = middles.find(key); it != middles.end())
                return it->second;
            const TVector3f p = s.Vertices[std::size_t(a)], q = s.Vertices[std::size_t(b)];
            s.Vertices.push_back({(p.X + q.X) / 2, (p.Y + q.Y) / 2, (p.Z + q.Z) / 2});
            return middles[key] = std::int32_t(s.Vertices.size() - 1);
        };
        std::vector<std::int32_t> finer;
        for (std::size_t i = 0; i < s.Triangles.size(); i += 3) {
            const std::int32_t a = s.Triangles[i], b = s.Triangles[i + 1], c = s.Triangles[i + 2];
            const std::int32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            finer.insert(finer.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        s.Triangles = std::move(finer);
    }
    for (TVector3f& v : s.Vertices) {
        const float f = radius / std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
        v = {v.X * f, v.Y * f, v.Z * f};
    }
    return s;
}

/// World index the recording sink gives its first new particle (beyond every surface index used).
inline constexpr std::int32_t cFirstNewParticle = 1'000'000;

/// Records what reached the world. New particles get the world indices cFirstNewParticle, + 1, ...
class TRecordingSink : public TTetraSink
{
public:
    std::int32_t AddParticle(TVector3f pos) override
    {
        FParticles.push_back(pos);
        FEvents.push_back("particle");
        return cFirstNewParticle + std::int32_t(FParticles.size()) - 1;
    }
    void AddSpring(std::int32_t a, std::int32_t b, float slack) override
    {
        FSprings.push_back({a, b, slack});
        FEvents.push_back("spring");
    }

    struct TSpringCall
    {
        std::int32_t A, B;
        float Slack;
    };
    std::vector<TVector3f> FParticles;
    std::vector<TSpringCall> FSprings;
    std::vector<std::string> FEvents;
};

/// Records the status texts and the message pumps.
class TRecordingHost : public THeadlessEngineHost
{
public:
    void ShowStatus(const std::string& text) override { FEvents.push_back("status:" + text); }
    void ProcessMessages() override
    {
        FEvents.push_back("messages");
        if (FOnPump)
            FOnPump();
    }
    [[nodiscard]] std::string GmshPath() const override { return FGmshPath; }
    /// The events from the first status on: the pumps while the mesher ran, as many as its run
    /// took, left out.
    [[nodiscard]] std::vector<std::string> EventsAfterTheMesher() const
    {
        const auto first = std::find_if(FEvents.begin(), FEvents.end(),
                                        [](const std::string& e) { return e.starts_with("status:"); });
        return {first, FEvents.end()};
    }

    std::vector<std::string> FEvents;
    std::string FGmshPath;
    std::function<void()> FOnPump; ///< at each pump, after it is recorded
};

/// A fresh folder whose name holds a space, removed at the end of the test.
class TScratchFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Not the mesher's own stem: a mesher starting in another process would sweep it as a killed
        // run's empty folder.
        char pattern[] = "/tmp/tl-tetra-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
        FDir = FRoot / "work folder";
        std::filesystem::create_directory(FDir);
    }
    void TearDown() override { std::filesystem::remove_all(FRoot); }

    /// The names left in the work folder.
    [[nodiscard]] std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(FDir))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::filesystem::path FRoot;
    std::filesystem::path FDir;
};

} // namespace tl::simulation::tetratest
