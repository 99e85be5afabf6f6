// The probe's exact dealings with the system's Internet API, and the run's error path, against a
// stand-in that records every call.
#include "support/gui.h"
#include "uZelvatorim.h"
#include "wininet_handles.h"
#include "wininet_record.h"

#include "qt/vcl_qt.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using wininet::record::Calls;
using wininet::record::Script;

class Probe : public testing::Test {
protected:
  FreshForm<TForm1> Fresh{Form1};
  // Runs after every test, failing paths included, so each close-order test is also a check that
  // no handle was left open.
  void TearDown() override { EXPECT_EQ(wininet::OpenHandleCount(), 0); }
};

// Builds a Script whose status callback ignores the URL and answers with the given text. With
// std::nullopt, the URL open returns null, as ClosesTheSessionWhenNoUrlHandleCameBack expects.
Script Answering(std::optional<std::string> Status) {
  Script Plan;
  Plan.status = [Status](auto &) { return Status; };
  return Plan;
}

// Reset() without a script gives the default answer, under which the probe reports true. The
// expected lines fix every argument: the agent name "test_contract", 4, two nulls and 0x0 for the
// session, flags 0x200 on the URL open, level 19 with a 513-byte buffer. Handles are named S1 and
// U1 in the order they were opened, and the URL handle is closed before the session.
TEST_F(Probe, CallsTheApiWithTheExactArgumentsInOrder) {
  wininet::record::Reset();
  EXPECT_TRUE(Form1->TestarLink("http://a.example:2020/x?wsdl"));
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{
                R"(InternetOpenA("test_contract", 4, null, null, 0x0) -> S1)",
                R"(InternetOpenUrlA(S1, "http://a.example:2020/x?wsdl", null, 0, 0x200, 0) -> U1)",
                "HttpQueryInfoA(U1, 19, buffer, 513, 0)",
                "InternetCloseHandle(U1)",
                "InternetCloseHandle(S1)",
            }));
}

TEST_F(Probe, ClosesTheSessionWhenNoUrlHandleCameBack) {
  wininet::record::Reset(Answering(std::nullopt));
  EXPECT_FALSE(Form1->TestarLink("http://a.example"));
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         R"(InternetOpenA("test_contract", 4, null, null, 0x0) -> S1)",
                         R"(InternetOpenUrlA(S1, "http://a.example", null, 0, 0x200, 0) -> null)",
                         "InternetCloseHandle(S1)",
                     }));
}

// When the session open returns null, the URL open is still made with that null session, and the
// null handle still goes to InternetCloseHandle.
TEST_F(Probe, ClosesWhatItHasWhenNoSessionCameBack) {
  Script Plan;
  Plan.noSession = true;
  wininet::record::Reset(Plan);
  EXPECT_FALSE(Form1->TestarLink("http://a.example"));
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         R"(InternetOpenA("test_contract", 4, null, null, 0x0) -> null)",
                         R"(InternetOpenUrlA(null, "http://a.example", null, 0, 0x200, 0) -> null)",
                         "InternetCloseHandle(null)",
                     }));
}

// A failed query makes the probe report false, yet both handles are still closed, the URL handle
// first.
TEST_F(Probe, ClosesBothWhenTheQueryFails) {
  Script Plan;
  Plan.queryFails = true;
  wininet::record::Reset(Plan);
  EXPECT_FALSE(Form1->TestarLink("http://a.example"));
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         R"(InternetOpenA("test_contract", 4, null, null, 0x0) -> S1)",
                         R"(InternetOpenUrlA(S1, "http://a.example", null, 0, 0x200, 0) -> U1)",
                         "HttpQueryInfoA(U1, 19, buffer, 513, 0)",
                         "InternetCloseHandle(U1)",
                         "InternetCloseHandle(S1)",
                     }));
}

// Only the exact texts "200" and "401" count. Longer, shorter, empty or padded texts and other
// codes do not. Each case resets the record, so one case's calls never carry into the next.
TEST_F(Probe, OnlyExactly200And401AreReachable) {
  const struct {
    std::string Status;
    bool Reachable;
  } Cases[] = {{"200", true},   {"401", true}, {"404", false}, {"500", false},  {"403", false},
               {"2000", false}, {"20", false}, {"", false},    {"200 ", false}, {" 401", false}};
  for (const auto &Case : Cases) {
    wininet::record::Reset(Answering(Case.Status));
    EXPECT_EQ(Form1->TestarLink("http://a.example"), Case.Reachable) << '"' << Case.Status << '"';
  }
}

// A successful probe makes five calls, so index 5 is the second probe's session open and index 9
// its last close. The name S2 shows that handle names keep counting across probes after a single
// Reset.
TEST_F(Probe, TwoProbesOfOneUrlEachOpenTheirOwnSession) {
  wininet::record::Reset();
  Form1->TestarLink("http://a.example");
  Form1->TestarLink("http://a.example");
  EXPECT_EQ(Calls()[5], R"(InternetOpenA("test_contract", 4, null, null, 0x0) -> S2)");
  EXPECT_EQ(Calls()[9], "InternetCloseHandle(S2)");
}

// The script throws Exception only for a URL containing "nfe" and answers 404 to the others, so
// the run goes on until it reaches such a URL. BoxAnswerer collects every box shown, and exactly
// one must appear, its message prefixed with "Erro: ".
TEST_F(Probe, AnErrorInsideTheRunIsShownAndTheCursorRestored) {
  Script Plan;
  Plan.status = [](const std::string &Url) -> std::optional<std::string> {
    if (Url.find("nfe") != std::string::npos)
      throw Exception("sem memória");
    return "404";
  };
  wininet::record::Reset(Plan);
  BoxAnswerer Answer;
  Form1->ValidarLinks();
  ASSERT_EQ(Answer.boxes.size(), 1u);
  EXPECT_EQ(Answer.boxes[0].text, "Erro: sem memória");
  EXPECT_FALSE(Answer.boxes[0].hourglass) << "the cursor is restored before the error is shown";
  // Both cursors must be back: the VCL Screen's and Qt's override cursor.
  EXPECT_EQ(Screen->Cursor, crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // The status line and the list stay as they were when the error came.
  EXPECT_EQ(Form1->lblmsg->Caption, "Por favor aguarde, validando links...");
  EXPECT_EQ(Form1->memolista->Lines->Count, 6);
}

// A std::runtime_error is not caught where Exception was above. Raised from a click on btn2, it
// reaches the event loop, whose box carries the application's title and the bare message with no
// "Erro: " prefix.
TEST_F(Probe, AnErrorOfAnotherKindReachesTheLoopWhichShowsItAndGoesOn) {
  Script Plan;
  Plan.status = [](auto &) -> std::optional<std::string> { throw std::runtime_error("falha"); };
  wininet::record::Reset(Plan);
  BoxAnswerer Answer;
  QTest::mouseClick(vcl::qt::WidgetOf(*Form1->btn2), Qt::LeftButton);
  ASSERT_EQ(Answer.boxes.size(), 1u);
  EXPECT_EQ(Answer.boxes[0].title, "test_contract");
  EXPECT_EQ(Answer.boxes[0].text, "falha");
  EXPECT_EQ(Screen->Cursor, crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

} // namespace
