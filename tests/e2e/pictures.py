"""What the desktop tests read off screen pixels: a picture's face and ink, and a message box's
text above its button.
"""

import collections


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
