"""Runs the kestrune command line for an algorithm: the command and its
messages go to the algorithm's log, the progress lines it writes on stderr
move the dialog's bar, cancelling stops the process (and takes away the
working folder it leaves), and a failure becomes a Processing error with the
command line's own message."""

import glob
import json
import os
import queue
import re
import shlex
import shutil
import subprocess
import threading

from qgis.core import QgsProcessingException
from qgis.PyQt.QtCore import QCoreApplication

BINARY_SETTING = "KESTRUNE_BINARY"

# What each step of `kestrune run` usually takes of the whole, for one bar
# over the run.
RUN_STEPS = (
    ("Checking the inputs", 3),
    ("Options", 1),
    ("Start", 2),
    ("Road SetUp", 20),
    ("Flow SetUp", 40),
    ("Analyze Sed", 25),
    ("Relief culverts", 5),
    ("Saving", 4),
)


def tr(text):
    return QCoreApplication.translate("Kestrune", text)


def binary():
    """The kestrune program: the provider's setting, else kestrune on PATH."""
    configured = ""
    try:
        from processing.core.ProcessingConfig import ProcessingConfig

        configured = ProcessingConfig.getSetting(BINARY_SETTING) or ""
    except ImportError:
        pass
    if configured:
        if os.path.isfile(configured) and os.access(configured, os.X_OK):
            return configured
        raise QgsProcessingException(
            tr("The Kestrune command line set in Processing > Options > Providers > Kestrune is not a program: {}").format(
                configured
            )
        )
    found = shutil.which("kestrune")
    if not found:
        raise QgsProcessingException(
            tr(
                "The Kestrune command line (kestrune) is not on PATH: set where it is in "
                "Processing > Options > Providers > Kestrune"
            )
        )
    return found


_help_cache = {}


def command_help(program, command):
    """The text of `kestrune COMMAND --help`, or None when there is no such command."""
    key = (program, command)
    if key not in _help_cache:
        try:
            done = subprocess.run(
                [program, command, "--help"],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                timeout=30,
            )
            text = done.stdout.decode("utf-8", "replace")
            # Without such a command the program's own help comes instead.
            ours = done.returncode == 0 and re.search(r"Usage: \S+ {}\b".format(re.escape(command)), text) is not None
            _help_cache[key] = text if ours else None
        except (OSError, subprocess.TimeoutExpired):
            _help_cache[key] = None
    return _help_cache[key]


class Progress:
    """One bar over the command's steps. With the steps known, each weighs its
    share; otherwise the bar follows the current step alone."""

    def __init__(self, feedback, steps=None):
        self.feedback = feedback
        self.steps = list(steps or ())
        self.total = float(sum(w for _, w in self.steps)) or 1.0
        self.current = None
        self.value = 0.0

    def _start(self, step):
        weights = [w for _, w in self.steps]
        names = [n for n, _ in self.steps]
        return 100.0 * sum(weights[: names.index(step)]) / self.total if step in names else None

    def update(self, step, done, total, finished):
        if step != self.current:
            self.current = step
            self.feedback.setProgressText(step)
        fraction = 1.0 if finished else (min(done, total) / total if total > 0 else 0.0)
        start = self._start(step)
        if start is not None:
            weight = dict(self.steps)[step]
            value = start + 100.0 * weight * fraction / self.total
        elif not self.steps:
            value = 100.0 * fraction
        else:
            return
        # Never backwards: a step the weights did not expect keeps the bar where it is.
        if value > self.value or not self.steps:
            self.value = value
            self.feedback.setProgress(value)


def _leftovers(out_dir):
    """The working folders a run beside out_dir is writing in."""
    if not out_dir:
        return set()
    out_dir = os.path.abspath(out_dir).rstrip(os.sep)
    pattern = os.path.join(os.path.dirname(out_dir), ".kestrune-" + glob.escape(os.path.basename(out_dir)) + "-*")
    return set(glob.glob(pattern))


def _stop(process):
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run(args, feedback, steps=None, out_dir=None):
    """Runs `kestrune ARGS --json` and returns its JSON document."""
    program = binary()
    command = args[0]
    extra = ["--json"]
    help_text = command_help(program, command)
    if help_text is None:
        raise QgsProcessingException(
            tr("This kestrune ({}) has no '{}' command; a newer build of Kestrune has it").format(program, command)
        )
    if "--progress-json" in help_text:
        extra.append("--progress-json")
    line = [program] + list(args) + extra
    feedback.pushCommandInfo(" ".join(shlex.quote(a) for a in line))

    before = _leftovers(out_dir)
    process = subprocess.Popen(
        line, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True
    )
    output = []
    reader = threading.Thread(target=lambda: output.append(process.stdout.read()), daemon=True)
    reader.start()
    lines = queue.Queue()

    def pump():
        for raw in process.stderr:
            lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
        lines.put(None)

    threading.Thread(target=pump, daemon=True).start()

    progress = Progress(feedback, steps)
    said = []
    stopped = False
    while True:
        if not stopped and feedback.isCanceled():
            stopped = True
            _stop(process)
        try:
            text = lines.get(timeout=0.1)
        except queue.Empty:
            continue
        if text is None:
            break
        report = None
        if text.startswith("{"):
            try:
                report = json.loads(text).get("progress")
            except (ValueError, AttributeError):
                report = None
        if isinstance(report, dict):
            progress.update(
                str(report.get("step", "")),
                int(report.get("done", 0)),
                int(report.get("total", 0)),
                bool(report.get("finished", False)),
            )
        elif text:
            said.append(text)
            feedback.pushConsoleInfo(text)
    process.wait()
    reader.join()
    process.stdout.close()
    process.stderr.close()

    if stopped:
        for folder in _leftovers(out_dir) - before:
            shutil.rmtree(folder, ignore_errors=True)
        raise QgsProcessingException(tr("Stopped: kestrune was ended before it finished; nothing was written"))
    if process.returncode != 0:
        message = said[-1] if said else tr("kestrune ended with status {}").format(process.returncode)
        raise QgsProcessingException(message)
    text = (output[0] if output else b"").decode("utf-8", "replace")
    try:
        return json.loads(text)
    except ValueError:
        raise QgsProcessingException(tr("kestrune printed no JSON document: {}").format(text[:500]))
