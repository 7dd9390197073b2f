// The main window against its window operations and the simulated network.
#include "tests/qt/window_fixture.h"

#include "health/context.h"
#include "health/engine.h"
#include "health/health_links.h"
#include "health/rating.h"
#include "health/report.h"
#include "network/startup.h"
#include "commands/command_groups.h"
#include "ui/qt/health_icons.h"
#include "ui/qt/input_dialogs.h"
#include "ui/qt/message_list_model.h"
#include "ui/window_ops.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QAction>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads the icon kind stored under NODE_LIST_ICON_ROLE in the row's health cell. A row without a
// health item gives -1, so it never matches a real kind or the 0 that callers expect for an
// unrated node.
int IconInRow(QTableWidget* list, int row)
{
  QTableWidgetItem* item = list->item(row, NODE_LIST_COLUMN_HEALTH);
  return item ? item->data(NODE_LIST_ICON_ROLE).toInt() : -1;
}

// Matches a Setting menu entry by its exact text. Returns nullptr when no entry has that name, and
// the callers assert against that.
QAction* PortItem(CKelvraToolsDlg& dialog, const std::string& name)
{
  for (QAction* action : dialog.SettingMenu()->actions())
    if (action->text() == QString::fromStdString(name)) return action;
  return nullptr;
}

TEST_F(WindowTest, RowClickSetsTheCurrentNodeAndItsLabel)
{
  // The id is set before any row exists. The label still reads "Current ID:" below, so it changes
  // only when a row is clicked.
  CurrentNodeId = 1;
  NodeList_AddRow(5, "Routing Slave", true);
  NodeList_AddRow(7, "Binary Switch", false);
  // The row operations are queued for the GUI thread, and ProcessEvents applies them before the
  // table is read.
  ProcessEvents();
  CKelvraToolsDlg& dialog = session->Dialog();
  dialog.show();
  QTableWidget* list = dialog.NodeList();
  ASSERT_EQ(list->rowCount(), 2);
  // IDs are shown zero-padded to three digits: node 7 is "007".
  EXPECT_EQ(list->item(1, NODE_LIST_COLUMN_ID)->text(), "007");
  EXPECT_EQ(list->item(1, NODE_LIST_COLUMN_LISTENING)->text(), "FALSE");
  EXPECT_EQ(dialog.CurrentNodeLabel()->text(), "Current ID:");

  // Clicks the centre of row 1's second cell, which is node 7's row.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1, 1)).center());
  EXPECT_EQ(CurrentNodeId.load(), 7);
  EXPECT_EQ(dialog.CurrentNodeLabel()->text(), "Current Node ID:007");

  // Below the last row: nothing changes.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, list->viewport()->height() - 5));
  // With only two rows, a point 5 pixels above the viewport's bottom hits no item, so the current
  // node and the label keep 7.
  EXPECT_EQ(CurrentNodeId.load(), 7);
  EXPECT_EQ(dialog.CurrentNodeLabel()->text(), "Current Node ID:007");
}

TEST_F(WindowTest, OperationsFromAnotherThreadShowInCallOrder)
{
  // Clears run at every i with i % 20 == 19, the last at i = 199. The list is therefore empty
  // before the final AddRow, and exactly one row, node 12, must remain.
  constexpr int LINES = 200;
  // Every window operation below is called off the GUI thread. The checks after join show that all
  // of them were applied, in the order they were called.
  std::thread worker([] {
    for (int i = 0; i < LINES; ++i) {
      MessageList_Add(("line " + std::to_string(i) + "\n").c_str());
      // i % 20 + 1 cycles through node ids 1..20, so each id gets one row between two clears.
      NodeList_AddRow(static_cast<uint8_t>(i % 20 + 1), "Type", i % 2 == 0);
      if (i % 20 == 19) NodeList_Clear();
    }
    NodeList_AddRow(12, "Binary Switch", true);
    NodeList_SetHealthIcon(HEALTH_ICON_RED, 12);
    NodeList_SetHealthIcon(HEALTH_ICON_GREEN, 0);  // no row for node 1: nothing
    // Disabling every command button and then enabling 1003 alone shows that the later call wins:
    // 1003 ends enabled and 1004 stays disabled.
    EnableCommandButtons(false);
    Button_Enable(1003, true);
    // A value read on this thread sees every change made before it.
    EXPECT_EQ(NodeList_FindRow(12), 0);
  });
  // After join every operation is already queued, so a single ProcessEvents applies them all.
  worker.join();
  ProcessEvents();
  CKelvraToolsDlg& dialog = session->Dialog();
  ASSERT_EQ(dialog.MessageLines()->Count(), LINES);
  // The trailing newline passed to MessageList_Add is not part of the stored line.
  for (int i = 0; i < LINES; ++i) ASSERT_EQ(dialog.MessageLines()->Line(i), QString("line %1").arg(i));
  ASSERT_EQ(dialog.NodeList()->rowCount(), 1);
  EXPECT_EQ(IconInRow(dialog.NodeList(), 0), HEALTH_ICON_RED);
  EXPECT_TRUE(dialog.CommandButton(1003)->isEnabled());
  EXPECT_FALSE(dialog.CommandButton(1004)->isEnabled());
  EXPECT_FALSE(dialog.CommandAction(1022)->isEnabled()) << "disabled in the menu too";
  EXPECT_TRUE(dialog.CommandButton(1005)->isEnabled()) << "check boxes are not command buttons";
}

