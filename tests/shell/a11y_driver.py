# Drives the running application as a keyboard and screen-reader user does: through the desktop's
# accessibility interface (AT-SPI, what Orca reads), real key presses and clicks (xdotool), and pictures of
# the screen for what only the eye tells (contrast, focus rings). Run by a11y_e2e.sh on a virtual screen
# with a window manager; prints one "ok"/"FAIL" line per check and exits 1 on a failure.
#
#   a11y_driver.py STATE_FILE CONTROL_FIFO SCREEN_WIDTH SCREEN_HEIGHT SCALE
#                  [MODE [OPENS | WAY SHEET CTL_DIR | LANGUAGE | LANGUAGES]]
#
# MODE "main" (the default) walks the whole window, its sheets and the tray panel, in light and dark and in
# the four languages, and last removes the computers one by one; "placement" opens the remote setup sheet OPENS times and checks that it always ends
# up whole on the screen; "quit" opens SHEET ("add", "removal", "guide", "setup" or "about", the About
# window) and quits the way WAY says ("sigterm"; "tray-quit", the Quit item of the tray's menu; "ctrl-q",
# the key pressed where the focus is; "session", the session manager ending the session; "wm-close", the
# window manager closing the main window, with no tray to keep the application in): the application must
# end through its own shutdown, the sheet dismissed, never by its fallback exit, and stop the core (a
# stand-in in CTL_DIR) first; "left-behind" finds the gateway service gone without its own stop, opens
# the tray's panel for the first time and reaches the release command's copy button by keyboard, there and
# on the page of This Computer, in LANGUAGE; "small" is a small screen (the gateway service gone without its
# own stop, so the tray's panel has its banner and command), in each of LANGUAGES (codes separated by
# spaces): the window lies on the screen and Tab brings every control it reaches on the pages into view,
# the tray's panel opens whole on the screen, and the add sheet's refusal is brought into view whole, also
# after a change of language laid out late, while typing in the field keeps the field in view.
#
# With CORVANE_UI_SHOTS naming a folder, the screen is kept there as a picture at each sheet.
import os
import signal
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

STATE_FILE = sys.argv[1]
CONTROL = sys.argv[2]
SCALE = float(sys.argv[5])
MODE = sys.argv[6] if len(sys.argv) > 6 else "main"
OPENS = int(sys.argv[7]) if MODE == "placement" and len(sys.argv) > 7 else 1
QUIT_WAY, QUIT_SHEET, CTL = (sys.argv[7], sys.argv[8], sys.argv[9]) if MODE == "quit" else ("", "", "")
LANGUAGE = sys.argv[7] if MODE == "left-behind" else "en"
SMALL_LANGUAGES = sys.argv[7].split() if MODE == "small" and len(sys.argv) > 7 else ["en"]
# Qt reports places in its own (scaled) pixels.
SCREEN = (0, 0, int(int(sys.argv[3]) / SCALE), int(int(sys.argv[4]) / SCALE))
SHOTS = os.environ.get("CORVANE_UI_SHOTS", "")
WORK = os.environ.get("A11Y_WORK", "/tmp")
LIMIT = 30  # seconds any awaited change may take on a busy machine
LANGUAGES = ("en", "ru", "ja", "zh-Hans")
# How long the setup sheet's layout requests are held back after a change of language: well past the
# moment its error was first brought into view.
LATE_LAYOUT_MS = 1200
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


# --- The accessibility tree ---------------------------------------------------------------------------


def children(o):
    try:
        return [o.getChildAtIndex(i) for i in range(o.childCount)]
    except Exception:
        return []


def walk(o):
    """`o` and what it holds that shows on the screen (hidden pages and sheets are left out), in order."""
    stack = [o]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        stack.extend(reversed([c for c in children(node) if has(c, pyatspi.STATE_SHOWING)]))


def has(o, state):
    try:
        return o.getState().contains(state)
    except Exception:
        return False


def showing(o):
    return has(o, pyatspi.STATE_SHOWING)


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


def inside(rect, outer=SCREEN, slack=0):
    x, y, w, h = rect
    ox, oy, ow, oh = outer
    return (w > 0 and h > 0 and x >= ox - slack and y >= oy - slack and x + w <= ox + ow + slack and
            y + h <= oy + oh + slack)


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
    # The window with the menu bar (the tray's panel is a frame too).
    for w in windows():
        if role(w) == "frame" and showing(w) and any(role(c) == "menu bar" for c in children(w)):
            return w
    return None


def sheet(title_part=""):
    for w in windows():
        if role(w) == "dialog" and title_part in name(w) and showing(w):
            return w
    return None


def find(root, predicate):
    for o in walk(root):
        if predicate(o):
            return o
    return None


def showing_named(root, r, text_part):
    return find(root, lambda o: role(o) == r and text_part in name(o) and showing(o))


def focused(root):
    return find(root, lambda o: has(o, pyatspi.STATE_FOCUSED) and role(o) not in ("dialog", "frame", "window"))


def describe(o):
    return f"{role(o)} {name(o)!r}" if o is not None else "nothing"


# --- Input, the application's state, pictures -----------------------------------------------------------


def keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "60", *names], check=True)


def type_text(value):
    subprocess.run(["xdotool", "type", "--delay", "40", value], check=True)


def on_screen(x, y):
    """Qt's (scaled) pixels, as assistive technology reports places, to the screen's own, as xdotool wants."""
    return str(int(x * SCALE)), str(int(y * SCALE))


def click_at(x, y):
    subprocess.run(["xdotool", "mousemove", *on_screen(x, y), "click", "1"], check=True)


def pointer_away():
    subprocess.run(["xdotool", "mousemove", "1", "1"], check=True)


def state_line():
    try:
        with open(STATE_FILE) as f:
            return f.read()
    except OSError:
        return ""


def send(command):
    with open(CONTROL, "w") as control:
        control.write(command + "\n")


def shot(label):
    if not SHOTS:
        return
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, f"a11y-{SCALE:g}x-{label.replace(' ', '-')}.png")
    send(f"shot {path}")
    wait(lambda: os.path.exists(path), 10)


grabs = 0


def grab(rect):
    """That part of the screen (in Qt's pixels) as rows of (r, g, b) in the screen's own pixels."""
    global grabs
    grabs += 1
    path = os.path.join(WORK, f"grab-{grabs}.ppm")
    x, y, w, h = rect
    send(f"grab {x},{y},{w},{h} {path}")
    if not wait(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 10):
        return []
    time.sleep(0.05)  # written whole
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    fields, at = [], 0
    while len(fields) < 4:  # "P6", width, height, maximum
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at:at + width * height * 3]
    return [[tuple(pixels[(r * width + c) * 3:(r * width + c) * 3 + 3]) for c in range(width)]
            for r in range(height)]


def luminance(rgb):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def text_contrast(rect):
    """The contrast of the text in that part of the screen: its most common colour is the ground, and the
    pixel that stands out most from it is the ink."""
    image = grab(rect)
    counts = {}
    for row in image:
        for px in row:
            counts[px] = counts.get(px, 0) + 1
    if not counts:
        return 0.0
    ground = max(counts, key=counts.get)
    return max(contrast(px, ground) for px in counts)


def ring_pixels(before, after):
    """How many pixels changed between the two pictures by 3:1 or more (what a visible focus ring does)."""
    return sum(1 for r0, r1 in zip(before, after) for p0, p1 in zip(r0, r1) if contrast(p0, p1) >= 3.0)


