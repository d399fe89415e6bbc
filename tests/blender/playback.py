# The add-on in Blender with a window (under Xvfb), where the timeline plays: the preview plays when
# Blender plays and pauses where Blender stops, and the mirewort panel is drawn (in a popup, which is
# drawn wherever the sidebar's tabs stand).
#   xvfb-run blender --factory-startup -P tests/blender/playback.py -- ADDON.zip PROGRAMS WORK
# Then a save, its check's verdict arriving by Blender's own timer. Writes WORK/told.json: the preview's
# moments while Blender plays and after it stops, Blender's time then, what the panel said of the save.
import json
import os
import sys

import bpy

sys.path.insert(0, os.path.dirname(__file__))
import scene as scenes  # noqa: E402

zipfile, programs, work = sys.argv[sys.argv.index("--") + 1:][:3]
told = {}


def view3d():
    window = bpy.context.window_manager.windows[0]
    return window, next(a for a in window.screen.areas if a.type == "VIEW_3D")


def moment(f):
    f.settle(5)
    m = f.moment
    return [m.seconds, m.frame, m.state] if m else None


def steps():
    bpy.ops.preferences.addon_install(filepath=zipfile)
    bpy.ops.preferences.addon_enable(module="mirewort_blender")
    bpy.context.preferences.addons["mirewort_blender"].preferences.folder = programs
    preview = sys.modules["mirewort_blender"].preview
    scene = bpy.context.scene
    scenes.build(work, fps=30, first=0, last=180)
    bpy.ops.export_scene.mirewort(filepath=os.path.join(work, "show"))
    window, area = view3d()
    bpy.ops.mirewort.preview()
    f = preview.current
    panel = sys.modules["mirewort_blender"].panel
    bpy.context.view_layer.objects.active = bpy.data.objects["bod"]
    with bpy.context.temp_override(window=window, area=area):
        bpy.context.window_manager.popup_menu(lambda menu, context: panel.drawpanel(menu.layout, context))
    yield 1.0
    told["before"] = moment(f)
    with bpy.context.temp_override(window=window, area=area):
        bpy.ops.screen.animation_play()
    yield 1.5
    told["playing"] = moment(f)
    with bpy.context.temp_override(window=window, area=area):
        bpy.ops.screen.animation_cancel(restore_frame=False)
    yield 0.5
    f.send("where")
    told["stopped"] = moment(f)
    told["blender"] = preview.showtime(scene)
    # A save: the verdict comes back by Blender's own timer once the check has ended.
    told["verdict"], scene.mirewort.verdict = scene.mirewort.verdict, ""
    bpy.ops.wm.save_as_mainfile(filepath=os.path.join(work, "scene.blend"))
    told["checking"] = panel.verdictline(scene)
    for _ in range(50):
        if not sys.modules["mirewort_blender"].export.pending:
            break
        yield 0.1
    told["checked"] = panel.verdictline(scene)
    bpy.ops.mirewort.preview_stop()
    with open(os.path.join(work, "told.json"), "w") as out:
        json.dump(told, out)
    bpy.ops.wm.quit_blender()


run = steps()
bpy.app.timers.register(lambda: next(run, None), first_interval=0.5)
