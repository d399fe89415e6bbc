"""What the export dialog chose and what the last export found, kept with the scene in the .blend."""
import bpy


def iscamera(_self, obj):
    return obj.type == "CAMERA"


class MirewortLine(bpy.types.PropertyGroup):
    text: bpy.props.StringProperty()


class MirewortSettings(bpy.types.PropertyGroup):
    target: bpy.props.StringProperty(
        name="Production", subtype="FILE_PATH",
        description="The production the scene was last exported to: a folder, or a file ending in .zip")
    track: bpy.props.StringProperty(
        name="Music", subtype="FILE_PATH",
        description="The soundtrack, an MP3 file; empty: the sample production's")
    cards: bpy.props.StringProperty(
        name="Cards", subtype="DIR_PATH",
        description="The folder of the title and credit images plova, n, c, w and f (.tga, .png or .jpg); "
                    "empty: the sample's")
    authored: bpy.props.BoolProperty(
        name="As authored", default=True,
        description="Draw each material as in Blender, through the camera's own lens and in the scene's light "
                    "(a drawing profile); off: a production of the original kind, textured by object name")
    camera: bpy.props.PointerProperty(
        name="Camera", type=bpy.types.Object, poll=iscamera,
        description="The camera the show looks through; empty: the scene's camera")
    verdict: bpy.props.StringProperty(description="mirewort-info --check's verdict on the last export")
    warnings: bpy.props.CollectionProperty(type=MirewortLine)
    facts: bpy.props.StringProperty(description="The last export's show facts, as mirewort-info gives them")

    def chosencamera(self, scene):
        return self.camera or scene.camera


def of(scene):
    return scene.mirewort


classes = (MirewortLine, MirewortSettings)


def register():
    for c in classes:
        bpy.utils.register_class(c)
    bpy.types.Scene.mirewort = bpy.props.PointerProperty(type=MirewortSettings)


def unregister():
    del bpy.types.Scene.mirewort
    for c in reversed(classes):
        bpy.utils.unregister_class(c)