def ring_against_surroundings(with_focus, without):
    """The ring's colour (the most common of the pixels the focus changed) and how it reads against what is
    painted around it: each colour that makes a tenth or more of the unchanged pixels bordering the ring,
    with its contrast to the ring, the lowest first."""
    rows, cols = len(with_focus), len(with_focus[0]) if with_focus else 0
    changed = {(r, c) for r in range(rows) for c in range(cols)
               if max(abs(a - b) for a, b in zip(with_focus[r][c], without[r][c])) > 8}
    if not changed:
        return None, []
    counts = {}
    for r, c in changed:
        counts[with_focus[r][c]] = counts.get(with_focus[r][c], 0) + 1
    ring = max(counts, key=counts.get)
    around = {}
    for r, c in changed:
        for nr, nc in ((r - 1, c), (r + 1, c), (r, c - 1), (r, c + 1)):
            if 0 <= nr < rows and 0 <= nc < cols and (nr, nc) not in changed:
                around[with_focus[nr][nc]] = around.get(with_focus[nr][nc], 0) + 1
    total = sum(around.values())
    grounds = sorted((contrast(ring, colour), colour) for colour, n in around.items() if n * 10 >= total)
    return ring, grounds


# --- Events a screen reader hears ----------------------------------------------------------------------


def pump(until, limit=5):
    """Hands the bus's queued events to the listeners until `until()` holds or the limit passes."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + limit
    while True:
        while context.pending():
            context.iteration(False)
        if until() or time.monotonic() > deadline:
            return until()
        time.sleep(0.05)


def window_role(o):
    try:
        while o is not None and role(o) not in ("dialog", "frame", "window"):
            o = o.parent
    except Exception:
        return ""
    return role(o)


class Heard:
    """The events of one kind AT-SPI sends while recording, as (role, name, role of its window, detail)."""

    def __init__(self, kind):
        self.kind = kind
        self.events = []

    def __enter__(self):
        pyatspi.Registry.registerEventListener(self.heard, self.kind)
        # The application sends only the events someone listens to: it hears of the listener on the bus.
        pump(lambda: False, 0.5)
        return self

    def __exit__(self, *_):
        pyatspi.Registry.deregisterEventListener(self.heard, self.kind)

    def heard(self, event):
        self.events.append((role(event.source), name(event.source), window_role(event.source), event.detail1))

    def focused(self):
        """The controls that gained the focus, in order (what a screen reader announces)."""
        return [(r, n, w) for r, n, w, d in self.events if d == 1 and r not in ("dialog", "frame", "window")]


def focus_events_only_on(label, heard, allowed):
    """Every control that gained the focus is one the user reached: `allowed((role, name, window role))`."""
    stray = [f"{r} {n!r} in a {w}" for r, n, w in heard.focused() if not allowed((r, n, w))]
    check(f"{label}: no focus event names a control the user did not reach ({len(heard.focused())} heard)",
          heard.focused() and not stray,
          "; ".join(stray) + " among " + "; ".join(f"{r} {n!r}" for r, n, _ in heard.focused()))


# --- Steps shared by the checks ---------------------------------------------------------------------------


def sidebar_row(window, device):
    return find(window, lambda o: role(o) == "list item" and name(o).startswith(device + ","))


def select(device):
    row = sidebar_row(main_window(), device)
    act(row, "Press")
    return wait(lambda: name(main_window()) == device)


def focus_on(o):
    o.queryComponent().grabFocus()
    return wait(lambda: has(o, pyatspi.STATE_FOCUSED), 10)


def press_with_keyboard(o):
    """What a keyboard user does: the focus to the control, then Space."""
    focus_on(o)
    keys("space")


def open_from_page(device, button_name, title, what, by_key=False):
    """Selects the device in the sidebar, presses the button of its page and waits for the sheet."""
    select(device)
    button = wait(lambda: showing_named(main_window(), "push button", button_name))
    if not check(f"the device page offers {what}", button is not None):
        return None, None
    if by_key:
        press_with_keyboard(button)
    else:
        act(button, "Press")
    sh = wait(lambda: sheet(title))
    check(f"the {what} sheet opens", sh is not None)
    return sh, button


def close_with_escape(title, label):
    keys("Escape")
    return check(f"{label}: Escape closes it", wait(lambda: sheet(title) is None, 10))


def setup_credentials(sh):
    """The remote setup looks for a login at once; the connection fails and the credentials come back."""
    return wait(lambda: showing_named(sh, "push button", "Check Computer") or
                find(sh, lambda o: role(o) == "alert" and showing(o)), 40)


def tab_stops(count):
    """Presses Tab `count` times; the focused objects in that order."""
    stops = []
    for _ in range(count):
        keys("Tab")
        time.sleep(0.15)
        stops.append(wait(lambda: focused(application()), 5))
    return stops


def reading_order_breaks(stops):
    """Pairs of stops where Tab went back up the screen (or left along a line); places are read at the end,
    in one scroll position."""
    places = []
    for o in stops:
        try:
            places.append((o, extents(o)))
        except Exception:
            pass
    breaks = []
    for (a, ra), (b, rb) in zip(places, places[1:]):
        same_line = rb[1] < ra[1] + ra[3] and ra[1] < rb[1] + rb[3]
        if (same_line and rb[0] < ra[0]) or (not same_line and rb[1] < ra[1]):
            breaks.append(f"{describe(a)} {ra} -> {describe(b)} {rb}")
    return breaks


def clipped(root):
    """Shown objects that stick out of the object that holds them sideways, or out of the screen: text cut
    at the right edge of a body laid out wider than its room."""
    found = []

    def visit(o, parent_rect):
        for c in children(o):
            if not showing(c):
                continue
            try:
                rect = extents(c)
            except Exception:
                continue
            if rect[2] <= 0 or rect[3] <= 0 or role(c) in ("scroll bar",):
                continue
            x, _, w, _ = rect
            if parent_rect and (x < parent_rect[0] - 1 or x + w > parent_rect[0] + parent_rect[2] + 1):
                found.append(f"{describe(c)} {rect} in {parent_rect}")
            elif name(c) and not (x >= SCREEN[0] and x + w <= SCREEN[0] + SCREEN[2]):
                found.append(f"{describe(c)} {rect} off the screen")
            visit(c, rect)

    visit(root, extents(root))
    return found


def sheet_fits(sh, label, default_button):
    """The whole sheet on the screen, its default button on the screen and showing, nothing cut."""
    shot(label)
    check(f"{label}: the sheet lies inside the {SCREEN[2]}x{SCREEN[3]} screen", inside(extents(sh)), str(extents(sh)))
    button = showing_named(sh, "push button", default_button)
    check(f"{label}: its default button '{default_button}' is on the screen",
          button is not None and inside(extents(button)) and inside(extents(button), extents(sh)),
          str(extents(button)) if button else "not showing")
    cut = clipped(sh)
    check(f"{label}: nothing in it is cut off", not cut, "; ".join(cut[:4]))


def fields_are_named(sh, label, expected):
    """Every text field carries its visible label's text as its name."""
    fields = [o for o in walk(sh) if role(o) in ("text", "password text") and showing(o)]
    labels = {name(o) for o in walk(sh) if role(o) == "label" and showing(o)}
    check(f"{label}: every field is named by its label",
          fields and all(name(f) and name(f) in labels for f in fields),
          str([(role(f), name(f)) for f in fields]))
    for part in expected:
        check(f"{label}: a field is named '{part}'", any(part in name(f) for f in fields),
              str([name(f) for f in fields]))


