#include "exchange/SavedScene.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "exchange/SendResults.h"
#include "simulation/EngineRoutines.h"

namespace tl::exchange {

namespace fs = std::filesystem;

namespace {

/// The saved scripts' own folder, learnt from the host when they run: the folder may have been
/// moved, and the host's working folder is not it.
const TScriptLines cOwnFolderLines = {
    "var JYX_ici = getScriptFileName();",
    "var JYX_dossier = JYX_ici.substring(0, JYX_ici.lastIndexOf(\"/\") + 1);"};

/// The library's transfert_materials function, as the host list request sends it.
TScriptLines TransferMaterialsFunction()
{
    TScriptLines library;
    AddDazScriptLibrary(library);
    TScriptLines lines;
    bool inside = false;
    for (const std::string& line : library) {
        if (line.starts_with("transfert_materials = function"))
            inside = true;
        if (!inside)
            continue;
        lines.push_back(line);
        if (line == "};")
            break;
    }
    return lines;
}

void Append(TScriptLines& lines, const TScriptLines& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
}

void CopyReplacing(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        throw EExchangeError("The file " + ShownFileName(from.filename().string()) + " cannot be copied to " +
                             ShownFileName(to.parent_path().string()) + ": " + error.message() + ".");
}

bool Exists(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

/// The program's files of a saved scene folder, written all or none: each is made in a staging
/// folder inside the scene's folder (so every rename stays on one file system), then the commit
/// moves any namesake aside, puts the new file in its place and, should one step fail, puts every
/// file back as it was. Nothing else in the folder is touched. A failure before the commit leaves the
/// folder as it was, or removes it when this write made it.
class TSceneFolderWrite
{
public:
    explicit TSceneFolderWrite(fs::path folder) : FFolder(std::move(folder))
    {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(FFolder, error);
        if (fs::is_symlink(status))
            throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                 " is a link: the scene is saved only into a folder of its own.");
        if (fs::exists(status) && !fs::is_directory(status))
            throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                 " cannot be made: a file of that name is in the way.");
        FMadeFolder = !fs::exists(status);
        if (FMadeFolder && (!fs::create_directories(FFolder, error) || error))
            throw EExchangeError("The folder " + ShownFileName(FFolder.string()) + " cannot be made" +
                                 (error ? ": " + error.message() : std::string()) + ".");
        FStaging = MakeTemporaryFolder(".JYX saving.");
        FAside = MakeTemporaryFolder(".JYX replaced.");
    }
    ~TSceneFolderWrite()
    {
        std::error_code ignored;
        for (const fs::path& temporary : {FStaging, FAside})
            if (!temporary.empty())
                fs::remove_all(temporary, ignored);
        if (!FCommitted && FMadeFolder)
            fs::remove(FFolder, ignored); // empty again: only the staging folders were in it
    }
    TSceneFolderWrite(const TSceneFolderWrite&) = delete;
    TSceneFolderWrite& operator=(const TSceneFolderWrite&) = delete;

    /// Makes one file in the staging folder through the writer. A folder or anything but a file or
    /// a link under the same name in the scene's folder is refused: it is the user's, not ours.
    template <typename TWriter> void Stage(const std::string& name, TWriter&& writer)
    {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(FFolder / name, error);
        if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_symlink(status))
            throw EExchangeError("The file " + ShownFileName((FFolder / name).string()) +
                                 " cannot be written: something other than a file has that name.");
        writer(FStaging / name);
        if (std::find(FNames.begin(), FNames.end(), name) == FNames.end())
            FNames.push_back(name);
    }

    void Commit()
    {
        struct TMove
        {
            std::string Name;
            bool HadOld = false;
        };
        std::vector<TMove> done;
        std::error_code error;
        for (const std::string& name : FNames) {
            TMove move{name, false};
            const fs::path target = FFolder / name;
            if (fs::exists(fs::symlink_status(target, error))) {
                fs::rename(target, FAside / name, error);
                if (error)
                    break;
                move.HadOld = true;
            }
            done.push_back(move);
            fs::rename(FStaging / name, target, error);
            if (error)
                break;
        }
        if (!error) {
            FCommitted = true;
            return;
        }
        const std::string reason = error.message();
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            std::error_code ignored;
            const fs::path target = FFolder / it->Name;
            if (!fs::exists(FStaging / it->Name, ignored))
                fs::remove(target, ignored); // the new file went in: it goes again
            if (it->HadOld)
                fs::rename(FAside / it->Name, target, ignored);
        }
        throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                             " cannot be written: " + reason + ". It was left as it was.");
    }

private:
    fs::path MakeTemporaryFolder(const std::string& prefix)
    {
        std::string pattern = (FFolder / (prefix + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            const std::string reason = std::strerror(errno);
            throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                 " cannot be written: " + reason + ".");
        }
        return pattern;
    }

    fs::path FFolder;
    fs::path FStaging;
    fs::path FAside;
    std::vector<std::string> FNames;
    bool FMadeFolder = false;
    bool FCommitted = false;
};

} // namespace

std::string ScenePathFileName(std::string_view path)
{
    const std::vector<std::string> pieces = simulation::SplitToSharedList(path, "/");
    return pieces.empty() ? std::string() : pieces.back();
}

