"""File > Export > mirewort production: the scene through Blender's glTF exporter and
`mirewort-gltf import` into a production folder or .zip, checked by `mirewort-info --check`: at once
for the export asked for, while Blender goes on for a save's."""
import os
import tempfile
import zipfile
from contextlib import contextmanager
from dataclasses import dataclass, field

import bpy

from . import facts, glb, motion, programs, settings, timeline

busy = False  # an export is running: the frames it sets are not the artist's


@dataclass
class Outcome:
    notes: list = field(default_factory=list)     # the import's notes
    warnings: list = field(default_factory=list)  # the check's
    verdict: str = ""
    facts: str = ""                               # as kept in the .blend (facts.kept)


@dataclass
class Pending:
    """A save's check, running while Blender goes on."""
    scenename: str
    target: str
    outcome: Outcome
    check: programs.Running


pending = None  # the last save's check until its verdict is taken (takecheck); at most one


def path(p):
    return bpy.path.abspath(p) if p else ""


def refusal(scene, s):
    """What in the settings stops an export, in one line; None when nothing does."""
    if s.chosencamera(scene) is None:
        return "no camera: choose one in the export dialog or give the scene a camera"
    if s.track and not os.path.isfile(path(s.track)):
        return "the music file %s is not there (Music, in the export dialog)" % path(s.track)
    if s.cards and not os.path.isdir(path(s.cards)):
        return "the cards folder %s is not there (Cards, in the export dialog)" % path(s.cards)
    return None


def numpyforgltf():
    """Blender 3.4's glTF add-on still names numpy.bool, which numpy has since dropped."""
    import numpy
    if not hasattr(numpy, "bool"):
        numpy.bool = bool


def writeglb(scene, glbpath):
    """The scene still through Blender's glTF exporter, then its motion sampled into it."""
    numpyforgltf()
    bpy.ops.export_scene.gltf(filepath=glbpath, export_format="GLB", use_active_scene=True, export_cameras=True,
                              export_lights=True, export_animations=False, export_apply=True)
    doc, blob = glb.read(glbpath)
    glb.animate(doc, blob, *motion.sampled(scene, doc, timeline.fps(scene)))
    glb.write(glbpath, doc, blob)


def importargs(scene, s, glbpath, outdir):
    args = ["import", glbpath, outdir, "--overwrite", "--camera", s.chosencamera(scene).name]
    if s.track:
        args += ["--track", path(s.track)]
    if s.cards:
        args += ["--cards", path(s.cards)]
    if not s.authored:
        args.append("--no-profile")
    return args


def runimport(args, outcome):
    ran = programs.run("mirewort-gltf", *args)

    def named(line):
        # The import names the .glb, a temporary file of the export's: the artist knows it as the scene.
        return line.replace(args[1], "the scene's glTF")

    if ran.status != 0:
        raise programs.Failure(named(ran.lastline()))
    lines = ran.out.splitlines()
    outcome.notes = [named(l) for l in lines[:1]] + [l[len("note: "):] for l in lines if l.startswith("note: ")]


def zipped(folder, target):
    """The production folder as a .zip at target, written under a temporary name and renamed when whole."""
    part = os.path.join(os.path.dirname(target), "." + os.path.basename(target) + ".part")
    with zipfile.ZipFile(part, "w", zipfile.ZIP_DEFLATED) as z:
        for root, _dirs, files in os.walk(folder):
            for name in sorted(files):
                full = os.path.join(root, name)
                z.write(full, os.path.relpath(full, folder))
    os.replace(part, target)


def checkargs(production):
    """mirewort-info's check, with the document's keys the show's facts are kept from (facts.kept)."""
    return ("mirewort-info", "--check", "--json", "-", "--only", "materials,show,profile", production)


def checked(ran, outcome):
    """The check's findings and verdict, and the show's facts, from its run of mirewort-info."""
    lines = ran.err.splitlines()
    outcome.warnings = [l[len("warning: "):] for l in lines if l.startswith("warning: ")]
    # With the document on standard output, the verdict is the last line on standard error.
    outcome.verdict = lines[-1] if lines else ""
    outcome.facts = facts.kept(ran.out) if ran.status == 0 else ""
    if ran.status != 0:
        problems = [l[len("problem: "):] for l in lines if l.startswith("problem: ")]
        raise programs.Failure((problems[0] if problems else ran.lastline()) + " (" + outcome.verdict + ")")


@contextmanager
def exporting():
    global busy
    busy = True
    try:
        yield
    finally:
        busy = False


