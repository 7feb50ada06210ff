/*
 * Implements the sources a texture takes its pixels from, with the tables that create a source by
 * class name and pick a picture format by file extension. Invalidate drops a source's pixel store
 * and NotifyChange then tells the owner texture; the next GetBitmap32 builds a store from the
 * fields, picture, file or six faces held. Picture and cube map sources count open updates, so
 * that several changes end in one invalidation. A linked picture file is read when a store is
 * asked for, not when its name is set.
 */
#include "render/TextureImage.h"

#include "foundation/ApplicationFileIO.h"
#include "foundation/Assert.h"
#include "foundation/FloatText.h"
#include "foundation/GLCrossPlatform.h"
#include "foundation/GLUtils.h"
#include "foundation/GuiServices.h"
#include "foundation/SafeFiles.h"
#include "render/Texture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tl::render {

using namespace tl::foundation;

namespace {

constexpr const char* cUnit = "GLTexture";

// Binary mode keeps the carriage returns and zero bytes that the loaders test for. A file that
// cannot be opened gives an empty string and no error, so callers check the result.
std::string ReadWholeFile(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

/// One face of a cube map file; a damaged face raises EInvalidGraphic.
QImage PictureFromBmpBytes(std::string_view bytes, const std::string& name)
{
    return DecodeCheckedPicture(QByteArray(bytes.data(), qsizetype(bytes.size())), "bmp", name);
}

std::string BmpBytesOf(const QImage& picture)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    picture.convertToFormat(QImage::Format_ARGB32).save(&buffer, "BMP");
    return std::string(data.constData(), std::size_t(data.size()));
}

struct TImageClassEntry
{
    std::string Name;
    TTextureImageFactory Factory;
};

template <class T> std::unique_ptr<TGLTextureImage> MakeImage(TPersistent* owner)
{
    return std::make_unique<T>(owner);
}

// A function-local static is built on first use, so a registration made during the static
// initialisation of another file finds the built-in entries already in place.
std::vector<TImageClassEntry>& ImageClassList()
{
    static std::vector<TImageClassEntry> list{{"TGLBlankImage", &MakeImage<TGLBlankImage>},
                                              {"TGLPersistentImage", &MakeImage<TGLPersistentImage>},
                                              {"TGLPicFileImage", &MakeImage<TGLPicFileImage>},
                                              {"TGLCubeMapImage", &MakeImage<TGLCubeMapImage>}};
    return list;
}

// Keys are lower case and include the dot, the form in which LoadGraphicFromFile looks them up.
std::vector<std::pair<std::string, TGraphicClass>>& GraphicExtensionTable()
{
    static std::vector<std::pair<std::string, TGraphicClass>> table{{".bmp", "bmp"}};
    return table;
}

} // namespace

// ---- TGLTextureImage ------------------------------------------------------------------------------

TGLTextureImage::TGLTextureImage(TPersistent* owner) : TGLUpdateAbleObject(owner)
{
    // The cast gives null for a null owner and for an owner of another type; the assertion lets
    // the first pass and rejects the second. Without an owner, NotifyChange returns at once.
    FOwnerTexture = dynamic_cast<TGLTexture*>(owner);
    TL_ASSERT_IN(cUnit, owner == nullptr || FOwnerTexture != nullptr, "Invalid type cast");
}

TGLTextureImage::~TGLTextureImage() = default;

std::string TGLTextureImage::DoTextureNeeded(const std::string& fileName)
{
    std::string name = fileName;
    if (FOnTextureNeeded)
        FOnTextureNeeded(*this, name);
    return name;
}

void TGLTextureImage::NotifyChange(TObject*)
{
    if (!FOwnerTexture)
        return;
    FOwnerTexture->TextureHandle().NotifyChangesOfData();
    FOwnerTexture->SamplerHandle().NotifyChangesOfData();
    (void)NativeTextureTarget(); // a blank image takes back the shape of its store here
    FOwnerTexture->NotifyChange(this);
}

void TGLTextureImage::Invalidate()
{
    // The store has to go before the notification. NotifyChange calls NativeTextureTarget, where a
    // blank image copies the shape of an existing store back into its fields. When SetWidth
    // changes 256 to 512, a surviving store 256 wide would set fWidth back to 256.
    ReleaseBitmap32();
    NotifyChange(this);
}

void TGLTextureImage::SaveToFile(const std::string&) {}
void TGLTextureImage::LoadFromFile(const std::string& fileName)
{
    (void)DoTextureNeeded(fileName);
}

