# Drives the running application as a keyboard and screen-reader user does: through the desktop's
# accessibility interface (AT-SPI, what Orca reads) and real key presses (xdotool). Run by a11y_e2e.sh on a
# virtual screen with a window manager; prints one "ok"/"FAIL" line per check and exits 1 on a failure.
#
#   a11y_driver.py STATE_FILE CONTROL_FIFO SCREEN_WIDTH SCREEN_HEIGHT SCALE
#
# With CORVANE_UI_SHOTS naming a folder, the screen is kept there as a picture at each sheet.
import os
import subprocess
import sys
import time

import pyatspi

STATE_FILE = sys.argv[1]
CONTROL = sys.argv[2]
SCALE = float(sys.argv[5])
# Qt reports places in its own (scaled) pixels.
SCREEN = (0, 0, int(int(sys.argv[3]) / SCALE), int(int(sys.argv[4]) / SCALE))
SHOTS = os.environ.get("CORVANE_UI_SHOTS", "")
LIMIT = 30  # seconds any awaited change may take on a busy machine
failures = 0


def check(name, ok, detail=""):
    global failures
    print(("ok   " if ok else "FAIL ") + name + (f" ({detail})" if detail and not ok else ""), flush=True)
    if not ok:
        failures += 1
    return ok


def wait(condition, limit=LIMIT):
    """Polls the condition until it holds or the limit passes; returns its last value."""
    deadline = time.monotonic() + limit
    while True:
        try:
            value = condition()
        except Exception:  # an object that went away while it was read
            value = None
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.1)


def children(o):
    try:
        return [o.getChildAtIndex(i) for i in range(o.childCount)]
    except Exception:
        return []


def walk(o):
    stack = [o]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        stack.extend(reversed(children(node)))


def has(o, state):
    try:
        return o.getState().contains(state)
    except Exception:
        return False


def role(o):
    try:
        return o.getRoleName()
    except Exception:
        return ""


def name(o):
    try:
        return o.name or ""
    except Exception:
        return ""


def extents(o):
    e = o.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def inside(rect, outer=SCREEN):
    x, y, w, h = rect
    ox, oy, ow, oh = outer
    return w > 0 and h > 0 and x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def actions(o):
    try:
        a = o.queryAction()
        return [a.getName(i) for i in range(a.nActions)]
    except Exception:
        return []


def act(o, action):
    a = o.queryAction()
    for i in range(a.nActions):
        if a.getName(i) == action:
            return a.doAction(i)
    raise RuntimeError(f"{name(o)!r} has no action {action}")


def text(o):
    t = o.queryText()
    return t.getText(0, t.characterCount)


def application():
    for a in children(pyatspi.Registry.getDesktop(0)):
        if name(a) == "Corvane":
            return a
    return None


def windows():
    app = application()
    return children(app) if app else []


def main_window():
    for w in windows():
        if role(w) == "frame" and has(w, pyatspi.STATE_SHOWING):
            return w
    return None


def sheet(title_part):
    for w in windows():
        if role(w) == "dialog" and title_part in name(w) and has(w, pyatspi.STATE_SHOWING):
            return w
    return None


def find(root, predicate):
    for o in walk(root):
        if predicate(o):
            return o
    return None


def showing_named(root, r, text_part):
    return find(root, lambda o: role(o) == r and text_part in name(o) and has(o, pyatspi.STATE_SHOWING))


def focused(root):
    return find(root, lambda o: has(o, pyatspi.STATE_FOCUSED) and role(o) not in ("dialog", "frame"))


def keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "60", *names], check=True)


def type_text(value):
    subprocess.run(["xdotool", "type", "--delay", "40", value], check=True)


def state_line():
    try:
        with open(STATE_FILE) as f:
            return f.read()
    except OSError:
        return ""


def shot(label):
    if not SHOTS:
        return
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, f"a11y-{SCALE:g}x-{label.replace(' ', '-')}.png")
    with open(CONTROL, "w") as control:
        control.write(f"shot {path}\n")
    wait(lambda: os.path.exists(path), 10)