TEST_F(WindowTest, LayoutShowsFourCommandsAndOffersEveryOtherInTheMenu)
{
  CKelvraToolsDlg& dialog = session->Dialog();
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Tarnwell Kelvra tool");
  std::set<int> shown;
  // Every command id from 1002 to 1037 must have both a button and a menu action, even when the
  // button is hidden.
  for (int id = 1002; id <= 1037; ++id) {
    QAbstractButton* button = dialog.CommandButton(id);
    ASSERT_NE(button, nullptr) << id;
    if (button->isVisible()) shown.insert(id);
    QAction* action = dialog.CommandAction(id);
    ASSERT_NE(action, nullptr) << id;
    // An action's tooltip repeats its button's tooltip, or falls back to the action's text when
    // the button has none.
    EXPECT_EQ(action->toolTip(), button->toolTip().isEmpty() ? action->text() : button->toolTip()) << id;
  }
  // Only these four buttons are visible; every other command is reached from the menu.
  EXPECT_EQ(shown, (std::set<int>{1003, 1004, 1019, 1020}));
  EXPECT_EQ(dialog.CommandButton(1019)->toolTip(), "Z-Wave Full Network Health Test");
  QTableWidget* list = dialog.NodeList();
  // The headings are compared character for character with the table's header text.
  const char* headings[] = {"ID", "Type", "Listenning", "Health"};
  const int widths[] = {60, 120, 80, 50};
  for (int column = 0; column < 4; ++column) {
    EXPECT_EQ(list->horizontalHeaderItem(column)->text(), headings[column]);
    EXPECT_EQ(list->columnWidth(column), widths[column]);
  }
  EXPECT_FALSE(dialog.ProgressBar()->isVisible());
  EXPECT_FALSE(dialog.NoticeLabel()->isVisible());
  // Every icon kind from 0 to HEALTH_ICON_COUNT - 1 is drawn at 24 by 32 pixels.
  for (int kind = 0; kind < HEALTH_ICON_COUNT; ++kind)
    EXPECT_EQ(HealthIconPixmap(kind).size(), QSize(24, 32)) << kind;
}

TEST_F(WindowTest, SettingMenuCheckMarkMovesWithThePort)
{
  ASSERT_TRUE(StartOnSimulator());
  const std::string missing = "/nonexistent/ttyKT0";
  // The second port is a path that cannot exist, so choosing it makes opening the link fail.
  SerialPortNames = {sim->DevicePath(), missing};
  session->SetPorts(SerialPortNames);
  // The simulator's device was opened by StartOnSimulator, so UpdatePortCheck gives its entry the
  // check mark.
  session->Window().UpdatePortCheck();
  ProcessEvents();
  CKelvraToolsDlg& dialog = session->Dialog();
  QAction* simItem = PortItem(dialog, sim->DevicePath());
  QAction* missingItem = PortItem(dialog, missing);
  ASSERT_NE(simItem, nullptr);
  ASSERT_NE(missingItem, nullptr);
  EXPECT_TRUE(simItem->isChecked());
  EXPECT_FALSE(missingItem->isChecked());

  // Triggering the missing port moves the check mark at once. The failed open disables the
  // commands, which is checked only after the command thread is idle.
  missingItem->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return missingItem->isChecked(); }, QT_TEST_STEP_WAIT_MS));
  EXPECT_FALSE(simItem->isChecked());
  ASSERT_TRUE(WaitCommandsIdle());
  EXPECT_FALSE(dialog.CommandButton(1019)->isEnabled()) << "Com Port Error! disables the commands";

  // Going back to the simulator reopens the link, which is given startup-length waits.
  simItem->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return simItem->isChecked(); }, QT_TEST_STARTUP_WAIT_MS));
  EXPECT_FALSE(missingItem->isChecked());
  ASSERT_TRUE(WaitCommandsIdle(QT_TEST_STARTUP_WAIT_MS));
  EXPECT_TRUE(dialog.CommandButton(1019)->isEnabled());
}

