"""The preview: `mirewort --watch --follow` on the exported production, following Blender's timeline.
Every frame change (scrub, play, jump) seeks it to the scene's time; play and pause follow Blender's;
saving the .blend exports again, and the preview loads the production again at its moment; the check's
verdict comes to the panel and the reports when it has ended."""
import bpy
from bpy.app.handlers import persistent

from . import export, follow, programs, settings, timeline

# While both play, a frame change seeks only when the preview has drifted this far from Blender's time:
# a seek restarts the music, and one every frame would stutter.
DRIFT = 0.1
POLL = 0.05  # seconds between looks at Blender's playback

current = None     # the running Follower
scenename = ""     # the scene it follows
wasplaying = False
shown = 0          # the preview's answers the panel has shown


def running():
    return current is not None and current.running()


def playing():
    wm = bpy.context.window_manager
    return any(w.screen and w.screen.is_animation_playing for w in (wm.windows if wm else []))


def showtime(scene):
    return timeline.showtime(scene, scene.frame_current, scene.frame_subframe)


def follows(scene):
    return running() and not export.busy and scene.name == scenename


def seek(scene):
    t = showtime(scene)
    m = current.moment
    if playing() and m and m.state == "playing" and abs(m.now() - t) < DRIFT:
        return
    current.seek(t)


@persistent
def framechanged(scene, _depsgraph=None):
    if follows(scene):
        seek(scene)


def redrawsidebars():
    for w in bpy.context.window_manager.windows:
        for area in w.screen.areas:
            for region in area.regions if area.type == "VIEW_3D" else []:
                if region.type == "UI":
                    region.tag_redraw()


def playback():
    """Play and pause as Blender does; the panel drawn again when the preview's moment changed."""
    global wasplaying, shown
    if not running():
        return None
    scene = bpy.data.scenes.get(scenename)
    now = playing()
    if scene and now != wasplaying and not export.busy:
        wasplaying = now
        current.seek(showtime(scene))
        current.send("play" if now else "pause")
    if current.answers != shown:
        shown = current.answers
        redrawsidebars()
    return POLL


def checkended():
    """The save's check looked at: its verdict told once it has ended."""
    if export.pending is None:
        return None
    if export.pending.check.ran is None:
        return POLL
    bpy.ops.mirewort.checked()
    redrawsidebars()
    return None


@persistent
def saved(_path=None):
    if running() and bpy.data.scenes.get(scenename):
        bpy.ops.mirewort.export_again(later=True)
        if export.pending and not bpy.app.timers.is_registered(checkended):
            bpy.app.timers.register(checkended, first_interval=POLL)


@persistent
def loading(_path=None):
    stop()
    export.dropcheck()


def start(scene, target):
    global current, scenename, wasplaying
    stop()
    current = follow.Follower(programs.start("mirewort", "--watch", "--follow", target))
    scenename = scene.name
    wasplaying = playing()
    current.send("play" if wasplaying else "pause")
    current.seek(showtime(scene))
    if not bpy.app.timers.is_registered(playback):
        bpy.app.timers.register(playback, first_interval=POLL)


def stop():
    global current
    if current is not None:
        current.stop()
    current = None


class MIREWORT_OT_preview(bpy.types.Operator):
    """Play the exported production in mirewort, following the timeline; saving the .blend exports again"""
    bl_idname = "mirewort.preview"
    bl_label = "Preview"

    def execute(self, context):
        target = export.path(settings.of(context.scene).target)
        if not target:
            self.report({"ERROR"}, "mirewort: nothing to preview: export the scene first (File > Export)")
            return {"CANCELLED"}
        try:
            start(context.scene, target)
        except (programs.Failure, OSError) as e:
            self.report({"ERROR"}, "mirewort: %s" % e)
            return {"CANCELLED"}
        return {"FINISHED"}


class MIREWORT_OT_preview_stop(bpy.types.Operator):
    """Close the preview"""
    bl_idname = "mirewort.preview_stop"
    bl_label = "Stop preview"

    def execute(self, _context):
        stop()
        return {"FINISHED"}


class MIREWORT_OT_export_again(bpy.types.Operator):
    """Export the scene again to the production it was last exported to"""
    bl_idname = "mirewort.export_again"
    bl_label = "Export again"

    later: bpy.props.BoolProperty(options={"HIDDEN", "SKIP_SAVE"})  # a save's: the check runs on its own

    @classmethod
    def poll(cls, context):
        return bool(settings.of(context.scene).target)

    def execute(self, context):
        scene = bpy.data.scenes.get(scenename) if running() else context.scene
        return export.exportscene(self, scene, export.path(settings.of(scene).target), self.later)


class MIREWORT_OT_checked(bpy.types.Operator):
    """Tell the verdict of the saved export's check"""
    bl_idname = "mirewort.checked"
    bl_label = "Export checked"
    bl_options = {"INTERNAL"}

    def execute(self, _context):
        return export.takecheck(self)


classes = (MIREWORT_OT_preview, MIREWORT_OT_preview_stop, MIREWORT_OT_export_again, MIREWORT_OT_checked)
handlers = ((bpy.app.handlers.frame_change_post, framechanged), (bpy.app.handlers.save_post, saved),
            (bpy.app.handlers.load_pre, loading))


def register():
    for c in classes:
        bpy.utils.register_class(c)
    for h, f in handlers:
        h.append(f)


def unregister():
    stop()
    export.dropcheck()
    for t in (playback, checkended):
        if bpy.app.timers.is_registered(t):
            bpy.app.timers.unregister(t)
    for h, f in handlers:
        if f in h:
            h.remove(f)
    for c in reversed(classes):
        bpy.utils.unregister_class(c)
