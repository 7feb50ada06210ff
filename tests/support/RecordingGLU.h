/*
 * Lets a test check GLU use by reading strings: calls reaching the installed wrapper are appended
 * to FCalls in the order they arrive. Overrides with integer or enum arguments worth checking go
 * through Add, which writes them in decimal, and the rest push a bare name. The creation calls
 * hand out a fake handle that the other overrides ignore, so calling code can run its usual
 * create, use and delete sequence without a GL context.
 */
#pragma once
// A GLU wrapper that records every call by name and draws nothing; installed in place of the system's
// for the life of the object.
#include "render/GLUWrapper.h"

#include <string>
#include <vector>

namespace tl::testsupport {

class TRecordingGLU : public render::TGLUWrapper
{
public:
    TRecordingGLU();
    ~TRecordingGLU() override;
    // A copy would hold the same FPrevious, and its destructor would reinstall that wrapper while
    // the original recorder was still in use.
    TRecordingGLU(const TRecordingGLU&) = delete;
    TRecordingGLU& operator=(const TRecordingGLU&) = delete;

    std::vector<std::string> FCalls;

    GLUquadric* NewQuadric() override;
    void DeleteQuadric(GLUquadric*) override { FCalls.push_back("DeleteQuadric"); }
    void QuadricDrawStyle(GLUquadric*, GLenum style) override { Add("QuadricDrawStyle", style); }
    void QuadricNormals(GLUquadric*, GLenum normals) override { Add("QuadricNormals", normals); }
    void QuadricOrientation(GLUquadric*, GLenum o) override { Add("QuadricOrientation", o); }
    void QuadricTexture(GLUquadric*, GLboolean t) override { Add("QuadricTexture", t); }
    // Radii, heights and angles are left out of the record here and below; just the integer
    // subdivision counts are kept.
    void Sphere(GLUquadric*, GLdouble, GLint slices, GLint stacks) override { Add("Sphere", slices, stacks); }
    void Cylinder(GLUquadric*, GLdouble, GLdouble, GLdouble, GLint slices, GLint stacks) override
    {
        Add("Cylinder", slices, stacks);
    }
    void Disk(GLUquadric*, GLdouble, GLdouble, GLint slices, GLint loops) override { Add("Disk", slices, loops); }
    void PartialDisk(GLUquadric*, GLdouble, GLdouble, GLint slices, GLint loops, GLdouble, GLdouble) override
    {
        Add("PartialDisk", slices, loops);
    }
    GLUtesselator* NewTess() override;
    void DeleteTess(GLUtesselator*) override { FCalls.push_back("DeleteTess"); }
    // The function pointer is dropped, so a tessellation recorded here never calls back and yields
    // no vertices.
    void TessCallback(GLUtesselator*, GLenum which, _GLUfuncptr) override { Add("TessCallback", which); }
    void TessProperty(GLUtesselator*, GLenum which, GLdouble) override { Add("TessProperty", which); }
    void TessNormal(GLUtesselator*, GLdouble, GLdouble, GLdouble) override { FCalls.push_back("TessNormal"); }
    void TessBeginPolygon(GLUtesselator*, GLvoid*) override { FCalls.push_back("TessBeginPolygon"); }
    void TessBeginContour(GLUtesselator*) override { FCalls.push_back("TessBeginContour"); }
    void TessVertex(GLUtesselator*, GLdouble*, GLvoid*) override { FCalls.push_back("TessVertex"); }
    void TessEndContour(GLUtesselator*) override { FCalls.push_back("TessEndContour"); }
    void TessEndPolygon(GLUtesselator*) override { FCalls.push_back("TessEndPolygon"); }
    GLUnurbs* NewNurbsRenderer() override;
    void DeleteNurbsRenderer(GLUnurbs*) override { FCalls.push_back("DeleteNurbsRenderer"); }
    void NurbsProperty(GLUnurbs*, GLenum property, GLfloat) override { Add("NurbsProperty", property); }
    void BeginCurve(GLUnurbs*) override { FCalls.push_back("BeginCurve"); }
    void NurbsCurve(GLUnurbs*, GLint knots, GLfloat*, GLint, GLfloat*, GLint order, GLenum) override
    {
        Add("NurbsCurve", knots, order);
    }
    void EndCurve(GLUnurbs*) override { FCalls.push_back("EndCurve"); }
    void Perspective(GLdouble, GLdouble, GLdouble, GLdouble) override { FCalls.push_back("Perspective"); }
    void PickMatrix(GLdouble, GLdouble, GLdouble, GLdouble, GLint*) override { FCalls.push_back("PickMatrix"); }

private:
    // Joins the values with commas through a fold expression, where the flag suppresses the
    // separator before the first one. Add("Sphere", 16, 8) records "Sphere(16, 8)", and a
    // GLboolean of 1 prints as "1" because std::to_string receives it promoted to an integer.
    template <typename... T>
    void Add(const char* name, T... values)
    {
        std::string text = std::string(name) + "(";
        bool first = true;
        ((text += (first ? "" : ", ") + std::to_string(values), first = false), ...);
        FCalls.push_back(text + ")");
    }
    render::TGLUWrapper* FPrevious;
    // All three kinds of handle share this address, so they are non-null but can't be told apart,
    // and they must not be dereferenced as real GLU objects.
    alignas(16) unsigned char FFakeObject[16]{}; ///< the address handed out as every GLU object
};

} // namespace tl::testsupport