TEST_F(WindowTest, AddNodeTogglesItsCaptionAndTheRemoveButton)
{
  ASSERT_TRUE(StartOnSimulator());
  CKelvraToolsDlg& dialog = session->Dialog();
  QAbstractButton* add = dialog.CommandButton(1003);
  QAbstractButton* remove = dialog.CommandButton(1004);
  EXPECT_EQ(add->text(), "Add Node");
  EXPECT_TRUE(remove->isEnabled());

  // While adding, the button reads "Stop Add" and Remove Node is disabled as both button and menu
  // action. The caption changes asynchronously, so it is polled.
  Click(1003);
  ASSERT_TRUE(QTest::qWaitFor([&] { return add->text() == "Stop Add"; }, QT_TEST_STEP_WAIT_MS));
  ASSERT_TRUE(WaitCommandsIdle());
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_FALSE(dialog.CommandAction(1004)->isEnabled());
  EXPECT_EQ(dialog.CommandAction(1003)->text(), "Stop Add");

  // A second press ends adding and brings back both the caption and Remove.
  Click(1003);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return add->text() == "Add Node" && remove->isEnabled(); }, QT_TEST_STEP_WAIT_MS));
}

TEST_F(WindowTest, FullHealthTestPutsEachNodesIconInItsRow)
{
  ASSERT_TRUE(StartOnSimulator());
  // A report path different from this one is the sign that the test has written its report.
  const std::string reportBefore = NetworkHealth_LastReportPath();
  CKelvraToolsDlg& window = session->Dialog();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  Click(1019);
  // While the test runs the window says it is busy.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.BusyIndicator()->isHidden(); }, QT_TEST_STEP_WAIT_MS));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return NetworkHealth_LastReportPath() != reportBefore; }, QT_TEST_HEALTH_WAIT_MS));
  // A new report path can appear before the test counts as ended. Waiting for both the active flag
  // and TestBusy keeps the rows from being read before the icons are final.
  ASSERT_TRUE(
      QTest::qWaitFor([] { return !NetworkHealth_TestActive() && TestBusy.load() == 0; }, QT_TEST_STEP_WAIT_MS));
  ProcessEvents();

  QTableWidget* list = session->Dialog().NodeList();
  std::set<int> kinds;
  int rated = 0;
  for (int row = 0; row < list->rowCount(); ++row) {
    const uint8_t nodeId = static_cast<uint8_t>(list->item(row, NODE_LIST_COLUMN_ID)->text().toInt());
    const NodeHealthRecord* record = NetworkHealth_Record(nodeId);
    // A node with no record or no rating expects icon 0. Otherwise the icon kind is derived from
    // the rating the health test stored.
    const int expected = record != nullptr && record->nhs != nullptr ? HealthCategoryIconKind(record->nhs) : 0;
    EXPECT_EQ(IconInRow(list, row), expected) << "node " << int(nodeId);
    if (expected != 0) ++rated;
    // kinds collects whatever the rows show, including 0 and -1, for the every-category check
    // below.
    kinds.insert(IconInRow(list, row));
  }
  EXPECT_GT(rated, 0);
  // KT_WINDOW_SCREENSHOT=FILE saves the window as it shows the result (docs/window.png).
  if (const char* screenshot = std::getenv("KT_WINDOW_SCREENSHOT")) {
    CKelvraToolsDlg& dialog = session->Dialog();
    dialog.show();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1, 1)).center());
    dialog.MessageList()->scrollToBottom();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(dialog.grab().save(screenshot));
  }
  // The demo house has a node of every category.
  for (int kind : {HEALTH_ICON_GREEN, HEALTH_ICON_AMBER, HEALTH_ICON_RED, HEALTH_ICON_STOP})
    EXPECT_EQ(kinds.count(kind), 1u) << kind;

  // Once it ended: the report's path, and a button that opens its folder.
  session->RefreshStatus();
  // RefreshStatus is called directly, so the busy indicator, the label and the button are read
  // without polling.
  EXPECT_TRUE(window.BusyIndicator()->isHidden());
  EXPECT_EQ(window.StatusLabel()->text().toStdString(), "Report: " + NetworkHealth_LastReportPath());
  ASSERT_FALSE(window.OpenFolderButton()->isHidden());
  // Drawn, not only flagged visible: the menu bar's corner grew to the path and the button.
  ProcessEvents();
  // A widget at least as wide as its size hint shows its whole path or caption.
  EXPECT_GE(window.StatusLabel()->width(), window.StatusLabel()->sizeHint().width());
  EXPECT_GE(window.OpenFolderButton()->width(), window.OpenFolderButton()->sizeHint().width());
  QString opened;
  // onOpenFolder is replaced so the click records the folder instead of opening it. The recorded
  // folder must be the report's parent directory.
  window.onOpenFolder = [&opened](const QString& folder) { opened = folder; };
  window.OpenFolderButton()->click();
  EXPECT_EQ(opened.toStdString(), std::filesystem::path(NetworkHealth_LastReportPath()).parent_path().string());
}