std::string ScenePathBaseName(std::string_view path)
{
    // The last extension only: "My.Dress.duf" and "My.Dress.dsf" stay two scenes.
    const std::string file = ScenePathFileName(path);
    const std::size_t dot = file.rfind('.');
    return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

std::vector<TSourceWithCopy> SourcesWithCopy(const std::vector<std::string>& entries)
{
    std::vector<TSourceWithCopy> sources;
    for (const std::string& entry : entries) {
        if (entry.find(cExchangeSuffix) != std::string::npos)
            continue;
        const std::string copy = MakeSafeName(entry) + std::string(cExchangeSuffix);
        if (std::find(entries.begin(), entries.end(), copy) != entries.end())
            sources.push_back({entry, copy, ActorAnimationFileName(copy)});
    }
    return sources;
}

TSavedScene::TSavedScene(THostExchange& exchange, THostExchangePort& port) : FExchange(exchange), FPort(port) {}

bool TSavedScene::RestoreDazMaterialsAndAnimations(const std::vector<std::string>& entries)
{
    const TExchangeFolders& folders = FExchange.Folders();
    const std::vector<TSourceWithCopy> sources = SourcesWithCopy(entries);
    TScriptLines animation = {cCallbackFrameLine};
    TScriptLines script;
    try {
        for (const TSourceWithCopy& s : sources) {
            if (Exists(ExchangeFilePath(folders.FSceneFolder, s.AnimationFile)))
                Append(animation, AffectVerticesLines(s.Copy, s.Copy, "JYX_anim + " + QuoteScriptString(s.AnimationFile, true)));
            script.push_back(ScriptCall("transfert_materials", {s.Entry, s.Copy}, true));
        }
        Append(script, CallbackRegistrationLines("JYX_echange + \"Animation.dsa\""));
        if (!FExchange.WaitUntilIdle(cShortReplyTries))
            return false;
        SaveCommandScript(animation, ExchangeFilePath(folders.FExchangeFolder, cAnimationScript));
    } catch (const EExchangeError& e) {
        FPort.ShowMessage(e.what());
        return false;
    }
    // The host loop goes on: no stop line.
    if (!FExchange.SendScript(script))
        return false;
    FPort.Sleep(cHandOverPauseMs);
    return true;
}

bool TSavedScene::SaveFullDazScene(const std::string& scenePath, const std::vector<std::string>& entries)
{
    if (scenePath.empty()) {
        FPort.ShowMessage(cSceneHasNoName);
        return false;
    }
    if (!FPort.AskYesNo(cSaveSceneQuestion))
        return false;
    const TExchangeFolders& folders = FExchange.Folders();
    const std::string fileName = ScenePathFileName(scenePath);
    const std::string baseName = ScenePathBaseName(scenePath);
    const std::vector<TSourceWithCopy> sources = SourcesWithCopy(entries);
    fs::path folder;
    try {
        if (const std::string refusal = CheckHostItemName(fileName); !refusal.empty())
            throw EExchangeError(refusal);
        folder = ExchangeFilePath(folders.FSceneFolder, baseName);
        if (!Exists(fs::path(scenePath)))
            throw EExchangeError("The scene file " + ShownFileName(scenePath) + " does not exist.");

        // Every file is made whole in a staging folder first; only then do they replace their
        // namesakes in the scene's folder, all or none. Whatever else the user keeps there stays.
        TSceneFolderWrite write(folder);
        write.Stage(fileName, [&](const fs::path& to) { CopyReplacing(scenePath, to); });
        if (Exists(scenePath + ".png"))
            write.Stage(fileName + ".png",
                        [&](const fs::path& to) { CopyReplacing(scenePath + ".png", to); });
        for (const char* wind : {"Animated hair.rwd", "Saved wind.rwd"})
            if (const fs::path file = folders.FExchangeFolder / wind; Exists(file))
                write.Stage(wind, [&](const fs::path& to) { CopyReplacing(file, to); });

        TScriptLines animation = {cCallbackFrameLine};
        Append(animation, {"  " + cOwnFolderLines[0], "  " + cOwnFolderLines[1]});
        TScriptLines script = TransferMaterialsFunction();
        Append(script, {"support = new JYXPluginExchangeLib;", "content = App.getContentMgr();"});
        Append(script, cOwnFolderLines);
        script.push_back("content.openFile(JYX_dossier + " + QuoteScriptString(fileName, true) + ");");
        for (const TSourceWithCopy& s : sources) {
            const fs::path dyn = ExchangeFilePath(folders.FSceneFolder, s.AnimationFile);
            if (Exists(dyn)) {
                write.Stage(s.AnimationFile, [&](const fs::path& to) { CopyReplacing(dyn, to); });
                Append(animation, AffectVerticesLines(s.Copy, s.Copy,
                                                      "JYX_dossier + " + QuoteScriptString(s.AnimationFile, true)));
            }
            const fs::path rip = ExchangeFilePath(folders.FRecordedImportsFolder, s.Entry + ".rip");
            if (Exists(rip))
                write.Stage(s.Entry + ".rip", [&](const fs::path& to) { CopyReplacing(rip, to); });
            script.push_back(ScriptCall("transfert_materials", {s.Entry, s.Copy}, true));
        }
        Append(script, CallbackRegistrationLines("JYX_dossier + \"Animation.dsa\""));
        write.Stage(std::string(cAnimationScript),
                    [&](const fs::path& to) { SaveCommandScript(animation, to); });
        write.Stage(baseName + ".dsa", [&](const fs::path& to) { SaveCommandScript(script, to); });
        write.Commit();
    } catch (const EExchangeError& e) {
        FPort.ShowMessage(e.what());
        return false;
    }
    FPort.ShowStatus(cSceneSaved);
    return true;
}

} // namespace tl::exchange
