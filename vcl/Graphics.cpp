/*
 * Holds a control's font, forwarding every property change and every Assign to the owner's
 * callback.
 */
#include "vcl/Graphics.h"

TFont::TFont(std::function<void()> OnChange)
    : Name([this](const auto &) { Changed(); }, "MS Sans Serif"),
      Height([this](const auto &) { Changed(); }, -11),
      Color([this](const auto &) { Changed(); }, clWindowText),
      Style([this](const auto &) { Changed(); }),
      Charset([this](const auto &) { Changed(); }, TFontCharset::Default),
      FOnChange(std::move(OnChange)) {}

void TFont::Assign(const TFont &Source) {
  Name.Store(Source.Name);
  Height.Store(Source.Height);
  Color.Store(Source.Color);
  Style.Store(Source.Style);
  Charset.Store(Source.Charset);
  // One call after all five values are stored, so the owner is told once.
  Changed();
}

void TFont::Changed() {
  // OnChange must be non-empty; calling an empty std::function throws std::bad_function_call.
  FOnChange();
}