TEST_F(WindowTest, MessageListFollowsNewLinesOnlyWhileScrolledToTheEnd)
{
  CKelvraToolsDlg& dialog = session->Dialog();
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QScrollBar* bar = dialog.MessageList()->verticalScrollBar();
  // 300 lines overflow the view, which gives the scroll bar a non-zero maximum.
  for (int i = 0; i < 300; ++i) dialog.AppendMessage(QString("line %1").arg(i));
  ProcessEvents();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "follows from the start";

  bar->setValue(10);  // the reader scrolls back
  for (int i = 0; i < 50; ++i) dialog.AppendMessage(QString("more %1").arg(i));
  ProcessEvents();
  EXPECT_EQ(bar->value(), 10) << "keeps the reader's place";

  bar->setValue(bar->maximum());  // back at the end: follows again
  for (int i = 0; i < 50; ++i) dialog.AppendMessage(QString("again %1").arg(i));
  ProcessEvents();
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(WindowTest, WindowAnswersWhileTheModuleIsSilent)
{
  ASSERT_TRUE(StartOnSimulator());
  // The simulator stops answering, so the next command leaves the command thread waiting for a
  // reply.
  sim->Control("fault silence on");
  Click(1013);  // "Get Version": the command thread now waits for the module
  // Busy is polled so that the next press is made while the command thread is waiting inside Get
  // Version.
  ASSERT_TRUE(QTest::qWaitFor([&] { return session->Commands().Busy(); }, QT_TEST_STEP_WAIT_MS));
  // The stop press is taken at once and queued behind the waiting command.
  Click(1019);
  // A message posted from another thread must reach the list while the command still waits. That
  // shows the GUI thread is not held up by the command.
  std::thread worker([] { MessageList_Add("drawn meanwhile"); });
  worker.join();
  CMessageListModel* messages = session->Dialog().MessageLines();
  ASSERT_TRUE(QTest::qWaitFor([&] { return messages->FindLast("drawn meanwhile") >= 0; }, QT_TEST_STEP_WAIT_MS));
  EXPECT_TRUE(session->Commands().Busy()) << "the GUI thread drew while the command still waited";
  // Ending the silence lets the waiting command, and whatever was queued behind it, finish.
  sim->Control("fault silence off");
  EXPECT_TRUE(WaitCommandsIdle(QT_TEST_STARTUP_WAIT_MS));
}

}  // namespace

