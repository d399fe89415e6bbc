# The Blender add-on as a user has it: installed and enabled from its zip, the programs found in the
# folder its preferences name, the scene of scene.py exported by File > Export > mirewort production.
#   blender -b --factory-startup -P tests/blender/addon.py -- ADDON.zip PROGRAMS CASE WORK [ARGS...]
# CASE: "export" (a camera on a moving rig that tracks a moving target by a Track-To constraint, the
# scene at 30 frames a second from frame 10; writes WORK/matrices.json, the poses Blender shows at each
# show frame; then the same as a .zip and as a production of the original kind), "nocamera", "nomusic";
# "skinned": skinned.py's column on its rig, the rig moving too, exported by the add-on and by Blender's
# own exporter (WORK/column.glb); "follow FPS FIRST FRAME...": the same scene as "export" at FPS frames a
# second from FIRST, the preview started on the export, each FRAME set, then an edit saved; "saves": the
# preview on the export, its check held back (mirewort-info waits for WORK/go), two edits saved in turn
# and the check's verdict taken as Blender's timer takes it. What came of it is written to
# WORK/told.json: the verdict, warnings and markers the export left in the scene, on a failure the one
# line it gave, the preview's moments, what the panel said meanwhile.
import json
import os
import sys
import time

import bpy

sys.path.insert(0, os.path.dirname(__file__))
import scene as scenes  # noqa: E402
import skinned  # noqa: E402

zipfile, programs, case, work, *caseargs = sys.argv[sys.argv.index("--") + 1:]
scene = bpy.context.scene
told = {}


def install():
    bpy.ops.preferences.addon_install(filepath=zipfile)
    bpy.ops.preferences.addon_enable(module="mirewort_blender")
    bpy.context.preferences.addons["mirewort_blender"].preferences.folder = programs


def tracked(first, last, fps=30):
    """scene.py's scene, its camera on a moving rig (parented as Ctrl+P parents it, the rig's inverse
    kept) with no keys of its own, turned by a Track-To constraint alone towards a moving target."""
    cam = scenes.build(work, fps=fps, first=first, last=last)
    bpy.ops.object.empty_add(location=(0, 0, 0))
    target = bpy.context.object
    target.name = "target"
    scenes.keyed(target, "location", [(0, 0, 0), (3, 2, 4)], first, last)
    cam.animation_data_clear()
    cam.location = (0, -20, 6)
    bpy.ops.object.empty_add(location=(1, 0, 0))
    rig = bpy.context.object
    rig.name = "rig"
    scenes.keyed(rig, "location", [(1, 0, 0), (2, -3, 1)], first, last)
    cam.parent = rig
    cam.matrix_parent_inverse = rig.matrix_world.inverted()
    track = cam.constraints.new("TRACK_TO")
    track.target = target
    track.track_axis = "TRACK_NEGATIVE_Z"
    track.up_axis = "UP_Y"
    bpy.ops.object.light_add(type="SUN", location=(0, 0, 10))
    return cam


def world(obj, frame):
    scene.frame_set(frame)
    return [v for row in obj.matrix_world for v in row]


def export(name="show"):
    """The export operator run on WORK/name; what it told and left in the scene kept under name."""
    e = told.setdefault("exports", {})[name] = {"error": None}
    try:
        e["result"] = sorted(bpy.ops.export_scene.mirewort(filepath=os.path.join(work, name)))
    except RuntimeError as err:
        # An operator's error report comes back to a script as the error's text.
        e["error"] = str(err)
    settings = scene.mirewort
    e["verdict"] = settings.verdict
    e["warnings"] = [w.text for w in settings.warnings]
    e["markers"] = {m.name: m.frame for m in scene.timeline_markers}
    # What the panel says each object wears in the show.
    addon = sys.modules["mirewort_blender"]
    f = addon.panel.parsed(settings.facts)
    e["wears"] = {o.name: addon.panel.wears(f, o.name) for o in scene.objects} if f else None


def exported(cam):
    # What the export's sampling of the frames changes and must put back: the camera as the constraint moves it,
    # the scene's frame.
    before = world(cam, 40) if cam else None
    scene.frame_set(25)
    export()
    told["frame"] = scene.frame_current
    if before:
        told["cameramoved"] = max(abs(a - b) for a, b in zip(before, world(cam, 40)))


def moment(f):
    f.settle(10)
    m = f.moment
    return [m.seconds, m.frame, m.state] if m else None


