#include "ui/qt/kelvra_tools_dlg.h"
#include "store/store_commands.h"
#include "ui/qt/history_dialog.h"

#include "network/startup.h"
#include "ui/qt/dialog_units.h"
#include "ui/qt/health_icons.h"
#include "ui/qt/message_list_model.h"
#include "commands/command_groups.h"
#include "ui/qt/network_map_view.h"
#include "ui/qt/window_commands.h"
#include "ui/window_ops.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QCoreApplication>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int WINDOW_WIDTH_DLU = 698;
constexpr int WINDOW_HEIGHT_DLU = 407;
constexpr int NODE_LIST_ROW_HEIGHT = HEALTH_ICON_HEIGHT + 2;
constexpr int MESSAGE_LIST_EXTENT = 1000;  // pixels the message list scrolls sideways over
constexpr int PROGRESS_MAX = 100;

struct NodeListColumn {
  const char* heading;
  int width;
  Qt::Alignment alignment;
};

const NodeListColumn NODE_LIST_COLUMNS[] = {
    {"ID", 60, Qt::AlignLeft | Qt::AlignVCenter},
    {"Type", 120, Qt::AlignLeft | Qt::AlignVCenter},
    {"Listenning", 80, Qt::AlignLeft | Qt::AlignVCenter},
    {"Health", 50, Qt::AlignCenter},
};

// Draws the Health column's picture centred in its cell.
class CHealthIconDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
  {
    QStyledItemDelegate::paint(painter, option, index);
    QPixmap picture = HealthIconPixmap(index.data(NODE_LIST_ICON_ROLE).toInt());
    if (picture.isNull() || index.data(NODE_LIST_ICON_ROLE).toInt() == HEALTH_ICON_BLANK) return;
    QRect target(QPoint(0, 0), picture.size());
    target.moveCenter(option.rect.center());
    painter->drawPixmap(target, picture);
  }
};

// Message lines: one height for all (the view asks once), laid out at least
// MESSAGE_LIST_EXTENT wide, so longer lines scroll sideways.
class CMessageLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
  {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(std::max(size.width(), MESSAGE_LIST_EXTENT));
    return size;
  }
};

QTableWidgetItem* TextItem(const QString& text)
{
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

void SetItemText(QTableWidget* table, int row, int column, const QString& text)
{
  QTableWidgetItem* item = table->item(row, column);
  if (item == nullptr)
    table->setItem(row, column, TextItem(text));
  else if (item->text() != text)
    item->setText(text);
}

}  // namespace

CKelvraToolsDlg::CKelvraToolsDlg(QWidget* parent) : QDialog(parent)
{
  setWindowTitle("Tarnwell Kelvra tool");
  setWindowIcon(QIcon(AppIconPixmap()));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  menuBar_ = new QMenuBar(this);
  layout->setMenuBar(menuBar_);
  // The window's controls on the first tab, the network map on the second.
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("tabs");
  tabs_->setDocumentMode(true);
  layout->addWidget(tabs_);
  auto* client = new QWidget(tabs_);
  client->setFixedSize(DluRect(DLU_SCALE_9PT, 0, 0, WINDOW_WIDTH_DLU, WINDOW_HEIGHT_DLU).size());
  tabs_->addTab(client, "Network");
  mapView_ = new CNetworkMapView(tabs_);
  mapView_->setObjectName("networkMap");
  tabs_->addTab(mapView_, "Network map");
  mapView_->onNodeClicked = [this](uint8_t nodeId) { SelectNode(nodeId); };

  BuildControls(client);
  BuildMenus();
  auto* corner = new QWidget(menuBar_);
  corner_ = corner;
  auto* cornerLayout = new QHBoxLayout(corner);
  cornerLayout->setContentsMargins(0, 0, 4, 0);
  status_ = new QLabel(corner);
  status_->setObjectName("statusLabel");
  busy_ = new QProgressBar(corner);
  busy_->setObjectName("busyIndicator");
  busy_->setRange(0, 0);  // moves without a position: work is going on
  busy_->setMaximumWidth(80);
  busy_->setTextVisible(false);
  busy_->hide();
  auto* open = new QPushButton("Open folder", corner);
  open->setObjectName("openReportFolder");
  open->hide();
  openFolder_ = open;
  connect(open, &QPushButton::clicked, this, [this] {
    if (onOpenFolder && !reportPath_.isEmpty()) onOpenFolder(QFileInfo(reportPath_).absolutePath());
  });
  cornerLayout->addWidget(status_);
  cornerLayout->addWidget(busy_);
  cornerLayout->addWidget(open);
  menuBar_->setCornerWidget(corner);
  animation_.setTimerType(Qt::PreciseTimer);
  connect(&animation_, &QTimer::timeout, this, [this] { SetProgressPos(ProgressAnimation_Step()); });
}