namespace {

// Builds a one-field input request, with field 1047 starting at "0". Each call returns a new
// request, so the two dialog runs share nothing.
InputDialogRequest InputboxRequest()
{
  InputDialogRequest request;
  request.templateId = 141;
  request.caption = "Inputbox";
  request.fields.push_back(InputDialogField{1047, "Enter New Value", "0", {}, 0});
  return request;
}

TEST_F(WindowTest, CommandThreadWaitsForTheDialogAndShutdownAnswersCancel)
{
  std::atomic<int> answered{0};
  InputDialogRequest request = InputboxRequest();
  // The dialog runs its own event loop on this thread: it is answered from a timer there.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&answer] {
    // The timer fires every 10 ms and does nothing until a modal input dialog is active. It stops
    // only after answering, so firing before the dialog opens changes nothing.
    auto* box = qobject_cast<CInputDialogBase*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    answer.stop();
    box->Edit(1047)->setText("42");
    // button1 confirms the dialog: the result is DIALOG_RESULT_OK and the typed "42" is written
    // back into the request's field.
    QTest::mouseClick(box->findChild<QPushButton*>("button1"), Qt::LeftButton);
  });
  answer.start(10);
  // Post runs the lambda on the command thread, which blocks in RunInputDialog until the GUI
  // thread shows the dialog and it is answered.
  session->Post([&] { answered = RunInputDialog(request); });
  ASSERT_TRUE(WaitCommandsIdle());
  EXPECT_EQ(answered.load(), DIALOG_RESULT_OK);
  EXPECT_EQ(request.fields[0].text, "42");

  // A question the GUI thread has not put on screen yet ends as Cancel when the window
  // goes away, and the command thread is joined.
  std::atomic<int> late{0};
  InputDialogRequest second = InputboxRequest();
  std::promise<void> asking;
  // The promise tells this thread that the command thread has entered the lambda, so Shutdown is
  // called after the question has been asked.
  session->Post([&] {
    asking.set_value();
    late = RunInputDialog(second);
  });
  // No event processing here: the dialog must not reach the screen first.
  ASSERT_EQ(asking.get_future().wait_for(std::chrono::milliseconds(QT_TEST_STEP_WAIT_MS)), std::future_status::ready);
  // Shutdown answers the pending question with Cancel and joins the command thread, so late can be
  // read as soon as it returns.
  session->Shutdown();
  EXPECT_EQ(late.load(), DIALOG_RESULT_CANCEL);
}

}  // namespace

namespace {

// Commands sit in submenus by what they touch; the destructive ones are apart, last.
TEST_F(WindowTest, CommandsMenuGroupsTheCommandsWithTheDestructiveOnesApart)
{
  CKelvraToolsDlg& dialog = session->Dialog();
  std::set<int> destructive;
  // Each command's action must sit in the submenu whose title is the name of that command's group.
  for (int id = 1002; id <= 1037; ++id) {
    QAction* action = dialog.CommandAction(id);
    ASSERT_NE(action, nullptr) << id;
    auto* menu = qobject_cast<QMenu*>(action->parent());
    ASSERT_NE(menu, nullptr) << id;
    EXPECT_EQ(menu->title(), CommandGroupName(CommandGroupOf(id))) << id;
    // Only commands with a destructive text ask for confirmation; exactly four ids have one.
    if (DestructiveCommandText(id) != nullptr) destructive.insert(id);
  }
  EXPECT_EQ(destructive, (std::set<int>{1002, 1004, 1016, 1017}));
  const QList<QAction*> top = dialog.CommandsMenu()->actions();
  ASSERT_FALSE(top.isEmpty());
  // The last top-level entry is the destructive group's submenu, with a separator just before it.
  EXPECT_EQ(top.back()->menu()->title(), "Reset and Remove");
  EXPECT_TRUE(top[top.size() - 2]->isSeparator());
}

TEST_F(WindowTest, SetDefaultAsksFirstAndNoLeavesTheNetwork)
{
  ASSERT_TRUE(StartOnSimulator());
  CKelvraToolsDlg& dialog = session->Dialog();
  // The row count is taken beforehand: answering No to Set Default must leave the same number of
  // rows.
  const int rows = dialog.NodeList()->rowCount();
  QString asked;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Only the confirmation box named confirmDestructive is answered. Any other modal is left
    // alone and the timer keeps polling.
    if (box == nullptr || box->objectName() != "confirmDestructive") return;
    answer.stop();
    asked = box->text();
    box->button(QMessageBox::No)->click();
  });
  answer.start(10);
  dialog.CommandAction(1016)->trigger();  // returns once the question is answered
  EXPECT_TRUE(asked.startsWith("Set Default wipes the module's network")) << asked.toStdString();
  ASSERT_TRUE(WaitCommandsIdle());
  ProcessEvents();
  EXPECT_EQ(dialog.NodeList()->rowCount(), rows) << "nothing was reset";
}

}  // namespace