def sheet_fits(sh, label, default_button):
    """The whole sheet on the screen, its default button on the screen and showing."""
    shot(label)
    check(f"{label}: the sheet lies inside the {SCREEN[2]}x{SCREEN[3]} screen", inside(extents(sh)), str(extents(sh)))
    button = showing_named(sh, "push button", default_button)
    check(f"{label}: its default button '{default_button}' is on the screen",
          button is not None and inside(extents(button)) and inside(extents(button), extents(sh)),
          str(extents(button)) if button else "not showing")


def first_field_takes_typing(sh, label, field_name, typed):
    field = wait(lambda: focused(sh))
    check(f"{label}: the first field has the focus on open",
          field is not None and role(field) in ("text", "password text") and
          (field_name is None or field_name in name(field) or field_name in (o.name for o in [field])),
          f"{role(field)} {name(field)!r}" if field else "nothing focused")
    if field is None or role(field) not in ("text", "password text"):
        return
    before = text(field)
    type_text(typed)
    if role(field) == "password text":
        # Shown as dots: the count of characters tells.
        got = wait(lambda: len(text(field)) == len(before) + len(typed), 10)
    else:
        got = wait(lambda: text(field) == before + typed, 10)
    check(f"{label}: text typed at once lands in it", got, f"field holds {text(field)!r}")


def opens_focused_on(sh, label, what, names):
    """A sheet without a field to type in opens with the focus on one of the controls named."""
    start = wait(lambda: focused(sh))
    check(f"{label}: {what} has the focus on open", start is not None and name(start) in names,
          f"{role(start)} {name(start)!r}" if start else "nothing focused")


def close_with_escape(title, label):
    keys("Escape")
    check(f"{label}: Escape closes it", wait(lambda: sheet(title) is None, 10))


def sidebar_row(window, device):
    return find(window, lambda o: role(o) == "list item" and name(o).startswith(device + ","))


def open_from_page(device, button_name, title, what):
    """Selects the device in the sidebar, presses the button of its page and waits for the sheet."""
    act(sidebar_row(window, device), "Press")
    wait(lambda: name(main_window()) == device)
    button = wait(lambda: showing_named(main_window(), "push button", button_name))
    if not check(f"the device page offers {what}", button is not None):
        return None
    act(button, "Press")
    sh = wait(lambda: sheet(title))
    check(f"the {what} sheet opens", sh is not None)
    return sh


# The window, at its default size, on the screen.
window = wait(main_window)
if not check("the main window is exposed to assistive technology", window is not None):
    sys.exit(1)
check("the main window lies inside the screen", inside(extents(window)), str(extents(window)))

# Every switch of the settings: a check box with a name and its state, toggled by its action.
switches = [o for o in walk(window) if role(o) == "check box" and has(o, pyatspi.STATE_SHOWING)]
check("the settings switches are check boxes", len(switches) >= 4, f"{len(switches)} found")
for sw in switches:
    label = name(sw)
    check(f"switch '{label}': has a name", label != "")
    check(f"switch '{label}': is toggled by its first action", actions(sw)[:1] == ["Toggle"], str(actions(sw)))
    if label == "Keep running in the tray":
        check(f"switch '{label}': shows the setting's state", has(sw, pyatspi.STATE_CHECKED) == ("keep=1" in state_line()))
    # The all-computers switch would ask for the administrator's password.
    if not has(sw, pyatspi.STATE_ENABLED) or label == "All computers":
        continue
    was = has(sw, pyatspi.STATE_CHECKED)
    act(sw, "Toggle")
    check(f"switch '{label}': toggles through its action",
          wait(lambda: has(sw, pyatspi.STATE_CHECKED) != was, 10))
    if label == "Keep running in the tray":
        check("switch 'Keep running in the tray': the setting follows",
              wait(lambda: ("keep=0" if was else "keep=1") in state_line(), 10), state_line())
    act(sw, "Toggle")
    wait(lambda: has(sw, pyatspi.STATE_CHECKED) == was, 10)

