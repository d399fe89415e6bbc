"""mirewort in Blender: File > Export > mirewort production, a panel in the 3D view's sidebar, and a
preview that follows Blender's timeline (mirewort --watch --follow)."""

bl_info = {
    "name": "mirewort",
    "author": "the mirewort developers",
    "version": (0, 0, 0),  # the build writes the project's version here
    "blender": (3, 4, 0),
    "location": "File > Export > mirewort production; 3D View > Sidebar > mirewort",
    "description": "Makes a mirewort production from the scene and previews it in step with the timeline",
    "category": "Import-Export",
}

from . import export, panel, preferences, preview, settings

modules = (preferences, settings, export, preview, panel)


def register():
    for m in modules:
        m.register()


def unregister():
    for m in reversed(modules):
        m.unregister()
