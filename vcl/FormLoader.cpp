// Builds a form from its layout text. Every name is checked: a layout the program does not fully
// understand is refused, never half applied.
#include "LayoutText.h"
#include "vcl/Forms.h"

#include <algorithm>
#include <limits>

using namespace vcl::layout;

namespace {

using TKind = TLayoutValue::TKind;

// Returns the value only when it is of the asked kind; otherwise fails at the property's line,
// naming what it takes, e.g. "Left takes a number". Every typed reader below goes through here, so
// a value of the wrong kind never reaches a setter.
const TLayoutValue &Expect(const TLayoutProperty &P, TKind Kind, const char *What) {
  if (P.Value.Kind != Kind)
    Fail(P.Line, P.Name + " takes " + What);
  return P.Value;
}

// The value is read as long long and narrowed only after the range check: 3000000000 fails as out
// of range instead of wrapping to a negative int.
int Integer(const TLayoutProperty &P) {
  long long V = Expect(P, TKind::Integer, "a number").Integer;
  if (V < std::numeric_limits<int>::min() || V > std::numeric_limits<int>::max())
    Fail(P.Line, P.Name + " is out of range");
  return static_cast<int>(V);
}

AnsiString String(const TLayoutProperty &P) {
  return Expect(P, TKind::String, "a string").Text;
}

template <class E> using TNames = std::initializer_list<std::pair<const char *, E>>;

// Compares the word with each listed name in order and returns the first match; an unlisted word
// ends the load at the property's line.
template <class E> E Named(const TLayoutProperty &P, const AnsiString &Word, TNames<E> Names) {
  for (const auto &[Name, Value] : Names)
    if (Word == Name)
      return Value;
  Fail(P.Line, "unknown value '" + Word + "' for " + P.Name);
}

template <class E> E Enum(const TLayoutProperty &P, TNames<E> Names) {
  return Named(P, Expect(P, TKind::Identifier, "a name").Text, Names);
}

// Each item is looked up by name; the std::set drops duplicates, so [fsBold, fsBold] gives fsBold
// alone, and [] assigns an empty set.
template <class E> std::set<E> Set(const TLayoutProperty &P, TNames<E> Names) {
  std::set<E> Members;
  for (const AnsiString &Item : Expect(P, TKind::Set, "a set [...]").Items)
    Members.insert(Named(P, Item, Names));
  return Members;
}

// Only the names True and False are accepted; a number such as 1 fails as not being a name.
bool Boolean(const TLayoutProperty &P) {
  return Enum<bool>(P, {{"True", true}, {"False", false}});
}

// Either a number, through the same range check as any integer and then cast, or one of the listed
// names; any other name fails.
TColor Color(const TLayoutProperty &P) {
  if (P.Value.Kind == TKind::Integer)
    return static_cast<TColor>(Integer(P));
  return Enum<TColor>(P, {{"clWindowText", clWindowText},
                          {"clBtnFace", clBtnFace},
                          {"clWindow", clWindow},
                          {"clBlack", clBlack},
                          {"clRed", clRed},
                          {"clGreen", clGreen},
                          {"clWhite", clWhite}});
}

// False only for a name that is not one of these Font properties, so the caller can report it as
// unknown; true means the property was applied.
bool SetFont(TFont &Font, const TLayoutProperty &P) {
  if (P.Name == "Font.Name")
    Font.Name = String(P);
  else if (P.Name == "Font.Height")
    Font.Height = Integer(P);
  else if (P.Name == "Font.Color")
    Font.Color = Color(P);
  else if (P.Name == "Font.Style")
    Font.Style = Set<TFontStyle>(P, {{"fsBold", fsBold},
                                     {"fsItalic", fsItalic},
                                     {"fsUnderline", fsUnderline},
                                     {"fsStrikeOut", fsStrikeOut}});
  else if (P.Name == "Font.Charset")
    Font.Charset = Enum<TFontCharset>(
        P, {{"DEFAULT_CHARSET", TFontCharset::Default}, {"ANSI_CHARSET", TFontCharset::Ansi}});
  else
    return false;
  return true;
}

class TLoader {
public:
  // Holds references only: the form and the published table must outlive the loader, which
  // LoadLayout's single expression ensures.
  TLoader(TForm &Form, const TPublishedTable &Published) : FForm(Form), FPublished(Published) {}

  // The class check comes first, before the form's name or window is touched. The window is
  // created before any property is set or child added; after the children, every published field
  // must name an existing component, so a layout missing one fails.
  void Load(const TLayoutObject &Root) {
    if (Root.ClassName != FPublished.ClassName)
      Fail(Root.Line, "the layout is of class " + Root.ClassName + ", not " + FPublished.ClassName);
    FForm.Name = Root.Name;
    FForm.HandleNeeded();
    for (const TLayoutProperty &P : Root.Properties)
      if (!SetFormProperty(P))
        Unknown(P, FPublished.ClassName);
    for (const TLayoutObject &Child : Root.Children)
      LoadChild(Child);
    for (const TPublishedField &Field : FPublished.Fields)
      if (!FForm.FindComponent(Field.Name))
        Fail(Root.Line, "the layout has no component " + AnsiString(Field.Name));
  }

private:
  TForm &FForm;
  const TPublishedTable &FPublished;

