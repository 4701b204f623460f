"""What the suites that need windows share: an X server of their own
(Xvfb), a Wine prefix of their own kept in the build tree, and the
prefix's desktop processes (explorer.exe /desktop, which the first window
of a session starts)."""
import os
import shutil
import subprocess
from pathlib import Path

import harness


def wine_environment(prefix, display):
    return dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                DISPLAY=f":{display}")


def desktop_processes(prefix):
    """The pids of the prefix's desktop processes."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            args = (entry / "cmdline").read_bytes().split(b"\0")
            environment = (entry / "environ").read_bytes().split(b"\0")
        except (OSError, ValueError):
            continue
        if any(b"explorer.exe" in a.lower() for a in args[:2]) and \
                f"WINEPREFIX={prefix}".encode() in environment:
            found.append(int(entry.name))
    return found


def start_in_prefix(test, exe, variables, null_std=None):
    """Starts `exe` in the test class's prefix, through the spawn driver,
    with TEMP and TMP the test's and `variables` in its environment; its
    output goes to the test's folder, "stdout". null_std: the standard
    handles it is started without ("in,out,err"), as from the desktop."""
    out = open(test.dir / "stdout", "wb")
    test.addCleanup(out.close)
    command = harness.spawn_command(test.dir, exe, cwd=test.cwd, temp=test.temp, env=variables, wine="wine",
                                    records=[("null-std", null_std)] if null_std is not None else [])
    return subprocess.Popen(command, env=test.env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)


def start_display_for(cls, prefix, size="640x480", frames=False):
    """For a test class: an Xvfb and the Wine environment of `prefix` on it,
    the prefix booted; the display and the prefix's server end with the
    class, also when this set-up fails half way. frames: Wine draws the
    windows' frames itself ("Managed" off), as a desktop would show them,
    since no window manager runs there."""
    cls.xvfb, cls.display = start_display(size)
    cls.addClassCleanup(cls.xvfb.wait)
    cls.addClassCleanup(cls.xvfb.terminate)
    cls.env = wine_environment(prefix, cls.display)
    cls.addClassCleanup(harness.stop_prefix, cls.env)
    harness.boot_prefix(cls.env)
    if frames:
        harness.run_in_prefix(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N",
                               "/f"], cls.env, timeout=120)


def start_display(size="640x480"):
    """An Xvfb on a display number it picks itself; (process, number)."""
    if shutil.which("Xvfb") is None:
        raise RuntimeError("Xvfb is missing: scripts/setup installs it")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        display = numbers.readline().strip()
    if not display:
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("Xvfb did not start")
    return xvfb, display


def top_level_windows(display):
    """{title: mapped} of the display's top-level windows that have a title."""
    tree = subprocess.run(["xwininfo", "-root", "-children", "-display", f":{display}"], capture_output=True,
                          text=True).stdout
    windows = {}
    for line in tree.splitlines():
        line = line.strip()
        if not line.startswith("0x") or '"' not in line:
            continue
        window_id, _, rest = line.partition(" ")
        title = rest.split('"')[1]
        info = subprocess.run(["xwininfo", "-id", window_id, "-display", f":{display}"], capture_output=True,
                              text=True).stdout
        windows[title] = windows.get(title, False) or "Map State: IsViewable" in info
    return windows



def window_box(display, title):
    """(x, y, width, height) of the top-level window with that title."""
    info = subprocess.run(["xwininfo", "-name", title, "-display", f":{display}"], capture_output=True,
                          text=True).stdout
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
            int(values["Height"]))
