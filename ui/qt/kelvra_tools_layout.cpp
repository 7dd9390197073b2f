// How the main window is built: its controls, menus and the About box.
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

// Size of the Network tab's page in dialog units; DluRect turns it into pixels at the 9-point
// scale when the page's fixed size is set.
constexpr int WINDOW_WIDTH_DLU = 698;
constexpr int WINDOW_HEIGHT_DLU = 407;
// Node rows are two pixels taller than the health icon.
constexpr int NODE_LIST_ROW_HEIGHT = HEALTH_ICON_HEIGHT + 2;
constexpr int MESSAGE_LIST_EXTENT = 1000;  // pixels the message list scrolls sideways over

// Heading, pixel width and alignment of one node list column.
struct NodeListColumn {
  const char* heading;
  int width;
  Qt::Alignment alignment;
};

// Indexed by the NODE_LIST_COLUMN_* values, so the order must stay ID, Type, Listening, Health;
// BuildControls reads exactly four entries.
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
  // Lets the base class paint background, selection and text first, then draws the health picture
  // on top; a row whose icon role is unset reads as 0, and a null pixmap or HEALTH_ICON_BLANK
  // draws nothing more.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
  {
    QStyledItemDelegate::paint(painter, option, index);
    QPixmap picture = HealthIconPixmap(index.data(NODE_LIST_ICON_ROLE).toInt());
    if (picture.isNull() || index.data(NODE_LIST_ICON_ROLE).toInt() == HEALTH_ICON_BLANK) return;
    // The target has the picture's size and is centred on the cell: a 16x16 picture in a 50x18
    // cell at 0,0 lands at 17,1.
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
  // A line whose own hint is 300 pixels wide reports 1000, so the list has a fixed content width
  // and short lines never change the horizontal scroll range.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
  {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(std::max(size.width(), MESSAGE_LIST_EXTENT));
    return size;
  }
};

}  // namespace

CKelvraToolsDlg::CKelvraToolsDlg(QWidget* parent) : QDialog(parent)
{
  setWindowTitle("Tarnwell Kelvra tool");
  setWindowIcon(QIcon(AppIconPixmap()));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // A fixed-size constraint makes the window take the size its layout asks for and keeps the user
  // from resizing it; the page's fixed size drives that size.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  menuBar_ = new QMenuBar(this);
  // The menu bar sits above the tabs, outside the layout's contents.
  layout->setMenuBar(menuBar_);
  // The window's controls on the first tab, the network map on the second.
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("tabs");
  tabs_->setDocumentMode(true);
  layout->addWidget(tabs_);
  auto* client = new QWidget(tabs_);
  // The page's fixed size, not the tab widget, decides how large the window becomes.
  client->setFixedSize(DluRect(DLU_SCALE_9PT, 0, 0, WINDOW_WIDTH_DLU, WINDOW_HEIGHT_DLU).size());
  tabs_->addTab(client, "Network");
  mapView_ = new CNetworkMapView(tabs_);
  mapView_->setObjectName("networkMap");
  tabs_->addTab(mapView_, "Network map");
  // A node clicked on the map selects the same node in the list; the false returned when the node
  // has no row is ignored.
  mapView_->onNodeClicked = [this](uint8_t nodeId) { SelectNode(nodeId); };

  // Both builders walk WindowCommands, so buttons_ and actions_ end up keyed by the same command
  // IDs; BuildMenus needs menuBar_, created above.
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
  // Opens the folder that holds the report, e.g. a report path /tmp/r/run.html opens /tmp/r;
  // nothing happens before a path is known or without an onOpenFolder handler.
  connect(open, &QPushButton::clicked, this, [this] {
    if (onOpenFolder && !reportPath_.isEmpty()) onOpenFolder(QFileInfo(reportPath_).absolutePath());
  });
  cornerLayout->addWidget(status_);
  cornerLayout->addWidget(busy_);
  cornerLayout->addWidget(open);
  menuBar_->setCornerWidget(corner);
  // Each timeout moves the progress bar to the next ProgressAnimation_Step position; a precise
  // timer keeps the steps close to the requested period.
  animation_.setTimerType(Qt::PreciseTimer);
  connect(&animation_, &QTimer::timeout, this, [this] { SetProgressPos(ProgressAnimation_Step()); });
}

