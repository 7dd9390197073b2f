/*
 * Implements the main window's update methods and its reactions to the user. It fills the node
 * table, appends lines to the message list, shows the busy or report status in the menu bar's
 * corner, and enables, checks or relabels commands by control id. Two maps, buttons_ and actions_,
 * let one id drive a button and a menu action together; each setter touches whichever exists. User
 * actions leave through the onCommand and onPortCommand callbacks, with destructive commands
 * confirmed first.
 */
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


QTableWidgetItem* TextItem(const QString& text)
{
  auto* item = new QTableWidgetItem(text);
  // Cells are selectable but not editable.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

void SetItemText(QTableWidget* table, int row, int column, const QString& text)
{
  // A cell is created only when missing, and its text is changed only when it differs. A refresh
  // with the same rows therefore leaves cells unchanged.
  QTableWidgetItem* item = table->item(row, column);
  if (item == nullptr)
    table->setItem(row, column, TextItem(text));
  else if (item->text() != text)
    item->setText(text);
}

}  // namespace


void CKelvraToolsDlg::SetPorts(const std::vector<std::string>& portNames)
{
  // Deleting an action also removes it from the menu. Commands are numbered from
  // PORT_MENU_FIRST_COMMAND, so the third port gets PORT_MENU_FIRST_COMMAND+2.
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
  // Matching is done on each action's stored port name. When no name matches, every mark is
  // cleared.
  for (QAction* action : portActions_) action->setChecked(action->data().toString() == name);
}

void CKelvraToolsDlg::AppendMessage(const QString& text) { AppendMessages({text}); }

void CKelvraToolsDlg::AppendMessages(const QStringList& lines)
{
  // Follows new lines while the list is scrolled to its end; a reader scrolled back
  // keeps their place.
  QScrollBar* bar = messageList_->verticalScrollBar();
  // A queued scroll counts as being at the end, so lines appended before it runs are still
  // followed.
  const bool atEnd = scrollPending_ || bar->value() >= bar->maximum();
  // One row per text line: the rows all have one height.
  bool split = false;
  for (const QString& line : lines)
    if (line.contains('\n')) split = true;
  if (split) {
    QStringList rows;
    // Splitting "a\nb\n" gives "a", "b" and an empty row for the trailing newline.
    for (const QString& line : lines) rows += line.split('\n');
    messageLines_->Append(rows);
  } else {
    messageLines_->Append(lines);
  }
  // Returns if the reader has scrolled back or a scroll is already queued.
  if (!atEnd || scrollPending_) return;
  // The scroll lays the list out: once, after the appends that come in the same turn.
  scrollPending_ = true;
  // The queued call runs after the current event handling, so a burst of appends ends in a single
  // scrollToBottom.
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
  // While busy, the status shows the progress text or "Busy". When idle it shows the report path,
  // or nothing if there is none.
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
  // A resize event with unchanged sizes, sent synchronously, makes the menu bar lay out again and
  // size the corner widget.
  QResizeEvent resize(menuBar_->size(), menuBar_->size());
  QCoreApplication::sendEvent(menuBar_, &resize);
}


void CKelvraToolsDlg::ShowReportPath(const QString& path)
{
  reportPath_ = path;
  status_->setText("Report: " + path);
  status_->setToolTip(path);
  // The button stays hidden while busy; SetBusy shows it again once the busy state ends.
  openFolder_->setVisible(!path.isEmpty() && !busy_->isVisible());
  RelayoutCorner();
}

void CKelvraToolsDlg::ScrollMessageLine()
{
  QScrollBar* bar = messageList_->verticalScrollBar();
  // At the maximum, setValue clamps the value, so nothing moves.
  bar->setValue(bar->value() + bar->singleStep());
}

void CKelvraToolsDlg::ClearMessages() { messageLines_->Clear(); }

void CKelvraToolsDlg::ShowNodeRows(const std::vector<NodeListRow>& rows)
{
  // Id cells that have no icon get the blank one; icons already present are left alone.
  const QIcon blank(HealthIconPixmap(HEALTH_ICON_BLANK));
  const int count = static_cast<int>(rows.size());
  // setRowCount drops rows past count and adds empty rows; existing cells are reused through
  // SetItemText.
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
    // The health kind is held as item data under NODE_LIST_ICON_ROLE and written only when it
    // changes.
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
  // The action gets the text with surrounding blanks trimmed; the button keeps them.
  if (QAction* action = CommandAction(controlId)) action->setText(text.trimmed());
}

void CKelvraToolsDlg::SetNoticeText(const QString& text) { notice_->setText(text); }
void CKelvraToolsDlg::ShowNotice(bool show) { notice_->setVisible(show); }
void CKelvraToolsDlg::ShowProgress(bool show) { progress_->setVisible(show); }

void CKelvraToolsDlg::SetProgressPos(int position)
{
  // Positions above the range show a full bar.
  progress_->setValue(std::clamp(position, 0, WINDOW_PROGRESS_MAX));
}

void CKelvraToolsDlg::StartAnimation(unsigned periodMs) { animation_.start(static_cast<int>(periodMs)); }
void CKelvraToolsDlg::StopAnimation() { animation_.stop(); }


QAbstractButton* CKelvraToolsDlg::CommandButton(int controlId) const
{
  auto found = buttons_.find(controlId);
  // An unknown id gives nullptr, so the setters ignore ids that have no widget.
  return found == buttons_.end() ? nullptr : found->second;
}

QAction* CKelvraToolsDlg::CommandAction(int controlId) const
{
  auto found = actions_.find(controlId);
  return found == actions_.end() ? nullptr : found->second;
}

void CKelvraToolsDlg::keyPressEvent(QKeyEvent* event)
{
  // Return and Enter accept the window. Other keys, Escape among them, get QDialog's handling.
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
    // toInt reads "005" as 5, so it matches node 5.
    if (item == nullptr || item->text().toInt() != nodeId) continue;
    nodeList_->selectRow(row);
    // A selection made in code does not pass through the click handler, so it is called here to
    // update the current node.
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
  // Ids rejected by IsNetworkNodeId leave the current node and its label unchanged.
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
  // The question is skipped only when the Remove Node button exists and shows a different text. If
  // the button is missing, the question is asked.
  const bool stopping = controlId == CONTROL_ID_REMOVE_NODE && button != nullptr && button->text() != "Remove Node";
  if (what != nullptr && !stopping) {
    QMessageBox question(QMessageBox::Warning, "KelvraTools", QString::fromUtf8(what) + ".\nGo on?",
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setObjectName("confirmDestructive");
    // No is the default, so Enter does not confirm; anything other than Yes drops the command.
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes) return;
  }
  if (onCommand) onCommand(controlId);
}

void CKelvraToolsDlg::OnCheckBoxChanged(int controlId, bool checked)
{
  // The check box and the action both take the new state before the command runs, so they agree
  // whichever one was toggled. qobject_cast gives nullptr if the button is not a check box.
  if (auto* box = qobject_cast<QCheckBox*>(CommandButton(controlId))) box->setChecked(checked);
  if (QAction* action = CommandAction(controlId)) action->setChecked(checked);
  OnCommandClicked(controlId);
}

void CKelvraToolsDlg::OnMessageListMenu(const QPoint& position)
{
  QMenu menu(this);
  QAction* clear = menu.addAction("Clear");
  // The click position is mapped from viewport to global coordinates. exec returns nullptr when
  // the menu is dismissed, so only choosing Clear empties the list.
  if (menu.exec(messageList_->viewport()->mapToGlobal(position)) == clear) ClearMessages();
}
