#pragma once
// The one place through which the library layers open files, with optional hooks that can redirect
// every open (none is set by the program), and TDataFile, the base of the file formats.
#include "foundation/BaseClasses.h"
#include "foundation/Classes.h"

#include <bitset>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tl::foundation {

using TAFIOCreateFileStream =
    std::function<std::unique_ptr<TStream>(const std::string& fileName, std::uint16_t mode)>;
using TAFIOFileStreamExists = std::function<bool(const std::string& fileName)>;

/// Handler object with two optional events: open a stream, test existence.
struct TAFIOFileStreamEventHandler
{
    TAFIOCreateFileStream FOnFileStream;
    TAFIOFileStreamExists FOnFileStreamExists;
};

void SetAFIOCreateFileStream(TAFIOCreateFileStream hook);
void SetAFIOFileStreamExists(TAFIOFileStreamExists hook);
void SetAFIOFileStreamEventHandler(std::shared_ptr<TAFIOFileStreamEventHandler> handler);

/// Opens (or with fmCreate creates) a file; a missing file in an open mode raises
/// "File not found: \"name\"". The caller owns the stream.
[[nodiscard]] std::unique_ptr<TStream> OpenFileStream(const std::string& fileName, std::uint16_t mode);
[[nodiscard]] bool FileStreamExists(const std::string& fileName);
[[nodiscard]] bool FileIOHooksAssigned();
/// The names, without the extension, of the folder's regular files that end in exactly that
/// extension (a name is then opened as folder / (name + extension)), sorted; none when the folder
/// cannot be read.
[[nodiscard]] std::vector<std::string> ListFileStems(const std::filesystem::path& folder, std::string_view extension);

enum class TDataFileCapability : std::uint8_t
{
    dfcRead,
    dfcWrite
};
using TDataFileCapabilities = std::bitset<2>; // indexed by TDataFileCapability

class TDataFile : public TGLUpdateAbleObject
{
public:
    using TGLUpdateAbleObject::TGLUpdateAbleObject;
    [[nodiscard]] const char* ClassName() const override { return "TDataFile"; }

    [[nodiscard]] virtual TDataFileCapabilities Capabilities() const;
    /// A new, empty object of the same class (the content is not copied).
    [[nodiscard]] std::unique_ptr<TDataFile> CreateCopy(TPersistent* owner) const
    {
        return NewInstance(owner);
    }
    virtual void LoadFromFile(const std::string& fileName);
    virtual void SaveToFile(const std::string& fileName);
    virtual void LoadFromStream(TStream& stream);
    virtual void SaveToStream(TStream& stream);
    virtual void Initialize() {}

    [[nodiscard]] const std::string& ResourceName() const { return FResourceName; }
    void SetResourceName(std::string name) { FResourceName = std::move(name); }

protected:
    /// Virtual constructor: every file format returns an object of its own class.
    [[nodiscard]] virtual std::unique_ptr<TDataFile> NewInstance(TPersistent* owner) const;

private:
    std::string FResourceName;
};

} // namespace tl::foundation
