# Builds the scenes that the drawing profile is held against, one after another in one Blender: for each,
# SCENE.glb (Blender's own glTF exporter, cameras and lights) and SCENE.png, Blender's Workbench render
# through the scene's camera at 640 x 480 (its sensor fit vertical, flat light, one colour or the texture's,
# anti-aliasing off, both sides shown, the background transparent).
#   blender -b --factory-startup -P tests/blender/looks.py -- OUTDIR
import math
import os
import sys

import numpy

numpy.bool = bool  # Blender 3.4's glTF add-on still names it
import bpy


def clear():
    for o in list(bpy.data.objects):
        bpy.data.objects.remove(o)
    for m in list(bpy.data.materials):
        bpy.data.materials.remove(m)


def material(name, colour, culled=False):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    m.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = (*colour, 1)
    m.diffuse_color = (*colour, 1)
    m.use_backface_culling = culled  # glTF's doubleSided is its opposite
    return m


def camera(location, target, fov, near=0.1):
    bpy.ops.object.camera_add(location=location)
    cam = bpy.context.object
    direction = [t - l for t, l in zip(target, location)]
    cam.rotation_euler = _look(direction)
    cam.data.sensor_fit = "VERTICAL"
    cam.data.sensor_height = 24
    cam.data.lens = 12 / math.tan(math.radians(fov) / 2)
    cam.data.clip_start = near
    cam.data.clip_end = 100
    bpy.context.scene.camera = cam


def _look(d):
    from mathutils import Vector
    return Vector(d).to_track_quat("-Z", "Y").to_euler()


def box(name, location, size, mat, uv=True):
    bpy.ops.mesh.primitive_cube_add(size=size, location=location)
    o = bpy.context.object
    o.name = name
    o.data.materials.append(mat)
    if not uv:
        while o.data.uv_layers:
            o.data.uv_layers.remove(o.data.uv_layers[0])
    return o


def plane(name, location, size, mat, rotation=(math.radians(90), 0, 0)):
    bpy.ops.mesh.primitive_plane_add(size=size, location=location, rotation=rotation)
    o = bpy.context.object
    o.name = name
    o.data.materials.append(mat)
    return o


def marked(imagedir):
    """A 64 x 64 PNG, white with a red band across its top eighth, as a material's base colour."""
    img = bpy.data.images.new("marked", 64, 64, alpha=False)
    px = []
    for y in range(64):
        for x in range(64):
            px += [1, 0, 0, 1] if y >= 56 else [1, 1, 1, 1]
    img.pixels = px
    img.filepath_raw = os.path.join(imagedir, "marked.png")
    img.file_format = "PNG"
    img.save()
    m = material("markedpaint", (1, 1, 1))
    tex = m.node_tree.nodes.new("ShaderNodeTexImage")
    tex.image = img
    m.node_tree.links.new(tex.outputs["Color"], m.node_tree.nodes["Principled BSDF"].inputs["Base Color"])
    return m


def scenes(outdir):
    """Each scene's name and builder."""
    def names():
        box("Crate", (-1.5, 0, 0), 1.5, material("crate", (0.8, 0.5, 0.2)))
        box("Pillar.001", (1.5, 1, 0.5), 1.2, material("pillar", (0.3, 0.6, 0.8)))
        camera((0, -9, 2), (0, 0, 0), 40)

    def nocoords():
        box("Block", (-1.2, 0, 0), 1.6, material("block", (0.7, 0.7, 0.3)), uv=False)
        box("Mapped", (1.4, 0.5, 0), 1.4, material("mapped", (0.4, 0.8, 0.4)))
        camera((2, -8, 3), (0, 0, 0), 40)

    def twomaterials():
        o = box("Twotone", (0, 0, 0), 2, material("red", (0.8, 0.2, 0.2)))
        o.data.materials.append(material("blue", (0.2, 0.3, 0.9)))
        for i, poly in enumerate(o.data.polygons):
            poly.material_index = i % 2
        camera((4, -6, 3), (0, 0, 0), 45)

    def backside():
        # Its front (+z before the turn, -y after it) faces away from the camera on +y.
        plane("Sheet", (0, 0, 0), 3, material("sheet", (0.9, 0.6, 0.3)), rotation=(math.radians(90), 0, 0))
        camera((0.5, 6, 1), (0, 0, 0), 40)

    def lens():
        box("Near", (0.1, -2.5, 0.05), 0.3, material("near", (0.9, 0.9, 0.3)))
        box("Far", (0, 3, 0), 2, material("far", (0.3, 0.6, 0.9)))
        camera((0, -4, 0), (0, 0, 0), 35, near=0.1)

    def sun():
        box("Lit", (0, 0, 0), 2, material("lit", (0.8, 0.8, 0.8)))
        bpy.ops.object.light_add(type="SUN", location=(3, -3, 5), rotation=(math.radians(40), 0, math.radians(30)))
        bpy.context.object.data.energy = 2
        camera((5, -6, 4), (0, 0, 0), 40)

    def mark():
        plane("Poster", (0, 0, 0), 2, marked(outdir))
        camera((0, -5, 0), (0, 0, 0), 35)

    return [("names", names, "SINGLE"), ("nocoords", nocoords, "SINGLE"), ("twomaterials", twomaterials, "SINGLE"),
            ("backside", backside, "SINGLE"), ("lens", lens, "SINGLE"), ("sun", sun, "SINGLE"),
            ("mark", mark, "TEXTURE")]


def render(path, colour):
    scene = bpy.context.scene
    scene.render.engine = "BLENDER_WORKBENCH"
    scene.render.resolution_x, scene.render.resolution_y, scene.render.resolution_percentage = 640, 480, 100
    scene.render.film_transparent = True
    scene.render.image_settings.file_format = "PNG"
    scene.render.image_settings.color_mode = "RGBA"
    scene.display.render_aa = "OFF"
    scene.view_settings.view_transform = "Standard"
    shading = scene.display.shading
    shading.light = "FLAT"
    shading.color_type = colour
    shading.single_color = (1, 1, 1)
    shading.show_backface_culling = False
    shading.show_object_outline = False
    shading.show_cavity = False
    shading.show_shadows = False
    shading.show_specular_highlight = False
    scene.render.filepath = path
    bpy.ops.render.render(write_still=True)


if __name__ == "__main__":
    outdir = sys.argv[sys.argv.index("--") + 1]
    scene = bpy.context.scene
    scene.render.fps = 24
    scene.frame_start, scene.frame_end = 0, 300  # 12.5 s: past the last card of a 320 kb/s soundtrack
    for name, build, colour in scenes(outdir):
        clear()
        build()
        render(os.path.join(outdir, name + ".png"), "SINGLE")
        if colour == "TEXTURE":
            render(os.path.join(outdir, name + "-texture.png"), colour)
        bpy.ops.export_scene.gltf(filepath=os.path.join(outdir, name + ".glb"), export_format="GLB",
                                  export_cameras=True, export_lights=True)