def followed(frames):
    preview = sys.modules["mirewort_blender"].preview
    export()
    bpy.ops.mirewort.preview()
    f = preview.current
    told["start"] = moment(f)
    told["moments"] = []
    for frame in frames:
        scene.frame_set(frame)
        told["moments"].append(moment(f))
    # An edit saved: the scene exported again, the preview loads it and stays at its moment.
    since = f.logged
    bpy.data.objects["bod"].location.x += 1
    bpy.ops.wm.save_as_mainfile(filepath=os.path.join(work, "scene.blend"))
    told["reloaded"] = f.waitlog("trace: reloaded", since, 10) is not None
    f.send("where")
    told["after"] = moment(f)
    bpy.ops.mirewort.preview_stop()
    told["exit"] = f.process.returncode


def heldback():
    """The programs' folder WORK/programs: mirewort-info there notes each run in WORK/checks and waits
    for WORK/go before it starts (10 s at most, so that a check the save waits for only slows it)."""
    folder = os.path.join(work, "programs")
    os.makedirs(folder)
    for name in ("mirewort", "mirewort-gltf"):
        os.symlink(os.path.join(programs, name), os.path.join(folder, name))
    info = os.path.join(folder, "mirewort-info")
    with open(info, "w") as f:
        f.write('#!/bin/sh\necho started >>"{0}/checks"\ni=0\nwhile [ ! -e "{0}/go" ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\n'
                'echo ran >>"{0}/checks"\nexec "{1}/mirewort-info" "$@"\n'.format(work, programs))
    os.chmod(info, 0o755)
    bpy.context.preferences.addons["mirewort_blender"].preferences.folder = folder


def saves():
    """Each save returns while its check waits; the newer save's check in place of the older one's; its
    verdict, once it has ended, in the panel and the reports."""
    addon = sys.modules["mirewort_blender"]
    go = os.path.join(work, "go")
    heldback()
    open(go, "w").close()
    export()
    bpy.ops.mirewort.preview()
    f = addon.preview.current
    os.remove(go)
    told["saved"] = []
    bpy.ops.mesh.primitive_cube_add(location=(0, 0, 3))
    for name in ("extra1", "extra2"):
        bpy.context.object.name = name
        since = f.logged
        bpy.ops.wm.save_as_mainfile(filepath=os.path.join(work, "scene.blend"))
        told["saved"].append({"reloaded": f.waitlog("trace: reloaded", since, 10) is not None,
                              "panel": addon.panel.verdictline(scene),
                              "wears": addon.panel.wears(addon.panel.parsed(scene.mirewort.facts), name)})
    print("both saved")
    open(go, "w").close()
    # Blender's timer, as Blender runs it: until it asks for no more.
    while addon.preview.checkended() is not None:
        time.sleep(0.02)
    told["panel"] = addon.panel.verdictline(scene)
    told["wears"] = addon.panel.wears(addon.panel.parsed(scene.mirewort.facts), "extra2")
    told["markers"] = {m.name: m.frame for m in scene.timeline_markers}
    with open(os.path.join(work, "checks")) as c:
        told["checks"] = c.read().split()
    bpy.ops.mirewort.preview_stop()


def rigged():
    """The column and its rig as skinned.py makes them, at 24 frames a second, the rig stepping (held
    keys) as its bone bends; Blender's own export of it sampled at each of its frames, as the add-on
    samples them."""
    skinned.build()
    scene.render.fps = 24
    rig = bpy.data.objects["rig"]
    for frame, x in ((0, 3), (7, 4), (13, 5)):
        rig.location.x = x
        rig.keyframe_insert("location", frame=frame)
    for fc in rig.animation_data.action.fcurves:
        for k in fc.keyframe_points:
            if fc.data_path == "location":
                k.interpolation = "CONSTANT"
    bpy.ops.export_scene.gltf(filepath=os.path.join(work, "column.glb"), export_format="GLB", export_cameras=True,
                              export_animations=True, export_frame_range=True, export_force_sampling=True)
    scene.frame_set(5)
    export()
    told["frame"] = scene.frame_current


install()
if case == "follow":
    fps, first, *frames = [int(a) for a in caseargs]
    tracked(first, first + 180, fps)
    followed(frames)
elif case == "skinned":
    rigged()
elif case == "saves":
    tracked(0, 180)
    saves()
else:
    cam = tracked(10, 70)
    if case == "nocamera":
        bpy.data.objects.remove(cam)
        cam = None
    elif case == "nomusic":
        scene.mirewort.track = os.path.join(work, "nothere.mp3")
    exported(cam)
with open(os.path.join(work, "told.json"), "w") as f:
    json.dump(told, f)
if case == "export":
    with open(os.path.join(work, "matrices.json"), "w") as f:
        json.dump(scenes.matrices(scene, range(0, 31)), f)
    # The same scene as a .zip, and as a production of the original kind.
    export("show.zip")
    scene.mirewort.authored = False
    export("original")
    with open(os.path.join(work, "told.json"), "w") as f:
        json.dump(told, f)