namespace {

// With --simulate the Simulator menu presses a node's button, so Add Node can end.
TEST_F(WindowTest, SimulatorMenuPressesTheButtonThatIncludesANode)
{
  ASSERT_TRUE(StartOnSimulator());
  CKelvraToolsDlg& dialog = session->Dialog();
  // The Simulator menu's actions send their lines to the simulator's control channel.
  dialog.AddSimulatorMenu([this](const std::string& line) { return sim->Control(line); });
  // askNodeId is replaced so the node id prompt returns 13 without showing a dialog; node 13 must
  // not be listed at the start.
  dialog.askNodeId = [](const QString&) { return 13; };
  auto hasRow13 = [&] {
    QTableWidget* list = dialog.NodeList();
    for (int row = 0; row < list->rowCount(); ++row)
      if (list->item(row, NODE_LIST_COLUMN_ID)->text().toInt() == 13) return true;
    return false;
  };
  ASSERT_FALSE(hasRow13());
  Click(1003);
  // The module is ready for a button once the progress bar shows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.ProgressBar()->isHidden(); }, QT_TEST_STEP_WAIT_MS));
  QAction* press = dialog.SimulatorMenu()->findChild<QAction*>("actionSimPress");
  ASSERT_NE(press, nullptr);
  // Pressing the simulated button lets inclusion finish: row 13 appears and the caption returns to
  // "Add Node".
  press->trigger();
  EXPECT_TRUE(QTest::qWaitFor(hasRow13, QT_TEST_STEP_WAIT_MS));
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return dialog.CommandButton(1003)->text() == "Add Node"; }, QT_TEST_STEP_WAIT_MS));
}

}  // namespace

namespace {

// "Measure both directions of each link": the check box and its menu item start as the
// setting is and set it as set-links does (on the command thread, with its log line); the
// press carries the box's state, so a setting changed elsewhere meanwhile is not flipped back.
TEST_F(WindowTest, LinksBothCheckBoxSetsTheHealthTestsLinkSearch)
{
  CKelvraToolsDlg& dialog = session->Dialog();
  auto* box = dialog.CommandButton(CONTROL_ID_LINKS_BOTH);
  ASSERT_NE(box, nullptr);
  QAction* item = dialog.CommandAction(CONTROL_ID_LINKS_BOTH);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(box->isCheckable());
  EXPECT_TRUE(item->isCheckable());
  EXPECT_EQ(item->text(), "Measure both directions of each link");
  EXPECT_EQ(qobject_cast<QMenu*>(item->parent())->title(), "Health");
  EXPECT_FALSE(box->isChecked());
  // The setting starts off, and both the box and the item match it before any simulator is
  // started.
  ASSERT_FALSE(NetworkHealth_LinksBoth());
  ASSERT_TRUE(StartOnSimulator());

  // The setting is changed on the command thread, so the check waits for it to go idle.
  item->trigger();
  ASSERT_TRUE(WaitCommandsIdle());
  EXPECT_TRUE(NetworkHealth_LinksBoth());
  EXPECT_TRUE(box->isChecked());
  EXPECT_GE(dialog.MessageLines()->FindLast("Health test links: both directions of each hop searched"), 0);
  // Switched off elsewhere (a browser's set-links 0): the box, still checked, is unchecked by its
  // press and the setting stays off.
  NetworkHealth_SetLinksBoth(false);
  // The box was still checked, so its press carries "unchecked". The setting, already off, stays
  // off, and the log says "not searched".
  box->click();
  ASSERT_TRUE(WaitCommandsIdle());
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(item->isChecked());
  EXPECT_FALSE(NetworkHealth_LinksBoth());
  EXPECT_GE(dialog.MessageLines()->FindLast("Health test links: not searched"), 0);

  // A window opened with --links both shows the box checked.
  session.reset();
  NetworkHealth_SetLinksBoth(true);
  session = std::make_unique<CWindowSession>();
  NetworkHealth_SetLinksBoth(false);
  EXPECT_TRUE(session->Dialog().CommandButton(CONTROL_ID_LINKS_BOTH)->isChecked());
  EXPECT_TRUE(session->Dialog().CommandAction(CONTROL_ID_LINKS_BOTH)->isChecked());
}

// The window's link test: its dialog reads A, B and the frames; what the typed command
// refuses is refused in a message box (IDs outside both ranges, a Long Range node, frames out
// of range); the test runs on the command thread while the window answers, and its lines (each
// direction and the weaker one) are in the message list.
TEST_F(WindowTest, LinkTestDialogMeasuresBothDirectionsOffTheGuiThread)
{
  ASSERT_TRUE(StartOnSimulator());
  CKelvraToolsDlg& dialog = session->Dialog();
  dialog.show();
  QAction* item = dialog.CommandAction(CONTROL_ID_LINK_TEST);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "Link Test");
  EXPECT_EQ(qobject_cast<QMenu*>(item->parent())->title(), "Node");

