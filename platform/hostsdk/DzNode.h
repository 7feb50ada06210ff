#pragma once
// A host scene node and the geometry behind it: node -> object -> current shape -> vertex mesh. Each
// owns the next through Qt's parent tree. The object's cached geometry is what the host draws after its
// modifiers; this stand-in has none, so it is the current shape's mesh. A host that keeps its geometry
// elsewhere derives from these classes and overrides the virtual accessors.
#include <QObject>
#include <QPointer>
#include <QString>

#include <span>
#include <vector>

namespace tl::platform {

struct DzVec3
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    friend DzVec3 operator*(DzVec3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }
    friend DzVec3 operator/(DzVec3 v, float s) { return {v.x / s, v.y / s, v.z / s}; }
    friend bool operator==(const DzVec3&, const DzVec3&) = default;
};

class DzVertexMesh : public QObject
{
    Q_OBJECT
public:
    explicit DzVertexMesh(std::vector<DzVec3> vertices = {}, QObject* parent = nullptr);

    [[nodiscard]] Q_INVOKABLE int getNumVertices() const { return int(FVertices.size()); }
    /// Throws std::out_of_range for an index outside 0 .. count - 1.
    [[nodiscard]] DzVec3 getVertex(int index) const { return FVertices.at(std::size_t(index)); }
    [[nodiscard]] std::span<const DzVec3> vertices() const { return FVertices; }
    /// Replaces every vertex (the host's own loading; plug-ins edit through beginEdit).
    void setVertices(std::vector<DzVec3> vertices);

    /// Opens an edit of the vertex positions; finishEdit() closes it and tells the host the mesh changed.
    void beginEdit(bool notifyWhenFinished);
    /// The writable vertex array, count entries; valid while an edit is open, null otherwise.
    [[nodiscard]] DzVec3* getVerticesPtr();
    void finishEdit();
    [[nodiscard]] bool isEditing() const { return FEditing; }

Q_SIGNALS:
    void verticesChanged();

private:
    std::vector<DzVec3> FVertices;
    bool FEditing = false;
    bool FNotifyWhenFinished = false;
};

class DzShape : public QObject
{
    Q_OBJECT
public:
    explicit DzShape(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] Q_INVOKABLE virtual DzVertexMesh* getGeometry() const { return FGeometry; }
    /// The shape takes the mesh (null removes it).
    void setGeometry(DzVertexMesh* mesh);

private:
    QPointer<DzVertexMesh> FGeometry;  // guarded: a host may delete a child itself
};

class DzObject : public QObject
{
    Q_OBJECT
public:
    explicit DzObject(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] Q_INVOKABLE DzShape* getCurrentShape() const { return FCurrentShape; }
    /// The object takes the shape (null removes it).
    void setCurrentShape(DzShape* shape);
    /// The mesh after the host's modifiers and the node's transform.
    [[nodiscard]] Q_INVOKABLE virtual DzVertexMesh* getCachedGeom() const;

private:
    QPointer<DzShape> FCurrentShape;
};

class DzNode : public QObject
{
    Q_OBJECT
public:
    explicit DzNode(const QString& label = {}, QObject* parent = nullptr);

    [[nodiscard]] Q_INVOKABLE virtual QString getLabel() const { return FLabel; }
    Q_INVOKABLE virtual void setLabel(const QString& label) { FLabel = label; }
    [[nodiscard]] Q_INVOKABLE virtual DzObject* getObject() const { return FObject; }
    /// The node takes the object (null removes it).
    void setObject(DzObject* object);

    /// A node with an object, a current shape and a mesh of these vertices: what an imported or loaded
    /// figure looks like to a plug-in.
    [[nodiscard]] static DzNode* makeMeshNode(const QString& label, std::vector<DzVec3> vertices,
                                              QObject* parent = nullptr);

private:
    QString FLabel;
    QPointer<DzObject> FObject;
};

} // namespace tl::platform