def produce(scene, target):
    """Exports the scene as the production at target (a folder, or a .zip); the import's notes."""
    s = settings.of(scene)
    why = refusal(scene, s)
    if why:
        raise programs.Failure(why)
    outcome = Outcome()
    parent = os.path.dirname(os.path.abspath(target))
    with tempfile.TemporaryDirectory(prefix=".mirewort-", dir=parent) as work, exporting():
        glbpath = os.path.join(work, "scene.glb")
        writeglb(scene, glbpath)
        inzip = target.lower().endswith(".zip")
        outdir = os.path.join(work, "production") if inzip else target
        runimport(importargs(scene, s, glbpath, outdir), outcome)
        if inzip:
            zipped(outdir, target)
    return outcome


def remember(scene, target, outcome):
    s = settings.of(scene)
    s.target = target
    s.verdict = outcome.verdict
    s.warnings.clear()
    for w in outcome.warnings:
        s.warnings.add().text = w
    s.facts = outcome.facts
    timeline.placecards(scene, facts.parse(outcome.facts))


def verdict(op, scene, target, outcome, ran):
    """The check's run read, kept in the scene and told in op's reports; programs.Failure for a problem."""
    checked(ran, outcome)
    remember(scene, target, outcome)
    for w in outcome.warnings:
        op.report({"WARNING"}, w)
    op.report({"INFO"}, outcome.verdict)


def failed(op, e):
    op.report({"ERROR"}, "mirewort: %s" % e)
    return {"CANCELLED"}


def exportscene(op, scene, target, later=False):
    """The whole export, told in the operator's reports; a failure in one line. later, for a save: the
    check left running as pending for takecheck, so that Blender goes on meanwhile."""
    global pending
    dropcheck()
    try:
        outcome = produce(scene, target)
        for n in outcome.notes:
            op.report({"INFO"}, n)
        if later:
            pending = Pending(scene.name, target, outcome, programs.Running(*checkargs(target)))
        else:
            verdict(op, scene, target, outcome, programs.run(*checkargs(target)))
    except (programs.Failure, OSError) as e:
        return failed(op, e)
    return {"FINISHED"}


def dropcheck():
    """The pending check ended unread: its export is superseded, or its file is no longer open."""
    global pending
    if pending is not None:
        pending.check.stop()
    pending = None


def checking(scene):
    return pending is not None and pending.scenename == scene.name


def takecheck(op):
    """The pending check's verdict, once it has ended, kept in its scene and told in op's reports."""
    global pending
    if pending is None or pending.check.ran is None:
        return {"CANCELLED"}
    p, pending = pending, None
    scene = bpy.data.scenes.get(p.scenename)
    if scene is None:
        return {"CANCELLED"}
    try:
        verdict(op, scene, p.target, p.outcome, p.check.ran)
    except programs.Failure as e:
        return failed(op, e)
    return {"FINISHED"}


class EXPORT_SCENE_OT_mirewort(bpy.types.Operator):
    """Write the scene as a mirewort production: a folder, or a file ending in .zip"""
    bl_idname = "export_scene.mirewort"
    bl_label = "Export mirewort production"

    filepath: bpy.props.StringProperty(subtype="FILE_PATH", options={"SKIP_SAVE"})
    filter_glob: bpy.props.StringProperty(default="*.zip", options={"HIDDEN"})

    def draw(self, context):
        s = settings.of(context.scene)
        col = self.layout.column()
        col.prop(s, "camera")
        col.prop(s, "track")
        col.prop(s, "cards")
        col.prop(s, "authored")

    def invoke(self, context, _event):
        s = settings.of(context.scene)
        blend = bpy.data.filepath
        default = os.path.splitext(blend)[0] + "-show" if blend else "show"
        self.filepath = path(s.target) or default
        context.window_manager.fileselect_add(self)
        return {"RUNNING_MODAL"}

    def execute(self, context):
        target = path(self.filepath) or path(settings.of(context.scene).target)
        if not target:
            self.report({"ERROR"}, "mirewort: no production named: give a folder or a .zip to export to")
            return {"CANCELLED"}
        return exportscene(self, context.scene, target.rstrip("/") or target)


def menu(self, _context):
    self.layout.operator(EXPORT_SCENE_OT_mirewort.bl_idname, text="mirewort production")


def register():
    bpy.utils.register_class(EXPORT_SCENE_OT_mirewort)
    bpy.types.TOPBAR_MT_file_export.append(menu)


def unregister():
    bpy.types.TOPBAR_MT_file_export.remove(menu)
    bpy.utils.unregister_class(EXPORT_SCENE_OT_mirewort)
