// The main window: node list, message list, current node label, the command buttons
// (four shown, the rest in the "Commands" menu), progress bar, notice label, the
// "Setting" menu of serial ports and the about box.
//
// The window only draws and forwards user actions: a command click calls onCommand, a
// port item calls onPortCommand (both on the GUI thread; the owner posts the work to the
// command thread). Everything the program logic changes on screen arrives through
// CQtWindowOperations, which calls the Show/Set members below on the GUI thread.
//
// Object names for tests: "cmd<id>" (buttons and check boxes), "action<id>" (menu items
// of the commands), "list1041", "list1042", "label1043", "label1040", "progress1039",
// "menuSetting", "menuCommands".
#pragma once

#include "ui/node_list_model.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <string>
#include <vector>

// The range of the window's progress bar.
constexpr int WINDOW_PROGRESS_MAX = 100;

// Lines the message list keeps in memory; older ones are in the log file.
constexpr int MESSAGE_LIST_MAX_ROWS = 5000;

class QAbstractButton;
class QAction;
class QLabel;
class QListView;
class CMessageListModel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QTableWidget;
class QTabWidget;
class CNetworkMapView;

enum : int {
  NODE_LIST_COLUMN_ID = 0,
  NODE_LIST_COLUMN_TYPE = 1,
  NODE_LIST_COLUMN_LISTENING = 2,
  NODE_LIST_COLUMN_HEALTH = 3,
};

// Item data role of the Health column that holds the icon kind (0 = none).
constexpr int NODE_LIST_ICON_ROLE = Qt::UserRole + 1;

class CKelvraToolsDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CKelvraToolsDlg(QWidget* parent = nullptr);

  std::function<void(int controlId)> onCommand;
  std::function<void(unsigned menuCommand)> onPortCommand;

  // "Setting" menu: one item per port, item i carries PORT_MENU_FIRST_COMMAND + i.
  void SetPorts(const std::vector<std::string>& portNames);
  // Check mark on the item named portName, removed from every other one.
  void CheckPort(const std::string& portName);

  void AppendMessage(const QString& text);
  // Lines in one go: one row per text line appended at the end, one scroll (after the
  // events waiting, however many appends came meanwhile); the oldest go beyond
  // MESSAGE_LIST_MAX_ROWS (the log file keeps every line).
  void AppendMessages(const QStringList& lines);
  void ScrollMessageLine();
  void ClearMessages();
  void ShowNodeRows(const std::vector<NodeListRow>& rows);
  void SetCommandEnabled(int controlId, bool enabled);
  void SetCommandText(int controlId, const QString& text);
  // A check box and its menu item, without a press.
  void SetCommandChecked(int controlId, bool checked);
  void SetNoticeText(const QString& text);
  void ShowNotice(bool show);
  void ShowProgress(bool show);
  void SetProgressPos(int position);
  void StartAnimation(unsigned periodMs);
  void StopAnimation();
  void ShowAbout();
  // Status corner of the menu bar: a busy indicator with the progress of long work, and
  // the path of the last report with a button that opens its folder.
  void SetBusy(bool busy, const QString& progress);
  void ShowReportPath(const QString& path);
  // --simulate: a "Simulator" menu that presses a node's button, unplugs and plugs nodes
  // and switches line faults. control sends one simulator control line and returns its
  // reply (shown in the message list). askNodeId asks for a node ID (0: cancelled).
  void AddSimulatorMenu(std::function<std::string(const std::string&)> control);
  std::function<int(const QString& what)> askNodeId;
  QMenu* SimulatorMenu() const { return simulatorMenu_; }
  // Opens the folder of the report shown (the desktop's file manager).
  std::function<void(const QString& folder)> onOpenFolder;

  // Controls, for the window operations and tests.
  QTableWidget* NodeList() const { return nodeList_; }
  QListView* MessageList() const { return messageList_; }
  CMessageListModel* MessageLines() const { return messageLines_; }
  QLabel* CurrentNodeLabel() const { return currentLabel_; }
  QAbstractButton* CommandButton(int controlId) const;
  QAction* CommandAction(int controlId) const;
  QMenu* SettingMenu() const { return settingMenu_; }
  QMenu* CommandsMenu() const { return commandsMenu_; }
  QTabWidget* Tabs() const { return tabs_; }
  CNetworkMapView* MapView() const { return mapView_; }
  // As a click on the node's row (the map's click); false when the node has no row.
  bool SelectNode(NodeId nodeId);
  QProgressBar* ProgressBar() const { return progress_; }
  QLabel* NoticeLabel() const { return notice_; }
  bool AnimationRunning() const { return animation_.isActive(); }
  QProgressBar* BusyIndicator() const { return busy_; }
  QLabel* StatusLabel() const { return status_; }
  QAbstractButton* OpenFolderButton() const { return openFolder_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void RelayoutCorner();
  void BuildControls(QWidget* client);
  void BuildMenus();
  void OnNodeRowClicked(int row);
  void OnCommandClicked(int controlId);
  void OnCheckBoxChanged(int controlId, bool checked);
  void OnMessageListMenu(const QPoint& position);

  QMenuBar* menuBar_ = nullptr;
  QWidget* corner_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  CNetworkMapView* mapView_ = nullptr;
  QMenu* settingMenu_ = nullptr;
  QMenu* commandsMenu_ = nullptr;
  QTableWidget* nodeList_ = nullptr;
  QListView* messageList_ = nullptr;
  CMessageListModel* messageLines_ = nullptr;
  bool scrollPending_ = false;  // a scroll to the newest line is queued
  QLabel* currentLabel_ = nullptr;
  QLabel* notice_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QLabel* status_ = nullptr;
  QAbstractButton* openFolder_ = nullptr;
  QString reportPath_;
  QMenu* simulatorMenu_ = nullptr;
  QTimer animation_;
  std::map<int, QAbstractButton*> buttons_;
  std::map<int, QAction*> actions_;
  std::vector<QAction*> portActions_;
};

// The about box: caption "关于 KelvraTools", the program's icon, its name and version.
class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};
