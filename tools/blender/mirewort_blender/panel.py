"""The mirewort panel in the 3D view's sidebar: the show against the scene, the cards, the selected
object's part in the show, the last export's warnings and the preview."""
import functools

import bpy

from . import export, facts, preview, settings, timeline


@functools.lru_cache(maxsize=4)
def parsed(text):
    return facts.parse(text)


def clock(seconds):
    return "%d:%06.3f" % (seconds // 60, seconds % 60)


def drawshow(layout, scene, f):
    col = layout.column(align=True)
    col.label(text="Show: %s, frames %d to %d at %d a second" % (clock(f.length), f.firstframe, f.lastframe, f.fps))
    col.label(text="Scene: %s, frames %d to %d at %g a second" % (
        clock(timeline.scenelength(scene)), scene.frame_start, scene.frame_end, timeline.fps(scene)))


def drawcards(layout, scene, f):
    col = layout.column(align=True)
    col.label(text="Cards (markers on the timeline):")
    for c in f.cards:
        what = c.image + (" ends" if c.change == "ends" else "")
        if c.time is None:
            col.label(text="  %s: never, the track ends before it" % what)
        else:
            col.label(text="  %s at %s, frame %d here%s" % (what, clock(c.time), round(timeline.sceneframe(scene, c.time)),
                                                           "" if f.comes(c) else ", after the show's end"))


def material(f, m):
    """A material as the drawing profile draws it: its image, colour and sides."""
    line = f.profile.get(str(m), {})
    image = f.images[m] if m < len(f.images) and f.images[m] else "no image"
    colour = ", colour %s" % " ".join("%g" % c for c in line["color"]) if line.get("color") else ""
    return "material %d: %s%s%s" % (m, image, colour, ", double-sided" if line.get("doublesided") else "")


def wears(f, name):
    """What an object wears in the show, one line each."""
    if name not in f.objects:
        return ["not in the last export (a mesh object, named in at most 11 characters)"]
    if f.profile is not None:
        # Drawn as authored: each material its own image, colour and sides.
        return [material(f, m) for m in f.objects[name]]
    row = f.rows.get(name)
    if row is None:
        return ["in no row of the texture table: drawn with the texture bound last"]
    return ["texture table row: %s%s" % (row.image, ", blended" if row.blend else "")]


def drawobject(layout, obj, f):
    col = layout.column(align=True)
    col.label(text="%s:" % obj.name)
    if obj.type == "CAMERA":
        col.label(text="  a camera" + (": the show looks through it" if obj == settings.of(bpy.context.scene).chosencamera(
            bpy.context.scene) else ""))
        return
    for line in wears(f, obj.name):
        col.label(text="  " + line)


def verdictline(scene):
    """The last export's verdict, or that the one saved is still being checked."""
    if export.checking(scene):
        return "Checking the saved export..."
    return settings.of(scene).verdict or "Not exported yet"


def drawexport(layout, scene):
    col = layout.column(align=True)
    col.label(text=verdictline(scene))
    for w in settings.of(scene).warnings:
        col.label(text=w.text, icon="ERROR")


def drawpreview(layout):
    row = layout.row(align=True)
    if preview.running():
        row.operator("mirewort.preview_stop", icon="PAUSE")
        m = preview.current.moment
        if m:
            layout.label(text="At %s, frame %d, %s" % (clock(m.seconds), m.frame, m.state))
        if preview.current.error:
            layout.label(text=preview.current.error, icon="ERROR")
    else:
        row.operator("mirewort.preview", icon="PLAY")
    row.operator("mirewort.export_again", icon="FILE_REFRESH")


def drawpanel(layout, context):
    scene = context.scene
    s = settings.of(scene)
    layout.operator("export_scene.mirewort", text="Export...", icon="EXPORT")
    drawpreview(layout.box())
    f = parsed(s.facts)
    if f:
        drawshow(layout.box(), scene, f)
        drawcards(layout.box(), scene, f)
        if context.active_object:
            drawobject(layout.box(), context.active_object, f)
    drawexport(layout.box(), scene)


class VIEW3D_PT_mirewort(bpy.types.Panel):
    bl_label = "mirewort"
    bl_space_type = "VIEW_3D"
    bl_region_type = "UI"
    bl_category = "mirewort"

    def draw(self, context):
        drawpanel(self.layout, context)


def register():
    bpy.utils.register_class(VIEW3D_PT_mirewort)


def unregister():
    bpy.utils.unregister_class(VIEW3D_PT_mirewort)
