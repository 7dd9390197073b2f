// The four input dialogs and the values they hand back.
//
//   InputPowerleveltest dialog(parent);
//   if (dialog.Run() == DIALOG_RESULT_OK)
//       StartTest(DialogSourceNode, DialogDestinationNode, DialogPowerLevel, DialogFrameCount);
//
// On OK a dialog writes its fields into the values below (which keep their contents
// between uses); Cancel, Escape and the close box leave them untouched. A field is read
// from its first 7 characters: text values keep them as they are, node IDs are their
// decimal reading as typed ("300" gives 300, "-1" -1, "abc" 0: the command checks the
// range), the frame count its decimal reading cut to the low 8 bits ("1000" gives 232).
//
// The dialogs run on the GUI thread. The values are written there on OK and read by the
// command that opened the dialog once it has its answer (RunInputDialog hands the answer
// over through the window operations, which orders the two).
#pragma once

#include "ui/window_ops.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

class QComboBox;
class QLineEdit;

enum : int {
  INPUT_TEMPLATE_INPUTBOX = 141,
  INPUT_TEMPLATE_REPEATBOX = 142,
  INPUT_TEMPLATE_POWER_MANAGER = 143,
  INPUT_TEMPLATE_POWERLEVEL_TEST = 144,
  INPUT_TEMPLATE_LINK_TEST = 145,
};

enum : int {
  INPUT_FIELD_FIRST = 1047,
  INPUT_FIELD_SECOND = 1048,
  INPUT_FIELD_THIRD = 1049,
  INPUT_FIELD_VALUE_LABEL = 1051,
  INPUT_FIELD_POWER_LEVEL = 1052,
};

constexpr int INPUT_FIELD_MAX_CHARS = 7;
constexpr int INPUT_POWER_LEVEL_COUNT = 10;

extern std::string InputValue;           // Inputbox 1047, initially "0"
extern std::string RepeatNodeText;       // InputRepeatbox 1047, initially "0"
extern std::string DestinationNodeText;  // InputRepeatbox 1048, initially "0"
extern std::atomic<long> DialogSourceNode;
extern std::atomic<long> DialogRepeaterNode;
extern std::atomic<long> DialogDestinationNode;
extern std::atomic<uint8_t> DialogPowerLevel;
extern std::atomic<uint8_t> DialogFrameCount;
extern std::atomic<long> DialogLinkFrames;  // InputLinkTest 1049, whole (the command checks the range)

// The first 7 characters of a field.
QString CutDialogText(const QString& text);
// A number field: its first 7 characters read as a decimal number (leading blanks and
// a sign allowed, reading stops at the first non-digit, no digits give 0), low 8 bits.
uint8_t ReadDialogNumber(const QString& text);
// The same reading, whole (seven characters cannot overflow a long).
long ReadDialogValue(const QString& text);

// OK (id 1) and Cancel (id 2) buttons, edit fields and labels at their dialog-unit places.
class CInputDialogBase : public QDialog {
  Q_OBJECT
 public:
  // DIALOG_RESULT_OK or DIALOG_RESULT_CANCEL.
  int Run();
  QLineEdit* Edit(int controlId) const;

 protected:
  CInputDialogBase(QWidget* parent, const char* caption, int widthDlu, int heightDlu);
  QLineEdit* AddEdit(int controlId, int x, int y, int w, int h, const char* text);
  void AddLabel(const char* text, int x, int y, int w, int h, int controlId = 0);
  void AddButtons(int okX, int okY, int cancelX, int cancelY, int w, int h);
  QString FieldText(int controlId) const;
  // Writes the result values; called on OK, before the dialog closes.
  virtual void StoreResults() = 0;

 private:
  void OnOk();
};

class Inputbox : public CInputDialogBase {
  Q_OBJECT
 public:
  explicit Inputbox(QWidget* parent = nullptr);

 protected:
  void StoreResults() override;
};

class InputRepeatbox : public CInputDialogBase {
  Q_OBJECT
 public:
  explicit InputRepeatbox(QWidget* parent = nullptr);

 protected:
  void StoreResults() override;
};

class InputPowerManager : public CInputDialogBase {
  Q_OBJECT
 public:
  explicit InputPowerManager(QWidget* parent = nullptr);

 protected:
  void StoreResults() override;
};

class InputPowerleveltest : public CInputDialogBase {
  Q_OBJECT
 public:
  explicit InputPowerleveltest(QWidget* parent = nullptr);
  QComboBox* PowerLevelList() const { return powerLevel_; }

 protected:
  void StoreResults() override;

 private:
  QComboBox* powerLevel_ = nullptr;
};

// Link test: node A (1047), node B (1048) and the frames per level (1049, "10" at first);
// A and B go to DialogSourceNode and DialogDestinationNode, the frames to DialogLinkFrames.
class InputLinkTest : public CInputDialogBase {
  Q_OBJECT
 public:
  explicit InputLinkTest(QWidget* parent = nullptr);

 protected:
  void StoreResults() override;
};

// A dialog built from a request (a template without a class of its own, or a line of
// input): one label and one field per request field; the entered texts (cut to the
// request's own limit by the caller) and selections go back into the request on OK.
class CInputRequestDialog : public CInputDialogBase {
  Q_OBJECT
 public:
  CInputRequestDialog(QWidget* parent, InputDialogRequest& request);

 protected:
  void StoreResults() override;

 private:
  InputDialogRequest& request_;
};

// Runs the dialog that the request's template names, modally, on the GUI thread, and
// copies the values it stored back into the request's fields. Returns DIALOG_RESULT_*.
int RunInputDialogOnGui(InputDialogRequest& request, QWidget* parent);
