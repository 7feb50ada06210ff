/*
 * Opens and tests files through process-wide hooks, with the plain file system as the fallback,
 * and builds loading and saving by file name on top. The hooks and the event handler share one
 * mutex-guarded object, and an open or a test works on copies taken from it. The by-name methods
 * of TDataFile keep the bare file name, open a stream and hand it to the virtual stream methods,
 * whose base versions raise an assertion.
 */
#include "foundation/ApplicationFileIO.h"

#include "foundation/Assert.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

namespace tl::foundation {

namespace {

struct THooks
{
    std::mutex Lock;
    TAFIOCreateFileStream CreateFileStream;
    TAFIOFileStreamExists FileStreamExists;
    std::shared_ptr<TAFIOFileStreamEventHandler> Handler;
};

THooks& Hooks()
{
    // Built on the first call, so a hook can be set even while other static objects are still
    // being initialized.
    static THooks hooks;
    return hooks;
}

/// One hook and the event handler, copied under the lock so that they run without it.
template <class THook>
std::pair<THook, std::shared_ptr<TAFIOFileStreamEventHandler>> HookAndHandler(THook THooks::*hook)
{
    // The mutex is not recursive: a hook that itself opened a file or set a hook would deadlock if
    // it ran under this lock.
    std::scoped_lock lock(Hooks().Lock);
    return {Hooks().*hook, Hooks().Handler};
}

// The file name without its folder; host names may use '\' as well as '/'.
std::string WithoutFolder(const std::string& fileName)
{
    const auto slash = fileName.find_last_of("/\\");
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

} // namespace

void SetAFIOCreateFileStream(TAFIOCreateFileStream hook)
{
    std::scoped_lock lock(Hooks().Lock);
    Hooks().CreateFileStream = std::move(hook);
}

void SetAFIOFileStreamExists(TAFIOFileStreamExists hook)
{
    std::scoped_lock lock(Hooks().Lock);
    Hooks().FileStreamExists = std::move(hook);
}

void SetAFIOFileStreamEventHandler(std::shared_ptr<TAFIOFileStreamEventHandler> handler)
{
    std::scoped_lock lock(Hooks().Lock);
    Hooks().Handler = std::move(handler);
}

std::unique_ptr<TStream> OpenFileStream(const std::string& fileName, std::uint16_t mode)
{
    const auto [create, handler] = HookAndHandler(&THooks::CreateFileStream);
    // This hook's result is final, even a null stream; a null from the handler's event below falls
    // through to the disk.
    if (create)
        return create(fileName, mode);
    if (handler && handler->FOnFileStream)
        if (auto stream = handler->FOnFileStream(fileName, mode))
            return stream;
    std::error_code ec;
    // Tested before the stream is built, so that a missing file gets this text. With the error
    // code, a path that cannot be examined counts as missing too.
    if (mode < fmCreate && !std::filesystem::exists(fileName, ec))
        throw std::runtime_error("File not found: \"" + fileName + "\"");
    return std::make_unique<TFileStream>(fileName, mode);
}

bool FileStreamExists(const std::string& fileName)
{
    const auto [exists, handler] = HookAndHandler(&THooks::FileStreamExists);
    if (exists)
        return exists(fileName);
    // Unlike in the open, a false answer here is final and the disk is not asked.
    if (handler && handler->FOnFileStreamExists)
        return handler->FOnFileStreamExists(fileName);
    std::error_code ec;
    return std::filesystem::exists(fileName, ec);
}

bool FileIOHooksAssigned()
{
    std::scoped_lock lock(Hooks().Lock);
    // The two function hooks count only as a pair, while a handler counts even with both its
    // events empty.
    return (Hooks().CreateFileStream && Hooks().FileStreamExists) || Hooks().Handler != nullptr;
}

TDataFileCapabilities TDataFile::Capabilities() const
{
    TDataFileCapabilities result;
    result.set(std::size_t(TDataFileCapability::dfcRead));
    return result;
}

std::unique_ptr<TDataFile> TDataFile::NewInstance(TPersistent* owner) const
{
    return std::make_unique<TDataFile>(owner);
}

void TDataFile::LoadFromFile(const std::string& fileName)
{
    // Set before the open, so the new name stays even when the open or the load throws.
    FResourceName = WithoutFolder(fileName);
    const auto stream = OpenFileStream(fileName, fmOpenRead | fmShareDenyNone);
    LoadFromStream(*stream);
}

void TDataFile::SaveToFile(const std::string& fileName)
{
    FResourceName = WithoutFolder(fileName);
    const auto stream = OpenFileStream(fileName, fmCreate);
    SaveToStream(*stream);
}

void TDataFile::LoadFromStream(TStream& stream)
{
    const std::string message =
        std::string("Imaport for ") + ClassName() + " to " + stream.ClassName() + " not available.";
    TL_ASSERT_IN("ApplicationFileIO", false, message.c_str());
}

void TDataFile::SaveToStream(TStream& stream)
{
    const std::string message =
        std::string("Export for ") + ClassName() + " to " + stream.ClassName() + " not available.";
    TL_ASSERT_IN("ApplicationFileIO", false, message.c_str());
}

std::vector<std::string> ListFileStems(const std::filesystem::path& folder, std::string_view extension)
{
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened yields no names. A failed type test below does not end the
    // loop, because a successful increment clears the error before the condition sees it.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        // With ".dyn", "walk.dyn" gives "walk", while a file named just ".dyn" is left out.
        if (file.size() > extension.size() && file.ends_with(extension) && it->is_regular_file(error))
            names.push_back(file.substr(0, file.size() - extension.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tl::foundation