  struct DialogCase {
    std::vector<std::pair<int, QString>> fields;
    std::string refusal;  // empty: the test runs
  };
  // The first five cases are refusals: A at 240 lies between the classic limit 232 and the LR
  // start 256, B at 4001 is above 4000, A at 0300 is a Long Range node, and frames of 0 and 300
  // are outside 1..255. The last case runs the test between nodes 1 and 5.
  const DialogCase cases[] = {
      {{{1047, "240"}, {1048, "5"}}, "link-test: A must be 1..232 or 256..4000, not 240"},
      {{{1047, "1"}, {1048, "4001"}}, "link-test: B must be 1..232 or 256..4000, not 4001"},
      {{{1047, "0300"}, {1048, "5"}},
       "link-test: Node 0300 is a Long Range node: Long Range nodes have no routes, neighbours or repeaters: they "
       "reach the controller directly"},
      {{{1047, "1"}, {1048, "5"}, {1049, "0"}}, "link-test: FRAMES must be 1..255, not 0"},
      {{{1047, "1"}, {1048, "5"}, {1049, "300"}}, "link-test: FRAMES must be 1..255, not 300"},
      {{{1047, "1"}, {1048, "5"}}, ""},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.refusal);
    QString shown;
    bool answered = false;
    QTimer answer;
    // One timer handles both kinds of modal. It fills in and confirms the input dialog; for a
    // refusal it reads the message box, stops, and closes the box.
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<CInputDialogBase*>(modal)) {
        // The frames field, 1049, starts at 10 each time the dialog opens.
        EXPECT_EQ(box->Edit(1049)->text(), "10");
        for (const auto& [field, text] : c.fields) box->Edit(field)->setText(text);
        answered = true;
        QTest::mouseClick(box->findChild<QPushButton*>("button1"), Qt::LeftButton);
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        shown = box->text();
        answer.stop();
        box->button(QMessageBox::Ok)->click();
      }
    });
    answer.start(10);
    item->trigger();
    // A refusal is shown in a message box and is also logged in the message list.
    if (!c.refusal.empty()) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, QT_TEST_STEP_WAIT_MS));
      EXPECT_EQ(shown.toStdString(), c.refusal);
      ASSERT_TRUE(WaitCommandsIdle());
      EXPECT_GE(dialog.MessageLines()->FindLast(QString::fromStdString(c.refusal)), 0);
      continue;
    }
    // The GUI thread keeps answering while the command thread measures.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, QT_TEST_STEP_WAIT_MS));
    // Stopping here keeps the timer from reacting to any modal opened later in the test.
    answer.stop();
    bool seenRunning = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // Running is sampled on every poll; seenRunning records that link-test was running at
          // some moment before the thread went idle.
          seenRunning = seenRunning || session->Commands().Running() == "link-test";
          return !session->Commands().Busy();
        },
        QT_TEST_HEALTH_WAIT_MS));
    ProcessEvents();
    EXPECT_TRUE(seenRunning);
    EXPECT_TRUE(shown.isEmpty()) << shown.toStdString();
    CMessageListModel* lines = dialog.MessageLines();
    // The outgoing line, the return line and the weaker-direction line must appear in this order,
    // which is checked by comparing their FindLast positions.
    const int out = lines->FindLast("Link 001->005: holds to -2 dB (10/10 at -2, ");
    const int back = lines->FindLast("Link 005->001: holds only at normal power (10/10 at normal, ");
    const int weaker = lines->FindLast("Link 001-005: weaker direction 005->001");
    EXPECT_GE(out, 0);
    EXPECT_GT(back, out);
    EXPECT_GT(weaker, back);
  }
  // No request sent to the simulator in any of the cases was malformed.
  EXPECT_EQ(sim->Simulator().MalformedRequests(), 0u);
}