def first_field_takes_typing(sh, label, field_name, typed):
    field = wait(lambda: focused(sh))
    check(f"{label}: the first field has the focus on open, named by its label",
          field is not None and role(field) in ("text", "password text") and name(field) != "" and
          (field_name is None or field_name in name(field)), describe(field))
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
    check(f"{label}: {what} has the focus on open", start is not None and name(start) in names, describe(start))
    return start


def settled_grab(rect, limit=5):
    """That part of the screen once the window has drawn what changed: two grabs in a row alike (a slow
    build paints a focus change a while after the focus state is on the bus)."""
    last = grab(rect)
    end = time.monotonic() + limit
    while time.monotonic() < end:
        time.sleep(0.1)
        now = grab(rect)
        if now == last:
            return now
        last = now
    return last


def ring_shows(o, label, move_away=("Tab",)):
    """The control holds the keyboard focus: its focus ring stands out from what is there without it, and
    reads at 3:1 against what is painted around it (a selected row's ground, a segment's fill)."""
    x, y, w, h = extents(o)
    around = (x - 4, y - 4, w + 8, h + 8)
    with_focus = settled_grab(around)
    keys(*move_away)
    wait(lambda: not has(o, pyatspi.STATE_FOCUSED), 5)
    without = settled_grab(around)
    changed = ring_pixels(with_focus, without)
    # A ring along the control's edges: at least as many pixels as its width and height (in screen pixels).
    needed = int((w + h) * SCALE)
    check(f"{label}: the focus ring shows ({changed} pixels stand out by 3:1)", changed >= needed,
          f"needs {needed}")
    ring, grounds = ring_against_surroundings(with_focus, without)
    lowest = grounds[0][0] if grounds else 0.0
    check(f"{label}: the ring reads at 3:1 against what is around it ({lowest:.2f})", lowest >= 3.0,
          f"ring {ring} on " + ", ".join(f"{colour} {ratio:.2f}" for ratio, colour in grounds))


# --- The checks -------------------------------------------------------------------------------------------


def check_switches(window):
    """Every switch of the settings: a check box with a name and its state, toggled by its action."""
    switches = [o for o in walk(window) if role(o) == "check box" and showing(o)]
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


def check_language_picker(window):
    """The interface-language picker is labelled by its label (what a screen reader says before its value)."""
    select("This Computer")
    picker = wait(lambda: find(main_window(), lambda o: role(o) == "combo box" and showing(o)), 5)
    labels = []
    if picker is not None:
        for relation in picker.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                labels += [relation.getTarget(i) for i in range(relation.getNTargets())]
    check("the language picker is labelled by 'Interface language'",
          any(role(o) == "label" and name(o) == "Interface language" for o in labels),
          f"{describe(picker)} labelled by {[describe(o) for o in labels]}")


def check_sidebar_keys(window):
    """A row selects on its default action; the arrows, Home and End move the selection and the focus."""
    desk = sidebar_row(window, "Desk")
    check("the sidebar rows are list items", desk is not None)
    act(desk, "Press")
    check("a row's default action selects it", wait(lambda: name(main_window()) == "Desk") is not None and
          name(main_window()) == "Desk" and has(desk, pyatspi.STATE_SELECTED))
    focus_on(desk)
    keys("Down")
    build = sidebar_row(window, "Build")
    check("Down moves the selection and the focus to the next row",
          wait(lambda: name(main_window()) == "Build" and has(build, pyatspi.STATE_FOCUSED)) is not None and
          has(build, pyatspi.STATE_SELECTED), name(main_window()))
    keys("Up")
    check("Up moves them back", wait(lambda: name(main_window()) == "Desk" and has(desk, pyatspi.STATE_FOCUSED)) is not None)
    keys("End")
    rows = [o for o in walk(window) if role(o) == "list item" and showing(o)]
    last = rows[-1] if rows else None
    check("End moves them to the last row",
          wait(lambda: has(last, pyatspi.STATE_FOCUSED) and has(last, pyatspi.STATE_SELECTED)) is not None,
          f"last row {describe(last)}, focus on {describe(focused(window))}")
    keys("Home")
    check("Home moves them to This Computer", wait(lambda: name(main_window()) == "This Computer") is not None and
          has(sidebar_row(window, "This Computer"), pyatspi.STATE_FOCUSED))


def check_tab_order(window):
    """Tab goes down the sidebar (devices added while running and scanned hosts in their places), then down
    the page of the selection: its Setup Guide link before the copy buttons under it."""
    select("Pixel 8")
    link = wait(lambda: showing_named(main_window(), "push button", "Setup Guide"))
    start = sidebar_row(window, "This Computer")
    focus_on(start)
    stops = [start] + tab_stops(30)
    # One round: up to the stop Tab comes back to.
    round_end = next((i for i, o in enumerate(stops) if i > 0 and o == start), len(stops))
    stops = stops[:round_end]
    names = " > ".join(describe(o) for o in stops)
    page_left = extents(link)[0] - 120 if link is not None else extents(window)[0] + 300
    in_page = [extents(o)[0] >= page_left for o in stops]
    first_page = in_page.index(True) if True in in_page else len(stops)
    check("Tab goes through the whole sidebar, then the page", all(in_page[first_page:]) and first_page > 0, names)
    sidebar, page = stops[:first_page], stops[first_page:]
    order = [name(o) for o in sidebar]
    wanted = ["This Computer", "Collapse My Computers", "Desk", "Build", "Pixel 8", "192.168.1.40", "Add Computer",
              "Scan network", "Collapse Other Network Devices", "192.168.1.50", "192.168.1.51", "About Corvane"]
    positions = [next((i for i, n in enumerate(order) if part in n), -1) for part in wanted]
    check("the sidebar's stops: sections, devices (one added while running), Add Computer, scan, scanned hosts, "
          "About", -1 not in positions and positions == sorted(positions), names)
    breaks = reading_order_breaks(sidebar) + reading_order_breaks(page)
    check("the stops follow the screen, top to bottom and left to right", not breaks, "; ".join(breaks))
    page_names = [name(o) for o in page]
    guide = page_names.index("Setup Guide") if "Setup Guide" in page_names else -1
    copies = [i for i, n in enumerate(page_names) if n.startswith("Copy")]
    check("the page's Setup Guide link comes before the copy buttons under it",
          guide >= 0 and copies and guide < min(copies), " > ".join(page_names))


def check_switch_ring(window):
    """A switch that is on shows its focus ring (not blue on blue)."""
    desk = sidebar_row(window, "Desk")
    focus_on(desk)
    keys("Tab")
    switch = wait(lambda: find(desk, lambda o: role(o) == "check box" and has(o, pyatspi.STATE_FOCUSED)), 10)
    if not check("Tab from a device row reaches its switch", switch is not None, describe(focused(window))):
        return
    check("the switch is on", has(switch, pyatspi.STATE_CHECKED))
    ring_shows(switch, "switch that is on")


def check_scan_keeps_focus(window):
    """Space on Scan network: the focus stays at its place while the scan runs, so a second Space does not
    fold the section, and comes back to the button when the scan ends."""
    scan = showing_named(window, "push button", "Scan network")
    press_with_keyboard(scan)
    time.sleep(0.2)
    during = focused(window)
    check("while scanning, the focus stays at the scan button's place",
          during is not None and name(during) in ("Scan network", "Scanning network…"), describe(during))
    keys("space")
    time.sleep(0.3)
    check("a second Space does not fold Other Network Devices",
          showing_named(window, "push button", "Collapse Other Network Devices") is not None)
    back = wait(lambda: (lambda f: f if f is not None and name(f) == "Scan network" else None)(focused(window)), 60)
    check("after the scan the focus is on Scan network again", back is not None, describe(focused(window)))


