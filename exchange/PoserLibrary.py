import os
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

def JYX_retire(nom):
    if os.path.lexists(JYX_chemin(nom)):
        os.remove(JYX_chemin(nom))

def JYX_deplace(source, destination):
    """Gives the library's own file the name. What the name held is removed first (the name only: a
    file behind a link or a second name keeps its bytes); the move never replaces, so a file put at the
    name meanwhile stays and the library's goes."""
    JYX_retire(destination)
    try:
        os.link(JYX_chemin(source), JYX_chemin(destination))
    except FileExistsError:
        JYX_retire(source)
        raise
    except OSError:
        # A file system without second names: renamed, where the name still holds nothing.
        if os.path.lexists(JYX_chemin(destination)):
            JYX_retire(source)
            raise
        os.rename(JYX_chemin(source), JYX_chemin(destination))
        return
    JYX_retire(source)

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

def creer_obj_cloth_compatible(nouveau_nom):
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

def relire_obj_cloth_compatible(nouveau_nom):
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

def creer_obj_cloth(nouveau_nom):
    acteur = JYX_scene.CurrentActor()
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
    fichier = open(JYX_chemin(acteur.Name() + '.pts'), 'rb')
    valeurs.fromfile(fichier, 3 * geometrie.NumVertices())
    fichier.close()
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
