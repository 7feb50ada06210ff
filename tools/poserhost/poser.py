"""Stub of the host's `poser` module for the Poser stand-in: a scene of figures and props backed by
OBJ files, with only the calls listed in exchange/HostCalls.txt. Poser world units are OBJ units."""
import os
import tempfile

kExOptCodeBODYPARTNAMESINPOLYGROUPS = 1
kExOptCodeWELDSEAMS = 2
kImOptCodeCENTERED = 3
kImOptCodePLACEONFLOOR = 4
kImOptCodePERCENTFIGSIZE = 5
kImOptCodeOFFSETX = 6
kImOptCodeOFFSETY = 7
kImOptCodeOFFSETZ = 8
kImOptCodeMAKEPOLYNORMSCONSISTENT = 9
kImOptCodeFLIPNORMS = 10
kImOptCodeFLIPUTEXTCOORDS = 11
kImOptCodeFLIPVTEXTCOORDS = 12
kImOptCodeWELDIDENTICALVERTS = 13


class Vertex:
    def __init__(self, x, y, z):
        self._p = [x, y, z]

    def X(self):
        return self._p[0]

    def Y(self):
        return self._p[1]

    def Z(self):
        return self._p[2]

    def SetX(self, v):
        self._p[0] = float(v)

    def SetY(self, v):
        self._p[1] = float(v)

    def SetZ(self, v):
        self._p[2] = float(v)


class Geometry:
    def __init__(self, mesh):
        self._vertices = [Vertex(*p) for p in mesh['v']]
        self._mesh = mesh

    def NumVertices(self):
        return len(self._vertices)

    def Vertex(self, i):
        return self._vertices[i]

    def WorldVertices(self):
        return list(self._vertices)


class Material:
    def __init__(self, name, origin):
        self._name = name
        self.origin = origin
        self.selected = 0

    def Name(self):
        return self._name

    def SetSelected(self, on):
        self.selected = 1 if on else 0


class Actor:
    def __init__(self, scene, name, mesh=None, figure=None, body_part=False):
        self._scene = scene
        self._name = name
        self._figure = figure
        self._body_part = body_part
        self._geometry = Geometry(mesh) if mesh is not None else None
        self._materials = [Material(m, name) for m in (mesh['materials'] if mesh else [])]
        self.on = 1

    def Name(self):
        return self._name

    def IsBodyPart(self):
        return 1 if self._body_part else 0

    def IsProp(self):
        return 0 if self._body_part else 1

    def IsHairProp(self):
        return 0

    def IsDeformer(self):
        return 0

    def IsZone(self):
        return 0

    def IsBase(self):
        return 0

    def ItsFigure(self):
        return self._figure

    def Geometry(self):
        return self._geometry

    def OnOff(self):
        return self.on

    def SetOnOff(self, on):
        self.on = 1 if on else 0

    def Visible(self):
        return self.on

    def Delete(self):
        self._scene._actors.remove(self)
        if self._scene._current is self:
            self._scene._current = None

    def Materials(self):
        return list(self._materials)

    def SaveMaterialCollection(self, path):
        names = [m.Name() + '@' + m.origin for m in self._materials if m.selected]
        with open(path, 'w') as f:
            f.write('\n'.join(names) + '\n')

    def LoadMaterialCollection(self, path):
        with open(path) as f:
            saved = [line.strip().split('@') for line in f if line.strip()]
        for name, origin in saved:
            for m in self._materials:
                if m.selected and m.Name() == name:
                    m.origin = origin


class Figure:
    def __init__(self, scene, name):
        self._scene = scene
        self._name = name
        self.on = 1

    def Name(self):
        return self._name

    def Actor(self, name):
        for a in self.Actors():
            if a.Name() == name:
                return a
        raise Exception('figure %s has no actor %s' % (self._name, name))

    def Actors(self):
        return [a for a in self._scene._actors if a.ItsFigure() is self]

    def Visible(self):
        return self.on

    def SetOnOff(self, on):
        self.on = 1 if on else 0


class ClothSimulator:
    def __init__(self, scene, name):
        self._scene = scene
        self.name = name
        self.actors = []

    def AddClothActor(self, actor):
        self.actors.append(actor)

    def Delete(self):
        self._scene._simulators.remove(self)