def check_add_sheet(window):
    add = showing_named(window, "push button", "Add Computer")
    check("the add row is a named button", add is not None)
    act(add, "Press")
    sh = wait(lambda: sheet("Add Computer"))
    if not check("the add sheet opens", sh is not None):
        return
    sheet_fits(sh, "add sheet", "Add")
    fields_are_named(sh, "add sheet", ("Local IP address", "Name", "SSH username"))
    first_field_takes_typing(sh, "add sheet", "Local IP address", "192.168.1.77")
    check_refusal_announced(sh)
    close_with_escape("Add Computer", "add sheet")
    # A computer added while the window runs: it takes its place in the sidebar (and in Tab's order).
    act(add, "Press")
    sh = wait(lambda: sheet("Add Computer"))
    if sh is None:
        return
    wait(lambda: focused(sh))
    type_text("192.168.1.40")
    keys("Return")
    check("Return adds the computer", wait(lambda: sheet("Add Computer") is None, 10) and
          wait(lambda: sidebar_row(main_window(), "192.168.1.40"), 10) is not None)


def check_refusal_announced(sh):
    """Return on this computer's own address is refused with an alert, each time it is pressed; Return on
    what is no address at all (Add is disabled) is refused with an alert too."""
    field = wait(lambda: focused(sh))
    if field is None or role(field) != "text":
        check("add sheet: the address field has the focus for the refusal", False, describe(field))
        return
    keys("ctrl+a")
    type_text("192.168.1.10")
    alerts = lambda: [e for e in heard.events if e[0] == "alert" and e[3] == 1]
    with Heard("object:state-changed:showing") as heard:
        for press in (1, 2):
            keys("Return")
            pump(lambda: len(alerts()) >= press)
        pump(lambda: False, 0.5)
    check(f"add sheet: a refusal repeated is announced each time ({len(alerts())} alerts for 2 presses)",
          len(alerts()) == 2, str(heard.events))
    keys("ctrl+a")
    type_text("192.168.1.")
    with Heard("object:state-changed:showing") as heard:
        keys("Return")
        pump(lambda: len(alerts()) >= 1)
        pump(lambda: False, 0.5)
    check(f"add sheet: Return on an address that is not one is refused with an alert ({len(alerts())} alerts)",
          len(alerts()) == 1, str(heard.events))


def check_guide_sheet():
    sh, _ = open_from_page("Pixel 8", "Setup Guide", "How to Connect", "guide")
    if sh is None:
        return
    sheet_fits(sh, "guide sheet", "Done")
    start = opens_focused_on(sh, "guide sheet", "the platform switch", ("iPhone / iPad", "Android", "Windows", "PS5 / TV"))
    segments = [o for o in walk(sh) if showing(o) and name(o) in ("iPhone / iPad", "Android", "Windows", "PS5 / TV")]
    check("guide sheet: the platforms are radio buttons", segments and all(role(o) == "radio button" for o in segments),
          str([describe(o) for o in segments]))
    steps = lambda: sorted(name(o) for o in walk(sh) if role(o) == "label" and showing(o))
    android = steps()
    # Whatever assistive technology calls it, its first action chooses it, and the steps follow.
    windows_segment = find(sh, lambda o: name(o) == "Windows" and showing(o))
    android_segment = find(sh, lambda o: name(o) == "Android" and showing(o))
    if windows_segment is not None and actions(windows_segment):
        act(windows_segment, actions(windows_segment)[0])
        chosen = wait(lambda: has(windows_segment, pyatspi.STATE_CHECKED) and steps() != android, 10)
        check("guide sheet: choosing Windows through its action checks it and shows its steps", chosen,
              f"checked={has(windows_segment, pyatspi.STATE_CHECKED)}, steps changed={steps() != android}")
        check("guide sheet: the other platform is no longer checked",
              android_segment is not None and not has(android_segment, pyatspi.STATE_CHECKED))
    # Tab from the platforms to the copy buttons, and Done last.
    if start is not None:
        focus_on(start)
        stops = [start] + tab_stops(12)
        names = [name(o) for o in stops]
        done = next((i for i, n in enumerate(names) if n == "Done"), -1)
        copies = [i for i, n in enumerate(names) if n.startswith("Copy")]
        check("guide sheet: Tab reaches the copy buttons before Done",
              done > 0 and copies and max(copies[:4]) < done, " > ".join(names))
        check("guide sheet: its Tab stops follow the screen", not reading_order_breaks(stops[:done + 1]),
              "; ".join(reading_order_breaks(stops[:done + 1])))
    close_with_escape("How to Connect", "guide sheet")


def check_setup_sheet():
    """The remote setup sheet of a computer with a login, opened from the keyboard: its probe fails (no
    network here), the error is an alert shown whole, and Escape gives the focus back to the button."""
    with Heard("object:state-changed:focused") as heard:
        sh, opener = open_from_page("Desk", "Connect via This Computer", "Connect via This Computer",
                                    "remote setup", by_key=True)
        if sh is not None:
            pump(lambda: focused(sh) is not None)
            pump(lambda: False, 0.5)
    in_sheet_or_opener = lambda f: f[2] == "dialog" or f[1].startswith("Connect via This Computer")
    focus_events_only_on("opening the setup sheet from the keyboard", heard, in_sheet_or_opener)
    if sh is None:
        return
    check("setup sheet: the credentials come back after the failed look-up", setup_credentials(sh) is not None)
    wait(lambda: showing_named(sh, "push button", "Check Computer"), 10)
    sheet_fits(sh, "setup sheet", "Check Computer")
    fields_are_named(sh, "setup sheet", ("Username on the remote computer",))
    first_field_takes_typing(sh, "setup sheet", None, "secret")
    alert_shown_whole(sh, "setup sheet")
    with Heard("object:state-changed:focused") as heard:
        close_with_escape("Connect via This Computer", "setup sheet")
        back = wait(lambda: (lambda f: f if f is not None and name(f).startswith("Connect via This Computer")
                             else None)(focused(main_window())), 10)
        pump(lambda: False, 0.5)
    focus_events_only_on("closing the setup sheet with Escape", heard, in_sheet_or_opener)
    check("setup sheet: after Escape the focus is back on the button that opened it", back is not None,
          describe(focused(main_window())))


def ancestors(o, top):
    found = []
    try:
        p = o.parent
        while p is not None and p != top:
            found.append(p)
            p = p.parent
    except Exception:
        pass
    return found


def cut_by(o, top):
    """What holds `o` and cuts part of it off (a scrolling body it lies partly outside of), innermost first."""
    return [h for h in ancestors(o, top) + [top] if not inside(extents(o), extents(h), slack=1)]


