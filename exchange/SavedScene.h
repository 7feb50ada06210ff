#pragma once
// A DAZ Studio scene that holds simulated copies, saved and opened again: the copies get their
// sources' materials once more and the callback that plays their animation files is registered
// again, either in the running host ("Restore DAZ Mats + Anims") or by a scene script saved with
// everything it needs in a folder of its own ("Save full JYX Daz Scene"). The saved scripts find
// their files beside themselves, wherever the folder is and whatever the host's working folder.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/HostExchange.h"

namespace tl::exchange {

inline constexpr const char* cSceneHasNoName = "The current DAZ scene has no name!";
inline constexpr const char* cSaveSceneQuestion =
    "This function has to work with a just opened DS scene with its JYX simulated actors and without any "
    "modifications. Is it true?";
inline constexpr const char* cSceneSaved = "JYX scene saved!";

/// The last "/" piece of a scene path.
[[nodiscard]] std::string ScenePathFileName(std::string_view path);
/// The file name less its last extension ("My.Dress.duf" gives "My.Dress"; a name without one is
/// kept whole).
[[nodiscard]] std::string ScenePathBaseName(std::string_view path);

/// A scene-list entry whose simulated copy is in the list too.
struct TSourceWithCopy
{
    std::string Entry;         ///< e
    std::string Copy;          ///< X = MakeSafeName(e) + "_JYX"
    std::string AnimationFile; ///< A = "NewScene_Sim" + X + "_" + X + ".dyn"
};
/// The entries without "_JYX" whose copy is an entry too, in list order (tagged entries never are).
[[nodiscard]] std::vector<TSourceWithCopy> SourcesWithCopy(const std::vector<std::string>& entries);

/// Settles what saves that crashed left in the saved scene folders of the scene folder, and returns
/// the leftovers it keeps. Each save's journal (checked by its entry count and checksum) tells where
/// it stood: a commit that had begun is finished forward wherever every name can still take its new
/// file (what the user did to the names since never turns it back), otherwise turned back; a commit
/// marked done is never turned back. A file is removed only when it is provably a superseded copy of
/// a file now whole under its name (a replaced file after its commit, a new file of a commit turned
/// back) or a save's own file made before any name was touched. Anything else stays and is returned:
/// a replaced file whose name the user emptied, a leftover without a journal or whose journal does
/// not read back whole (an earlier program's too), anything that is not a file or a link. A save still
/// running (in this program or another) holds its folders locked and is left alone. The hook runs
/// before each change (tests end the process there) and as each leftover folder is opened, before its
/// lock (tests put another folder under its name there).
std::vector<std::filesystem::path> CleanCrashedSaves(const std::filesystem::path& sceneFolder,
                                                     const std::function<void()>& onStep = nullptr);
/// What the clean-up kept, for the user: the folders where the files are.
[[nodiscard]] std::string KeptFilesMessage(const std::vector<std::filesystem::path>& kept);

class TSavedScene
{
public:
    TSavedScene(THostExchange& exchange, THostExchangePort& port);

    /// "Restore DAZ Mats + Anims" for the scene list's entries. True when sent.
    bool RestoreDazMaterialsAndAnimations(const std::vector<std::string>& entries);
    /// "Save full JYX Daz Scene" of the host scene at the path. True when the folder was written.
    /// Another save's commit in the same folder is waited for, a bounded time, in a busy phase that
    /// processes the window's messages; a save asked for meanwhile is refused (false, nothing asked).
    bool SaveFullDazScene(const std::string& scenePath, const std::vector<std::string>& entries);

    /// The vertices of the mesh whose recording the host copy of this name plays, 0 when the program
    /// has none (the recording's header then tells them): the callback asks for no frame past the
    /// recording's last whole one.
    std::function<std::int64_t(const std::string& copy)> FVertexCountOf;
    /// Called as each file of the saved scene is about to take its name in the folder (tests make
    /// a namesake appear there at that moment).
    std::function<void(const std::string& name)> FOnPlacing;
    /// Called at each point of the save where another process may come in or a crash may end it:
    /// before each file it makes or changes, each rename and each removal in the scene's folder, and
    /// after making its staging folder and after opening it, before the lock (tests end the process
    /// there, or run another save's clean-up).
    std::function<void()> FOnStep;
    /// Called at each turn of the commit's wait for another save's commit in the same folder to end
    /// (the wait shows the busy panels and processes the window's messages through the port).
    std::function<void()> FOnWaiting;

private:
    struct TPlayLines
    {
        TScriptLines Lines;
        std::string Refusal; ///< why the copy plays nothing, for the user; empty when it plays
    };
    /// The callback's lines that play the copy's recording `dyn`, named in the script by `file`,
    /// bounded by the frames the file holds: none when that cannot be known or it holds no whole frame.
    [[nodiscard]] TPlayLines PlayLines(const std::string& copy, const std::filesystem::path& dyn,
                                       const std::string& file) const;
    THostExchange& FExchange;
    THostExchangePort& FPort;
    bool FSaving = false; ///< a save runs (its wait processes messages, which may come back here)
};

} // namespace tl::exchange