QImage TGLTextureImage::AsBitmap()
{
    TGLImage* store = GetBitmap32();
    return store ? store->Create32BitsBitmap() : QImage();
}

void TGLTextureImage::AssignToBitmap(QImage& bitmap)
{
    if (TGLImage* store = GetBitmap32())
        store->AssignToBitmap(bitmap);
    else
        bitmap = QImage();
}

// ---- TGLBlankImage --------------------------------------------------------------------------------

TGLBlankImage::TGLBlankImage(TPersistent* owner) : TGLTextureImage(owner) {}
TGLBlankImage::~TGLBlankImage() = default;

void TGLBlankImage::SetWidth(int value)
{
    value = value <= 0 ? 1 : value;
    if (value != fWidth) {
        fWidth = value;
        Invalidate();
    }
}

void TGLBlankImage::SetHeight(int value)
{
    value = value <= 0 ? 1 : value;
    if (value != fHeight) {
        fHeight = value;
        Invalidate();
    }
}

void TGLBlankImage::SetDepth(int value)
{
    value = value < 0 ? 0 : value;
    if (value != fDepth) {
        fDepth = value;
        Invalidate();
    }
}

void TGLBlankImage::SetCubeMap(bool value)
{
    if (value != fCubeMap) {
        fCubeMap = value;
        Invalidate();
    }
}

void TGLBlankImage::SetTextureArray(bool value)
{
    if (value != fArray) {
        fArray = value;
        Invalidate();
    }
}

std::string TGLBlankImage::FriendlyDescription() const
{
    return "Blank Image (" + std::to_string(fWidth) + " x " + std::to_string(fHeight) + " x " +
           std::to_string(fDepth) + ")";
}

// More than a query: while a store exists, its size and shape overwrite the fields before the
// target is chosen.
TGLTextureTarget TGLBlankImage::NativeTextureTarget()
{
    if (fBitmap) {
        fWidth = fBitmap->Width();
        fHeight = fBitmap->Height();
        fDepth = fBitmap->Depth();
        fCubeMap = fBitmap->CubeMap();
        fArray = fBitmap->TextureArray();
    }
    // Later tests override earlier ones, so their order is the priority. A 256 x 1 image of depth
    // 0 is 1D. A 256 x 256 image of depth 4 is 3D, or a 2D array when fArray is set, or a cube
    // array when fCubeMap is set as well.
    TGLTextureTarget target = TGLTextureTarget::ttTexture2D;
    if (fHeight == 1)
        target = TGLTextureTarget::ttTexture1D;
    if (fCubeMap)
        target = TGLTextureTarget::ttTextureCube;
    if (fDepth > 0)
        target = TGLTextureTarget::ttTexture3D;
    if (fArray) {
        target = fDepth < 2 ? TGLTextureTarget::ttTexture1DArray : TGLTextureTarget::ttTexture2DArray;
        if (fCubeMap)
            target = TGLTextureTarget::ttTextureCubeArray;
    }
    if (FOwnerTexture) {
        const TGLInternalFormat f = FOwnerTexture->TextureFormatEx();
        // A range test on enumerators: it depends on the order of TGLInternalFormat, and a format
        // inside the range overrides the shape chosen above.
        if (f >= TGLInternalFormat::tfFLOAT_R16 && f <= TGLInternalFormat::tfFLOAT_RGBA32)
            target = TGLTextureTarget::ttTextureRect;
    }
    return target;
}

TGLImage* TGLBlankImage::GetBitmap32()
{
    if (!fBitmap) {
        fBitmap = std::make_unique<TGLImage>();
        fBitmap->SetWidth(fWidth);
        fBitmap->SetHeight(fHeight);
        fBitmap->SetDepth(fDepth);
        fBitmap->SetCubeMap(fCubeMap);
        fBitmap->SetTextureArray(fArray);
        fBitmap->SetColorFormatDataType(fColorFormat, GL_UNSIGNED_BYTE);
    }
    return fBitmap.get();
}

void TGLBlankImage::ReleaseBitmap32()
{
    fBitmap.reset();
}

void TGLBlankImage::SaveToFile(const std::string& fileName)
{
    SaveByteStringToFile(fileName, "[BlankImage]\r\nWidth=" + std::to_string(Width()) + "\r\nHeight=" +
                                       std::to_string(Height()) + "\r\nDepth=" + std::to_string(Depth()));
}