void CKelvraToolsDlg::BuildControls(QWidget* client)
{
  // The dialog's own OK and Cancel stay hidden; Enter and Escape still end the window.
  auto* ok = new QPushButton(QString::fromUtf8("确定"), client);
  ok->setObjectName("cmd1");
  ok->setGeometry(DluRect(DLU_SCALE_9PT, 468, 376, 50, 14));
  ok->hide();
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton(QString::fromUtf8("取消"), client);
  cancel->setObjectName("cmd2");
  cancel->setGeometry(DluRect(DLU_SCALE_9PT, 519, 375, 50, 14));
  cancel->hide();
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* basic = new QGroupBox("Basic Command", client);
  basic->setGeometry(DluRect(DLU_SCALE_9PT, 1, 7, 83, 181));
  auto* healthGroup = new QGroupBox("Network Health Test Command", client);
  healthGroup->setGeometry(DluRect(DLU_SCALE_9PT, 15, 192, 232, 208));
  healthGroup->hide();

  notice_ = new QLabel("lblnotice", client);
  notice_->setObjectName("label1040");
  notice_->setGeometry(DluRect(DLU_SCALE_9PT, 246, 13, 117, 8));
  notice_->hide();

  for (const WindowCommand& command : WindowCommands()) {
    QAbstractButton* button = nullptr;
    if (command.checkBox) {
      auto* box = new QCheckBox(QString::fromUtf8(command.caption), client);
      const int id = command.id;
      connect(box, &QCheckBox::clicked, this, [this, id](bool checked) { OnCheckBoxChanged(id, checked); });
      button = box;
    } else {
      button = new QPushButton(QString::fromUtf8(command.caption), client);
      const int id = command.id;
      connect(button, &QPushButton::clicked, this, [this, id] { OnCommandClicked(id); });
    }
    button->setObjectName(QString("cmd%1").arg(command.id));
    button->setGeometry(DluRect(DLU_SCALE_9PT, command.x, command.y, command.w, command.h));
    button->setFocusPolicy(Qt::TabFocus);
    if (command.tooltip != nullptr) button->setToolTip(QString::fromUtf8(command.tooltip));
    button->setVisible(command.shown);
    buttons_[command.id] = button;
  }

  progress_ = new QProgressBar(client);
  progress_->setObjectName("progress1039");
  progress_->setGeometry(DluRect(DLU_SCALE_9PT, 371, 8, 100, 18));
  progress_->setRange(0, PROGRESS_MAX);
  progress_->setTextVisible(false);
  progress_->hide();

  nodeList_ = new QTableWidget(0, 4, client);
  nodeList_->setObjectName("list1041");
  nodeList_->setGeometry(DluRect(DLU_SCALE_9PT, 90, 29, 189, 371));
  nodeList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  nodeList_->setSelectionMode(QAbstractItemView::SingleSelection);
  nodeList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  nodeList_->setShowGrid(true);
  nodeList_->setWordWrap(false);
  nodeList_->verticalHeader()->hide();
  nodeList_->verticalHeader()->setDefaultSectionSize(NODE_LIST_ROW_HEIGHT);
  nodeList_->setIconSize(QSize(HEALTH_ICON_WIDTH, HEALTH_ICON_HEIGHT));
  nodeList_->horizontalHeader()->setHighlightSections(false);
  for (int column = 0; column < 4; ++column) {
    auto* heading = new QTableWidgetItem(NODE_LIST_COLUMNS[column].heading);
    heading->setTextAlignment(NODE_LIST_COLUMNS[column].alignment);
    nodeList_->setHorizontalHeaderItem(column, heading);
    nodeList_->setColumnWidth(column, NODE_LIST_COLUMNS[column].width);
  }
  nodeList_->setItemDelegateForColumn(NODE_LIST_COLUMN_HEALTH, new CHealthIconDelegate(nodeList_));
  connect(nodeList_, &QTableWidget::cellClicked, this, [this](int row, int) { OnNodeRowClicked(row); });

  messageLines_ = new CMessageListModel(MESSAGE_LIST_MAX_ROWS, this);
  messageList_ = new QListView(client);
  messageList_->setObjectName("list1042");
  messageList_->setGeometry(DluRect(DLU_SCALE_9PT, 282, 29, 413, 371));
  messageList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  messageList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  messageList_->setUniformItemSizes(true);
  messageList_->setWordWrap(false);
  messageList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  messageList_->setItemDelegate(new CMessageLineDelegate(messageList_));
  messageList_->setModel(messageLines_);
  messageList_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(messageList_, &QListView::customContextMenuRequested, this, &CKelvraToolsDlg::OnMessageListMenu);

  currentLabel_ = new QLabel("Current ID:", client);
  currentLabel_->setObjectName("label1043");
  currentLabel_->setGeometry(DluRect(DLU_SCALE_9PT, 90, 14, 123, 9));
}

