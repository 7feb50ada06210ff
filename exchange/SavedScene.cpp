#include "exchange/SavedScene.h"

#include <algorithm>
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
    fs::path building;
    try {
        if (const std::string refusal = CheckHostItemName(fileName); !refusal.empty())
            throw EExchangeError(refusal);
        folder = ExchangeFilePath(folders.FSceneFolder, baseName);
        building = ExchangeFilePath(folders.FSceneFolder, baseName + ".part");
        if (!Exists(fs::path(scenePath)))
            throw EExchangeError("The scene file " + ShownFileName(scenePath) + " does not exist.");

        // Made whole beside the old folder, then put in its place: a failure leaves no half folder.
        std::error_code error;
        fs::remove_all(building, error);
        if (!fs::create_directories(building, error) || error)
            throw EExchangeError("The folder " + ShownFileName(building.string()) + " cannot be made" +
                                 (error ? ": " + error.message() : std::string()) + ".");
        CopyReplacing(scenePath, building / fileName);
        if (Exists(scenePath + ".png"))
            CopyReplacing(scenePath + ".png", building / (fileName + ".png"));
        for (const char* wind : {"Animated hair.rwd", "Saved wind.rwd"})
            if (const fs::path file = folders.FExchangeFolder / wind; Exists(file))
                CopyReplacing(file, building / wind);

        TScriptLines animation = {cCallbackFrameLine};
        Append(animation, {"  " + cOwnFolderLines[0], "  " + cOwnFolderLines[1]});
        TScriptLines script = TransferMaterialsFunction();
        Append(script, {"support = new JYXPluginExchangeLib;", "content = App.getContentMgr();"});
        Append(script, cOwnFolderLines);
        script.push_back("content.openFile(JYX_dossier + " + QuoteScriptString(fileName, true) + ");");
        for (const TSourceWithCopy& s : sources) {
            const fs::path dyn = ExchangeFilePath(folders.FSceneFolder, s.AnimationFile);
            if (Exists(dyn)) {
                CopyReplacing(dyn, building / s.AnimationFile);
                Append(animation, AffectVerticesLines(s.Copy, s.Copy,
                                                      "JYX_dossier + " + QuoteScriptString(s.AnimationFile, true)));
            }
            const fs::path rip = ExchangeFilePath(folders.FRecordedImportsFolder, s.Entry + ".rip");
            if (Exists(rip))
                CopyReplacing(rip, building / (s.Entry + ".rip"));
            script.push_back(ScriptCall("transfert_materials", {s.Entry, s.Copy}, true));
        }
        Append(script, CallbackRegistrationLines("JYX_dossier + \"Animation.dsa\""));
        SaveCommandScript(animation, building / std::string(cAnimationScript));
        SaveCommandScript(script, building / (baseName + ".dsa"));

        fs::remove_all(folder, error);
        if (error)
            throw EExchangeError("The folder " + ShownFileName(folder.string()) + " cannot be replaced: " +
                                 error.message() + ".");
        fs::rename(building, folder, error);
        if (error)
            throw EExchangeError("The folder " + ShownFileName(folder.string()) + " cannot be written: " +
                                 error.message() + ".");
    } catch (const EExchangeError& e) {
        if (!building.empty()) {
            std::error_code ignored;
            fs::remove_all(building, ignored);
        }
        FPort.ShowMessage(e.what());
        return false;
    }
    FPort.ShowStatus(cSceneSaved);
    return true;
}

} // namespace tl::exchange
