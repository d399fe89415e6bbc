"""A client of `mirewort --follow` (docs/follow.md): commands written one a line, each answered with the
moment drawn ("at SECONDS FRAME STATE") or "error: REASON". At most one seek is on its way at a time:
while one is, a newer one waits in its place, so a fast scrub never queues up behind the preview."""
import subprocess
import threading
import time
from dataclasses import dataclass


@dataclass
class Moment:
    seconds: float
    frame: int
    state: str      # playing, paused or held
    when: float     # time.monotonic() of the answer

    def now(self):
        """The show's time now, as the preview runs on since it answered."""
        return self.seconds + (time.monotonic() - self.when if self.state == "playing" else 0.0)


def parse(line):
    """An answer line as a Moment; None for an error or anything else."""
    words = line.split()
    if len(words) != 4 or words[0] != "at":
        return None
    try:
        return Moment(float(words[1]), int(words[2]), words[3], time.monotonic())
    except ValueError:
        return None


class Follower:
    """The running preview: its process, the moment it last answered and its last error."""

    def __init__(self, process):
        self.process = process
        self.lock = threading.Condition()
        self.moment = None
        self.error = ""
        self.log = []          # its lines on standard error, the last hundred, each with when it came
        self.logged = 0        # how many it has written
        self.unanswered = 0
        self.waiting = None    # the newest seek, held while another is on its way
        self.answers = 0
        threading.Thread(target=self.readanswers, daemon=True).start()
        threading.Thread(target=self.readlog, daemon=True).start()

    def running(self):
        return self.process.poll() is None

    def write(self, line):
        try:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
            self.unanswered += 1
        except (BrokenPipeError, ValueError, OSError):
            pass

    def send(self, line):
        with self.lock:
            self.write(line)

    def seek(self, seconds):
        with self.lock:
            line = "seek %.3f" % seconds
            if self.unanswered:
                self.waiting = line
            else:
                self.write(line)

    def readanswers(self):
        for line in self.process.stdout:
            with self.lock:
                moment = parse(line)
                if moment:
                    self.moment = moment
                elif line.startswith("error: "):
                    self.error = line.strip()
                self.unanswered = max(0, self.unanswered - 1)
                self.answers += 1
                if self.waiting and not self.unanswered:
                    self.write(self.waiting)
                    self.waiting = None
                self.lock.notify_all()
        with self.lock:
            self.unanswered = 0
            self.lock.notify_all()

    def readlog(self):
        for line in self.process.stderr:
            with self.lock:
                self.log = (self.log + [(time.monotonic(), line.rstrip("\n"))])[-100:]
                self.logged += 1
                self.lock.notify_all()

    def settle(self, timeout):
        """Waits until every command sent is answered; whether they were."""
        with self.lock:
            return self.lock.wait_for(lambda: not self.unanswered and not self.waiting, timeout)

    def waitlog(self, text, since, timeout):
        """Waits for a line holding text among those it writes on standard error after the first since;
        when it came (time.monotonic()), or None."""
        def came():
            fresh = self.log[len(self.log) - min(len(self.log), self.logged - since):]
            return next((when for when, line in fresh if text in line), None)
        with self.lock:
            return self.lock.wait_for(came, timeout)

    def stop(self):
        self.send("quit")
        try:
            self.process.stdin.close()
            self.process.wait(2)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