def read_obj(path):
    """v, vt, vn, usemtl and f of an OBJ file; faces keep their corner texts as index triples. A line
    that does not hold what its keyword needs, or a face corner past the lists, raises ValueError
    naming the line."""
    mesh = {'v': [], 'vt': [], 'vn': [], 'faces': [], 'materials': []}
    material = None
    counts = {'v': 3, 'vt': 2, 'vn': 3}
    with open(path, 'rb') as f:
        lines = f.read().decode('utf-8', 'replace').splitlines()
    for number, line in enumerate(lines, 1):
        p = line.split()
        if not p:
            continue
        try:
            if p[0] in counts:
                if len(p) < counts[p[0]] + 1:
                    raise ValueError('%r needs %d numbers' % (p[0], counts[p[0]]))
                mesh[p[0]].append([float(x) for x in p[1:counts[p[0]] + 1]])
            elif p[0] == 'usemtl':
                material = p[1] if len(p) > 1 else 'default'
                if material not in mesh['materials']:
                    mesh['materials'].append(material)
            elif p[0] == 'f':
                if len(p) < 4:
                    raise ValueError('a face needs three corners')
                if material is None:
                    material = 'default'
                    mesh['materials'].append(material)
                corners = []
                for c in p[1:]:
                    fields = c.split('/') + ['', '']
                    corners.append(tuple(int(x) - 1 if x else -1 for x in fields[:3]))
                mesh['faces'].append((material, corners))
        except ValueError as e:
            raise ValueError('%s line %d: %s' % (path, number, e))
    for material, corners in mesh['faces']:
        for corner in corners:
            for index, key in zip(corner, ('v', 'vt', 'vn')):
                if index < -1 or index >= len(mesh[key]) or (key == 'v' and index < 0):
                    raise ValueError('%s: a face refers to %s %d of %d' % (path, key, index + 1, len(mesh[key])))
    return mesh


def write_obj(path, actors):
    lines = []
    faces = []
    base_v = base_t = base_n = 0
    for a in actors:
        g = a.Geometry()
        mesh = g._mesh
        for v in g.WorldVertices():
            lines.append('v %r %r %r' % (v.X(), v.Y(), v.Z()))
        for t in mesh['vt']:
            lines.append('vt %r %r' % (t[0], t[1]))
        for n in mesh['vn']:
            lines.append('vn %r %r %r' % (n[0], n[1], n[2]))
        for material, corners in mesh['faces']:
            faces.append('usemtl ' + material)
            text = []
            for v, t, n in corners:
                c = str(v + 1 + base_v)
                if t >= 0 or n >= 0:
                    c += '/' + (str(t + 1 + base_t) if t >= 0 else '')
                if n >= 0:
                    c += '/' + str(n + 1 + base_n)
                text.append(c)
            faces.append('f ' + ' '.join(text))
        base_v += len(mesh['v'])
        base_t += len(mesh['vt'])
        base_n += len(mesh['vn'])
    with open(path, 'w') as f:
        f.write('\n'.join(lines + faces) + '\n')


class ImExporter:
    def __init__(self, scene):
        self._scene = scene

    def ExportOptions(self, file_type, file_filter):
        return {}

    def Export(self, file_type, file_filter, path, options, callback):
        chosen = [a for a in self._scene._actors if a.Geometry() is not None and callback(a)]
        if not chosen:
            raise Exception('nothing to export to ' + path)
        write_obj(path, chosen)

    def Import(self, file_type, file_filter, path, options):
        name = os.path.splitext(os.path.basename(path))[0]
        actor = Actor(self._scene, name, read_obj(path))
        self._scene._actors.append(actor)
        self._scene._current = actor


