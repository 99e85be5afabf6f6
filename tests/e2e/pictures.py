"""What the desktop tests read off screen pixels: a picture's face and ink, a message box's text
above its button, and where a window lies on a compositor's screen shot.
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
    xs = [x for x, _ in ink]
    return min(xs), p.width - 1 - max(xs), bands({y for _, y in ink})


def bands(rows):
    """How many bands of consecutive rows there are among rows."""
    inked = sorted(rows)
    return sum(previous is None or y > previous + 1 for previous, y in zip([None] + inked, inked))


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


def light_bounds(pixels):
    """Where the light pixels lie, a window's face and frame on a dark desktop: their bounding
    rectangle (x, y, width, height), or None."""
    width, height, data = pixels
    light = [i // 3 for i in range(0, len(data), 3) if min(data[i:i + 3]) > 200]
    if not light:
        return None
    xs, ys = [i % width for i in light], [i // width for i in light]
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def ink_across(picture, top, bottom):
    """The pixels of ink in the rows from top to bottom, as fractions of the picture's height."""
    p = picture
    return sum(p.dark[int(top * p.height) * p.width:int(bottom * p.height) * p.width])
