"""What the desktop tests read off screen pixels: a picture's face and ink, a message box's text
above its button, and where a window opened on a compositor's screen shots.
"""

import collections
import subprocess


class Picture:
    """Screen pixels as grey levels, with the background (the face) and what stands out of it."""

    def __init__(self, pixels):
        self.width, self.height, data = pixels
        rgb = [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]
        self.face = collections.Counter(rgb).most_common(1)[0][0]
        self.is_face = [c == self.face for c in rgb]
        grey = [(299 * r + 587 * g + 114 * b) // 1000 for r, g, b in rgb]
        # Ink: clearly darker than the face, so that anti-aliased fringes do not count.
        limit = (299 * self.face[0] + 587 * self.face[1] + 114 * self.face[2]) // 1000 - 96
        self.dark = [v < limit for v in grey]

    def at(self, plane, x, y):
        return plane[y * self.width + x]

    def ink(self, columns, rows):
        return [(x, y) for y in rows for x in columns if self.at(self.dark, x, y)]


def box_text_margins(picture):
    """The left and right margins of a message box's text, and its number of lines.

    The text is the ink above the first row that a button's frame draws across.
    """
    p = picture
    columns = range(p.width)
    text_rows = []
    for y in range(p.height):
        run = longest = 0
        for x in columns:
            run = run + 1 if p.at(p.dark, x, y) else 0
            longest = max(longest, run)
        if longest >= 30:
            break
        text_rows.append(y)
    ink = p.ink(columns, text_rows)
    if not ink:
        raise AssertionError("no text found above the box's button")
    lines = 0
    inked = sorted({y for _, y in ink})
    for previous, y in zip([None] + inked, inked):
        lines += previous is None or y > previous + 1
    xs = [x for x, _ in ink]
    return min(xs), p.width - 1 - max(xs), lines


def png_pixels(path, rect=None):
    """A PNG's RGB pixels, or those of the rectangle (x, y, width, height) in it, as
    (width, height, bytes) read row by row (ImageMagick's convert)."""
    crop = ["-crop", "{2}x{3}+{0}+{1}".format(*rect), "+repage"] if rect else []
    size = subprocess.run(["identify", "-format", "%w %h", f"{path}[0]"], capture_output=True,
                          text=True, check=True).stdout.split()
    width, height = (rect[2], rect[3]) if rect else map(int, size)
    data = subprocess.run(["convert", path, *crop, "-alpha", "off", "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout
    if len(data) != width * height * 3:
        raise RuntimeError(f"expected {width * height * 3} bytes of pixels, got {len(data)}")
    return width, height, data


def changed_area(before, after, step=4):
    """Where the screen changed most between two pictures of it of one size, as a window that
    opened there changes it: the bounding rectangle (x, y, width, height) of the largest area of
    changed pixels, looked at every step pixels (each edge known within step pixels); None if
    nothing changed."""
    width, height, old = before
    _, _, new = after
    columns, rows = width // step, height // step

    def changed(cx, cy):
        i = 3 * (cy * step * width + cx * step)
        # More than the dithering of a desktop's gradient.
        return sum(abs(a - b) for a, b in zip(old[i:i + 3], new[i:i + 3])) > 48

    seen = [[False] * columns for _ in range(rows)]
    largest = (0, None)
    for y0 in range(rows):
        for x0 in range(columns):
            if seen[y0][x0] or not changed(x0, y0):
                continue
            seen[y0][x0] = True
            todo, cells = [(x0, y0)], []
            while todo:
                x, y = todo.pop()
                cells.append((x, y))
                for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                    if 0 <= nx < columns and 0 <= ny < rows and not seen[ny][nx] \
                            and changed(nx, ny):
                        seen[ny][nx] = True
                        todo.append((nx, ny))
            if len(cells) > largest[0]:
                xs, ys = [x for x, _ in cells], [y for _, y in cells]
                largest = (len(cells), (min(xs) * step, min(ys) * step,
                                        (max(xs) - min(xs) + 1) * step,
                                        (max(ys) - min(ys) + 1) * step))
    return largest[1]
