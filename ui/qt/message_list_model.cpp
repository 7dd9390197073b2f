/*
 * Keeps the message lines in a fixed ring of capacity_ slots, where row r lives in slot (first_ +
 * r) % capacity_, and exposes them as a flat list model whose display and tooltip text is the
 * line. Append makes room by removing the oldest rows in one block before it inserts, so remove
 * and insert notifications never overlap. Clear resets the whole model instead of removing rows.
 */
#include "ui/qt/message_list_model.h"

#include <algorithm>

CMessageListModel::CMessageListModel(int capacity, QObject* parent)
    : QAbstractListModel(parent), capacity_(std::max(capacity, 1)), ring_(static_cast<size_t>(capacity_))
{
}

int CMessageListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

QVariant CMessageListModel::data(const QModelIndex& index, int role) const
{
  if (!index.isValid() || index.row() < 0 || index.row() >= count_) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return Line(index.row());
  return {};
}

const QString& CMessageListModel::Line(int row) const
{
  // A static empty string, so the returned reference stays valid for rows outside the ring.
  static const QString none;
  if (row < 0 || row >= count_) return none;
  return ring_[static_cast<size_t>(Slot(row))];
}

int CMessageListModel::FindLast(const QString& text) const
{
  // Scans from the newest row back to the oldest, so the first hit is the latest match.
  for (int row = count_ - 1; row >= 0; --row)
    if (Line(row).contains(text)) return row;
  return -1;
}

void CMessageListModel::RemoveOldest(int rows)
{
  rows = std::min(rows, count_);
  if (rows <= 0) return;
  beginRemoveRows(QModelIndex(), 0, rows - 1);
  for (int row = 0; row < rows; ++row) ring_[static_cast<size_t>(Slot(row))] = QString();
  first_ = (first_ + rows) % capacity_;
  count_ -= rows;
  endRemoveRows();
}

void CMessageListModel::Append(const QStringList& lines)
{
  if (lines.isEmpty()) return;
  // Example with capacity 5000 and a full ring: 3 new lines give free 0 and block 500, so 500 old
  // rows go (count 4500, then 4503); 7000 new lines keep only the newest 5000, skipping the first
  // 2000, and remove all 5000 old rows.
  const int given = static_cast<int>(std::min<qsizetype>(lines.size(), capacity_));
  const qsizetype skip = lines.size() - given;  // older than the ring holds
  const int free = capacity_ - count_;
  if (given > free) {
    // Room in one block: at least a tenth of the ring, so a steady stream removes rarely.
    const int block = std::max(capacity_ / 10, 1);
    RemoveOldest(std::max(given - free, std::min(block, count_)));
  }
  beginInsertRows(QModelIndex(), count_, count_ + given - 1);
  for (int i = 0; i < given; ++i) ring_[static_cast<size_t>(Slot(count_ + i))] = lines[skip + i];
  count_ += given;
  endInsertRows();
}

void CMessageListModel::Clear()
{
  if (count_ == 0) return;
  beginResetModel();
  for (QString& line : ring_) line = QString();
  first_ = 0;
  count_ = 0;
  endResetModel();
}
