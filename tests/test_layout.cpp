// The window as the stored layout builds it, and layouts the reader must refuse.
#include "qt/vcl_qt.h"
#include "support/gui.h"
#include "uZelvatorim.h"
#include "wininet_record.h"

#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace {

// Returns the Qt widget behind a component, so each check reads what is actually shown rather than
// the component's own properties.
QWidget *W(TControl *C) {
  return vcl::qt::WidgetOf(*C);
}

// All cases share the one main window: it is shown once per suite, and each case starts with the
// record of Internet calls cleared and the window active.
class Window : public testing::Test {
protected:
  // The window is shown only once, so focus, captions and the memo's text left by one case are
  // still there in the next.
  static void SetUpTestSuite() { ShowMainForm(Form1); }
  void SetUp() override {
    // Clearing the record makes the count of InternetOpenUrlA calls in
    // EnterOnTheButtonStartsOneRun this case's own, not the sum of earlier runs.
    wininet::record::Reset();
    W(Form1)->activateWindow();
    // Key clicks and focus checks need the window active; if activation times out, the case stops
    // here instead of failing later.
    ASSERT_TRUE(QTest::qWaitForWindowActive(W(Form1)));
  }
};

TEST_F(Window, HasTheStoredValues) {
  QWidget *Form = W(Form1);
  EXPECT_EQ(Form->windowTitle(), "Telvaro Zelvatorim de Links - v.23.10vo0(VE)");
  EXPECT_EQ(Form->size(), QSize(481, 237));
  EXPECT_EQ(Form->minimumSize(), Form->maximumSize()) << "the user cannot resize it";
  Qt::WindowFlags Flags = Form->windowFlags();
  EXPECT_TRUE(Flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(Flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(Flags & Qt::WindowMaximizeButtonHint);
  // The form's background is expected to be the application palette's Button colour, not its
  // Window colour.
  EXPECT_EQ(Form->palette().color(QPalette::Window),
            QApplication::palette().color(QPalette::Button));
  // Left and Top are read from the component, not the widget, since the window is expected to open
  // centred on the desktop instead.
  EXPECT_EQ(Form1->Left, 442);
  EXPECT_EQ(Form1->Top, 217);
  EXPECT_EQ(Form1->Font->Name, "MS Sans Serif");

  // Each row gives a control's geometry within the form, its font's pixel size and weight, and the
  // expected colour of one palette role.
  struct {
    TControl *Control;
    QRect Geometry;
    int PixelSize;
    bool Bold;
    QPalette::ColorRole Role;
    QColor Color;
  } Controls[] = {
      {Form1->btn2, {16, 9, 75, 25}, 11, false, QPalette::ButtonText, Qt::black},
      {Form1->memolista,
       {16, 41, 452, 161},
       11,
       false,
       QPalette::Text,
       QApplication::palette().color(QPalette::WindowText)},
  };
  for (const auto &C : Controls) {
    // The component's Name labels any failure in this row.
    SCOPED_TRACE(C.Control->Name);
    EXPECT_EQ(W(C.Control)->geometry(), C.Geometry);
    // QFont::pixelSize() is -1 for a font sized in points, so a match here also shows the font was
    // set in pixels.
    EXPECT_EQ(W(C.Control)->font().pixelSize(), C.PixelSize);
    EXPECT_EQ(W(C.Control)->font().bold(), C.Bold);
    EXPECT_EQ(W(C.Control)->palette().color(C.Role), C.Color);
  }
  // The button has its own font and the memo inherits the form's; their tab orders 0 and 1 are the
  // order Tab follows below.
  EXPECT_FALSE(Form1->btn2->ParentFont);
  EXPECT_TRUE(Form1->memolista->ParentFont) << "the memo takes the window's font";
  EXPECT_EQ(Form1->btn2->TabOrder, 0);
  EXPECT_EQ(Form1->memolista->TabOrder, 1);
}

TEST_F(Window, ButtonCaptionFitsUnclipped) {
  auto *Button = static_cast<QPushButton *>(W(Form1->btn2));
  EXPECT_EQ(Button->text(), "Validar Links");
  // The classic style draws a 2-pixel bevel and a focus frame inside the 75-pixel button.
  EXPECT_LE(Button->fontMetrics().horizontalAdvance(Button->text()), 75 - 12);
  // QFontInfo gives the family the font actually matched on this system, which can differ from the
  // family that was asked for.
  EXPECT_EQ(QFontInfo(Button->font()).family(), "Liberation Sans");
}

TEST_F(Window, MemoIsAnEditableWrappedBoxWithoutScrollBars) {
  auto *Memo = static_cast<QPlainTextEdit *>(W(Form1->memolista));
  EXPECT_FALSE(Memo->isReadOnly());
  EXPECT_EQ(Memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(Memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(Memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(Memo->frameShadow(), QFrame::Sunken);
  // The memo's Base colour is the application default, unchanged by the layout.
  EXPECT_EQ(Memo->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
}

TEST_F(Window, StatusLineIsBoldAndSizedToItsCaption) {
  auto *Label = static_cast<QLabel *>(W(Form1->lblmsg));
  EXPECT_EQ(Label->font().pixelSize(), 13);
  EXPECT_TRUE(Label->font().bold());
  EXPECT_EQ(Label->pos(), QPoint(98, 16));
  const QString Captions[] = {"", "Por favor aguarde, validando links..."};
  for (const QString &Caption : Captions) {
    // Setting the component's Caption must resize the Qt label at once, with no event processing
    // in between.
    Form1->lblmsg->Caption = Caption.toStdString();
    QFontMetrics Metrics(Label->font());
    // An empty caption is measured as a single space, so the label keeps a line's height and a
    // space's width rather than shrinking to nothing.
    EXPECT_EQ(Label->size(), QSize(Metrics.horizontalAdvance(Caption.isEmpty() ? " " : Caption),
                                   Metrics.height()));
    // The component's Width follows the widget after each change.
    EXPECT_EQ(Form1->lblmsg->Width, Label->width());
  }
}

TEST_F(Window, OpensCentredWithTheFocusOnTheButton) {
  const QRect Desktop = QGuiApplication::primaryScreen()->virtualGeometry();
  // The frame geometry includes the window decoration. For a desktop at x 0, 1920 wide, and a
  // frame 481 wide, the centre is 719.5: at x 719 the sum is |1438 + 481 − 1920| = 1, and at x 720
  // it is also 1, so both pass.
  const QRect Frame = W(Form1)->frameGeometry();
  // Twice the offset from the centre: an odd pixel left over leaves it at 1, either way.
  EXPECT_LE(std::abs(2 * Frame.x() + Frame.width() - 2 * Desktop.x() - Desktop.width()), 1);
  EXPECT_LE(std::abs(2 * Frame.y() + Frame.height() - 2 * Desktop.y() - Desktop.height()), 1);
  // The button is first in the tab order, and focus is expected there when the window opens.
  EXPECT_EQ(QApplication::focusWidget(), W(Form1->btn2));
}

TEST_F(Window, TabMovesBetweenButtonAndTextBox) {
  // Setting focus first keeps the case from depending on where an earlier case left it.
  W(Form1->btn2)->setFocus();
  QTest::keyClick(W(Form1->btn2), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), W(Form1->memolista));
  QTest::keyClick(W(Form1->memolista), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), W(Form1->btn2));
  EXPECT_EQ(Form1->memolista->Lines->Count, 0) << "Tab is not typed into the text box";
}

// The desktop keeps a box above the window it belongs to, and on Wayland knows whose it is only
// from its parent: the main window, whether or not it is active when the box opens.
TEST_F(Window, TheMessageBoxBelongsToTheMainWindow) {
  // Other is declared outside the loop, so it stays shown and active for the second pass. In the
  // first pass the main window is still active from SetUp.
  QWidget Other; // a window that is not the program's form, active when the second box opens
  for (bool Active : {true, false}) {
    if (!Active) {
      Other.show();
      Other.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&Other));
    }
    const QWidget *Owner = nullptr;
    bool Modal = false;
    // ShowMessage blocks in the box's own event loop until the box closes. This timer, firing
    // every 5 ms inside that loop, is what inspects the box and dismisses it.
    QTimer Poll;
    QObject::connect(&Poll, &QTimer::timeout, [&] {
      auto *Box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
      // The timer fires before the box is up, and it skips those ticks until a visible dialog is
      // the active modal widget.
      if (!Box || !Box->isVisible())
        return;
      Owner = Box->parentWidget();
      Modal = Box->windowModality() == Qt::ApplicationModal;
      // Owner and Modal are taken before Return closes the box. Without that key, ShowMessage
      // would never return.
      QTest::keyClick(Box, Qt::Key_Return);
    });
    Poll.start(5);
    ShowMessage("Validação concluída com sucesso!");
    EXPECT_EQ(Owner, W(Form1)) << (Active ? "with the main window" : "with another window")
                               << " active";
    EXPECT_TRUE(Modal);
  }
}

TEST_F(Window, EnterOnTheButtonStartsOneRun) {
  BoxAnswerer Answer;
  W(Form1->btn2)->setFocus();
  QTest::keyClick(W(Form1->btn2), Qt::Key_Return);
  // Exactly one box is expected for the one run the Return key starts.
  ASSERT_EQ(Answer.boxes.size(), 1u);
  EXPECT_EQ(Answer.boxes[0].text, "Validação concluída com sucesso!");
  int Opens = 0;
  for (const std::string &Call : wininet::record::Calls())
    Opens += Call.starts_with("InternetOpenUrlA");
  EXPECT_EQ(Opens, 18);
}

TEST(Layout, RefusesWhatItCannotRead) {
  const std::string Head = "object Form1: TForm1\n  Caption = 'x'\n";
  const struct {
    std::string Text, Error;
  } Cases[] = {
      {Head + "  Color = \n", "line 3: a value is missing"},
      {Head + "  Caption = 'open\nend\n", "line 3: unterminated string"},
      {Head + "  object b: TButton\n  end\n", "line 5: the text ends before the 'end' of 'Form1'"},
      {Head + "end\nend\n", "line 4: text after the final 'end'"},
      {Head + "  Left 1\nend\n", "line 3: expected '=' after 'Left'"},
      {Head + "  Wiidth = 10\nend\n", "line 3: unknown property Wiidth of TForm1"},
      {Head + "  object b: TButton\n    Glyph = 1\n  end\nend\n",
       "line 4: unknown property Glyph of TButton"},
      {Head + "  object m: TMemo\n    Caption = 'x'\n  end\nend\n",
       "line 4: unknown property Caption of TMemo"},
      {Head + "  object b: TButton\n    OnClick = btn3Click\n  end\nend\n",
       "line 4: unknown handler btn3Click of TForm1"},
      {Head + "  object e: TEdit\n  end\nend\n", "line 3: unknown class TEdit"},
      {Head + "  Position = poCentre\nend\n", "line 3: unknown value 'poCentre' for Position"},
      {Head + "  BorderIcons = [biSystemMenu, biHelp]\nend\n",
       "line 3: unknown value 'biHelp' for BorderIcons"},
      {Head + "  Left = 'ten'\nend\n", "line 3: Left takes a number"},
      {Head + "  Left = 99999999999\nend\n", "line 3: malformed number"},
      {Head + "  Left = -2147483649\nend\n", "line 3: malformed number"},
      {Head + "  Left = 2147483648\nend\n", "line 3: Left is out of range"},
      {Head + "  Caption = #1114112\nend\n", "line 3: malformed character code"},
      {Head + "  Caption = #55296\nend\n", "line 3: malformed character code"},
      {Head + "  Caption = #57343\nend\n", "line 3: malformed character code"},
      {"object Form2: TForm2\nend\n", "line 1: the layout is of class TForm2, not TForm1"},
      {Head + "  object btn2: TButton\n  end\n  object btn2: TButton\n  end\nend\n",
       "line 5: a second component named btn2"},
      {Head + "  object btn2: TLabel\n  end\nend\n",
       "line 3: btn2 is not of the class its field expects"},
      {Head + "end\n", "line 1: the layout has no component btn2"},
  };
  for (const auto &Case : Cases) {
    // A new form for each case, so nothing a failed load set carries into the next case.
    TForm1 Form(Application);
    try {
      // The btn2 and btn3Click cases show the reader checking component names, classes and
      // handlers against TForm1::Published.
      LoadLayout(Form, Case.Text, TForm1::Published);
      // This is reached only when a case loads without EReadError.
      ADD_FAILURE() << "accepted:\n" << Case.Text;
    } catch (const EReadError &E) {
      EXPECT_EQ(E.Message, "Layout line " + Case.Error.substr(5)) << Case.Text;
    }
  }
}

TEST(Layout, ReadsStringsAsTheComponentLibraryWritesThem) {
  TForm Form(Application);
  // Doubled quotes give one quote, #225 and #13#10 are character codes joined to the quoted parts,
  // and + carries the string onto the next line.
  LoadLayout(Form,
             "object F: TForm\n  Caption = 'It''s '#225'gua'#13#10 +\n    'x'\n"
             "  Color = $0000FF\nend\n",
             {"TForm", {}, {}});
  EXPECT_EQ(Form.Caption, "It's água\r\nx");
  // The layout's $0000FF equals clRed, since this colour format keeps red in the low byte.
  EXPECT_EQ(Form.Color, clRed);
}

TEST(Layout, ReadsValuesUpToTheirBounds) {
  TForm Form(Application);
  // These are the extremes that are still accepted, with 2147483648, −2147483649 and the codes
  // refused above just outside them.
  LoadLayout(Form,
             "object F: TForm\n  Left = -2147483648\n  Top = 2147483647\n"
             "  Caption = #127#128#2047#2048#55295#57344#65535#65536#1114111\nend\n",
             {"TForm", {}, {}});
  EXPECT_EQ(Form.Left, std::numeric_limits<int>::min());
  EXPECT_EQ(Form.Top, std::numeric_limits<int>::max());
  // Each code point at the edges of UTF-8's one, two, three and four byte forms.
  EXPECT_EQ(Form.Caption, "\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\U00010000\U0010FFFF");
}

} // namespace
