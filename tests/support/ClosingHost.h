#pragma once
// An engine host whose pump brings the program's close: the computations that pump must stop there
// and leave the world as they found it.
#include <cstdint>

#include "simulation/EngineHost.h"

namespace tl::testsupport {

/// THost whose FCloseAtPump-th pump (1 the first; 0 never) brings the close, which stays asked.
template <class THost> class TClosingAt : public THost
{
public:
    [[nodiscard]] bool CloseAsked() const override { return FCloseAtPump > 0 && FPumps >= FCloseAtPump; }

    std::int32_t FCloseAtPump = 0;
    std::int32_t FPumps = 0; ///< the pumps so far

protected:
    void ProcessMessages() override
    {
        THost::ProcessMessages();
        ++FPumps;
    }
};

} // namespace tl::testsupport
