/*
 * Builds a tree of objects directly under the scene's root, going from a named group down to a
 * cube and its points, then across the other shapes to the camera, light and proxy. AddNewChild
 * creates each object in its parent and hands back a reference, which the function goes on using
 * while it adds more children, so references must stay valid as the tree grows. The cube has to
 * exist before the camera and the proxy, since both are given its address. Callers own the scene
 * and get nothing back.
 */
#pragma once
// A scene holding one object of every class the scene stream knows, most of them away from their
// defaults, and behaviours and effects on one of them: what the stream tests save and read back.
#include "scene/Behaviours.h"
#include "scene/Camera.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "scene/SceneObjects.h"
#include "scene/objects/GeomObjects.h"
#include "scene/objects/Grids.h"
#include "scene/objects/Lines.h"
#include "scene/objects/Objects.h"
#include "scene/objects/Primitives.h"
#include "scene/objects/Quadrics.h"
#include "scene/objects/VertexListMesh.h"

namespace tl::scene::testing {

inline void AddEveryObject(TGLScene& scene)
{
    TGLBaseSceneObject& root = scene.Objects();
    TGLBaseSceneObject& group = root.AddNewChild<TGLBaseSceneObject>();
    group.SetName("group");
    group.Position().SetPoint(1, 2, 3);
    group.Behaviours().CreateItem(TGLBehaviour::StaticClass()).SetName("spin");
    group.Effects().CreateItem(TGLObjectEffect::StaticClass()).SetName("glow");

    TGLDummyCube& cube = group.AddNewChild<TGLDummyCube>();
    cube.SetName("dummy");
    cube.SetCubeSize(2.5f);
    cube.SetVisibleAtRunTime(true);
    cube.EdgeColor().SetColor(1, 0, 0, 1);
    cube.SetCamInvarianceMode(TGLCameraInvarianceMode::cimPosition);
    // The points hang under the cube, which hangs under the group, so this branch runs three
    // levels below the root and tests nesting as well as siblings.
    TGLPoints& points = cube.AddNewChild<TGLPoints>();
    points.SetSize(12);
    points.SetStyle(TGLPointStyle::psRound);
    points.PointParameters().SetMaxSize(64);
    TGLLines& lines = root.AddNewChild<TGLLines>();
    lines.AddNode(TVector3f{1, 2, 3});
    lines.AddNode(4.0f, 5.0f, 6.0f);
    // Only one of the two nodes gets a colour, so a reader that mixed up the nodes or shared one
    // colour between them would change the bytes.
    lines.Nodes().Node(1).Color().SetColor(0, 1, 0, 1);
    lines.SetLineWidth(5);
    lines.SetSplineMode(TLineSplineMode::lsmCubicSpline);
    TGLXYZGrid& grid = root.AddNewChild<TGLXYZGrid>();
    grid.XSamplingScale().SetMin(-50);
    grid.XSamplingScale().SetMax(50);
    grid.XSamplingScale().SetStep(5);
    grid.SetParts({TXYZGridPart::gpX, TXYZGridPart::gpZ});
    TGLSphere& sphere = root.AddNewChild<TGLSphere>();
    sphere.SetRadius(2);
    sphere.SetBottom(-30);
    sphere.SetBottomCap(TCapType::ctFlat);
    TGLArrowLine& arrow = root.AddNewChild<TGLArrowLine>();
    arrow.SetParts({TArrowLinePart::alLine, TArrowLinePart::alBottomArrow});
    arrow.SetTopArrowHeadRadius(0.3f);

    TGLPlane& plane = root.AddNewChild<TGLPlane>();
    plane.SetXTiles(3);
    plane.SetWidth(2.5f);
    plane.SetStyle({TPlaneStyle::psTileTexture});
    root.AddNewChild<TGLSprite>().SetRotation(15);
    TGLCube& box = root.AddNewChild<TGLCube>();
    // The stream test reads this 3 back from the first TGLCube among the root's direct children,
    // so another one added to the root ahead of it would be found instead.
    box.SetCubeHeight(3);
    box.SetParts({TCubePart::cpLeft, TCubePart::cpTop});
    TGLSuperellipsoid& super = root.AddNewChild<TGLSuperellipsoid>();
    super.SetxyCurve(3);
    super.SetBottom(-10);
    // The four polyhedra each change a different setting: place, scale, visibility and
    // pickability.
    root.AddNewChild<TGLDodecahedron>().Position().SetPoint(1, 2, 3);
    root.AddNewChild<TGLIcosahedron>().Scale().SetVector(2, 2, 2);
    root.AddNewChild<TGLOctahedron>().SetVisible(false);
    root.AddNewChild<TGLTetrahedron>().SetPickable(false);
    root.AddNewChild<TGLDisk>().SetSweepAngle(45);
    root.AddNewChild<TGLCone>().SetParts({TConePart::coBottom});
    TGLCylinder& cylinder = root.AddNewChild<TGLCylinder>();
    cylinder.SetAlignment(TCylinderAlignment::caTop);
    cylinder.SetNormalDirection(TNormalDirection::ndInside);
    root.AddNewChild<TGLAnnulus>().SetTopInnerRadius(0.1f);
    TGLTorus& torus = root.AddNewChild<TGLTorus>();
    torus.SetRings(7);
    torus.SetSides(9);
    // The stream test also looks for this depth of 4 after loading.
    root.AddNewChild<TGLFrustrum>().SetBaseDepth(4);
    TGLPolygon& polygon = root.AddNewChild<TGLPolygon>();
    // A single node fills the node list but is too few for a face.
    polygon.AddNode(1.0f, 2.0f, 3.0f);
    polygon.SetParts({TPolygonPart::ppBottom});
    root.AddNewChild<TGLCapsule>().SetSlices(9);
    root.AddNewChild<TGLArrowArc>().SetHeadStackingStyle(TArrowHeadStackingStyle::ahssCentered);
    root.AddNewChild<TGLHeightField>().XSamplingScale().SetMax(4);
    root.AddNewChild<TGLMesh>().Vertices().AddVertex(TVector3f{5, 6, 7}, {0, 1, 0});

    TGLCamera& camera = root.AddNewChild<TGLCamera>();
    camera.SetName("camera");
    camera.SetFocalLength(35);
    // The target sits inside the group, not beside the camera, so the link crosses from one branch
    // of the tree to another.
    camera.SetTargetObject(&cube);
    TGLLightSource& light = camera.AddNewChild<TGLLightSource>();
    light.SetLightStyle(TLightStyle::lsOmni);
    light.Diffuse().SetColor(0.5f, 0.25f, 1, 1);
    TGLProxyObject& proxy = root.AddNewChild<TGLProxyObject>();
    proxy.SetMasterObject(&cube);
    root.AddNewChild<TGLDirectOpenGL>().SetUseBuildList(true);
    // The one object left exactly as created, covering the case where nothing differs from the
    // defaults.
    root.AddNewChild<TGLRenderPoint>();
}

} // namespace tl::scene::testing
