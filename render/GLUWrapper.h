/*
 * Declares a class of virtual methods that pass their arguments unchanged to the matching GLU
 * functions, so a subclass overrides just the calls it wants to watch or replace. Callers reach
 * the current object through GLU(), and SetGLUWrapper swaps the object behind that call.
 * SetGLUWrapper takes a plain pointer and does not take ownership, so an installed wrapper has to
 * outlive its installation. Objects made by a New method are passed to the other calls of their
 * group and end with the matching Delete method.
 */
#pragma once
// The GLU calls of the renderer behind a thin interface, so that tests can put a recording one in
// its place. The default forwards to the system's GLU.
#include "render/OpenGLAdapter.h"

#include <GL/glu.h>

namespace tl::render {

// Has no data members: the state lives in the quadric, tessellator or NURBS object passed in, or
// in the current GL context, which the drawing and matrix calls need.
class TGLUWrapper
{
public:
    virtual ~TGLUWrapper() = default;
    // Quadrics.
    virtual GLUquadric* NewQuadric() { return gluNewQuadric(); }
    virtual void DeleteQuadric(GLUquadric* q) { gluDeleteQuadric(q); }
    virtual void QuadricDrawStyle(GLUquadric* q, GLenum style) { gluQuadricDrawStyle(q, style); }
    virtual void QuadricNormals(GLUquadric* q, GLenum normals) { gluQuadricNormals(q, normals); }
    virtual void QuadricOrientation(GLUquadric* q, GLenum orientation) { gluQuadricOrientation(q, orientation); }
    virtual void QuadricTexture(GLUquadric* q, GLboolean texture) { gluQuadricTexture(q, texture); }
    virtual void Sphere(GLUquadric* q, GLdouble radius, GLint slices, GLint stacks) { gluSphere(q, radius, slices, stacks); }
    virtual void Cylinder(GLUquadric* q, GLdouble base, GLdouble top, GLdouble height, GLint slices, GLint stacks)
    {
        gluCylinder(q, base, top, height, slices, stacks);
    }
    virtual void Disk(GLUquadric* q, GLdouble inner, GLdouble outer, GLint slices, GLint loops)
    {
        gluDisk(q, inner, outer, slices, loops);
    }
    virtual void PartialDisk(GLUquadric* q, GLdouble inner, GLdouble outer, GLint slices, GLint loops,
                             GLdouble start, GLdouble sweep)
    {
        gluPartialDisk(q, inner, outer, slices, loops, start, sweep);
    }
    // Tessellation.
    virtual GLUtesselator* NewTess() { return gluNewTess(); }
    virtual void DeleteTess(GLUtesselator* t) { gluDeleteTess(t); }
    // The pointer type hides the real signature, so fn must have the parameters that GLU expects
    // for the callback named by which.
    virtual void TessCallback(GLUtesselator* t, GLenum which, _GLUfuncptr fn) { gluTessCallback(t, which, fn); }
    virtual void TessProperty(GLUtesselator* t, GLenum which, GLdouble value) { gluTessProperty(t, which, value); }
    virtual void TessNormal(GLUtesselator* t, GLdouble x, GLdouble y, GLdouble z) { gluTessNormal(t, x, y, z); }
    virtual void TessBeginPolygon(GLUtesselator* t, GLvoid* data) { gluTessBeginPolygon(t, data); }
    virtual void TessBeginContour(GLUtesselator* t) { gluTessBeginContour(t); }
    // GLU keeps both pointers until the polygon ends, so location and data must stay valid until
    // TessEndPolygon returns; a reused local array would corrupt earlier vertices.
    virtual void TessVertex(GLUtesselator* t, GLdouble* location, GLvoid* data) { gluTessVertex(t, location, data); }
    virtual void TessEndContour(GLUtesselator* t) { gluTessEndContour(t); }
    virtual void TessEndPolygon(GLUtesselator* t) { gluTessEndPolygon(t); }
    // NURBS curves.
    virtual GLUnurbs* NewNurbsRenderer() { return gluNewNurbsRenderer(); }
    virtual void DeleteNurbsRenderer(GLUnurbs* n) { gluDeleteNurbsRenderer(n); }
    virtual void NurbsProperty(GLUnurbs* n, GLenum property, GLfloat value) { gluNurbsProperty(n, property, value); }
    virtual void BeginCurve(GLUnurbs* n) { gluBeginCurve(n); }
    // knotCount is the number of control points plus order: 4 points of order 4 need 8 knots. The
    // stride counts floats, not bytes.
    virtual void NurbsCurve(GLUnurbs* n, GLint knotCount, GLfloat* knots, GLint stride, GLfloat* control, GLint order,
                            GLenum type)
    {
        gluNurbsCurve(n, knotCount, knots, stride, control, order, type);
    }
    virtual void EndCurve(GLUnurbs* n) { gluEndCurve(n); }
    // Matrices and projection.
    virtual void Perspective(GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar)
    {
        gluPerspective(fovy, aspect, zNear, zFar);
    }
    virtual void PickMatrix(GLdouble x, GLdouble y, GLdouble width, GLdouble height, GLint* viewport)
    {
        gluPickMatrix(x, y, width, height, viewport);
    }
    // Returns GL_FALSE on failure, so check the result before using the three outputs; the same
    // holds for UnProject.
    virtual GLint Project(GLdouble objX, GLdouble objY, GLdouble objZ, const GLdouble* model, const GLdouble* proj,
                          const GLint* view, GLdouble* winX, GLdouble* winY, GLdouble* winZ)
    {
        return gluProject(objX, objY, objZ, model, proj, view, winX, winY, winZ);
    }
    virtual GLint UnProject(GLdouble winX, GLdouble winY, GLdouble winZ, const GLdouble* model, const GLdouble* proj,
                            const GLint* view, GLdouble* objX, GLdouble* objY, GLdouble* objZ)
    {
        return gluUnProject(winX, winY, winZ, model, proj, view, objX, objY, objZ);
    }
    virtual const GLubyte* ErrorString(GLenum error) { return gluErrorString(error); }
};

/// The wrapper in use (the system's GLU unless a test installed another).
[[nodiscard]] TGLUWrapper& GLU();
/// Installs `wrapper` (null restores the system's); returns the one that was installed.
TGLUWrapper* SetGLUWrapper(TGLUWrapper* wrapper);

} // namespace tl::render
