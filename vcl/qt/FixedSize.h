// A window of a fixed size, never maximised, whatever asks for it.
#pragma once

class QWidget;

namespace vcl::qt {

// From now on Window leaves a maximised state as soon as it gets one, for as long as its minimum
// and maximum sizes are equal: it stays where it was, as it is. A title bar the program does not
// draw can offer to maximise any window: Qt's own on Wayland, where the compositor draws none
// (GNOME), offers it even to a window of a fixed size, which mutter then moved to the top left
// corner, unresized. Doing it again for a window changes nothing.
void KeepUnmaximised(QWidget &Window);

} // namespace vcl::qt