void CKelvraToolsDlg::BuildMenus()
{
  settingMenu_ = menuBar_->addMenu("Setting");
  settingMenu_->setObjectName("menuSetting");

  commandsMenu_ = menuBar_->addMenu("Commands");
  commandsMenu_->setObjectName("menuCommands");
  commandsMenu_->setToolTipsVisible(true);
  // One submenu per thing the commands touch; the destructive ones last, apart.
  QMenu* groups[COMMAND_GROUP_COUNT] = {};
  for (int group = 0; group < COMMAND_GROUP_COUNT; ++group) {
    if (group == COMMAND_GROUP_DESTRUCTIVE) commandsMenu_->addSeparator();
    groups[group] = commandsMenu_->addMenu(CommandGroupName(static_cast<CommandGroup>(group)));
    groups[group]->setObjectName(QString("menuCommands%1").arg(group));
    groups[group]->setToolTipsVisible(true);
  }
  for (const WindowCommand& command : WindowCommands()) {
    QAction* action = groups[CommandGroupOf(command.id)]->addAction(QString::fromUtf8(command.caption).trimmed());
    action->setObjectName(QString("action%1").arg(command.id));
    if (command.tooltip != nullptr) action->setToolTip(QString::fromUtf8(command.tooltip));
    const int id = command.id;
    if (command.checkBox) {
      action->setCheckable(true);
      connect(action, &QAction::triggered, this, [this, id](bool checked) { OnCheckBoxChanged(id, checked); });
    } else {
      connect(action, &QAction::triggered, this, [this, id] { OnCommandClicked(id); });
    }
    actions_[command.id] = action;
  }

  // The results store: a node's history with its NH chart, and the last test compared.
  QMenu* history = menuBar_->addMenu("History");
  history->setObjectName("menuHistory");
  QAction* nodeHistory = history->addAction("History of Current Node...");
  nodeHistory->setObjectName("actionNodeHistory");
  connect(nodeHistory, &QAction::triggered, this,
          [this] { CHistoryDialog::ShowNodeHistory(Store_ProgramStore(), CurrentNodeId.load(), this); });
  QAction* compare = history->addAction("Compare with previous run");
  compare->setObjectName("actionCompareWithPrevious");
  connect(compare, &QAction::triggered, this,
          [this] { CHistoryDialog::ShowCompareWithPrevious(Store_ProgramStore(), this); });

  // The about item of the original system menu; Qt has no portable system menu.
  QMenu* help = menuBar_->addMenu("Help");
  QAction* about = help->addAction(QString::fromUtf8("关于 KelvraTools(&A)..."));
  about->setObjectName("actionAbout");
  connect(about, &QAction::triggered, this, &CKelvraToolsDlg::ShowAbout);
}

