#pragma once
// The DAZ Studio stand-in inside the test's process holding the shared female body and casual suit as
// "Body" and "Suit", in host units and standing on the floor at y = 0 as a host's figure stands.
#include "tests/app/WindowTestSupport.h"

#include "tests/support/TestData.h"
#include "tools/dazhost/DazHost.h"

#include <memory>

namespace tl::app::testing {

struct TSuitOnBodyHost
{
    /// Writes the meshes and the exchange folder under `root` and answers the services' scripts.
    /// Empty `Host` and `Error`: the shared assets are missing.
    TSuitOnBodyHost(const fs::path& root, TScriptedServices& services)
    {
        const float lift = testsupport::SharedAssetFloorLift("female_generic.obj");
        const std::string body = testsupport::SharedAssetInHostUnits("female_generic.obj", lift);
        const std::string suit = testsupport::SharedAssetInHostUnits("female_casualsuit01.obj", lift);
        if (body.empty() || suit.empty())
            return;
        WriteFile(root / "body.obj", body);
        WriteFile(root / "suit.obj", suit);
        fs::create_directories(root / "Exchange");
        tools::TDazHost::TOptions options;
        options.ExchangeFolder = QString::fromStdString((root / "Exchange").string());
        Host = std::make_unique<tools::TDazHost>(options);
        QString error;
        if (!Host->LoadPlugin(TL_SPANLINK_LIBRARY, error) ||
            !Host->AddObjNode("Body", QString::fromStdString((root / "body.obj").string()), error) ||
            !Host->AddObjNode("Suit", QString::fromStdString((root / "suit.obj").string()), error)) {
            Error = error.toStdString();
            Host.reset();
            return;
        }
        Host->Prepare();
        services.HostListReply.clear();
        services.OnPump = [host = Host.get()] { host->RunPendingScript(); };
    }

    std::unique_ptr<tools::TDazHost> Host;
    std::string Error;
};

} // namespace tl::app::testing
