"""The add-on's preferences: where the mirewort programs are when they are not on PATH."""
import bpy


class MirewortPreferences(bpy.types.AddonPreferences):
    bl_idname = __package__

    folder: bpy.props.StringProperty(
        name="Programs folder",
        description="The folder holding mirewort, mirewort-gltf and mirewort-info; empty: found on PATH",
        subtype="DIR_PATH",
    )

    def draw(self, context):
        self.layout.prop(self, "folder")


def folder():
    """The programs folder set in the preferences, or an empty string."""
    addon = bpy.context.preferences.addons.get(__package__)
    return bpy.path.abspath(addon.preferences.folder) if addon and addon.preferences.folder else ""


def register():
    bpy.utils.register_class(MirewortPreferences)


def unregister():
    bpy.utils.unregister_class(MirewortPreferences)