void CKelvraToolsDlg::SetPorts(const std::vector<std::string>& portNames)
{
  for (QAction* action : portActions_) delete action;
  portActions_.clear();
  for (size_t i = 0; i < portNames.size(); ++i) {
    QAction* action = settingMenu_->addAction(QString::fromStdString(portNames[i]));
    action->setCheckable(true);
    action->setData(QString::fromStdString(portNames[i]));
    const unsigned menuCommand = PORT_MENU_FIRST_COMMAND + static_cast<unsigned>(i);
    connect(action, &QAction::triggered, this, [this, action, menuCommand] {
      // The check mark moves once the start-up on the port has begun (CheckPort).
      action->setChecked(!action->isChecked());
      if (onPortCommand) onPortCommand(menuCommand);
    });
    portActions_.push_back(action);
  }
}

void CKelvraToolsDlg::CheckPort(const std::string& portName)
{
  const QString name = QString::fromStdString(portName);
  for (QAction* action : portActions_) action->setChecked(action->data().toString() == name);
}

void CKelvraToolsDlg::AppendMessage(const QString& text) { AppendMessages({text}); }

void CKelvraToolsDlg::AppendMessages(const QStringList& lines)
{
  // Follows new lines while the list is scrolled to its end; a reader scrolled back
  // keeps their place.
  QScrollBar* bar = messageList_->verticalScrollBar();
  const bool atEnd = scrollPending_ || bar->value() >= bar->maximum();
  // One row per text line: the rows all have one height.
  bool split = false;
  for (const QString& line : lines)
    if (line.contains('\n')) split = true;
  if (split) {
    QStringList rows;
    for (const QString& line : lines) rows += line.split('\n');
    messageLines_->Append(rows);
  } else {
    messageLines_->Append(lines);
  }
  if (!atEnd || scrollPending_) return;
  // The scroll lays the list out: once, after the appends that come in the same turn.
  scrollPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        scrollPending_ = false;
        messageList_->scrollToBottom();
      },
      Qt::QueuedConnection);
}

void CKelvraToolsDlg::SetBusy(bool busy, const QString& progress)
{
  busy_->setVisible(busy);
  if (busy)
    status_->setText(progress.isEmpty() ? QString("Busy") : progress);
  else
    status_->setText(reportPath_.isEmpty() ? QString() : "Report: " + reportPath_);
  openFolder_->setVisible(!busy && !reportPath_.isEmpty());
  RelayoutCorner();
}

void CKelvraToolsDlg::RelayoutCorner()
{
  // The menu bar sizes its corner widget only when it lays itself out (resize, actions),
  // not when the widget's contents change: without this the new text and button stay at
  // the old width, empty until the next resize.
  corner_->adjustSize();
  QResizeEvent resize(menuBar_->size(), menuBar_->size());
  QCoreApplication::sendEvent(menuBar_, &resize);
}

void CKelvraToolsDlg::AddSimulatorMenu(std::function<std::string(const std::string&)> control)
{
  if (simulatorMenu_ != nullptr) return;
  if (!askNodeId)
    askNodeId = [this](const QString& what) {
      bool ok = false;
      const int node = QInputDialog::getInt(this, "Simulator", what, 2, 1, 232, 1, &ok);
      return ok ? node : 0;
    };
  simulatorMenu_ = menuBar_->addMenu("Simulator");
  simulatorMenu_->setObjectName("menuSimulator");
  auto send = [this, control](const std::string& line) {
    const std::string reply = control(line);
    AppendMessage(QString::fromStdString("Simulator: " + line + " - " + reply));
  };
  struct NodeItem {
    const char* name;
    const char* object;
    const char* command;
  };
  for (const NodeItem& item : {NodeItem{"Press Node Button...", "actionSimPress", "press"},
                               NodeItem{"Unplug Node...", "actionSimUnplug", "unplug"},
                               NodeItem{"Plug Node In...", "actionSimPlug", "plug"}}) {
    QAction* action = simulatorMenu_->addAction(item.name);
    action->setObjectName(item.object);
    const std::string command = item.command;
    const QString question = QString("Node ID (%1):").arg(item.command);
    connect(action, &QAction::triggered, this, [this, send, command, question] {
      const int node = askNodeId(question);
      if (node > 0) send(command + " " + std::to_string(node));
    });
  }
  QMenu* faults = simulatorMenu_->addMenu("Line Faults");
  faults->setObjectName("menuSimulatorFaults");
  struct FaultItem {
    const char* name;
    const char* line;
  };
  for (const FaultItem& item :
       {FaultItem{"NAK the next 3 frames", "fault nak 3"},
        FaultItem{"Garbage before the next 3 frames", "fault garbage 3"},
        FaultItem{"No callback for the next request", "fault nocallback 1"},
        FaultItem{"Silence on", "fault silence on"}, FaultItem{"Silence off", "fault silence off"},
        FaultItem{"Clear all faults", "fault clear"}}) {
    QAction* action = faults->addAction(item.name);
    const std::string line = item.line;
    connect(action, &QAction::triggered, this, [send, line] { send(line); });
  }
}

