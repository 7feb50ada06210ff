import os
import stat
import poser
from array import array
JYX_Scale = 100
JYX_imex = JYX_scene.ImExporter()
JYX_Options = JYX_imex.ExportOptions('obj', None)
JYX_Options[poser.kExOptCodeBODYPARTNAMESINPOLYGROUPS] = 1
JYX_Options[poser.kExOptCodeWELDSEAMS] = 1
JYX_Options[poser.kImOptCodeCENTERED] = 0
JYX_Options[poser.kImOptCodePLACEONFLOOR] = 0
JYX_Options[poser.kImOptCodePERCENTFIGSIZE] = -1
JYX_Options[poser.kImOptCodeOFFSETX] = 0
JYX_Options[poser.kImOptCodeOFFSETY] = 0
JYX_Options[poser.kImOptCodeOFFSETZ] = 0
JYX_Options[poser.kImOptCodeMAKEPOLYNORMSCONSISTENT] = 1
JYX_Options[poser.kImOptCodeFLIPNORMS] = 0
JYX_Options[poser.kImOptCodeFLIPUTEXTCOORDS] = 0
JYX_Options[poser.kImOptCodeFLIPVTEXTCOORDS] = 0
JYX_Options[poser.kImOptCodeWELDIDENTICALVERTS] = 1
JYX_acteur = None
JYX_figure = None

def JYX_chemin(nom):
    return os.path.join(JYX_dir, nom)

# Every file the library writes is first made under a new name of its own, only where the name holds
# nothing and that nobody can know beforehand, then given its name: a link or a second name put at a
# file's name never leads the library's bytes into another file. O_CREAT | O_EXCL refuses any entry at
# the name, a link (even a dangling one) included.
JYX_nouveau_seul = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, 'O_BINARY', 0)

def JYX_nouveau(nom, extension, octets=None):
    """A new file beside nom, holding the bytes: its name."""
    for essai in range(100):
        temporaire = '%s.new%s%s' % (nom, os.urandom(6).hex(), extension)
        try:
            descripteur = os.open(JYX_chemin(temporaire), JYX_nouveau_seul, 438)  # 0666, less the umask
        except FileExistsError:
            continue
        try:
            with os.fdopen(descripteur, 'wb') as fichier:
                if octets:
                    fichier.write(octets)
        except BaseException:
            JYX_retire(temporaire)
            raise
        return temporaire
    raise FileExistsError('no new name for ' + JYX_chemin(nom))

class JYX_Refus(Exception):
    """A file of the user's that the library keeps stands where its own file goes: the step stops, and
    the request's reply says why (JYX_repond_refus)."""

def JYX_refus(nom, pourquoi):
    return JYX_Refus('The file "%s" in the exchange folder %s: the host keeps it, and the request was '
                     'not carried out.' % (nom, pourquoi))

def JYX_garde(nom):
    """Why the entry at the name stays, by the program's one rule of every clean-up: a regular file not
    made read-only and a link go (never what a link names); a file made read-only, a folder, a FIFO or
    a device is the user's to keep. None when it may go, or when the name holds nothing."""
    try:
        info = os.lstat(JYX_chemin(nom))
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(info.st_mode):
        return None
    if stat.S_ISDIR(info.st_mode):
        return 'is a folder, not a regular file'
    if not stat.S_ISREG(info.st_mode):
        return 'is not a regular file'
    if not info.st_mode & 146 or not os.access(JYX_chemin(nom), os.W_OK):  # 0222: a write right for anyone
        return 'is read-only'
    return None

def JYX_retire(nom):
    """Removes the name by that rule; an entry it keeps refuses the step."""
    pourquoi = JYX_garde(nom)
    if pourquoi:
        raise JYX_refus(nom, pourquoi)
    try:
        os.remove(JYX_chemin(nom))
    except FileNotFoundError:
        pass

def JYX_copie_nouvelle(source, destination):
    """The source's bytes in a file made new at the destination, never over anything there."""
    with open(JYX_chemin(source), 'rb') as lu:
        octets = lu.read()
    descripteur = os.open(JYX_chemin(destination), JYX_nouveau_seul, 438)
    with os.fdopen(descripteur, 'wb') as fichier:
        fichier.write(octets)