  [[noreturn]] static void Unknown(const TLayoutProperty &P, const AnsiString &ClassName) {
    Fail(P.Line, "unknown property " + P.Name + " of " + ClassName);
  }

  // Finds the name among the form's published methods and binds that method to this form; an
  // unknown name fails at its line.
  TNotifyEvent Handler(const TLayoutProperty &P) {
    const AnsiString &Name = Expect(P, TKind::Identifier, "a handler name").Text;
    const auto Method = std::ranges::find(FPublished.Methods, Name, &TPublishedMethod::Name);
    if (Method == FPublished.Methods.end())
      Fail(P.Line, "unknown handler " + Name + " of " + FPublished.ClassName);
    return Method->Bind(FForm);
  }

  // What the form and every control take alike: place, caption, click handler and font.
  bool SetCommonProperty(TControl &C, const TLayoutProperty &P) {
    // A memo takes no Caption here: for a TMemo the name falls through to the font setter, which
    // rejects it, so it is reported as unknown.
    if (P.Name == "Left")
      C.Left = Integer(P);
    else if (P.Name == "Top")
      C.Top = Integer(P);
    else if (P.Name == "Caption" && !dynamic_cast<TMemo *>(&C))
      C.Caption = String(P);
    else if (P.Name == "OnClick")
      C.OnClick = Handler(P);
    else
      return SetFont(*C.Font, P);
    return true;
  }

  // Form-only names first; any other name falls to the common properties and from there to the
  // font, so false comes back only when no level knows the name.
  bool SetFormProperty(const TLayoutProperty &P) {
    if (P.Name == "ClientWidth")
      FForm.ClientWidth = Integer(P);
    else if (P.Name == "ClientHeight")
      FForm.ClientHeight = Integer(P);
    else if (P.Name == "Color")
      FForm.Color = Color(P);
    else if (P.Name == "Position")
      FForm.Position = Enum<TPosition>(P, {{"poDesigned", poDesigned},
                                           {"poDesktopCenter", poDesktopCenter},
                                           {"poScreenCenter", poScreenCenter}});
    else if (P.Name == "BorderStyle")
      FForm.BorderStyle = Enum<TFormBorderStyle>(
          P, {{"bsSizeable", bsSizeable}, {"bsSingle", bsSingle}, {"bsDialog", bsDialog}});
    else if (P.Name == "BorderIcons")
      FForm.BorderIcons = Set<TBorderIcon>(
          P,
          {{"biSystemMenu", biSystemMenu}, {"biMinimize", biMinimize}, {"biMaximize", biMaximize}});
    else
      return SetCommonProperty(FForm, P);
    return true;
  }

  // TabOrder applies only to a TWinControl; for any other control it falls through and ends
  // reported as unknown.
  bool SetControlProperty(TControl &C, const TLayoutProperty &P) {
    auto *Windowed = dynamic_cast<TWinControl *>(&C);
    if (P.Name == "Width")
      C.Width = Integer(P);
    else if (P.Name == "Height")
      C.Height = Integer(P);
    else if (P.Name == "ParentFont")
      C.ParentFont = Boolean(P);
    else if (P.Name == "TabOrder" && Windowed)
      Windowed->TabOrder = Integer(P);
    else
      return SetCommonProperty(C, P);
    return true;
  }

  // Only these three classes are made, each owned by the form passed in; any other class name
  // fails at its line.
  static std::unique_ptr<TControl> Make(const TLayoutObject &Object, TForm &Owner) {
    if (Object.ClassName == "TButton")
      return std::make_unique<TButton>(&Owner);
    if (Object.ClassName == "TLabel")
      return std::make_unique<TLabel>(&Owner);
    if (Object.ClassName == "TMemo")
      return std::make_unique<TMemo>(&Owner);
    Fail(Object.Line, "unknown class " + Object.ClassName);
  }

  void LoadChild(const TLayoutObject &Object) {
    // Names must be unique among the form's components; the check runs before the new control is
    // made, so the duplicate fails at its own line.
    if (FForm.FindComponent(Object.Name))
      Fail(Object.Line, "a second component named " + Object.Name);
    // Children of a child are refused, at the line of the first one.
    if (!Object.Children.empty())
      Fail(Object.Children.front().Line, Object.ClassName + " cannot hold other components");
    // The form takes ownership and hands back a plain pointer; the name and parent are set before
    // any property, so the setters see a control already placed on the form.
    TControl *Control = FForm.Own(Make(Object, FForm));
    Control->Name = Object.Name;
    Control->SetParent(&FForm);
    for (const TLayoutProperty &P : Object.Properties)
      if (!SetControlProperty(*Control, P))
        Unknown(P, Object.ClassName);
    // The control is stored in the published field of the same name, if there is one; Assign
    // returning false means that field does not take this control's class.
    for (const TPublishedField &Field : FPublished.Fields)
      if (Object.Name == Field.Name && !Field.Assign(FForm, *Control))
        Fail(Object.Line, Object.Name + " is not of the class its field expects");
  }
};

} // namespace

// Parse runs before Load, so a syntax error stops the load before the form is touched.
void LoadLayout(TForm &Form, std::string_view Text, const TPublishedTable &Published) {
  TLoader(Form, Published).Load(Parse(Text));
}