void CKelvraToolsDlg::ShowReportPath(const QString& path)
{
  reportPath_ = path;
  status_->setText("Report: " + path);
  status_->setToolTip(path);
  openFolder_->setVisible(!path.isEmpty() && !busy_->isVisible());
  RelayoutCorner();
}

void CKelvraToolsDlg::ScrollMessageLine()
{
  QScrollBar* bar = messageList_->verticalScrollBar();
  bar->setValue(bar->value() + bar->singleStep());
}

void CKelvraToolsDlg::ClearMessages() { messageLines_->Clear(); }

void CKelvraToolsDlg::ShowNodeRows(const std::vector<NodeListRow>& rows)
{
  const QIcon blank(HealthIconPixmap(HEALTH_ICON_BLANK));
  const int count = static_cast<int>(rows.size());
  nodeList_->setRowCount(count);
  for (int row = 0; row < count; ++row) {
    const NodeListRow& source = rows[static_cast<size_t>(row)];
    SetItemText(nodeList_, row, NODE_LIST_COLUMN_ID, QString::fromStdString(source.id));
    QTableWidgetItem* idItem = nodeList_->item(row, NODE_LIST_COLUMN_ID);
    if (idItem->icon().isNull()) idItem->setIcon(blank);
    SetItemText(nodeList_, row, NODE_LIST_COLUMN_TYPE, QString::fromStdString(NodeListRowType(source)));
    SetItemText(nodeList_, row, NODE_LIST_COLUMN_LISTENING, QString::fromStdString(source.listening));
    SetItemText(nodeList_, row, NODE_LIST_COLUMN_HEALTH, QString());
    QTableWidgetItem* health = nodeList_->item(row, NODE_LIST_COLUMN_HEALTH);
    if (health->data(NODE_LIST_ICON_ROLE).toInt() != source.icon) health->setData(NODE_LIST_ICON_ROLE, source.icon);
  }
}

void CKelvraToolsDlg::SetCommandEnabled(int controlId, bool enabled)
{
  if (QAbstractButton* button = CommandButton(controlId)) button->setEnabled(enabled);
  if (QAction* action = CommandAction(controlId)) action->setEnabled(enabled);
}

void CKelvraToolsDlg::SetCommandChecked(int controlId, bool checked)
{
  if (QAbstractButton* button = CommandButton(controlId)) button->setChecked(checked);
  if (QAction* action = CommandAction(controlId)) action->setChecked(checked);
}

void CKelvraToolsDlg::SetCommandText(int controlId, const QString& text)
{
  if (QAbstractButton* button = CommandButton(controlId)) button->setText(text);
  if (QAction* action = CommandAction(controlId)) action->setText(text.trimmed());
}

void CKelvraToolsDlg::SetNoticeText(const QString& text) { notice_->setText(text); }
void CKelvraToolsDlg::ShowNotice(bool show) { notice_->setVisible(show); }
void CKelvraToolsDlg::ShowProgress(bool show) { progress_->setVisible(show); }

void CKelvraToolsDlg::SetProgressPos(int position)
{
  // Positions above the range show a full bar.
  progress_->setValue(std::clamp(position, 0, PROGRESS_MAX));
}

