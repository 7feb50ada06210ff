/*
 * Manages ownership along the chain from node to mesh and guards vertex edits. Each setter deletes
 * the child it replaces, with everything below it, and adopts the new one. A mesh hands out
 * writable vertices only between beginEdit and finishEdit, which must strictly alternate; breaking
 * that order throws std::logic_error.
 */
#include "platform/hostsdk/DzNode.h"

#include <stdexcept>

namespace tl::platform {

namespace {
// Replaces an owned child: the old one goes, the new one joins the owner's tree.
template <class T> void ReplaceChild(QObject* owner, QPointer<T>& slot, T* child)
{
    // Setting the current child again must do nothing, or the delete below would destroy the
    // object being set.
    if (slot == child)
        return;
    delete slot;
    slot = child;
    if (child)
        child->setParent(owner);
}
} // namespace

DzVertexMesh::DzVertexMesh(std::vector<DzVec3> vertices, QObject* parent)
    : QObject(parent), FVertices(std::move(vertices))
{
}

void DzVertexMesh::setVertices(std::vector<DzVec3> vertices)
{
    // Replacing the vector would leave a pointer from getVerticesPtr dangling.
    if (FEditing)
        throw std::logic_error("DzVertexMesh: vertices replaced during an edit");
    FVertices = std::move(vertices);
}

void DzVertexMesh::beginEdit(bool notifyWhenFinished)
{
    if (FEditing)
        throw std::logic_error("DzVertexMesh: an edit is already open");
    FEditing = true;
    FNotifyWhenFinished = notifyWhenFinished;
}

DzVec3* DzVertexMesh::getVerticesPtr()
{
    return FEditing ? FVertices.data() : nullptr;
}

void DzVertexMesh::finishEdit()
{
    if (!FEditing)
        throw std::logic_error("DzVertexMesh: finishEdit without beginEdit");
    // Closed before the signal goes out, so a directly connected slot can open an edit of its own.
    FEditing = false;
    if (FNotifyWhenFinished)
        Q_EMIT verticesChanged();
}

void DzShape::setGeometry(DzVertexMesh* mesh)
{
    ReplaceChild(this, FGeometry, mesh);
}

void DzObject::setCurrentShape(DzShape* shape)
{
    ReplaceChild(this, FCurrentShape, shape);
}

DzVertexMesh* DzObject::getCachedGeom() const
{
    return FCurrentShape ? FCurrentShape->getGeometry() : nullptr;
}

DzNode::DzNode(const QString& label, QObject* parent) : QObject(parent), FLabel(label)
{
}

void DzNode::setObject(DzObject* object)
{
    ReplaceChild(this, FObject, object);
}

// The parts are created without parents; each setter then hands one to its owner, so deleting the
// node frees them all.
DzNode* DzNode::makeMeshNode(const QString& label, std::vector<DzVec3> vertices, QObject* parent)
{
    auto* node = new DzNode(label, parent);
    auto* object = new DzObject;
    auto* shape = new DzShape;
    shape->setGeometry(new DzVertexMesh(std::move(vertices)));
    object->setCurrentShape(shape);
    node->setObject(object);
    return node;
}

} // namespace tl::platform
