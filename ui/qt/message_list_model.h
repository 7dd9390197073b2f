// The message box's lines: a ring of at most `capacity` lines, oldest first, as a list
// model. Appending inserts rows at the end only (beginInsertRows), so a view with uniform
// item sizes lays out nothing but the new rows; when the ring is full the oldest lines go
// in blocks of a tenth of the capacity (one beginRemoveRows per block, not one per line).
// Older lines are in the log file.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

#include <vector>

class CMessageListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit CMessageListModel(int capacity, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // One row per line, in order; of more lines than the capacity only the newest are kept.
  void Append(const QStringList& lines);
  void Clear();

  int Capacity() const { return capacity_; }
  int Count() const { return count_; }
  // Row `row` (0 = oldest kept); empty outside the rows.
  const QString& Line(int row) const;
  // The newest row whose text contains `text` (-1: none).
  int FindLast(const QString& text) const;

 private:
  void RemoveOldest(int rows);
  int Slot(int row) const { return (first_ + row) % capacity_; }

  const int capacity_;
  std::vector<QString> ring_;
  int first_ = 0;
  int count_ = 0;
};