void CKelvraToolsDlg::StartAnimation(unsigned periodMs) { animation_.start(static_cast<int>(periodMs)); }
void CKelvraToolsDlg::StopAnimation() { animation_.stop(); }

void CKelvraToolsDlg::ShowAbout()
{
  CAboutDlg about(this);
  about.exec();
}

QAbstractButton* CKelvraToolsDlg::CommandButton(int controlId) const
{
  auto found = buttons_.find(controlId);
  return found == buttons_.end() ? nullptr : found->second;
}

QAction* CKelvraToolsDlg::CommandAction(int controlId) const
{
  auto found = actions_.find(controlId);
  return found == actions_.end() ? nullptr : found->second;
}

void CKelvraToolsDlg::keyPressEvent(QKeyEvent* event)
{
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool CKelvraToolsDlg::SelectNode(NodeId nodeId)
{
  for (int row = 0; row < nodeList_->rowCount(); ++row) {
    QTableWidgetItem* item = nodeList_->item(row, NODE_LIST_COLUMN_ID);
    if (item == nullptr || item->text().toInt() != nodeId) continue;
    nodeList_->selectRow(row);
    OnNodeRowClicked(row);
    return true;
  }
  return false;
}

void CKelvraToolsDlg::OnNodeRowClicked(int row)
{
  QTableWidgetItem* item = nodeList_->item(row, NODE_LIST_COLUMN_ID);
  if (item == nullptr || item->text().isEmpty()) return;
  const QByteArray text = item->text().toUtf8();
  const long value = std::strtol(text.constData(), nullptr, 10);
  if (!IsNetworkNodeId(static_cast<unsigned long>(value))) return;
  const NodeId nodeId = static_cast<NodeId>(value);
  CurrentNodeId.store(nodeId);
  currentLabel_->setText(QString::fromStdString("Current Node ID:" + FormatNodeId(nodeId)));
}

void CKelvraToolsDlg::OnCommandClicked(int controlId)
{
  // A destructive command asks first; the second press of Remove Node (its stop) does not.
  const char* what = DestructiveCommandText(controlId);
  const QAbstractButton* button = CommandButton(controlId);
  const bool stopping = controlId == CONTROL_ID_REMOVE_NODE && button != nullptr && button->text() != "Remove Node";
  if (what != nullptr && !stopping) {
    QMessageBox question(QMessageBox::Warning, "KelvraTools", QString::fromUtf8(what) + ".\nGo on?",
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setObjectName("confirmDestructive");
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes) return;
  }
  if (onCommand) onCommand(controlId);
}

void CKelvraToolsDlg::OnCheckBoxChanged(int controlId, bool checked)
{
  if (auto* box = qobject_cast<QCheckBox*>(CommandButton(controlId))) box->setChecked(checked);
  if (QAction* action = CommandAction(controlId)) action->setChecked(checked);
  OnCommandClicked(controlId);
}

void CKelvraToolsDlg::OnMessageListMenu(const QPoint& position)
{
  QMenu menu(this);
  QAction* clear = menu.addAction("Clear");
  if (menu.exec(messageList_->viewport()->mapToGlobal(position)) == clear) ClearMessages();
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
  setWindowTitle(QString::fromUtf8("关于 KelvraTools"));
  setModal(true);
  setFixedSize(DluRect(DLU_SCALE_9PT, 0, 0, 170, 62).size());
  auto* icon = new QLabel(this);
  icon->setPixmap(AppIconPixmap());
  icon->setGeometry(DluRect(DLU_SCALE_9PT, 14, 14, 20, 20));
  auto* name = new QLabel(QString::fromUtf8("KelvraTools，1.0 版"), this);
  name->setGeometry(DluRect(DLU_SCALE_9PT, 42, 14, 114, 8));
  auto* second = new QLabel("Z-Wave network installer's tool", this);
  second->setGeometry(DluRect(DLU_SCALE_9PT, 42, 26, 114, 8));
  auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
  ok->setObjectName("button1");
  ok->setGeometry(DluRect(DLU_SCALE_9PT, 113, 41, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