def bring_into_view(o, top):
    """Scrolls with the mouse wheel over the body that cuts `o` off until it shows whole, as a reader does."""
    for _ in range(40):
        cut = cut_by(o, top)
        if not cut:
            break
        x, y, w, h = extents(cut[0])
        button = "5" if extents(o)[1] > y else "4"
        subprocess.run(["xdotool", "mousemove", *on_screen(x + w // 2, y + h // 2), "click", button], check=True)
        time.sleep(0.1)
    pointer_away()
    time.sleep(0.2)
    return not cut_by(o, top)


def alert_shown_whole(sh, label):
    """The error is an alert (a screen reader announces it when it shows) and lies whole inside everything
    that holds it: not cut at the foot of the sheet's scrolling body."""
    alert = wait(lambda: find(sh, lambda o: role(o) == "alert" and showing(o)), 10)
    if not check(f"{label}: the error is an alert named by its text", alert is not None and name(alert) != "",
                 str([describe(o) for o in walk(sh) if role(o) == "label" and showing(o)])):
        return
    got = wait(lambda: not cut_by(alert, sh), 10)
    check(f"{label}: the alert is scrolled into view whole", got,
          f"alert {extents(alert)} cut by " + "; ".join(f"{describe(h)} {extents(h)}" for h in cut_by(alert, sh)))


def layout_settled(label):
    """Ends the holding back of the sheet's layout and waits until all that was held has been handled."""
    settled = os.path.join(WORK, "layout-settled")
    if os.path.exists(settled):
        os.remove(settled)
    send(f"late-layout 0 {settled}")
    check(f"{label}: the late layout is done", wait(lambda: os.path.exists(settled), LIMIT))


def error_raised_again(sh, label, language=None):
    """The password and Return: the connection fails again with the same error, and the focus moves to the
    login field. The error shows whole again; after a change to `language` it is in that language."""
    before = name(wait(lambda: find(sh, lambda o: role(o) == "alert" and showing(o)), 10))
    if language:
        # The texts take another length, and the sheet lays them out late, as on a busy machine: the error
        # shown is brought whole into view once that layout is done.
        send(f"late-layout {LATE_LAYOUT_MS}")
        send(f"language {language}")
        shown = lambda: name(find(sh, lambda o: role(o) == "alert" and showing(o)))
        check(f"{label}: the error shown is said again in {language}",
              wait(lambda: shown() not in ("", before), 10), shown())
        layout_settled(label)
        alert_shown_whole(sh, f"{label}, right after the change")
    password = wait(lambda: find(sh, lambda o: role(o) == "password text" and showing(o)), 10)
    if not check(f"{label}: the password field shows", password is not None):
        return
    focus_on(password)
    type_text("secret")
    # The error shown again is laid out late too.
    send(f"late-layout {LATE_LAYOUT_MS}")
    keys("Return")
    login = wait(lambda: (lambda f: f if f is not None and role(f) == "text" else None)(focused(sh)), 40)
    check(f"{label}: the failed connection moves the focus to the login field", login is not None,
          describe(focused(sh)))
    layout_settled(label)
    alert_shown_whole(sh, f"{label}, raised again")
    if language:
        again = name(find(sh, lambda o: role(o) == "alert" and showing(o)))
        check(f"{label}: after the change to {language} the error is in the new language", again != before,
              again)


def check_removal_sheet():
    """Opened from the keyboard: Return is on Cancel, and its focus ring shows at once."""
    sh, _ = open_from_page("Desk", "Remove from List", "Remove", "removal", by_key=True)
    if sh is None:
        return
    sheet_fits(sh, "removal sheet", "Cancel")
    start = opens_focused_on(sh, "removal sheet", "its default button", ("Cancel",))
    if start is not None:
        ring_shows(start, "removal sheet opened from the keyboard: its first focus")
    close_with_escape("Remove", "removal sheet")


def check_removal_focus():
    """Removing the selected device from the keyboard (Tab to the page's Remove from List, Space, Tab to the
    sheet's Remove, Space): its page is gone, so the focus goes to the sidebar, to the neighbouring row (the
    next, else the one before), else This Computer; never to a filler, "All computers" or "Quit App" on
    the page shown instead. Late in the run, after the page of This Computer has been used."""
    for device, neighbour in (("Build", "Pixel 8"), ("192.168.1.40", "Pixel 8"), ("Desk", "Pixel 8"),
                              ("Pixel 8", "This Computer")):
        label = f"removing {device} from the keyboard"
        sh, _ = open_from_page(device, "Remove from List", "Remove", f"removal of {device}", by_key=True)
        if sh is None:
            return
        wait(lambda: focused(sh))
        keys("Tab")
        remove = wait(lambda: (lambda f: f if f is not None and name(f) == "Remove from List" else None)(
            focused(sh)), 5)
        if not check(f"{label}: Tab reaches the sheet's Remove", remove is not None, describe(focused(sh))):
            return
        with Heard("object:state-changed:focused") as heard:
            keys("space")
            check(f"{label}: the sheet closes and the row goes",
                  wait(lambda: sheet("Remove") is None and sidebar_row(main_window(), device) is None, 10))
            row = wait(lambda: (lambda f: f if f is not None and role(f) == "list item" and
                                name(f).startswith(neighbour + ",") else None)(focused(main_window())), 10)
            pump(lambda: False, 0.5)
        check(f"{label}: the focus goes to the sidebar row {neighbour}", row is not None,
              describe(focused(main_window())))
        focus_events_only_on(label, heard, lambda f: f[2] == "dialog" or (
            f[0] == "list item" and f[1].startswith(neighbour + ",")))


def check_tray_panel():
    """The tray's panel: a window in the tree, opening on its first control, no scroll area among its Tab
    stops, closed by Escape."""
    line = state_line()
    if "tray=1" not in line:
        print("skip the tray panel: no tray host", flush=True)
        return
    icon = [int(v) for v in line.split("icon=")[1].split()[0].split(",")]
    click_at(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
    panel = wait(lambda: next((w for w in windows() if showing(w) and role(w) in ("frame", "window") and
                               name(w) == "Corvane" and showing_named(w, "push button", "Open Corvane")), None), 10)
    if not check("tray panel: a window in the accessibility tree", panel is not None,
                 str([describe(w) for w in windows()])):
        return
    first = wait(lambda: focused(panel), 10)
    check("tray panel: opens with the focus on its first control", first is not None and name(first) == "All computers",
          describe(first))
    stops = tab_stops(8)
    check("tray panel: its Tab stops are its controls, never a list or filler",
          stops and all(o is not None and role(o) in ("check box", "push button") and name(o) for o in stops),
          " > ".join(describe(o) for o in stops))
    keys("Escape")
    check("tray panel: Escape closes it", wait(lambda: "panel=0" in state_line(), 10))


def by_keyboard(o):
    """Puts the focus on `o` as the keyboard does (its ring shows): there, then away and back."""
    focus_on(o)
    keys("Tab", "shift+Tab")
    return wait(lambda: has(o, pyatspi.STATE_FOCUSED), 5)


def check_rings(scheme):
    """Every kind of focus ring reads at 3:1 against what is painted around it: a switch in the selected
    sidebar row (the row's ground), a prominent and a bordered button, the guide's chosen platform (its
    fill), a text field."""
    send(f"scheme {scheme}")
    time.sleep(0.5)
    select("Desk")
    switch = find(sidebar_row(main_window(), "Desk"), lambda o: role(o) == "check box")
    if check(f"{scheme}: the selected row's switch takes the keyboard focus", switch is not None and
             by_keyboard(switch)):
        ring_shows(switch, f"{scheme}, switch in the selected row")
    for button in ("Connect via This Computer", "Remove from List"):
        o = wait(lambda: showing_named(main_window(), "push button", button), 5)
        if check(f"{scheme}: '{button}' takes the keyboard focus", o is not None and by_keyboard(o)):
            ring_shows(o, f"{scheme}, '{button}'")
    select("Pixel 8")
    link = wait(lambda: showing_named(main_window(), "push button", "Setup Guide"), 5)
    if check(f"{scheme}: the 'Setup Guide' link takes the keyboard focus", link is not None and by_keyboard(link)):
        ring_shows(link, f"{scheme}, 'Setup Guide' link")
    select("This Computer")
    picker = wait(lambda: find(main_window(), lambda o: role(o) == "combo box" and showing(o)), 5)
    # The picker takes no focus through AT-SPI: Shift+Tab from the button after it.
    after = showing_named(main_window(), "push button", "Open Log")
    if after is not None and focus_on(after):
        keys("Tab", "shift+Tab", "shift+Tab")
    if check(f"{scheme}: the language picker takes the keyboard focus",
             picker is not None and wait(lambda: has(picker, pyatspi.STATE_FOCUSED), 5),
             f"{describe(picker)}, focus on {describe(focused(main_window()))}"):
        ring_shows(picker, f"{scheme}, language picker")
    about = showing_named(main_window(), "push button", "About Corvane")
    if about is not None:
        press_with_keyboard(about)
        panel = wait(lambda: next((w for w in windows() if showing(w) and name(w) == "About Corvane" and
                                   role(w) != "frame"), None), 10)
        first = wait(lambda: focused(panel), 10) if panel is not None else None
        if check(f"{scheme}: About opened from the keyboard has the focus on a control", first is not None):
            ring_shows(first, f"{scheme}, About opened from the keyboard: its first control")
        keys("Escape")
        wait(lambda: not any(showing(w) and name(w) == "About Corvane" for w in windows()), 10)
    sh, _ = open_from_page("Pixel 8", "Setup Guide", "How to Connect", f"guide ({scheme})")
    if sh is not None:
        # Only the chosen one is a Tab stop (the arrows choose another, as in a group of radio buttons).
        chosen = find(sh, lambda o: name(o) == "Android" and showing(o))
        if check(f"{scheme}: the chosen platform takes the keyboard focus", chosen is not None and
                 by_keyboard(chosen)):
            ring_shows(chosen, f"{scheme}, chosen platform")
        close_with_escape("How to Connect", f"guide sheet ({scheme})")
    act(showing_named(main_window(), "push button", "Add Computer"), "Press")
    sh = wait(lambda: sheet("Add Computer"))
    if sh is not None:
        field = wait(lambda: focused(sh))
        if check(f"{scheme}: the add sheet opens with the focus in a field", field is not None and
                 role(field) == "text"):
            time.sleep(0.3)
            ring_shows(field, f"{scheme}, text field")
        close_with_escape("Add Computer", f"add sheet ({scheme})")
    send("scheme light")


def measure_contrast(scheme):
    """Every kind of text reads at 4.5:1: pills, links, placeholders, buttons, step numbers, the subtitle of
    a selected row."""
    send(f"scheme {scheme}")
    time.sleep(0.5)
    results = []

    def measure(what, o, crop_left=0, inset=0):
        if o is None:
            results.append((what, None))
            return
        bring_into_view(o, main_window() if sheet() is None else sheet())
        x, y, w, h = extents(o)
        results.append((what, text_contrast((x + crop_left + inset, y + inset, w - crop_left - 2 * inset, h - 2 * inset))))

    select("This Computer")
    row = sidebar_row(main_window(), "This Computer")
    measure("selected row's subtitle", find(row, lambda o: name(o) == "Gateway off"))
    interfaces = find(main_window(), lambda o: role(o) == "label" and name(o) == "Network interfaces")
    value = find(interfaces.parent, lambda o: role(o) == "label" and name(o) == "\u2014") if interfaces else None
    measure("'\u2014' of Network interfaces", value)
    measure("'Off' pill", wait(lambda: find(main_window(), lambda o: name(o) == "Off" and showing(o)), 5), crop_left=19)
    select("Pixel 8")
    pill = wait(lambda: find(main_window(), lambda o: role(o) == "filler" and name(o) == "Offline" and showing(o)), 20)
    measure("'Offline' pill", pill, crop_left=19)
    measure("'Setup Guide' link", showing_named(main_window(), "push button", "Setup Guide"), crop_left=18)
    select("Desk")
    measure("prominent button", wait(lambda: showing_named(main_window(), "push button", "Connect via This Computer"), 5),
            inset=3)
    measure("bordered button", showing_named(main_window(), "push button", "Remove from List"), inset=3)
    public = find(main_window(), lambda o: role(o) == "label" and name(o) == "Public IP address" and showing(o))
    measure("'\u2014' of Public IP address",
            find(public.parent, lambda o: role(o) == "label" and name(o) == "\u2014") if public else None)
    add = showing_named(main_window(), "push button", "Add Computer")
    act(add, "Press")
    sh = wait(lambda: sheet("Add Computer"))
    if sh is not None:
        field = wait(lambda: find(sh, lambda o: role(o) == "text" and name(o) == "Name" and showing(o)), 5)
        measure("placeholder", field, inset=5)
        close_with_escape("Add Computer", f"add sheet ({scheme})")
    sh, _ = open_from_page("Pixel 8", "Setup Guide", "How to Connect", "guide")
    if sh is not None:
        measure("step number", wait(lambda: find(sh, lambda o: name(o) == "1" and showing(o)), 5), inset=1)
        measure("checked platform", find(sh, lambda o: name(o) == "Android" and showing(o)), inset=4)
        measure("unchecked platform", find(sh, lambda o: name(o) == "Windows" and showing(o)), inset=4)
        close_with_escape("How to Connect", f"guide sheet ({scheme})")
    for what, ratio in results:
        check(f"{scheme}: {what} reads at 4.5:1" + (f" ({ratio:.2f})" if ratio else ""),
              ratio is not None and ratio >= 4.5, "not found" if ratio is None else f"{ratio:.2f}")
    send("scheme light")


def check_languages(add, connect):
    """No text cut in any sheet in the four languages, a long login included; the error shown whole. The
    buttons that open the sheets were found in English; they are the same controls in every language."""
    for language in LANGUAGES:
        send(f"language {language}")
        time.sleep(0.5)
        select("Build")
        act(connect, "Press")
        sh = wait(lambda: sheet())
        if check(f"{language}: the remote setup sheet opens", sh is not None):
            setup_credentials(sh)
            label = f"{language}, setup sheet with a long login"
            check(f"{label}: the sheet lies inside the screen", wait(lambda: inside(extents(sh)), 10), str(extents(sh)))
            cut = wait(lambda: not clipped(sh), 5) or clipped(sh)
            check(f"{label}: nothing in it is cut off", cut is True, "; ".join(cut[:4]) if cut is not True else "")
            alert_shown_whole(sh, label)
            error_raised_again(sh, label)
            shot(f"setup-{language}")
            if language != LANGUAGES[-1]:
                following = LANGUAGES[LANGUAGES.index(language) + 1]
                error_raised_again(sh, f"{label}, the language changed", following)
                send(f"language {language}")
            keys("Escape")
            wait(lambda: sheet() is None, 10)
        act(add, "Press")
        sh = wait(lambda: sheet())
        if check(f"{language}: the add sheet opens", sh is not None):
            label = f"{language}, add sheet"
            check(f"{label}: the sheet lies inside the screen", wait(lambda: inside(extents(sh)), 10), str(extents(sh)))
            cut = wait(lambda: not clipped(sh), 5) or clipped(sh)
            check(f"{label}: nothing in it is cut off", cut is True, "; ".join(cut[:4]) if cut is not True else "")
            shot(f"add-{language}")
            keys("Escape")
            wait(lambda: sheet() is None, 10)
    send("language en")


STARTED = time.monotonic()


def part(title):
    print(f"-- {title} ({time.monotonic() - STARTED:.0f} s)", flush=True)


def run_main():
    window = wait(main_window)
    if not check("the main window is exposed to assistive technology", window is not None):
        sys.exit(1)
    check("the main window lies inside the screen", inside(extents(window)), str(extents(window)))
    for title, step in (("switches", lambda: check_switches(window)),
                        ("sidebar keys", lambda: check_sidebar_keys(window)),
                        ("switch ring", lambda: check_switch_ring(window)),
                        ("add sheet", lambda: check_add_sheet(window)),
                        ("scan", lambda: check_scan_keeps_focus(window)),
                        ("tab order", lambda: check_tab_order(main_window())),
                        ("guide sheet", check_guide_sheet),
                        ("setup sheet", check_setup_sheet),
                        ("removal sheet", check_removal_sheet),
                        ("tray panel", check_tray_panel),
                        ("contrast, light", lambda: measure_contrast("light")),
                        ("contrast, dark", lambda: measure_contrast("dark")),
                        ("rings, light", lambda: check_rings("light")),
                        ("rings, dark", lambda: check_rings("dark")),
                        ("language picker", lambda: check_language_picker(main_window())),
                        ("languages", check_languages_from_english),
                        ("removal focus", check_removal_focus)):
        part(title)
        step()
    part("end")


def check_languages_from_english():
    select("Build")
    connect = wait(lambda: showing_named(main_window(), "push button", "Connect via This Computer"), 5)
    add = showing_named(main_window(), "push button", "Add Computer")
    if check("the buttons that open the sheets are found", connect is not None and add is not None):
        check_languages(add, connect)


def run_placement():
    """The remote setup sheet over and over, its window in the bottom-right corner: each time it ends up
    whole on the screen once it has grown to its error."""
    window = wait(main_window)
    if not check("the main window is exposed to assistive technology", window is not None):
        sys.exit(1)
    send("window-corner")
    time.sleep(0.5)
    for attempt in range(1, OPENS + 1):
        select("Build")
        buttons = [o for o in walk(main_window()) if role(o) == "push button" and showing(o) and "…" in name(o)]
        if not buttons:
            check(f"open {attempt}: the device page offers remote setup", False)
            break
        act(buttons[0], "Press")
        sh = wait(lambda: sheet())
        if not check(f"open {attempt}: the remote setup sheet opens", sh is not None):
            break
        setup_credentials(sh)
        footer = lambda: [o for o in walk(sh) if role(o) == "push button" and showing(o)]
        whole = wait(lambda: inside(extents(sh)) and all(inside(extents(b)) for b in footer()), 10)
        check(f"open {attempt}: the sheet and its buttons end up on the screen", whole,
              f"sheet {extents(sh)} on {SCREEN}")
        keys("Escape")
        wait(lambda: sheet() is None, 10)


def running(pid):
    """True while the process runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(") ", 1)[1][0] not in "ZX"
    except OSError:
        return False


def about_window():
    return next((w for w in windows() if showing(w) and name(w) == "About Corvane" and role(w) != "frame"), None)


def open_sheet(kind):
    """Opens the sheet of that kind (or the About window) as a user does; the sheet, or None."""
    if kind == "about":
        act(showing_named(main_window(), "push button", "About Corvane"), "Press")
        return wait(about_window)
    if kind == "add":
        act(showing_named(main_window(), "push button", "Add Computer"), "Press")
        return wait(lambda: sheet("Add Computer"))
    if kind == "removal":
        return open_from_page("Desk", "Remove from List", "Remove", "removal")[0]
    if kind == "guide":
        return open_from_page("Pixel 8", "Setup Guide", "How to Connect", "guide")[0]
    # The remote setup starts looking for a login at once: the quit comes while it may not stop yet.
    return open_from_page("Build", "Connect via This Computer", "", "setup")[0]


def run_quit():
    """A quit with a sheet open ends the application through its own shutdown: the shutdown's last step
    prints its line, which the fallback exit ten seconds after a held quit never does. The time is shown."""
    if not check("the main window is exposed to assistive technology", wait(main_window) is not None):
        sys.exit(1)
    label = f"quit by {QUIT_WAY} with the {QUIT_SHEET} sheet open"
    if open_sheet(QUIT_SHEET) is None:
        check(f"{label}: the sheet opens", False)
        return
    pid = int(state_line().split("pid=")[1].split()[0])
    if QUIT_WAY == "ctrl-q":
        # The key goes where the focus is: in the sheet (or About), which holds it once it has opened.
        check(f"{label}: the focus is in it", wait(lambda: focused(sheet() or about_window()), 10) is not None)
    started = time.monotonic()
    if QUIT_WAY == "sigterm":
        os.kill(pid, signal.SIGTERM)
    elif QUIT_WAY == "ctrl-q":
        keys("ctrl+q")
    elif QUIT_WAY == "session":
        send("session-quit")
    else:
        send(QUIT_WAY)
    ended = wait(lambda: not running(pid), LIMIT)
    took = time.monotonic() - started
    if not check(f"{label}: the application ends (after {took:.1f} s)", ended):
        return
    with open(os.path.join(WORK, "out")) as f:
        out = f.read()
    check(f"{label}: it ended through its own shutdown, not the fallback exit", "driver: shut down" in out,
          f"after {took:.1f} s, printed {out[-200:]!r}")
    status = ""
    if os.path.exists(os.path.join(CTL, "status")):
        with open(os.path.join(CTL, "status")) as f:
            status = f.read()
    check(f"{label}: the core was asked to stop and stopped first",
          os.path.exists(os.path.join(CTL, "stop")) and "mode=off" in status, status)


# The release command's copy button in each language the left-behind run starts in.
COPY_COMMAND = {"en": "Copy Command", "ru": "Скопировать команду"}


def tray_panel():
    """The tray's panel: a window named "Corvane" without the main window's menu bar."""
    return next((w for w in windows() if showing(w) and role(w) in ("frame", "window") and name(w) == "Corvane" and
                 not any(role(c) == "menu bar" for c in children(w))), None)


def tab_to(root, wanted, limit=40):
    """Presses Tab until the focus is on `wanted(o)`; that object, or None."""
    for _ in range(limit):
        keys("Tab")
        o = wait(lambda: focused(root), 5)
        if o is not None and wanted(o):
            return o
    return None


def run_left_behind():
    """The gateway service died without its own stop and left its firewall: opened for the first time, the
    tray's panel with its banner lies whole on the screen, and Tab reaches the release command's copy button
    there and on the page of This Computer, where the command is a value of its own."""
    if not check("the main window is exposed to assistive technology", wait(main_window) is not None):
        sys.exit(1)
    label = f"left behind, {LANGUAGE} at scale {SCALE:g}"
    copy = lambda o: role(o) == "push button" and name(o) == COPY_COMMAND[LANGUAGE]
    panel = open_tray_panel(label)
    if panel is not None:
        shot(f"left-behind-panel-{LANGUAGE}")
        panel_lies_whole(panel, f"{label}: opened for the first time, the panel")
        wait(lambda: focused(panel), 10)
        check(f"{label}: Tab reaches the release command's copy button in the panel",
              tab_to(panel, copy, 12) is not None, describe(focused(panel)))
        keys("Escape")
        wait(lambda: "panel=0" in state_line(), 10)
    rows = [o for o in walk(main_window()) if role(o) == "list item" and showing(o)]
    if not check(f"{label}: the sidebar lists This Computer first", bool(rows)):
        return
    act(rows[0], "Press")
    command = wait(lambda: find(main_window(), lambda o: role(o) == "label" and name(o).startswith("sudo bash ") and
                                name(o).endswith(" cleanup") and showing(o)), 10)
    check(f"{label}: the page shows the release command as a value of its own", command is not None,
          str([name(o) for o in walk(main_window()) if "cleanup" in name(o)]))
    focus_on(rows[0])
    check(f"{label}: Tab reaches the release command's copy button on the page",
          tab_to(main_window(), copy) is not None, describe(focused(main_window())))


def set_language(language):
    """The interface language, once the application has it in force."""
    send(f"language {language}")
    return check(f"the language is {language}", wait(lambda: f"language={language}" in state_line(), 10),
                 state_line())


def with_schemes(label):
    """Pictures of the screen as it is, in light and dark."""
    if not SHOTS:
        return
    for scheme in ("light", "dark"):
        send(f"scheme {scheme}")
        shot(f"{label}-{SCREEN[2]}x{SCREEN[3]}-{scheme}")
    send("scheme light")


def page_stops(row, about, label):
    """Selects the sidebar's row and Tabs through its page, from the sidebar's last stop (`about`) until the
    focus is back in the sidebar: each control the focus reaches lies whole on the screen and inside
    everything that holds it (a page that scrolls, also sideways, brings it into view)."""
    window = main_window()
    act(row, "Press")
    if not check(f"{label}: the row is selected", wait(lambda: has(row, pyatspi.STATE_SELECTED), 10)):
        return
    if not check(f"{label}: the sidebar's last stop takes the focus", focus_on(about)):
        return
    reached, last = [], about
    for _ in range(30):
        keys("Tab")
        o = wait(lambda: (lambda f: f if f is not None and f != last else None)(focused(window)), 5)
        if o is None or role(o) == "list item":
            break
        last = o
        whole = wait(lambda: inside(extents(o)) and not cut_by(o, window), 5)
        reached.append(f"{describe(o)} {extents(o)}" + ("" if whole else " CUT"))
    cut = [r for r in reached if r.endswith(" CUT")]
    check(f"{label}: Tab reaches {len(reached)} controls on the page, each whole on the {SCREEN[2]}x{SCREEN[3]} "
          f"screen", reached and not cut, "; ".join(cut) + " among " + "; ".join(reached))


def window_on_small_screen(language, rows, about):
    label = f"{language}, window"
    window = main_window()
    check(f"{label}: it lies inside the {SCREEN[2]}x{SCREEN[3]} screen", wait(lambda: inside(extents(window)), 10),
          str(extents(window)))
    for device, row in rows.items():
        page_stops(row, about, f"{label}, page of {device}")
        with_schemes(f"small-window-{device.replace(' ', '-')}-{language}")


def open_tray_panel(label):
    """A click on the tray's icon: the panel that opens, with its buttons, or None."""
    line = state_line()
    if not check(f"{label}: the tray shows the icon", "tray=1" in line, line):
        return None
    icon = [int(v) for v in line.split("icon=")[1].split()[0].split(",")]
    click_at(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
    panel = wait(lambda: (lambda w: w if w is not None and
                          len([o for o in walk(w) if role(o) == "push button"]) >= 2 else None)(tray_panel()), 10)
    check(f"{label}: the panel opens", panel is not None, str([describe(w) for w in windows()]))
    return panel


def panel_lies_whole(panel, what):
    """The panel and its buttons lie on the screen (`what` names the panel in the check)."""
    buttons = lambda: [o for o in walk(panel) if role(o) == "push button" and showing(o)]
    whole = wait(lambda: inside(extents(panel)) and all(inside(extents(b)) for b in buttons()), 5)
    x, y, w, h = extents(panel)
    check(f"{what} lies whole on the {SCREEN[2]}x{SCREEN[3]} screen (top {y} + height {h} = {y + h})", whole,
          f"panel {extents(panel)}, " + ", ".join(f"{describe(b)} {extents(b)}" for b in buttons()))


def panel_on_small_screen(language):
    label = f"{language}, tray panel"
    panel = open_tray_panel(label)
    if panel is None:
        return
    panel_lies_whole(panel, f"{label}: it")
    with_schemes(f"small-panel-{language}")
    keys("Escape")
    check(f"{label}: Escape closes it", wait(lambda: "panel=0" in state_line(), 10))


def refusal_on_small_screen(language, add, following):
    """The add sheet's refusal of what is no address: shown whole in the sheet's scrolling body; typing in
    the address field keeps the field in view; after a change to the `following` language, laid out late,
    the refusal is said in that language and shown whole again."""
    label = f"{language}, add sheet"
    act(add, "Press")
    sh = wait(lambda: sheet())
    if not check(f"{label}: it opens", sh is not None):
        return
    check(f"{label}: it lies inside the screen", wait(lambda: inside(extents(sh)), 10), str(extents(sh)))
    field = wait(lambda: focused(sh))
    if not check(f"{label}: the address field has the focus", field is not None and role(field) == "text",
                 describe(field)):
        keys("Escape")
        return
    type_text("192.168.1.")
    keys("Return")
    alert_shown_whole(sh, f"{label}, the refusal")
    with_schemes(f"small-add-{language}")
    type_text("5")
    check(f"{label}: typing in the field keeps it in view", wait(lambda: text(field) == "192.168.1.5", 10) and
          wait(lambda: not cut_by(field, sh), 5), f"field {extents(field)} cut by " +
          "; ".join(f"{describe(h)} {extents(h)}" for h in cut_by(field, sh)))
    keys("BackSpace", "Return")
    alert_shown_whole(sh, f"{label}, refused again")
    if following:
        before = name(find(sh, lambda o: role(o) == "alert" and showing(o)))
        send(f"late-layout {LATE_LAYOUT_MS}")
        set_language(following)
        shown = lambda: name(find(sh, lambda o: role(o) == "alert" and showing(o)))
        check(f"{label}: the refusal is said again in {following}", wait(lambda: shown() not in ("", before), 10),
              shown())
        layout_settled(label)
        alert_shown_whole(sh, f"{label}, after the change to {following}")
    keys("Escape")
    check(f"{label}: Escape closes it", wait(lambda: sheet() is None, 10))


def run_small():
    """A small screen in each language: the window, the tray's panel and the add sheet's refusal. The
    controls used are found in English first; they are the same in every language."""
    window = wait(main_window)
    if not check("the main window is exposed to assistive technology", window is not None):
        sys.exit(1)
    rows = [o for o in walk(window) if role(o) == "list item" and showing(o)]
    by_name = {"This Computer": rows[0] if rows else None, "Desk": sidebar_row(window, "Desk"),
               "Pixel 8": sidebar_row(window, "Pixel 8")}
    about = showing_named(window, "push button", "About Corvane")
    add = showing_named(window, "push button", "Add Computer")
    if not check("the sidebar's rows, About and Add Computer are found",
                 None not in by_name.values() and about is not None and add is not None):
        sys.exit(1)
    set_language(SMALL_LANGUAGES[0])
    for i, language in enumerate(SMALL_LANGUAGES):
        part(f"{language} at {SCREEN[2]}x{SCREEN[3]}")
        window_on_small_screen(language, by_name, about)
        panel_on_small_screen(language)
        following = SMALL_LANGUAGES[i + 1] if i + 1 < len(SMALL_LANGUAGES) else None
        refusal_on_small_screen(language, add, following)
    part("end")


if __name__ == "__main__":
    if MODE == "placement":
        run_placement()
    elif MODE == "small":
        run_small()
    elif MODE == "left-behind":
        run_left_behind()
    elif MODE == "quit":
        run_quit()
    else:
        run_main()
    print(f"{failures} failure(s)", flush=True)
    sys.exit(1 if failures else 0)