void TGLBlankImage::LoadFromFile(const std::string& fileName)
{
    const std::string name = DoTextureNeeded(fileName);
    TL_ASSERT_IN(cUnit, std::filesystem::is_regular_file(name), ("Could not open file: " + fileName).c_str());
    const std::string text = ReadWholeFile(name);
    // Each value is checked before any field changes.
    auto valueOf = [&](std::string_view key, bool required, int fallback) {
        std::size_t start = 0;
        // Each key is searched from the start of the text, and the first line that begins with it
        // wins. With Width=64 and Height=32 on CRLF lines, the search for Height= skips the first
        // line, moves start to 10 and returns 32.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string_view line(text.data() + start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (line.substr(0, key.size()) == key) {
                const std::string_view value = line.substr(key.size());
                if (value.empty() && !required)
                    return fallback;
                int result = 0;
                const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), result);
                // from_chars skips no blanks and reports overflow in ec, and the ptr test demands
                // that the number fill the rest of the line. So "64" is accepted, while "64px" and
                // " 64" are refused.
                if (ec != std::errc() || ptr != value.data() + value.size())
                    throw ETexture("Blank image file " + fileName + ": \"" + std::string(line) +
                                   "\" is not a whole number");
                return result;
            }
            start = end + 1;
        }
        if (required)
            throw ETexture("Blank image file " + fileName + ": the line \"" + std::string(key) +
                           "\" is missing");
        return fallback;
    };
    const int width = valueOf("Width=", true, 0);
    const int height = valueOf("Height=", true, 0);
    const int depth = valueOf("Depth=", false, 0);
    // The setters' own limits hold for values read from a file too.
    fWidth = width <= 0 ? 1 : width;
    fHeight = height <= 0 ? 1 : height;
    fDepth = depth < 0 ? 0 : depth;
}

void TGLBlankImage::Assign(const TPersistent* source)
{
    if (!source) {
        TGLTextureImage::Assign(source);
        return;
    }
    if (auto* other = dynamic_cast<const TGLBlankImage*>(source)) {
        fWidth = other->fWidth;
        fHeight = other->fHeight;
        fDepth = other->fDepth;
        fCubeMap = other->fCubeMap;
        fArray = other->fArray;
        fColorFormat = other->fColorFormat;
        FResourceFile = other->FResourceFile;
        Invalidate();
    } else {
        // Another kind of source is loaded into the pixel store itself. With an owner texture, the
        // notification below then makes NativeTextureTarget take the size and shape from that
        // store.
        GetBitmap32()->Assign(source);
    }
    NotifyChange(this);
}

// ---- TGLPictureImage ------------------------------------------------------------------------------

TGLPictureImage::~TGLPictureImage() = default;

void TGLPictureImage::SetPicture(const QImage& picture)
{
    // While an update is open, an existing store stays as it was and GetBitmap32 keeps returning
    // it; the new picture reaches the store after EndUpdate invalidates.
    FGLPicture = picture;
    if (FUpdateCounter == 0)
        HandlePictureChange();
}

TGLImage* TGLPictureImage::GetBitmap32()
{
    if (!FBitmap) {
        FBitmap = std::make_unique<TGLImage>();
        if (!FGLPicture.isNull())
            FBitmap->AssignFromBitmap(FGLPicture);
        else
            FBitmap->SetErrorImage();
    }
    return FBitmap.get();
}

void TGLPictureImage::ReleaseBitmap32()
{
    FBitmap.reset();
}

void TGLPictureImage::BeginUpdate()
{
    ++FUpdateCounter;
}

void TGLPictureImage::EndUpdate()
{
    // Updates nest: after two BeginUpdate calls, the first EndUpdate takes the counter from 2 to 1
    // and does nothing more, and the second reaches 0 and invalidates, whether or not a picture
    // was set.
    TL_ASSERT_IN(cUnit, FUpdateCounter >= 1,
                 (std::string(ClassName()) + ": Unbalanced Begin/EndUpdate").c_str());
    if (--FUpdateCounter == 0)
        HandlePictureChange();
}

void TGLPictureImage::Assign(const TPersistent* source)
{
    if (auto* other = dynamic_cast<const TGLPictureImage*>(source)) {
        SetPicture(other->FGLPicture);
        return;
    }
    if (auto* image = dynamic_cast<const TGLImage*>(source)) {
        SetPicture(const_cast<TGLImage*>(image)->Create32BitsBitmap());
        FResourceFile = image->ResourceName();
        return;
    }
    TGLTextureImage::Assign(source);
}

std::string TGLPersistentImage::FriendlyDescription() const
{
    return "Image data is stored in its original format with other form resources,ie. in the DFM at "
           "design-time, and embedded in the EXE at run-time.";
}