class _Scene:
    def __init__(self):
        self._actors = []
        self._figures = []
        self._simulators = []
        self._current = None
        self._current_figure = None
        self.frames = 30
        self.frame = 0

    def ImExporter(self):
        return ImExporter(self)

    def NumFrames(self):
        return self.frames

    def SetFrame(self, frame):
        self.frame = int(frame)
        # Cloth props with loaded simulation results take the frame's positions.
        for a in self._actors:
            frames = getattr(a, '_animation', None)
            if frames and self.frame < len(frames):
                for v, p in zip(a.Geometry()._vertices, frames[self.frame]):
                    v._p = list(p)

    def DrawAll(self):
        pass

    def Figures(self):
        return list(self._figures)

    def Figure(self, name):
        for f in self._figures:
            if f.Name() == name:
                return f
        raise Exception('no figure ' + name)

    def Actors(self):
        return list(self._actors)

    def Actor(self, name):
        for a in self._actors:
            if a.Name() == name:
                return a
        raise Exception('no actor ' + name)

    def SelectFigure(self, figure):
        self._current_figure = figure

    def SelectActor(self, actor):
        self._current = actor

    def CurrentFigure(self):
        return self._current_figure

    def CurrentActor(self):
        return self._current

    def ClothSimulatorByName(self, name):
        for s in self._simulators:
            if s.name == name:
                return s
        return None

    def CreateClothSimulator(self, name):
        s = ClothSimulator(self, name)
        self._simulators.append(s)
        return s

    # Set-up and inspection by the stand-in (not host calls).
    def add_prop(self, name, path):
        self._actors.append(Actor(self, name, read_obj(path)))

    def add_figure(self, name, path):
        figure = Figure(self, name)
        self._figures.append(figure)
        mesh = read_obj(path)
        body = Actor(self, 'Body', None, figure, True)
        body._materials = [Material(m, name) for m in mesh['materials']]
        self._actors.append(body)
        self._actors.append(Actor(self, 'hip', mesh, figure, True))

    def dump(self):
        lines = ['frame %d' % self.frame]
        for f in self._figures:
            lines.append('figure\t%s\t%s' % (f.Name(), 'on' if f.on else 'off'))
        for a in self._actors:
            g = a.Geometry()
            lines.append('\t'.join(['actor', a.Name(), a.ItsFigure().Name() if a.ItsFigure() else ':',
                                    'on' if a.on else 'off', str(g.NumVertices() if g else -1)] +
                                   [m.Name() + '@' + m.origin for m in a._materials]))
        for s in self._simulators:
            lines.append('simulator\t%s\t%s' % (s.name, ','.join(a.Name() for a in s.actors)))
        return '\n'.join(lines) + '\n'

    def playback(self):
        """Every actor's positions at frames 0 .. the frame count: "frame<TAB>actor<TAB>x y z ..." lines,
        one frame's lines at a time, so a long playback never sits in memory whole."""
        for f in range(self.frames + 1):
            self.SetFrame(f)
            lines = []
            for a in self._actors:
                g = a.Geometry()
                if g is not None:
                    lines.append('%d\t%s\t%s\n' % (f, a.Name(), ' '.join('%r %r %r' % (v.X(), v.Y(), v.Z())
                                                                         for v in g.WorldVertices())))
            yield ''.join(lines)


_scene = _Scene()


def Scene():
    return _scene


def read_dyn(path, vertex_count):
    """The frames of a cloth simulation result: a 20-byte header, then float32 x, y, z per vertex and
    frame. A file that is not whole frames of the vertex count raises ValueError."""
    import array
    with open(path, 'rb') as f:
        data = f.read()
    body = len(data) - 20
    if body < 0 or vertex_count <= 0 or body % (12 * vertex_count) != 0:
        raise ValueError('%s: %d bytes are not whole frames of %d vertices' % (path, len(data), vertex_count))
    values = array.array('f')
    values.frombytes(data[20:])
    frames = []
    for start in range(0, len(values), 3 * vertex_count):
        frames.append([values[start + 3 * i:start + 3 * i + 3] for i in range(vertex_count)])
    return frames


def SaveDocument(path):
    """The document stand-in: the scene's state as the dump gives it."""
    # Under a new name of its own, then renamed: a link at the document's name is never written
    # through, and a failed write leaves the document before it whole.
    descriptor, temporary = tempfile.mkstemp(prefix='.' + os.path.basename(path) + '.',
                                             dir=os.path.dirname(path) or '.')
    try:
        with os.fdopen(descriptor, 'w') as f:
            f.write(_scene.dump())
        os.replace(temporary, path)
    except BaseException:
        os.remove(temporary)
        raise
    _scene.document = path


def OpenDocument(path):
    """Reopens the document: each cloth simulator loads its results, named after the document, the
    simulator and the actor, from the document's folder."""
    if not os.path.exists(path):
        raise Exception('no document ' + path)
    _scene.document = path
    base = os.path.splitext(path)[0]
    for s in _scene._simulators:
        for a in s.actors:
            result = '%s_%s_%s.dyn' % (base, s.name, a.Name())
            if os.path.exists(result) and a.Geometry() is not None:
                a._animation = read_dyn(result, a.Geometry().NumVertices())
    _scene.SetFrame(_scene.frame)


def ExecFile(path):
    with open(path) as f:
        code = compile(f.read(), path, 'exec')
    exec(code, {'__name__': '__poser_exec__'})


def offered_calls():
    """Every host call this stub offers: module names and the public methods of its classes."""
    names = {n for n in globals() if n.startswith('k') or n in ('Scene', 'ExecFile', 'SaveDocument', 'OpenDocument')}
    for cls in (Vertex, Geometry, Material, Actor, Figure, ClothSimulator, ImExporter, _Scene):
        names.update(n for n in vars(cls) if n[:1].isupper())
    return sorted(names)
