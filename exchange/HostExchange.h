#pragma once
// The controller of the exchange with a host: one request at a time, written as a whole command
// script, then a poll for the reply file while the main window keeps processing its messages. The
// main window is reached through a narrow port (busy phase, status, messages, clock and message
// pump), so the exchange runs and is tested without a window.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "exchange/ExchangeFiles.h"
#include "exchange/HostScripts.h"
#include "foundation/SafeFiles.h"

namespace tl::exchange {

/// What the exchange needs of the main window.
class THostExchangePort
{
public:
    THostExchangePort() = default;
    virtual ~THostExchangePort() = default;
    THostExchangePort(const THostExchangePort&) = delete;
    THostExchangePort& operator=(const THostExchangePort&) = delete;

    /// Disables the main panels and shows the hourglass; EndBusy undoes it.
    virtual void BeginBusy() = 0;
    virtual void EndBusy() = 0;
    virtual void ShowStatus(const std::string& text) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    [[nodiscard]] virtual bool AskYesNo(const std::string& text) = 0;
    /// Processes pending window messages (the wait keeps the window alive; this can re-enter).
    virtual void ProcessMessages() = 0;
    /// Sleeps on the port's clock.
    virtual void Sleep(std::int32_t milliseconds) = 0;
    /// True once a wait for a reply should end unanswered: a closing program reads no reply.
    [[nodiscard]] virtual bool StopWaiting() const { return false; }
};

/// The panels of the main column that a busy phase disables and enables again, in this order.
inline constexpr std::array<std::string_view, 13> cBusyPanels = {"Scene import",
                                                                 "Scene viewer",
                                                                 "Simulate",
                                                                 "Collision parameters",
                                                                 "Dynamic parameters",
                                                                 "Hair attachment",
                                                                 "Vertices selection",
                                                                 "Forces and Springs",
                                                                 "Utilities",
                                                                 "About",
                                                                 "Select a collision-item",
                                                                 "Vertices interactions",
                                                                 "Wind and Force Field"};

inline constexpr std::int32_t cPollIntervalMs = 100;
inline constexpr std::int32_t cShortReplyTries = 100; ///< host object list, vertex and OBJ fetches
inline constexpr std::int32_t cClothReplyTries = 300; ///< DAZ Studio cloth and hair exports
inline constexpr std::int32_t cLongReplyTries = 600;  ///< collision OBJ, Poser cloth, "Temp.obj"
/// The close's time for a host that answered in the session, in polls: to finish the script in hand,
/// then to take the stop script (a slow host takes a few seconds over one script).
inline constexpr std::int32_t cCloseHandTries = 100;
inline constexpr std::int32_t cCloseTakeTries = 100;

/// Each try processes messages, sleeps one poll interval and tests whether the file exists; after
/// the last try one more interval is slept. True when the file existed at the last test.
[[nodiscard]] bool WaitForFile(THostExchangePort& port, const std::filesystem::path& path, std::int32_t tries,
                               std::int32_t pollMs = cPollIntervalMs);

/// A busy phase: begun on construction, ended on every way out of the scope.
class TBusyPhase
{
public:
    explicit TBusyPhase(THostExchangePort& port) : FPort(port) { FPort.BeginBusy(); }
    ~TBusyPhase() { FPort.EndBusy(); }
    TBusyPhase(const TBusyPhase&) = delete;
    TBusyPhase& operator=(const TBusyPhase&) = delete;

private:
    THostExchangePort& FPort;
};

enum class TRequestStatus : std::uint8_t
{
    rsReplied,  ///< the reply file came
    rsNoReply,  ///< it did not come within the tries; the user was told which file
    rsHostBusy, ///< a request is still in progress (a wait re-entered): nothing was written
    rsRefused   ///< bad names, a damaged reply or the host's refusal: the user was told, nothing was changed
};

class THostExchange
{
public:
    THostExchange(THostExchangePort& port, TExchangeFolders folders);

    /// Start-up: makes the folders, deletes what an earlier run left and decides the host kind
    /// from "Daz Host.txt"; FinishStart deletes that mark at the end of start-up.
    void Start();
    void FinishStart();

    [[nodiscard]] bool FDazHost() const { return FDazHostFlag; }
    void SetDazHost(bool dazHost) { FDazHostFlag = dazHost; }
    [[nodiscard]] const TExchangeFolders& Folders() const { return FFolders; }
    [[nodiscard]] std::filesystem::path CommandScriptPath() const;
    /// True while the current host's command script exists (the host has not run the last request).
    [[nodiscard]] bool HostScriptPending() const;
    [[nodiscard]] bool Waiting() const { return FWaiting; }
    void SetPollInterval(std::int32_t milliseconds) { FPollMs = milliseconds; }
    [[nodiscard]] std::int32_t PollInterval() const { return FPollMs; }

    /// Deletes the reply file, saves the script and waits for the reply, inside a busy phase. A
    /// reply that does not come is reported as "The host did not answer within <seconds> s: the file
    /// <name> does not exist.".
    [[nodiscard]] TRequestStatus Request(const TScriptLines& script, std::string_view replyFile,
                                         std::int32_t tries);