void TGLPersistentImage::SaveToFile(const std::string& fileName)
{
    // Encoded in the format its extension names, then replaced whole: a file made read-only is
    // refused, a link or a second name keeps its bytes.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const std::string extension = std::filesystem::path(fileName).extension().string();
    QImageWriter writer(&buffer,
                        QByteArray::fromStdString(extension.empty() ? "" : extension.substr(1)).toLower());
    // The picture is encoded into memory first, so a format the writer does not support fails here
    // with the file on disk untouched.
    if (!writer.write(FGLPicture))
        throw ETexture("Could not save file: " + fileName);
    if (const std::optional<std::string> fault = foundation::ReplaceFileWith(
            fileName, std::string_view(bytes.constData(), std::size_t(bytes.size()))))
        throw ETexture("Could not save file: " + fileName + ": the file " + *fault);
    FResourceFile = fileName;
}

void TGLPersistentImage::LoadFromFile(const std::string& fileName)
{
    FResourceFile = fileName;
    const std::string name = DoTextureNeeded(fileName);
    std::optional<QImage> picture;
    try {
        picture = LoadGraphicFromFile(name);
    } catch (const EInvalidGraphic&) {
        picture.reset();
    }
    if (!picture) {
        // The old picture is cleared before the throw, so a failed load does not leave the
        // previous image in place under the new resource name.
        SetPicture(QImage());
        throw ETexture("Could not open file: " + fileName);
    }
    SetPicture(*picture);
}

// ---- TGLPicFileImage ------------------------------------------------------------------------------

void TGLPicFileImage::SetPictureFileName(const std::string& value)
{
    // Setting the same name again neither reads the file anew nor repeats the warning. A new name
    // is stored before Invalidate, so a store requested during the notification already reads the
    // new file.
    if (value == FPictureFileName)
        return;
    FPictureFileName = value;
    FResourceFile = value;
    FAlreadyWarnedAboutMissingFile = false;
    Invalidate();
}

void TGLPicFileImage::Invalidate()
{
    SetPictureQuietly(QImage());
    ReleaseBitmap32();
    TGLTextureImage::Invalidate();
}

void TGLPicFileImage::ReleaseBitmap32()
{
    // The next store reads the file again (a texture releases the store after every upload).
    TGLPictureImage::ReleaseBitmap32();
    // Zero width marks the file as not yet read, which GetBitmap32 tests. Releasing the store
    // without this reset would make the next call build an error image, because the decoded
    // picture is dropped after each read.
    FWidth = 0;
    FHeight = 0;
}

TGLImage* TGLPicFileImage::GetBitmap32()
{
    // A width above 0 means the file was read and its store is still held, so the base class
    // returns it. Otherwise the handler sees the name first and its answer is resolved, so it may
    // return a relative name.
    if (FWidth <= 0 && !FPictureFileName.empty()) {
        const std::string name = ResolveAgainstProgramFolder(DoTextureNeeded(FPictureFileName));
        std::optional<QImage> picture;
        if (FileStreamExists(name)) {
            try {
                picture = LoadGraphicFromFile(name);
            } catch (const EInvalidGraphic&) {
                picture.reset();
            }
        }
        if (picture) {
            // The quiet setter is needed here: SetPicture would call Invalidate, which clears the
            // picture just loaded and notifies the texture while its store is still being built.
            SetPictureQuietly(*picture);
        } else {
            SetPictureQuietly(QImage());
            if (!FAlreadyWarnedAboutMissingFile) {
                FAlreadyWarnedAboutMissingFile = true;
                std::error_code error;
                ShowOkMessageBox("Could not open file: " + name + "\r\n(Current directory is " +
                                     std::filesystem::current_path(error).string() + ")",
                                 "Error!");
            }
        }
        // The qualified calls run the base versions; a plain GetBitmap32 would enter this method
        // again with FWidth still 0. The old store goes first because the base class builds one
        // only when none exists.
        TGLPictureImage::ReleaseBitmap32();
        TGLImage* store = TGLPictureImage::GetBitmap32();
        FWidth = store->Width();
        FHeight = store->Height();
        // The store now holds the pixels, so the decoded picture is let go; FWidth and FHeight
        // keep the size for Width and Height.
        SetPictureQuietly(QImage());
        return store;
    }
    return TGLPictureImage::GetBitmap32();
}

void TGLPicFileImage::SaveToFile(const std::string& fileName)
{
    FResourceFile = fileName;
    SaveByteStringToFile(fileName, FPictureFileName);
}