def JYX_deplace(source, destination):
    """Gives the library's own file the name. What the name held goes only by the rule of JYX_retire,
    and an entry that stays refuses the step; the move never replaces (a second name made, the first
    removed; a link at the source is moved, never followed), so a file put at the name meanwhile stays
    and the library's goes."""
    try:
        JYX_retire(destination)
        try:
            os.link(JYX_chemin(source), JYX_chemin(destination), follow_symlinks=False)
        except FileExistsError:
            raise JYX_refus(destination, 'was put there meanwhile')
        except (OSError, NotImplementedError):
            # A file system without second names: a copy made new at the name.
            try:
                JYX_copie_nouvelle(source, destination)
            except FileExistsError:
                raise JYX_refus(destination, 'was put there meanwhile')
    finally:
        JYX_retire(source)

def JYX_repond_refus(reponse, refus):
    """The request's reply, in place of the file asked for: the reason the step stopped."""
    JYX_ecrit(reponse, ('# JYX refused: %s\n' % refus).encode('utf-8'))

def JYX_ecrit(nom, octets):
    JYX_deplace(JYX_nouveau(nom, '', octets), nom)

def JYX_action(lignes):
    texte = 'import poser\n' + 'JYX_Options = %r\n' % (dict(JYX_Options),)
    for ligne in lignes:
        texte += ligne + '\n'
    chemin = JYX_nouveau('action', '.py', texte.encode('utf-8'))
    try:
        poser.ExecFile(JYX_chemin(chemin))
    finally:
        JYX_retire(chemin)

def JYX_export(test, fichier_obj):
    JYX_action(['def sceneSelectionCallback(iActor):',
                '    if ' + test + ':',
                '        return 1',
                '    return 0',
                'poser.Scene().ImExporter().Export(\'obj\', None, %r, JYX_Options, sceneSelectionCallback)'
                % (JYX_chemin(fichier_obj),)])

def JYX_test_figure(nom):
    return 'iActor.IsBodyPart() and iActor.ItsFigure() is not None and iActor.ItsFigure().Name() == %r' % (nom,)

def JYX_test_prop(nom):
    return 'iActor.Name() == %r' % (nom,)

def JYX_export_sous(test, nom):
    """The host's export into a new file of the library's own, then given the name nom + '.obj'."""
    temporaire = JYX_nouveau(nom, '.obj')
    try:
        JYX_export(test, temporaire)
    except BaseException:
        JYX_retire(temporaire)
        raise
    JYX_deplace(temporaire, nom + '.obj')

def export_obj_figure(nom):
    JYX_export_sous(JYX_test_figure(nom), nom)

def export_obj_figure_cloth(nom, nom_cloth):
    JYX_export_sous(JYX_test_figure(nom), nom_cloth)

def export_obj_prop(nom):
    JYX_export_sous(JYX_test_prop(nom), nom)

def export_obj_prop_cloth(nom, nom_cloth):
    JYX_export_sous(JYX_test_prop(nom), nom_cloth)

def import_cloth(nom_cloth):
    JYX_action(['poser.Scene().ImExporter().Import(\'obj\', None, %r, JYX_Options)'
                % (JYX_chemin(nom_cloth + '.obj'),)])

def JYX_ecrit_pts(nom, valeurs):
    JYX_ecrit(nom + '.pts', valeurs.tobytes())

def JYX_ajoute_sommets(valeurs, acteur):
    for sommet in acteur.Geometry().WorldVertices():
        valeurs.append(sommet.X())
        valeurs.append(sommet.Y())
        valeurs.append(sommet.Z())

def export_verts_figure(fig):
    valeurs = array('f')
    for acteur in fig.Actors():
        if acteur.IsBodyPart() and acteur.Geometry() is not None and acteur.OnOff():
            JYX_ajoute_sommets(valeurs, acteur)
    JYX_ecrit_pts(fig.Name(), valeurs)

