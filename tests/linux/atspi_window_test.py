"""The converter window through AT-SPI: what a screen reader sees and does.

Starts the window with one 640 x 400 picture, reads the quality and status
labels as they show, chooses "Fit within" 100 x 100 on the Size page by the
controls' names and roles, presses Convert and checks the JPEG written.
Run by atspi_window_test.sh, under a virtual X server and a session bus.
"""
import os
import struct
import subprocess
import sys
import tempfile
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

Role = Atspi.Role


def write_bmp(path, width, height):
    """A 24-bit BMP with a gradient, rows bottom up, padded to four bytes."""
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes((x % 256, y % 256, 128))
        rows += row + bytes(stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + rows)


def jpeg_size(path):
    """(width, height) from a JPEG's frame header."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            raise ValueError("not a JPEG marker at %d" % pos)
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack(">HH", data[pos + 5:pos + 9])
            return width, height
        pos += 2 + length
    raise ValueError("no frame header")


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error:  # gone while we looked (a closing dialog)
        return
    for child in children:
        yield from walk(child, depth + 1)


def find(root, role, name, timeout=10.0, by_label=False):
    """The first accessible under root with this role and name (or label,
    for a combo box, whose name is its current item), waiting for it."""
    deadline = time.monotonic() + timeout
    while True:
        for node in walk(root):
            try:
                if node.get_role() == role and name in ([node.get_name()] if not by_label else labelled_by(node)):
                    return node
            except GLib.Error:
                continue
        if time.monotonic() > deadline:
            raise AssertionError("no %s named %r" % (Atspi.role_get_name(role), name))
        time.sleep(0.2)


def find_window(title, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None:
                continue
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                if window is not None and window.get_name() == title:
                    return window
        time.sleep(0.3)
    raise AssertionError("the window %r never appeared on the accessibility bus" % title)


def press(node):
    """The control's own action: press, click or toggle."""
    # get_action_name is deprecated in favour of a get_name this AT-SPI
    # (2.46) does not have yet.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        names = [node.get_action_name(i).lower() for i in range(node.get_n_actions())]
    for wanted in ("press", "click", "toggle"):
        if wanted in names:
            node.do_action(names.index(wanted))
            return
    raise AssertionError("%s has no press action (%s)" % (node.get_name(), names))


def checked(node):
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


def labelled_by(node):
    names = []
    for relation in node.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            names += [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
    return names


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="pravik-atspi-")
    os.chmod(work, 0o700)
    picture = os.path.join(work, "photo.bmp")
    write_bmp(picture, 640, 400)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
               XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=os.path.join(work, "config"))
    window_process = subprocess.Popen([program, picture], env=env)
    try:
        window = find_window("Pravik Image Converter")

        # Labels are read as they show, tied to what they describe.
        find(window, Role.LABEL, "100 %")
        status = find(window, Role.LABEL, "Ready")
        expect(labelled_by(status) == ["Status :"], "status labelled by %r" % labelled_by(status))
        quality = find(window, Role.SLIDER, "Quality")
        expect("100 %" in labelled_by(quality), "quality labelled by %r" % labelled_by(quality))

        # The Size page: "Fit within" 100 x 100, only shrinking.
        press(find(window, Role.PAGE_TAB, "Size"))
        original = find(window, Role.RADIO_BUTTON, "Original size")
        expect(checked(original), "Original size is not chosen at first")
        fit = find(window, Role.RADIO_BUTTON, "Fit within")
        press(fit)
        for side in ("Width", "Height"):
            spin = find(window, Role.SPIN_BUTTON, side)
            spin.set_current_value(100.0)
        find(window, Role.SPIN_BUTTON, "Per cent")
        preset = find(window, Role.COMBO_BOX, "Preset", by_label=True)
        expect(preset.get_name() == "Custom", "the preset box shows %r for 100 x 100" % preset.get_name())
        expect(checked(find(window, Role.CHECK_BOX, "Only shrink")), "Only shrink is not ticked at first")
        deadline = time.monotonic() + 5
        while not checked(fit) and time.monotonic() < deadline:
            time.sleep(0.1)
        expect(checked(fit), "Fit within did not take the press")

        press(find(window, Role.PUSH_BUTTON, "Convert"))
        output = os.path.join(work, "photo.jpg")  # JPEG, into the picture's own folder
        deadline = time.monotonic() + 20
        while not os.path.exists(output) and time.monotonic() < deadline:
            time.sleep(0.2)
        expect(os.path.exists(output), "no output written")
        size = jpeg_size(output)
        expect(size == (100, 63), "output is %dx%d, not 100x63" % size)

        # The status label follows the batch; the success notice's OK ends the program.
        find(window, Role.LABEL, "Successful!")
        press(find(Atspi.get_desktop(0), Role.PUSH_BUTTON, "OK"))
        expect(window_process.wait(timeout=15) == 0, "the program did not end cleanly")
        print("ok: Size page driven by name, 640x400 became %dx%d" % size)
        return 0
    except AssertionError as failure:
        print("FAILED:", failure)
        return 1
    finally:
        if window_process.poll() is None:
            window_process.kill()
            window_process.wait()


if __name__ == "__main__":
    sys.exit(main())
