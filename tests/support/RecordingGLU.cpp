/*
 * Installs the recorder on construction and reinstates the wrapper it displaced on destruction.
 */
#include "tests/support/RecordingGLU.h"

namespace tl::testsupport {

TRecordingGLU::TRecordingGLU() : FPrevious(render::SetGLUWrapper(this)) {}

// Recorders must be destroyed in reverse order of creation, or an outdated FPrevious is put back.
TRecordingGLU::~TRecordingGLU()
{
    render::SetGLUWrapper(FPrevious);
}

GLUquadric* TRecordingGLU::NewQuadric()
{
    FCalls.push_back("NewQuadric");
    return reinterpret_cast<GLUquadric*>(FFakeObject);
}

GLUtesselator* TRecordingGLU::NewTess()
{
    FCalls.push_back("NewTess");
    return reinterpret_cast<GLUtesselator*>(FFakeObject);
}

GLUnurbs* TRecordingGLU::NewNurbsRenderer()
{
    FCalls.push_back("NewNurbsRenderer");
    return reinterpret_cast<GLUnurbs*>(FFakeObject);
}

} // namespace tl::testsupport