def export_verts_prop(prop):
    valeurs = array('f')
    if prop.Geometry() is not None:
        JYX_ajoute_sommets(valeurs, prop)
    JYX_ecrit_pts(prop.Name(), valeurs)

def JYX_est_prop(acteur):
    return acteur.ItsFigure() is None or not acteur.IsBodyPart()

def JYX_obj_cache(nom):
    JYX_ecrit(nom + '.obj', '# hidden in the host\n'.encode('utf-8'))

def creer_obj():
    acteur = JYX_scene.CurrentActor()
    if JYX_est_prop(acteur):
        if acteur.Visible():
            export_obj_prop(acteur.Name())
        else:
            JYX_obj_cache(acteur.Name())
    elif acteur.ItsFigure().Visible():
        export_obj_figure(acteur.ItsFigure().Name())
    else:
        JYX_obj_cache(acteur.ItsFigure().Name())

def materiau_existe(actor, nom):
    for materiau in actor.Materials():
        if materiau.Name() == nom:
            return 1
    return 0

def copie_materiaux(act_orig, act_dest):
    for materiau in act_orig.Materials():
        materiau.SetSelected(materiau_existe(act_dest, materiau.Name()))
    collection = JYX_nouveau('actor', '.mc6')
    try:
        act_orig.SaveMaterialCollection(JYX_chemin(collection))
        for materiau in act_dest.Materials():
            materiau.SetSelected(1)
        act_dest.LoadMaterialCollection(JYX_chemin(collection))
    finally:
        JYX_retire(collection)

def JYX_simulateur(nom, acteur):
    ancien = JYX_scene.ClothSimulatorByName('Sim' + nom)
    if ancien is not None:
        ancien.Delete()
    simulateur = JYX_scene.CreateClothSimulator('Sim' + nom)
    simulateur.AddClothActor(acteur)

def JYX_source(acteur):
    """The host item a cloth import copies: the prop, or the body part's figure."""
    return acteur if JYX_est_prop(acteur) else acteur.ItsFigure()

# The steps of the cloth import each answer with the reason in place of their reply when a file of the
# user's stands where the library's own goes: the program tells the user at once.
def creer_obj_cloth_compatible(nouveau_nom):
    try:
        JYX_compatible(nouveau_nom)
    except JYX_Refus as refus:
        JYX_repond_refus('Temp.obj', refus)

def relire_obj_cloth_compatible(nouveau_nom):
    try:
        JYX_relire(nouveau_nom)
    except JYX_Refus as refus:
        JYX_repond_refus(JYX_source(JYX_acteur).Name() + '.obj', refus)

def creer_obj_cloth(nouveau_nom):
    acteur = JYX_scene.CurrentActor()
    try:
        JYX_cloth(acteur, nouveau_nom)
    except JYX_Refus as refus:
        JYX_repond_refus(JYX_source(acteur).Name() + '.obj', refus)

def JYX_compatible(nouveau_nom):
    global JYX_acteur, JYX_figure
    JYX_acteur = JYX_scene.CurrentActor()
    JYX_figure = None
    if JYX_est_prop(JYX_acteur):
        if JYX_acteur.Visible():
            export_obj_prop_cloth(JYX_acteur.Name(), nouveau_nom)
            JYX_deplace(nouveau_nom + '.obj', 'Temp.obj')
    elif JYX_acteur.ItsFigure().Visible():
        JYX_figure = JYX_acteur.ItsFigure()
        export_obj_figure_cloth(JYX_figure.Name(), nouveau_nom)
        JYX_deplace(nouveau_nom + '.obj', 'Temp.obj')

def JYX_relire(nouveau_nom):
    JYX_deplace('Temp.obj', nouveau_nom + '.obj')
    import_cloth(nouveau_nom)
    copie = JYX_scene.CurrentActor()
    JYX_simulateur(nouveau_nom, copie)
    export_obj_prop_cloth(nouveau_nom, nouveau_nom)
    if JYX_figure is None:
        JYX_acteur.SetOnOff(0)
        JYX_deplace(nouveau_nom + '.obj', JYX_acteur.Name() + '.obj')
        copie_materiaux(JYX_acteur, copie)
    else:
        JYX_figure.SetOnOff(0)
        JYX_deplace(nouveau_nom + '.obj', JYX_figure.Name() + '.obj')
        copie_materiaux(JYX_figure.Actor('Body'), copie)