# The sidebar: a row selects on its default action, and the keyboard moves the selection.
desk = sidebar_row(window, "Desk")
check("the sidebar rows are list items", desk is not None)
act(desk, "Press")
check("a row's default action selects it", wait(lambda: name(main_window()) == "Desk") is not None and
      name(main_window()) == "Desk" and has(desk, pyatspi.STATE_SELECTED))
desk.queryComponent().grabFocus()
wait(lambda: has(desk, pyatspi.STATE_FOCUSED), 10)
keys("Down")
pixel = sidebar_row(window, "Pixel 8")
check("Down moves the selection and the focus to the next row",
      wait(lambda: name(main_window()) == "Pixel 8" and has(pixel, pyatspi.STATE_FOCUSED)) is not None and
      has(pixel, pyatspi.STATE_SELECTED), name(main_window()))
keys("Up")
check("Up moves them back", wait(lambda: name(main_window()) == "Desk" and has(desk, pyatspi.STATE_FOCUSED)) is not None)
keys("Up")
check("Up again reaches This Computer", wait(lambda: name(main_window()) == "This Computer") is not None)

# Add Computer: the address field takes the first keystrokes.
add = showing_named(window, "push button", "Add Computer")
check("the add row is a named button", add is not None)
act(add, "Press")
sh = wait(lambda: sheet("Add Computer"))
if check("the add sheet opens", sh is not None):
    sheet_fits(sh, "add sheet", "Add")
    first_field_takes_typing(sh, "add sheet", None, "192.168.1.77")
    close_with_escape("Add Computer", "add sheet")

# The manual setup guide of a device without a login: the tallest sheet.
sh = open_from_page("Pixel 8", "Setup Guide", "How to Connect", "guide")
if sh is not None:
    sheet_fits(sh, "guide sheet", "Done")
    opens_focused_on(sh, "guide sheet", "the platform switch", ("iPhone / iPad", "Android", "Windows", "PS5 / TV"))
    close_with_escape("How to Connect", "guide sheet")

# The remote setup sheet of a computer with a login: its probe fails (no network here), and the sheet
# shows the error banner whole, above the footer.
sh = open_from_page("Desk", "Connect via This Computer", "Connect via This Computer", "remote setup")
if sh is not None:
    # It looks for a login at once; the connection fails and the credentials come back with the error.
    check("setup sheet: the credentials come back after the failed look-up",
          wait(lambda: showing_named(sh, "push button", "Check Computer"), 40) is not None)
    sheet_fits(sh, "setup sheet", "Check Computer")
    first_field_takes_typing(sh, "setup sheet", None, "secret")
    cancel = showing_named(sh, "push button", "Cancel")
    banner = find(sh, lambda o: role(o) == "label" and has(o, pyatspi.STATE_SHOWING) and
                  ("unreachable" in name(o).lower() or "no route" in name(o).lower() or
                   "could not" in name(o).lower() or "failed" in name(o).lower()))
    check("setup sheet: the error banner shows", banner is not None,
          str([name(o) for o in walk(sh) if role(o) == "label" and has(o, pyatspi.STATE_SHOWING)]))
    if banner is not None and cancel is not None:
        bx, by, bw, bh = extents(banner)
        check("setup sheet: the error banner is shown whole above the footer",
              inside(extents(banner), extents(sh)) and by + bh <= extents(cancel)[1],
              f"banner {extents(banner)} cancel {extents(cancel)}")
    close_with_escape("Connect via This Computer", "setup sheet")

# The removal sheet: Return is on Cancel for a device the program did not configure.
sh = open_from_page("Desk", "Remove from List", "Remove", "removal")
if sh is not None:
    sheet_fits(sh, "removal sheet", "Cancel")
    opens_focused_on(sh, "removal sheet", "its default button", ("Cancel",))
    close_with_escape("Remove", "removal sheet")

print(f"{failures} failure(s)", flush=True)
sys.exit(1 if failures else 0)