void TGLPicFileImage::LoadFromFile(const std::string& fileName)
{
    (void)DoTextureNeeded(fileName);
    std::error_code error;
    const auto size = std::filesystem::file_size(fileName, error);
    std::string pictureName = fileName;
    // A file shorter than 512 bytes without a zero byte is a link, and its whole text becomes the
    // picture name: 13 bytes holding maps/wall.png select that name. Other files are taken as the
    // picture itself. A missing file keeps its own name and is reported later by GetBitmap32.
    if (!error && size < 512) {
        const std::string text = ReadWholeFile(fileName);
        if (text.find('\0') == std::string::npos)
            pictureName = text;
    }
    SetPictureFileName(pictureName);
    FResourceFile = FPictureFileName;
}

void TGLPicFileImage::Assign(const TPersistent* source)
{
    if (auto* other = dynamic_cast<const TGLPicFileImage*>(source)) {
        FPictureFileName = other->FPictureFileName;
        FResourceFile = other->FResourceFile;
        return;
    }
    TGLPictureImage::Assign(source);
}

// ---- TGLCubeMapImage ------------------------------------------------------------------------------

TGLCubeMapImage::~TGLCubeMapImage() = default;

void TGLCubeMapImage::SetPicture(TGLCubeMapTarget face, const QImage& picture)
{
    // The enumerator is the index, so the order of TGLCubeMapTarget also fixes the face order in
    // the store and in saved files.
    FPicture[std::size_t(face)] = picture;
    if (FUpdateCounter == 0)
        Invalidate();
}

void TGLCubeMapImage::ReleaseBitmap32()
{
    FImage.reset();
}

TGLImage* TGLCubeMapImage::GetBitmap32()
{
    // The store is rebuilt on every call, so a pointer from an earlier call is dead after this
    // line and must not be kept.
    FImage.reset();
    auto store = std::make_unique<TGLImage>();
    TGLImage face;
    face.SetVerticalReverseOnAssignFromBitmap(true);
    bool fits = !FPicture[0].isNull();
    for (std::size_t i = 0; i < 6 && fits; ++i) {
        // The slots are laid out for the size of face 0, and a face of another size would not
        // match its slot in the copy below. The partly filled store is then replaced by the error
        // image.
        if (FPicture[i].isNull() || FPicture[i].size() != FPicture[0].size()) {
            fits = false; // a face that does not fit the slots of face 0
            break;
        }
        face.AssignFromBitmap(FPicture[i]);
        if (i == 0) {
            store->SetBlank(true);
            store->SetWidth(face.Width());
            store->SetHeight(face.Height());
            store->SetColorFormatDataType(face.ColorFormat(), face.DataType());
            store->SetCubeMap(true);
            store->SetBlank(false);
        }
        std::memcpy(store->FaceDataPointer(0, int(i)), face.Data(), face.LevelSizeInByte(0));
    }
    if (!fits) {
        store = std::make_unique<TGLImage>();
        store->SetErrorImage();
    }
    FImage = std::move(store);
    return FImage.get();
}

void TGLCubeMapImage::BeginUpdate()
{
    ++FUpdateCounter;
}

void TGLCubeMapImage::EndUpdate()
{
    TL_ASSERT_IN(cUnit, FUpdateCounter >= 1,
                 (std::string(ClassName()) + ": Unbalanced Begin/EndUpdate").c_str());
    if (--FUpdateCounter == 0)
        Invalidate();
}

void TGLCubeMapImage::Assign(const TPersistent* source)
{
    if (auto* other = dynamic_cast<const TGLCubeMapImage*>(source)) {
        FPicture = other->FPicture;
        Invalidate();
        return;
    }
    TGLTextureImage::Assign(source);
}

void TGLCubeMapImage::SaveToFile(const std::string& fileName)
{
    std::string bytes{char(0x00), char(0x01)}; // version 256, little-endian
    for (const QImage& picture : FPicture)
        bytes += BmpBytesOf(picture);
    SaveByteStringToFile(fileName, bytes);
}