def JYX_cloth(acteur, nouveau_nom):
    if JYX_est_prop(acteur):
        if not acteur.Visible():
            return
        export_obj_prop_cloth(acteur.Name(), nouveau_nom)
        import_cloth(nouveau_nom)
        copie = JYX_scene.CurrentActor()
        acteur.SetOnOff(0)
        JYX_simulateur(nouveau_nom, copie)
        export_obj_prop_cloth(nouveau_nom, nouveau_nom)
        JYX_deplace(nouveau_nom + '.obj', acteur.Name() + '.obj')
        copie_materiaux(acteur, copie)
    else:
        figure = acteur.ItsFigure()
        if not figure.Visible():
            return
        export_obj_figure_cloth(figure.Name(), nouveau_nom)
        import_cloth(nouveau_nom)
        copie = JYX_scene.CurrentActor()
        figure.SetOnOff(0)
        JYX_simulateur(nouveau_nom, copie)
        export_obj_prop_cloth(nouveau_nom, nouveau_nom)
        JYX_deplace(nouveau_nom + '.obj', figure.Name() + '.obj')
        copie_materiaux(figure.Actor('Body'), copie)

def suppression_acteur_JYX(nom):
    JYX_scene.Actor(nom).Delete()

def modif_verts():
    acteur = JYX_scene.CurrentActor()
    if JYX_est_prop(acteur):
        export_verts_prop(acteur)
    else:
        export_verts_figure(acteur.ItsFigure())

def import_verts():
    acteur = JYX_scene.CurrentActor()
    geometrie = acteur.Geometry()
    valeurs = array('f')
    nom = acteur.Name() + '.pts'
    # Opened without waiting and judged as opened: a FIFO put at the name in the shared folder would
    # hold the host for ever.
    descripteur = os.open(JYX_chemin(nom), os.O_RDONLY | getattr(os, 'O_NONBLOCK', 0) | getattr(os, 'O_BINARY', 0))
    if not stat.S_ISREG(os.fstat(descripteur).st_mode):
        os.close(descripteur)
        raise JYX_refus(nom, 'is not a regular file')
    with os.fdopen(descripteur, 'rb') as fichier:
        valeurs.fromfile(fichier, 3 * geometrie.NumVertices())
    for i in range(geometrie.NumVertices()):
        sommet = geometrie.Vertex(i)
        sommet.SetX(valeurs[3 * i])
        sommet.SetY(valeurs[3 * i + 1])
        sommet.SetZ(valeurs[3 * i + 2])
    JYX_scene.DrawAll()

def ecrit_objects():
    lignes = ['NumFrames : %d' % JYX_scene.NumFrames()]
    for figure in JYX_scene.Figures():
        lignes.append(figure.Name())
    for acteur in JYX_scene.Actors():
        if acteur.IsBodyPart() or not acteur.IsProp() or acteur.Geometry() is None:
            continue
        if acteur.IsHairProp() or acteur.IsDeformer() or acteur.IsZone() or acteur.IsBase():
            continue
        if acteur.ItsFigure() is None:
            lignes.append(':' + acteur.Name())
        else:
            lignes.append(acteur.ItsFigure().Name() + ':' + acteur.Name())
    texte = ''
    for ligne in lignes:
        texte += ligne + '\n'
    JYX_ecrit('nom_objects.txt', texte.encode('utf-8'))

def CacheGenesis(fig):
    try:
        fig.Actor('SubD').SetOnOff(0)
    except Exception:
        pass

def MontreGenesis(fig):
    try:
        fig.Actor('SubD').SetOnOff(1)
    except Exception:
        pass

def MontreTousGenesis():
    for figure in poser.Scene().Figures():
        MontreGenesis(figure)
