# The add-on's latencies in Blender headless, for bench/blender_bench.cpp: the sample production
# opened in Blender (its .glb, as tests/blender/sample.py opens one), exported by the add-on, its
# preview started (mirewort --watch --follow, traced), then
#   frame changes: each of SCRUBS frames set as a scrub sets them, from the frame change to the
#     preview's answer (drawn);
#   saves: an object moved and the .blend saved, from the save to the preview's first picture of the
#     production loaded again; and how long the save held Blender (the save's call, its handler's
#     export in it), its check's verdict then taken as Blender's timer takes it;
#   parts: the save's two steps alone, the glTF (the still scene through Blender's exporter, its motion
#     sampled into it) and mirewort-gltf import, and the check that follows them.
# Writes OUT.json: {"follow": [seconds...], "save": [seconds...], "blocked": [...], "glb": [...],
# "import": [...], "check": [...], "frames": N, "objects": N}.
#   blender -b --factory-startup -P bench/blender.py -- ADDON.zip PROGRAMS SAMPLE.glb WORK OUT.json
import json
import os
import random
import sys
import time

import bpy

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "blender"))
import sample  # noqa: E402

SCRUBS, SAVES = 60, 7
zipfile, programs, glb, work, out = sys.argv[sys.argv.index("--") + 1:][:5]
os.environ["MIREWORT_TRACE"] = "1"

bpy.ops.preferences.addon_install(filepath=zipfile)
bpy.ops.preferences.addon_enable(module="mirewort_blender")
bpy.context.preferences.addons["mirewort_blender"].preferences.folder = programs
addon = sys.modules["mirewort_blender"]
preview = addon.preview

sample.load(glb)
scene = bpy.context.scene
scene.camera = next(o for o in scene.objects if o.type == "CAMERA")
# The whole show at Blender's 24 frames a second, with the sample's music.
scene.frame_start = 0
scene.frame_end = int(max(o.animation_data.action.frame_range[1] for o in scene.objects
                          if o.animation_data and o.animation_data.action))
scene.mirewort.track = os.path.join(programs, "show", "data", "track.mp3")
bpy.ops.export_scene.mirewort(filepath=os.path.join(work, "show"))
bpy.ops.mirewort.preview()
f = preview.current
f.settle(20)


def follow(frame):
    t0 = time.monotonic()
    scene.frame_set(frame)
    f.settle(5)
    return f.moment.when - t0


def shown(since):
    """When the preview first drew the production loaded again, after its first since lines."""
    if f.waitlog("trace: reloaded", since, 10) is None:
        return None
    time.sleep(0.5)  # the picture after it
    with f.lock:
        fresh = f.log[len(f.log) - min(len(f.log), f.logged - since):]
    at = next(i for i, (_, line) in enumerate(fresh) if "trace: reloaded" in line)
    return next((when for when, line in fresh[at:] if " drawn" in line), None)


def save():
    bpy.data.objects["bod"].location.x += 0.5
    since = f.logged
    t0 = time.monotonic()
    bpy.ops.wm.save_as_mainfile(filepath=os.path.join(work, "scene.blend"))
    blocked = time.monotonic() - t0
    when = shown(since)
    while preview.checkended() is not None:
        time.sleep(0.01)
    return when - t0 if when else None, blocked


def timed(step):
    t0 = time.monotonic()
    step()
    return time.monotonic() - t0


def parts():
    glb = os.path.join(work, "parts.glb")
    args = addon.export.importargs(scene, scene.mirewort, glb, os.path.join(work, "parts"))
    return (timed(lambda: addon.export.writeglb(scene, glb)),
            timed(lambda: addon.export.runimport(args, addon.export.Outcome())),
            timed(lambda: addon.programs.run(*addon.export.checkargs(os.path.join(work, "parts")))))


rng = random.Random(1)
result = {"follow": [follow(rng.randrange(scene.frame_start, scene.frame_end + 1)) for _ in range(SCRUBS)],
          "frames": scene.frame_end - scene.frame_start + 1,
          "objects": sum(1 for o in scene.objects if o.type == "MESH")}
result["save"], result["blocked"] = zip(*[save() for _ in range(SAVES)])
bpy.ops.mirewort.preview_stop()
result["glb"], result["import"], result["check"] = zip(*[parts() for _ in range(3)])
with open(out, "w") as fo:
    json.dump(result, fo)
