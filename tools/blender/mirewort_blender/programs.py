"""The mirewort programs: found in the preferences' folder or on PATH, and run."""
import os
import shutil
import subprocess
import threading
from dataclasses import dataclass

from . import preferences


class Failure(Exception):
    """A step that cannot go on; its one line says why."""


@dataclass
class Ran:
    status: int
    out: str
    err: str

    def lastline(self):
        """The program's own line for a failure: the last it wrote on standard error."""
        lines = [l for l in self.err.splitlines() if l.strip()]
        return lines[-1] if lines else "exit status %d" % self.status


def find(name):
    """The program's path, from the preferences' folder first, then PATH."""
    folder = preferences.folder()
    if folder:
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK) and os.path.isfile(path):
            return path
    path = shutil.which(name)
    if path:
        return path
    where = "in " + folder + " or on PATH" if folder else "on PATH"
    raise Failure("%s is not %s: install mirewort, or set its folder in the add-on's preferences" % (name, where))


def run(name, *args):
    """Runs a program to its end, its output as text."""
    done = subprocess.run([find(name), *args], capture_output=True, text=True, errors="replace")
    return Ran(done.returncode, done.stdout, done.stderr)


class Running:
    """A program left to run while Blender goes on: ran is its Ran once it has ended. Its output is read
    on a thread of its own, so that a full pipe never holds it up."""

    def __init__(self, name, *args):
        self.process = subprocess.Popen([find(name), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, errors="replace")
        self.ran = None
        threading.Thread(target=self.wait, daemon=True).start()

    def wait(self):
        out, err = self.process.communicate()
        self.ran = Ran(self.process.returncode, out, err)

    def stop(self):
        """Ends it, its output never to be read."""
        self.process.kill()


def start(name, *args, env=None):
    """Starts a program with pipes to its three streams, line by line."""
    return subprocess.Popen([find(name), *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, bufsize=1, errors="replace",
                            env=dict(os.environ, **(env or {})))
