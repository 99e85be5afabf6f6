// A window painted whole each time the desktop exposes it, not only where something changed.
#pragma once

class QWidget;

namespace vcl::qt {

// From now on, each time Window's window is exposed (shown, configured, put on an output) all of
// it is painted again. On Wayland, a window made just as the desktop's scale changes is first
// painted at the old scale; once the compositor puts it on the output at the new one, Qt 6.4
// gives it a buffer at that scale and paints into it only what changes later: a message box
// showed its OK button, which takes the focus, and neither its face nor its text. Window must
// have been shown; doing it again for a window changes nothing.
void PaintWholeWhenExposed(QWidget &Window);

} // namespace vcl::qt
