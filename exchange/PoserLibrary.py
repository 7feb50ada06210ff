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

def JYX_deplace(source, destination):
    if os.path.exists(JYX_chemin(destination)):
        os.remove(JYX_chemin(destination))
    os.rename(JYX_chemin(source), JYX_chemin(destination))

def JYX_action(lignes):
    chemin = JYX_chemin('action.py')
    fichier = open(chemin, 'w')
    fichier.write('import poser\n')
    fichier.write('JYX_Options = %r\n' % (dict(JYX_Options),))
    for ligne in lignes:
        fichier.write(ligne + '\n')
    fichier.close()
    poser.ExecFile(chemin)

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

def export_obj_figure(nom):
    JYX_export(JYX_test_figure(nom), nom + '_tmp.obj')
    JYX_deplace(nom + '_tmp.obj', nom + '.obj')

def export_obj_figure_cloth(nom, nom_cloth):
    JYX_export(JYX_test_figure(nom), nom_cloth + '.obj')

def export_obj_prop(nom):
    JYX_export(JYX_test_prop(nom), nom + '_tmp.obj')
    JYX_deplace(nom + '_tmp.obj', nom + '.obj')

def export_obj_prop_cloth(nom, nom_cloth):
    JYX_export(JYX_test_prop(nom), nom_cloth + '.obj')

def import_cloth(nom_cloth):
    JYX_action(['poser.Scene().ImExporter().Import(\'obj\', None, %r, JYX_Options)'
                % (JYX_chemin(nom_cloth + '.obj'),)])

def JYX_ecrit_pts(nom, valeurs):
    temporaire = JYX_chemin(nom + '.pts' + '.tmp')
    fichier = open(temporaire, 'wb')
    valeurs.tofile(fichier)
    fichier.close()
    if os.path.exists(JYX_chemin(nom + '.pts')):
        os.remove(JYX_chemin(nom + '.pts'))
    os.rename(temporaire, JYX_chemin(nom + '.pts'))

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
    fichier = open(JYX_chemin(nom + '_tmp.obj'), 'w')
    fichier.write('# hidden in the host\n')
    fichier.close()
    JYX_deplace(nom + '_tmp.obj', nom + '.obj')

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
    act_orig.SaveMaterialCollection(JYX_chemin('actor.mc6'))
    for materiau in act_dest.Materials():
        materiau.SetSelected(1)
    act_dest.LoadMaterialCollection(JYX_chemin('actor.mc6'))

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
    fichier = open(JYX_chemin('nom_objects.txt' + '.tmp'), 'w')
    for ligne in lignes:
        fichier.write(ligne + '\n')
    fichier.close()
    JYX_deplace('nom_objects.txt' + '.tmp', 'nom_objects.txt')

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