    /// The Host List request: on success the list holds the parsed reply; otherwise it keeps its
    /// old contents and the user was told why.
    [[nodiscard]] TRequestStatus RequestHostList(THostObjectList& list);
    /// A request whose reply is a vertex file of destination.size() vertices, read with the scale.
    /// A wrong-sized or empty reply is refused with a message and the destination left as it was.
    [[nodiscard]] TRequestStatus RequestVertices(const TScriptLines& script, std::string_view replyFile,
                                                 std::int32_t tries, float scale,
                                                 std::span<TVector3f> destination);
    /// A request sent again up to `attempts` times while its reply does not come, then the reader
    /// on the reply, in one busy phase unless `busyPhase` is false. A reply that never comes is
    /// reported once as "The host did not answer within <seconds> s: the file " + shownName (the
    /// reply's name when empty) + " does not exist.", the seconds those of every attempt.
    [[nodiscard]] TRequestStatus RequestRepeated(const TScriptLines& script, std::string_view replyFile,
                                                 std::int32_t tries, std::int32_t attempts,
                                                 const std::string& shownName,
                                                 const std::function<void(const std::filesystem::path&)>& reader,
                                                 bool busyPhase = true);
    /// The last script at window close; ends the host loop.
    void SendCloseScript(bool sceneListHasEntries);
    /// The host keeps a command script under its name while it runs it and removes it after: a
    /// script renamed over it then would be removed unrun. True once the name holds no script; the
    /// host gets `tries` calls of `poll` to finish the one in hand, fewer when `poll` returns false,
    /// none when it never answered in this session.
    [[nodiscard]] bool WaitForScriptInHand(std::int32_t tries, const std::function<bool()>& poll);
    /// The end of the session: the command script the host has not taken (the stop script, a
    /// hand-over) is removed once the host has had its time, `tries` calls of `poll` (the port's
    /// own sleeps end as the window closes; `poll` returning false ends it sooner), so that no host
    /// loop started later runs it: a stop script would end that session at once. A host that never
    /// answered in this session gets no time. Only this session's own last script goes: a request a
    /// newer session wrote under the name meanwhile stays. True when the name no longer holds this
    /// session's script (the host took it, another request replaced it, or there was none).
    bool WithdrawUntakenScript(std::int32_t tries, const std::function<bool()>& poll);
    /// Takes back this session's last command script at once (a request nobody waits for any more),
    /// so that a host that wakes up later does not answer it. Only that very file goes: a request a
    /// newer session or the host put under the name stays. True when the name no longer held it.
    bool WithdrawScript();
    /// WithdrawScript for a request whose reply did not come, unless the wait ended because the
    /// program closes: the host may be running that request then, and the close waits for the host
    /// to finish it before it sends the stop script (and takes it back itself when the host does not).
    bool WithdrawUnanswered();
    /// True once the host has answered in this session: a reply came, it took a waiting script, or
    /// it showed otherwise that it is there (SetHostThere).
    [[nodiscard]] bool HostAnswered() const { return FHostAnswered; }
    /// The host showed that its loop runs (DAZ Studio's mark in the folder at the start): a close
    /// gives it its time for the script in hand as to one that answered.
    void SetHostThere() { FHostAnswered = true; }
    /// Waits (at most the tries of the poll interval, processing messages) until the host has taken
    /// the previous command script; false, the user told, when it has not. A wait the port stops
    /// (the program closes) ends false without a word.
    [[nodiscard]] bool WaitUntilIdle(std::int32_t tries);
    /// The one way a command script without a reply reaches the host: once the previous one was
    /// taken, written under a temporary name and renamed. False, the user told, when the host never
    /// took the previous one or the script could not be written; false without a word once the
    /// port stops waiting (a closing program sends no more requests).
    [[nodiscard]] bool SendScript(const TScriptLines& script, std::int32_t idleTries = cShortReplyTries);

    /// Host items this program has hidden (a cloth or hair import hides its source in the host, and
    /// so does the end of a run) and not shown again since: the host exports nothing of them.
    void SetHiddenInHost(const std::string& name, bool hidden);
    [[nodiscard]] bool HiddenInHost(const std::string& name) const { return FHiddenInHost.contains(name); }

private:
    /// Saves the script as the current host's command script, held as this session's last.
    void SaveScript(const TScriptLines& script);
    /// Runs the request and then the reader on the reply, all in one busy phase (or none).
    template <typename TReader>
    TRequestStatus RequestAndRead(const TScriptLines& script, std::string_view replyFile, std::int32_t tries,
                                  TReader&& reader, std::int32_t attempts = 1, const std::string& shownName = {},
                                  bool busyPhase = true);

    THostExchangePort& FPort;
    TExchangeFolders FFolders;
    bool FDazHostFlag = false;
    bool FWaiting = false;
    bool FHostAnswered = false;
    std::int32_t FPollMs = cPollIntervalMs;
    std::set<std::string> FHiddenInHost;
    /// The last command script this session wrote, held so that it is told from any later one.
    foundation::THeldFile FScript;
    std::filesystem::path FScriptPath;
};

} // namespace tl::exchange
