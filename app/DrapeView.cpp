/*
 * Draws engine meshes off screen and turns the result into a PNG. The constructor checks the size,
 * makes sure a service context runs and builds a scene with a camera, a light and one parent
 * object. Show hangs a mesh's free form under that parent, FrameCamera measures the free forms
 * found there, and SavePicture renders, takes the snapshot, encodes it and replaces the file.
 * SavePicture does not frame the view, so a caller runs FrameCamera after showing or moving meshes
 * and before saving.
 */
#include "app/DrapeView.h"

#include <QBuffer>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "foundation/SafeFiles.h"
#include "render/GLContextManager.h"
#include "render/platform/EglContext.h"

namespace tl::app {

void PrepareHeadlessRendering()
{
    static std::once_flag once;
    // An exception inside call_once leaves the flag unset, so a later call tries the registration
    // again. The service context is tested outside it, on each call, and started when there is
    // none.
    std::call_once(once, [] {
        // No display server is needed: the context draws into a pbuffer of its own.
        setenv("TL_EGL_PLATFORM", "surfaceless", 1);
        render::platform::RegisterEglContextClass();
    });
    if (!render::GetServiceContext())
        render::GLContextManager().StartServiceContext();
}

namespace {

constexpr int cMinSide = 16, cMaxSide = 8192;

// Both limits are accepted: 16 and 8192 pass, 15 and 8193 throw.
int CheckedSide(int side, const char* which)
{
    if (side < cMinSide || side > cMaxSide)
        throw std::invalid_argument(std::string("the picture's ") + which + " must be from 16 to 8192 pixels, not " +
                                    std::to_string(side));
    return side;
}

} // namespace

// Members are built in declaration order, so the scene exists before the camera, light and parent
// are added to it. Destruction runs in reverse: the viewer, which is given the camera, goes before
// the scene.
TDrapeView::TDrapeView(int width, int height)
    : FScene(std::make_unique<scene::TGLScene>()),
      FCamera(&FScene->Objects().AddNewChild<scene::TGLCamera>()),
      FLight(&FScene->Objects().AddNewChild<scene::TGLLightSource>()),
      FParent(&FScene->Objects().AddNewChild<scene::TGLSceneObject>()),
      FViewer(std::make_unique<scene::TGLMemoryViewer>()),
      FMeshes(*FParent)
{
    CheckedSide(width, "width");
    CheckedSide(height, "height");
    PrepareHeadlessRendering();
    FLight->SetLightStyle(scene::TLightStyle::lsOmni);
    FViewer->SetWidth(width);
    FViewer->SetHeight(height);
    FViewer->SetCamera(FCamera);
    scene::TGLSceneBuffer& buffer = FViewer->Buffer();
    buffer.SetBackgroundColor(0x00E0D8D0); // a light grey-blue (red in the low byte)
    // A garment is one layer of faces: its inside shows where it opens.
    buffer.SetFaceCulling(false);
}

TDrapeView::~TDrapeView() = default;

mesh::TGLFreeForm& TDrapeView::Show(const simulation::TSimMesh& item, const std::filesystem::path& objFile,
                                    const std::string& name, foundation::TVector4f colour)
{
    mesh::TGLFreeForm& shown = FMeshes.Add(item, objFile, name, colour);
    // Add leaves the file's coordinates in the free form. Its entry is new and not yet marked as
    // copied, so this update is not skipped and the engine's current positions replace them.
    FMeshes.Update(item, item.FVertexPositions, item.FVertexNormals);
    return shown;
}

void TDrapeView::FrameCamera()
{
    // The box starts inside out, so the first extents replace both corners. With no free form
    // under the parent it stays so, and the test after the loop returns with camera and light
    // untouched.
    constexpr float inf = std::numeric_limits<float>::infinity();
    foundation::TVector3f lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (std::int32_t c = 0; c < FParent->Count(); ++c) {
        auto* freeForm = dynamic_cast<mesh::TGLFreeForm*>(&FParent->Children(c));
        if (freeForm == nullptr)
            continue;
        foundation::TVector3f a, b;
        freeForm->GetExtents(a, b);
        lo = {std::min(lo.X, a.X), std::min(lo.Y, a.Y), std::min(lo.Z, a.Z)};
        hi = {std::max(hi.X, b.X), std::max(hi.Y, b.Y), std::max(hi.Z, b.Z)};
    }
    if (!(lo.X <= hi.X && lo.Y <= hi.Y && lo.Z <= hi.Z))
        return;
    const foundation::TVector3f centre{(lo.X + hi.X) / 2, (lo.Y + hi.Y) / 2, (lo.Z + hi.Z) / 2};
    const float halfX = (hi.X - lo.X) / 2, halfY = (hi.Y - lo.Y) / 2, halfZ = (hi.Z - lo.Z) / 2;
    // The perspective camera's half angles: its frustum at the near plane spans w / (2 max(w, h))
    // sideways, and the near plane lies at focal x 2 dpi / (max(w, h) x 25.4).
    const float dpi = float(Buffer().RenderDPI());
    const float focal = FCamera->FocalLength();
    // Half width over near distance: max(w, h) cancels, leaving w x 25.4 / (4 x focal x dpi). For
    // 1000 pixels, focal 50 and 96 dpi that is 25400 / 19200 = 1.32.
    const float tanX = float(Width()) * 25.4f / (4.0f * focal * dpi);
    const float tanY = float(Height()) * 25.4f / (4.0f * focal * dpi);
    const float margin = 1.08f;
    // The larger quotient belongs to the tighter side. Adding halfZ measures the distance from the
    // box's front face, not its centre; the margin lets that face fill 1 / 1.08, about 93 %, of
    // the tighter side.
    const float distance = margin * std::max(halfX / tanX, halfY / tanY) + halfZ;
    // The lower bound keeps the light's offset above zero for a box without size. The box's back
    // lies at most one radius behind the centre, well inside the depth of view set below.
    const float radius = std::max({halfX, halfY, halfZ, 1e-3f});
    FCamera->Position().SetPoint(centre.X, centre.Y, centre.Z + distance);
    FCamera->SetDepthOfView(distance + 4.0f * radius);
    FLight->Position().SetPoint(centre.X + radius, centre.Y + 2.0f * radius, centre.Z + distance);
}

void TDrapeView::Render()
{
    FViewer->Render();
}

std::unique_ptr<render::TGLImage> TDrapeView::Snapshot()
{
    return Buffer().CreateSnapShot();
}

void TDrapeView::SavePicture(const std::filesystem::path& pngFile)
{
    Render();
    std::unique_ptr<render::TGLImage> image = Snapshot();
    // RGB888 has no alpha, so the saved picture is opaque. Converting a null image gives a null
    // image, so one test afterwards covers both.
    const QImage picture = image->Create32BitsBitmap().convertToFormat(QImage::Format_RGB888);
    if (picture.isNull())
        throw std::runtime_error("the picture " + pngFile.string() + " was not drawn: the view has no pixels");
    // Encoded here and replaced whole, as every file a tool writes: never through a second name.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encoding goes to memory first: if it fails, the file on disk has not been touched.
    if (!picture.save(&buffer, "PNG"))
        throw std::runtime_error("cannot encode the picture " + pngFile.string());
    if (const std::optional<std::string> fault =
            foundation::ReplaceFileWith(pngFile, std::string_view(bytes.constData(), std::size_t(bytes.size()))))
        throw std::runtime_error("the picture \"" + pngFile.string() + "\" " + *fault);
}

} // namespace tl::app