void TGLCubeMapImage::LoadFromFile(const std::string& fileName)
{
    const std::string bytes = ReadWholeFile(fileName);
    TL_ASSERT_IN(cUnit, bytes.size() >= 2 && bytes[0] == 0 && bytes[1] == 1, "Unknown cube map file version");
    std::array<QImage, 6> faces;
    std::size_t at = 2;
    for (QImage& face : faces) {
        // Each face is a complete BMP image whose header gives its size.
        std::uint32_t size = 0;
        // The subtraction cannot wrap: at starts at 2 after the length check and grows by sizes
        // already compared with the bytes left. A BMP file header takes 14 bytes.
        if (bytes.size() - at < 14 || bytes[at] != 'B' || bytes[at + 1] != 'M')
            throw ETexture("Cube map file " + fileName + " is damaged");
        // The BMP header keeps the file size at offset 2, and memcpy reads it without needing
        // alignment. With a first face of 3126 bytes, at moves from 2 to 3128.
        std::memcpy(&size, bytes.data() + at + 2, 4);
        if (size < 14 || size > bytes.size() - at)
            throw ETexture("Cube map file " + fileName + " is damaged");
        try {
            face = PictureFromBmpBytes(std::string_view(bytes).substr(at, size), fileName);
        } catch (const EInvalidGraphic&) {
            throw ETexture("Cube map file " + fileName + " is damaged");
        }
        at += size;
    }
    // Reached only after all six faces decoded, so a damaged file leaves the current faces
    // unchanged.
    FPicture = faces;
    Invalidate();
}

// ---- Registries -----------------------------------------------------------------------------------

void RegisterTextureImageClass(const std::string& className, TTextureImageFactory factory)
{
    ImageClassList().push_back({className, factory});
}

TTextureImageFactory TextureImageClassByName(const std::string& className)
{
    // The first match wins, so registering a name a second time does not replace the earlier
    // factory.
    for (const auto& entry : ImageClassList())
        if (entry.Name == className)
            return entry.Factory;
    return nullptr;
}

std::vector<std::string> TextureImageClassNames()
{
    std::vector<std::string> names;
    for (const auto& entry : ImageClassList())
        names.push_back(entry.Name);
    return names;
}

void RegisterGraphicExtension(const std::string& extension, const TGraphicClass& graphicClass)
{
    // The extension must be given with its dot: LoadGraphicFromFile compares it with path
    // extensions such as .png, which a bare png would not match.
    GraphicExtensionTable().emplace_back(Lower(extension), graphicClass);
}

std::vector<TPictureFormat> ListRegisteredPictureFormats()
{
    std::vector<TPictureFormat> formats;
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        const std::string name = format.toStdString();
        formats.push_back({name, name + " picture", name});
    }
    return formats;
}

TGraphicClass LookUpGraphicClass(std::string extension)
{
    if (!extension.empty() && extension[0] == '.')
        extension.erase(0, 1);
    for (const TPictureFormat& format : ListRegisteredPictureFormats())
        if (Lower(format.Extension) == Lower(extension))
            return format.GraphicClass;
    return {};
}

std::optional<QImage> LoadGraphicFromFile(const std::string& fileName)
{
    if (!FileStreamExists(fileName))
        return std::nullopt;
    const std::string extension = Lower(std::filesystem::path(fileName).extension().string());
    TGraphicClass graphicClass;
    // This table is tried before the formats Qt can read, so an entry here takes precedence. For
    // photo.PNG the key is .png; if no entry has it, LookUpGraphicClass looks for png among the Qt
    // formats.
    for (const auto& [ext, cls] : GraphicExtensionTable())
        if (ext == extension) {
            graphicClass = cls;
            break;
        }
    if (graphicClass.empty())
        graphicClass = LookUpGraphicClass(extension);
    if (graphicClass.empty())
        return std::nullopt;
    std::unique_ptr<TStream> stream = OpenFileStream(fileName, fmOpenRead | fmShareDenyWrite);
    // Checked before the bytes are read, so that a huge file is never taken into memory.
    const std::int64_t size = stream->Size();
    if (size < 0 || std::uint64_t(size) > std::uint64_t(cMaxImageDataSize))
        throw EInvalidGraphic("Cannot read the picture \"" + fileName +
                              "\": the file exceeds the image size limit");
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    stream->ReadBuffer(bytes.data(), size);
    return DecodeCheckedPicture(bytes, graphicClass.c_str(), fileName);
}

std::string ResolveAgainstProgramFolder(const std::string& fileName)
{
    const std::filesystem::path path(fileName);
    // An empty name stays empty, since joining it would give the program folder itself. For a
    // program at /opt/app/viewer, maps/a.png becomes /opt/app/maps/a.png; whether that file exists
    // is not checked.
    if (fileName.empty() || path.is_absolute())
        return fileName;
    return (ProgramFilePath().parent_path() / path).string();
}

} // namespace tl::render