void CKelvraToolsDlg::BuildControls(QWidget* client)
{
  // The dialog's own OK and Cancel stay hidden; Enter and Escape still end the window.
  auto* ok = new QPushButton(QString::fromUtf8("确定"), client);
  // These IDs follow the "cmd<id>" naming, so tests find the hidden buttons like the visible ones.
  ok->setObjectName("cmd1");
  ok->setGeometry(DluRect(DLU_SCALE_9PT, 468, 376, 50, 14));
  ok->hide();
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton(QString::fromUtf8("取消"), client);
  cancel->setObjectName("cmd2");
  cancel->setGeometry(DluRect(DLU_SCALE_9PT, 519, 375, 50, 14));
  cancel->hide();
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Both group boxes are only frames on the page, not parents of the buttons; being created first,
  // they lie beneath the buttons made later.
  auto* basic = new QGroupBox("Basic Command", client);
  basic->setGeometry(DluRect(DLU_SCALE_9PT, 1, 7, 83, 181));
  auto* healthGroup = new QGroupBox("Network Health Test Command", client);
  healthGroup->setGeometry(DluRect(DLU_SCALE_9PT, 15, 192, 232, 208));
  healthGroup->hide();

  // The placeholder text stays hidden until ShowNotice.
  notice_ = new QLabel("lblnotice", client);
  notice_->setObjectName("label1040");
  notice_->setGeometry(DluRect(DLU_SCALE_9PT, 246, 13, 117, 8));
  notice_->hide();

  for (const WindowCommand& command : WindowCommands()) {
    QAbstractButton* button = nullptr;
    // Check boxes report clicked rather than toggled, so a setChecked from SetCommandChecked does
    // not call OnCheckBoxChanged.
    if (command.checkBox) {
      auto* box = new QCheckBox(QString::fromUtf8(command.caption), client);
      // The ID is copied into each lambda so that every control reports its own command.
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
    // Clicking a command does not take the keyboard focus; only Tab does.
    button->setFocusPolicy(Qt::TabFocus);
    if (command.tooltip != nullptr) button->setToolTip(QString::fromUtf8(command.tooltip));
    // Hidden commands are still created and kept in buttons_, so CommandButton, SetCommandEnabled
    // and tests can reach every command, shown or not.
    button->setVisible(command.shown);
    buttons_[command.id] = button;
  }

  progress_ = new QProgressBar(client);
  progress_->setObjectName("progress1039");
  progress_->setGeometry(DluRect(DLU_SCALE_9PT, 371, 8, 100, 18));
  // SetProgressPos positions fall in 0 to WINDOW_PROGRESS_MAX; the bar shows no percentage text.
  progress_->setRange(0, WINDOW_PROGRESS_MAX);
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
  // Clicking any cell of a row counts as a click on its node; the column is ignored.
  connect(nodeList_, &QTableWidget::cellClicked, this, [this](int row, int) { OnNodeRowClicked(row); });

  // The dialog, not the view, owns the model; it keeps at most MESSAGE_LIST_MAX_ROWS lines.
  messageLines_ = new CMessageListModel(MESSAGE_LIST_MAX_ROWS, this);
  messageList_ = new QListView(client);
  messageList_->setObjectName("list1042");
  messageList_->setGeometry(DluRect(DLU_SCALE_9PT, 282, 29, 413, 371));
  messageList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  messageList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // With uniform sizes the view measures a single row and applies it to all, which keeps appending
  // thousands of lines cheap.
  messageList_->setUniformItemSizes(true);
  messageList_->setWordWrap(false);
  messageList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  messageList_->setItemDelegate(new CMessageLineDelegate(messageList_));
  messageList_->setModel(messageLines_);
  // A right click calls OnMessageListMenu with the position in the list's viewport coordinates.
  messageList_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(messageList_, &QListView::customContextMenuRequested, this, &CKelvraToolsDlg::OnMessageListMenu);

  currentLabel_ = new QLabel("Current ID:", client);
  currentLabel_->setObjectName("label1043");
  currentLabel_->setGeometry(DluRect(DLU_SCALE_9PT, 90, 14, 123, 9));
}

void CKelvraToolsDlg::BuildMenus()
{
  // The Setting menu stays empty until SetPorts fills it with the port items.
  settingMenu_ = menuBar_->addMenu("Setting");
  settingMenu_->setObjectName("menuSetting");

  commandsMenu_ = menuBar_->addMenu("Commands");
  commandsMenu_->setObjectName("menuCommands");
  commandsMenu_->setToolTipsVisible(true);
  // One submenu per thing the commands touch; the destructive ones last, apart.
  QMenu* groups[COMMAND_GROUP_COUNT] = {};
  // Each submenu is named "menuCommands<group>"; the groups array is indexed by CommandGroup
  // value.
  for (int group = 0; group < COMMAND_GROUP_COUNT; ++group) {
    if (group == COMMAND_GROUP_DESTRUCTIVE) commandsMenu_->addSeparator();
    groups[group] = commandsMenu_->addMenu(CommandGroupName(static_cast<CommandGroup>(group)));
    groups[group]->setObjectName(QString("menuCommands%1").arg(group));
    groups[group]->setToolTipsVisible(true);
  }
  for (const WindowCommand& command : WindowCommands()) {
    // CommandGroupOf picks the submenu for each command; the caption loses leading and trailing
    // whitespace in the menu.
    QAction* action = groups[CommandGroupOf(command.id)]->addAction(QString::fromUtf8(command.caption).trimmed());
    action->setObjectName(QString("action%1").arg(command.id));
    if (command.tooltip != nullptr) action->setToolTip(QString::fromUtf8(command.tooltip));
    const int id = command.id;
    // A checkable action passes its new state, so the menu item and the check box feed the same
    // OnCheckBoxChanged for one command.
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
  // The "&A" makes Alt+A the item's mnemonic.
  QAction* about = help->addAction(QString::fromUtf8("关于 KelvraTools(&A)..."));
  about->setObjectName("actionAbout");
  connect(about, &QAction::triggered, this, &CKelvraToolsDlg::ShowAbout);
}

void CKelvraToolsDlg::AddSimulatorMenu(std::function<std::string(const std::string&)> control)
{
  // Only the first call builds the menu; later calls return at once and their control function is
  // dropped.
  if (simulatorMenu_ != nullptr) return;
  if (!askNodeId)
    askNodeId = [this](const QString& what) {
      bool ok = false;
      // Asks for a whole number from 1 to 232, offering 2 first; a cancel returns 0, which the
      // node items treat as doing nothing.
      const int node = QInputDialog::getInt(this, "Simulator", what, 2, 1, 232, 1, &ok);
      return ok ? node : 0;
    };
  simulatorMenu_ = menuBar_->addMenu("Simulator");
  simulatorMenu_->setObjectName("menuSimulator");
  // Every control line and its reply go to the message list, e.g. node 5 chosen for Unplug sends
  // "unplug 5" and appends "Simulator: unplug 5 - " followed by the reply.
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
    // The prompt names the command, e.g. "Node ID (press):".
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
  // Fault items ask for no node: each sends its fixed line as it stands.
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

void CKelvraToolsDlg::ShowAbout()
{
  // The About box runs modally on the stack and is destroyed when exec returns.
  CAboutDlg about(this);
  about.exec();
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
  // As the default button, OK takes the Enter key.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
