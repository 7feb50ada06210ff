/*
 * Passes command scripts to a host program through files in the exchange folder and polls for the
 * file it answers with. Request, RequestRepeated, RequestHostList and RequestVertices share
 * RequestAndRead, which clears the old reply, saves the script, waits and hands the new reply to a
 * reader. SendScript serves requests without a reply and first waits until the previous script is
 * gone. SaveScript keeps a record of the last file written, and the withdrawing methods use it to
 * remove only that file. FWaiting keeps a second request out while a wait pumps messages, and
 * FHostAnswered decides whether the host gets time at the close.
 */
#include "exchange/HostExchange.h"

#include <optional>
#include <system_error>

#include "foundation/FloatText.h"
#include "foundation/SafeFiles.h"

namespace tl::exchange {

bool WaitForFile(THostExchangePort& port, const std::filesystem::path& path, std::int32_t tries,
                 std::int32_t pollMs)
{
    bool found = false;
    std::int32_t count = 0;
    // The count is tested after the body, so even 0 tries give one poll; 100 tries at 100 ms last
    // about 10 s.
    do {
        port.ProcessMessages();
        port.Sleep(pollMs);
        ++count;
        // With the error code a failing query counts as "not there yet" instead of throwing out of
        // the wait.
        std::error_code error;
        found = std::filesystem::exists(path, error);
    } while (!found && count < tries && !port.StopWaiting());
    // Also slept after a success: that the file exists does not say that its writer has finished.
    port.Sleep(pollMs);
    return found;
}

THostExchange::THostExchange(THostExchangePort& port, TExchangeFolders folders)
    : FPort(port), FFolders(std::move(folders))
{
}

void THostExchange::Start()
{
    // The folders must exist before they are cleaned, and the clean-up must leave the host mark,
    // which is read only afterwards.
    FFolders.CreateAll();
    CleanExchangeAtStart(FFolders);
    FDazHostFlag = DetectDazHost(FFolders);
}

void THostExchange::FinishStart()
{
    RemoveDazHostMark(FFolders);
}

std::filesystem::path THostExchange::CommandScriptPath() const
{
    return ExchangeFilePath(FFolders.FExchangeFolder, CommandScriptName(FDazHostFlag));
}

bool THostExchange::HostScriptPending() const
{
    std::error_code error;
    return std::filesystem::exists(CommandScriptPath(), error);
}

template <typename TReader>
TRequestStatus THostExchange::RequestAndRead(const TScriptLines& script, std::string_view replyFile,
                                             std::int32_t tries, TReader&& reader, std::int32_t attempts,
                                             const std::string& shownName, bool busyPhase)
{
    // The wait processes messages, so a click or a timer can come back here: answer as a busy host.
    if (FWaiting)
        return TRequestStatus::rsHostBusy;
    std::filesystem::path reply;
    try {
        // A refused name ends here, before the busy phase begins and before a file is touched.
        reply = ExchangeFilePath(FFolders.FExchangeFolder, replyFile);
    } catch (const EExchangeError& e) {
        FPort.ShowMessage(e.what());
        return TRequestStatus::rsRefused;
    }
    // Declared before waitFlag and so destroyed after it: when EndBusy runs, a new request is
    // already possible.
    std::optional<TBusyPhase> busy;
    if (busyPhase)
        busy.emplace(FPort);
    // Clears the flag on every way out, exceptions included; left set, it would turn each later
    // request into rsHostBusy.
    struct TWaitFlag
    {
        bool& Flag;
        explicit TWaitFlag(bool& flag) : Flag(flag) { Flag = true; }
        ~TWaitFlag() { Flag = false; }
    } waitFlag(FWaiting);
    try {
        bool found = false;
        for (std::int32_t attempt = 0; attempt < attempts && !found && !FPort.StopWaiting(); ++attempt) {
            // An earlier reply goes by the one rule of every clean-up; one the user made read-only
            // (or a folder at its name) stays, and would be read as this request's reply.
            if (const std::optional<std::string> kept = foundation::RemoveOwnedFile(reply)) {
                FPort.ShowMessage("The file " + (shownName.empty() ? ShownFileName(replyFile) : shownName) + " " +
                                  *kept + ": it is kept, and the host's reply cannot be taken.");
                return TRequestStatus::rsRefused;
            }
            SaveScript(script);
            found = WaitForFile(FPort, reply, tries, FPollMs);
        }
        FHostAnswered = FHostAnswered || found;
        // A reply found by the last poll is still read although the port is stopping; only an
        // unanswered wait ends here, without a message.
        if (!found && FPort.StopWaiting())
            return TRequestStatus::rsNoReply; // nobody waits for this reply any more
        if (!found) {
            // The time the host had, so that a host that never answers is not taken for a lost file.
            const double waited = double(attempts) * double(tries) * double(FPollMs) / 1000.0;
            // Three attempts of 100 tries at 100 ms are reported as 30 s; the extra interval
            // WaitForFile sleeps is not counted.
            FPort.ShowMessage("The host did not answer within " + foundation::FormatGeneralFloat(waited, 3) +
                              " s: the file " + (shownName.empty() ? ShownFileName(replyFile) : shownName) +
                              " does not exist.");
            return TRequestStatus::rsNoReply;
        }
        // A library that kept a file of the user's in its way answers with the reason instead.
        if (const std::optional<std::string> refusal = ReadHostRefusal(reply)) {
            FPort.ShowMessage(*refusal);
            return TRequestStatus::rsRefused;
        }
        // Runs inside the try, so an EExchangeError from the reader becomes a message and
        // rsRefused, while FHostAnswered stays true.
        reader(reply);
    } catch (const EExchangeError& e) {
        FPort.ShowMessage(e.what());
        return TRequestStatus::rsRefused;
    }
    return TRequestStatus::rsReplied;
}

TRequestStatus THostExchange::Request(const TScriptLines& script, std::string_view replyFile,
                                      std::int32_t tries)
{
    // The empty reader makes the reply's arrival enough, though a refusal written in it is still
    // reported.
    return RequestAndRead(script, replyFile, tries, [](const std::filesystem::path&) {});
}

TRequestStatus THostExchange::RequestRepeated(const TScriptLines& script, std::string_view replyFile,
                                              std::int32_t tries, std::int32_t attempts, const std::string& shownName,
                                              const std::function<void(const std::filesystem::path&)>& reader,
                                              bool busyPhase)
{
    return RequestAndRead(script, replyFile, tries, reader, attempts, shownName, busyPhase);
}

TRequestStatus THostExchange::RequestHostList(THostObjectList& list)
{
    return RequestAndRead(
        HostListScript(FDazHostFlag), cHostObjectList, cShortReplyTries,
        [&](const std::filesystem::path& reply) { list = ReadHostObjectList(reply, FDazHostFlag); });
}

TRequestStatus THostExchange::RequestVertices(const TScriptLines& script, std::string_view replyFile,
                                              std::int32_t tries, float scale,
                                              std::span<TVector3f> destination)
{
    return RequestAndRead(script, replyFile, tries, [&](const std::filesystem::path& reply) {
        ReadVertexFile(reply, destination, scale);
    });
}

// Does not wait for the name to be free. At a close WaitForScriptInHand comes before it and
// WithdrawUntakenScript after it.
void THostExchange::SendCloseScript(bool sceneListHasEntries)
{
    try {
        SaveScript(CloseHostScript(FDazHostFlag, sceneListHasEntries));
    } catch (const EExchangeError& e) {
        FPort.ShowMessage(e.what());
    }
}

bool THostExchange::WaitUntilIdle(std::int32_t tries)
{
    for (std::int32_t count = 0; HostScriptPending(); ++count) {
        if (FPort.StopWaiting())
            return false;
        if (count >= tries) {
            FPort.ShowMessage("The host has not run the previous request.");
            return false;
        }
        FPort.ProcessMessages();
        FPort.Sleep(FPollMs);
        // A script that vanishes during this wait counts as an answer, so a later close gives the
        // host its time.
        FHostAnswered = FHostAnswered || !HostScriptPending();
    }
    return true;
}

bool THostExchange::WaitForScriptInHand(std::int32_t tries, const std::function<bool()>& poll)
{
    // A false from poll only ends the waiting; the result comes from a fresh look at the name.
    for (std::int32_t count = 0; FHostAnswered && count < tries && HostScriptPending(); ++count)
        if (!poll())
            break;
    return !HostScriptPending();
}

bool THostExchange::WithdrawUntakenScript(std::int32_t tries, const std::function<bool()>& poll)
{
    // Asks for the very file written, not just the name, so another script put there ends the wait
    // too.
    for (std::int32_t count = 0; FHostAnswered && count < tries && FScript.IsAt(FScriptPath); ++count)
        if (!poll())
            break;
    return WithdrawScript();
}

bool THostExchange::WithdrawUnanswered()
{
    return FPort.StopWaiting() ? false : WithdrawScript();
}

bool THostExchange::WithdrawScript()
{
    // The name alone could be a newer session's request by now, or a file the host put there after it
    // took this one: only the very file written goes.
    const bool taken = !FScript.IsAt(FScriptPath);
    // The answer was settled before this removal, since afterwards the name would look taken in
    // either case.
    if (!taken)
        (void)foundation::RemoveHeldFile(FScriptPath, FScript);
    FScript.Release();
    return taken;
}

bool THostExchange::SendScript(const TScriptLines& script, std::int32_t idleTries)
{
    // StopWaiting is asked first because WaitUntilIdle returns true at once when no script is
    // pending, and a closing program would then still write one.
    if (FPort.StopWaiting() || !WaitUntilIdle(idleTries))
        return false;
    try {
        SaveScript(script);
    } catch (const EExchangeError& e) {
        FPort.ShowMessage(e.what());
        return false;
    }
    return true;
}

void THostExchange::SaveScript(const TScriptLines& script)
{
    // The path is stored because SetDazHost can change what CommandScriptPath returns before the
    // script is withdrawn.
    FScriptPath = CommandScriptPath();
    SaveCommandScript(script, FScriptPath, FScript);
}

void THostExchange::SetHiddenInHost(const std::string& name, bool hidden)
{
    // Names are held in a set, not counted: one call with false undoes any number of hides, and an
    // unknown name is ignored.
    if (hidden)
        FHiddenInHost.insert(name);
    else
        FHiddenInHost.erase(name);
}

} // namespace tl::exchange