// The Long Range farm in the window: LR nodes after the classic rows with four-digit IDs and
// "(LR)", selectable by a click; the dialogs' node fields read them whole and refuse what the
// command refuses; Add Node says how LR nodes join.
TEST_F(WindowTest, LongRangeNodesListedSelectedAndCheckedInTheDialogs)
{
  ASSERT_TRUE(StartOnSimulator("lr-farm.json"));
  CKelvraToolsDlg& dialog = session->Dialog();
  dialog.show();
  QTableWidget* list = dialog.NodeList();
  int firstLongRange = -1;
  std::vector<std::string> longRangeIds;
  // Rows are read in order: once the first "(LR)" row is seen, every later row must be LR too, and
  // its id is collected.
  for (int row = 0; row < list->rowCount(); ++row) {
    const QString id = list->item(row, NODE_LIST_COLUMN_ID)->text();
    const bool longRange = list->item(row, NODE_LIST_COLUMN_TYPE)->text().endsWith(" (LR)");
    if (longRange && firstLongRange < 0) firstLongRange = row;
    if (firstLongRange >= 0) {
      EXPECT_TRUE(longRange) << "a classic row after the LR rows: " << id.toStdString();
      longRangeIds.push_back(id.toStdString());
    }
    // Node 0262 is listed as not listening.
    if (id == "0262") {
      EXPECT_EQ(list->item(row, NODE_LIST_COLUMN_LISTENING)->text(), "FALSE");
    }
  }
  // The farm has twelve LR nodes, 0256 through 0267 (256 to 267), each with a four-digit ID.
  ASSERT_EQ(longRangeIds.size(), 12u);
  EXPECT_EQ(longRangeIds.front(), "0256");
  EXPECT_EQ(longRangeIds.back(), "0267");
  // Clicking the first LR row makes 256 the current node, shown as "0256".
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(firstLongRange, 1)).center());
  EXPECT_EQ(CurrentNodeId.load(), 256);
  EXPECT_EQ(dialog.CurrentNodeLabel()->text(), "Current Node ID:0256");

  // Each press opens its dialog, gets these fields, and the refusal shows in a message box.
  struct DialogCase {
    int control;
    std::vector<std::pair<int, QString>> fields;
    std::string refusal;
  };
  const std::string noRoutes =
      "Node 0256 is a Long Range node: Long Range nodes have no routes, neighbours or repeaters: they reach the "
      "controller directly";
  // 233 lies just above the classic range and below 256. 256 as S's partner is an LR node, which
  // route commands refuse. 4001 is above the LR range. "0256" with a leading zero is still read
  // whole as node 256.
  const DialogCase cases[] = {
      {1029, {{1047, "233"}, {1048, "5"}}, "power-test: S must be 1..232 or 256..4000, not 233"},
      {1029, {{1047, "2"}, {1048, "256"}}, "power-test: " + noRoutes},
      {1028, {{1047, "2"}, {1048, "4001"}, {1049, "5"}}, "power-manager: R must be 1..232 or 256..4000, not 4001"},
      {1025, {{1047, "0256"}, {1048, "5"}}, "check-repeater: " + noRoutes},
  };
  for (const DialogCase& c : cases) {
    QString shown;
    QTimer answer;
    // Every press in these cases is refused, so the timer stops only once it has read a message
    // box.
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<CInputDialogBase*>(modal)) {
        for (const auto& [field, text] : c.fields) box->Edit(field)->setText(text);
        QTest::mouseClick(box->findChild<QPushButton*>("button1"), Qt::LeftButton);
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        shown = box->text();
        answer.stop();
        box->button(QMessageBox::Ok)->click();
      }
    });
    answer.start(10);
    Click(c.control);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, QT_TEST_STEP_WAIT_MS)) << c.refusal;
    EXPECT_EQ(shown.toStdString(), c.refusal);
    // The refusal is also logged, and that line is searched for only after the command thread is
    // idle.
    ASSERT_TRUE(WaitCommandsIdle());
    EXPECT_GE(dialog.MessageLines()->FindLast(QString::fromStdString(c.refusal)), 0) << c.refusal;
  }
  EXPECT_EQ(sim->Simulator().MalformedRequests(), 0u);

  // Add Node still starts on the LR farm, and its log line says how LR nodes join. A second press
  // ends adding.
  Click(1003);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return dialog.CommandButton(1003)->text() == "Stop Add"; }, QT_TEST_STEP_WAIT_MS));
  ASSERT_TRUE(WaitCommandsIdle());
  EXPECT_GE(
      dialog.MessageLines()->FindLast("Long Range nodes join by SmartStart with S2, which this tool does not do"), 0);
  Click(1003);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return dialog.CommandButton(1003)->text() == "Add Node"; }, QT_TEST_STEP_WAIT_MS));
}

}  // namespace
