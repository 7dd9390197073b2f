/*
 * Builds the modal input dialogs from fixed dialog-unit positions and hands what was typed back to
 * the command that asked. Each dialog derives from CInputDialogBase and adds its edits, labels and
 * OK/Cancel buttons in its constructor. On OK the base runs the dialog's StoreResults and then
 * accepts, so results are written only on OK. The fixed templates write the shared globals below,
 * which RunInputDialogOnGui then copies into the request's fields by control id; the request-built
 * dialog writes into the request directly. Fields are found again by object names made from a kind
 * and a control id.
 */
#include "ui/qt/input_dialogs.h"

#include "ui/qt/dialog_units.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>

std::string InputValue = "0";
std::string RepeatNodeText = "0";
std::string DestinationNodeText = "0";
std::atomic<long> DialogSourceNode{0};
std::atomic<long> DialogRepeaterNode{0};
std::atomic<long> DialogDestinationNode{0};
std::atomic<uint8_t> DialogPowerLevel{0};
std::atomic<uint8_t> DialogFrameCount{0};
std::atomic<long> DialogLinkFrames{10};

namespace {

// ObjectName("edit", 1047) gives "edit1047". AddEdit and Edit both build names this way, so a
// field is found only under the id it was added with.
QString ObjectName(const char* kind, int controlId) { return QString("%1%2").arg(kind).arg(controlId); }

}  // namespace

// QString::left returns the whole text when it is shorter than the limit, so "42" stays "42".
QString CutDialogText(const QString& text) { return text.left(INPUT_FIELD_MAX_CHARS); }

long ReadDialogValue(const QString& text)
{
  // The cut happens before the UTF-8 conversion, so strtol sees at most seven characters:
  // "1234567890" reads as 1234567.
  const QByteArray bytes = CutDialogText(text).toUtf8();
  return std::strtol(bytes.constData(), nullptr, 10);
}

// Converting to uint8_t keeps the value modulo 256, so "-1" gives 255.
uint8_t ReadDialogNumber(const QString& text) { return static_cast<uint8_t>(ReadDialogValue(text)); }

CInputDialogBase::CInputDialogBase(QWidget* parent, const char* caption, int widthDlu, int heightDlu)
    : QDialog(parent)
{
  setWindowTitle(QString::fromUtf8(caption));
  setModal(true);
  // Only the size of the converted rectangle is used. The fixed size keeps every control at its
  // dialog-unit place.
  setFixedSize(DluRect(DLU_SCALE_8PT, 0, 0, widthDlu, heightDlu).size());
}

// exec blocks in its own event loop until accept or reject. Every outcome other than Accepted,
// including Escape and the close box, maps to cancel.
int CInputDialogBase::Run() { return exec() == QDialog::Accepted ? DIALOG_RESULT_OK : DIALOG_RESULT_CANCEL; }

QLineEdit* CInputDialogBase::Edit(int controlId) const
{
  // Only widgets whose parent is the dialog itself are searched. AddEdit always uses this as the
  // parent. An id with no field gives nullptr.
  return findChild<QLineEdit*>(ObjectName("edit", controlId), Qt::FindDirectChildrenOnly);
}

QString CInputDialogBase::FieldText(int controlId) const
{
  QLineEdit* edit = Edit(controlId);
  // A missing field reads as empty text, which ReadDialogValue turns into 0.
  return edit ? edit->text() : QString();
}

QLineEdit* CInputDialogBase::AddEdit(int controlId, int x, int y, int w, int h, const char* text)
{
  auto* edit = new QLineEdit(QString::fromUtf8(text), this);
  edit->setObjectName(ObjectName("edit", controlId));
  edit->setGeometry(DluRect(DLU_SCALE_8PT, x, y, w, h));
  return edit;
}

void CInputDialogBase::AddLabel(const char* text, int x, int y, int w, int h, int controlId)
{
  auto* label = new QLabel(QString::fromUtf8(text), this);
  // Labels added with id 0 get no object name, so they cannot be looked up later.
  if (controlId != 0) label->setObjectName(ObjectName("label", controlId));
  label->setGeometry(DluRect(DLU_SCALE_8PT, x, y, w, h));
}

void CInputDialogBase::AddButtons(int okX, int okY, int cancelX, int cancelY, int w, int h)
{
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("button1");
  ok->setGeometry(DluRect(DLU_SCALE_8PT, okX, okY, w, h));
  // As the default button, OK is the one that Enter presses.
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("button2");
  cancel->setGeometry(DluRect(DLU_SCALE_8PT, cancelX, cancelY, w, h));
  // OK goes through OnOk so StoreResults runs. Cancel rejects directly and leaves the globals
  // untouched.
  connect(ok, &QPushButton::clicked, this, &CInputDialogBase::OnOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // OK first in the tab order, Cancel second, then the fields as created.
  QWidget* previous = cancel;
  setTabOrder(ok, cancel);
  // Only children that exist at this point join the tab chain, so AddButtons must come after every
  // field. QLabel's default NoFocus policy keeps labels out of the chain.
  for (QWidget* field : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (field == ok || field == cancel || field->focusPolicy() == Qt::NoFocus) continue;
    setTabOrder(previous, field);
    previous = field;
  }
}

void CInputDialogBase::OnOk()
{
  // Results are written before accept, so they are in place when exec returns to Run's caller.
  StoreResults();
  accept();
}

Inputbox::Inputbox(QWidget* parent) : CInputDialogBase(parent, "Inputbox", 274, 94)
{
  QLineEdit* value = AddEdit(INPUT_FIELD_FIRST, 42, 38, 188, 14, "0");
  AddLabel("Enter New Value", 42, 22, 86, 11, INPUT_FIELD_VALUE_LABEL);
  AddButtons(56, 67, 177, 67, 55, 20);
  value->setFocus();
}

void Inputbox::StoreResults() { InputValue = CutDialogText(FieldText(INPUT_FIELD_FIRST)).toStdString(); }

InputRepeatbox::InputRepeatbox(QWidget* parent) : CInputDialogBase(parent, "Dialog", 276, 102)
{
  QLineEdit* repeater = AddEdit(INPUT_FIELD_FIRST, 99, 14, 140, 17, "0");
  AddLabel("Repeat Node ID:", 25, 18, 59, 17);
  AddLabel("Destination Node ID:", 23, 46, 71, 17);
  AddEdit(INPUT_FIELD_SECOND, 99, 42, 140, 17, "0");
  AddButtons(58, 73, 161, 73, 57, 22);
  repeater->setFocus();
}

void InputRepeatbox::StoreResults()
{
  RepeatNodeText = CutDialogText(FieldText(INPUT_FIELD_FIRST)).toStdString();
  DestinationNodeText = CutDialogText(FieldText(INPUT_FIELD_SECOND)).toStdString();
}

InputPowerManager::InputPowerManager(QWidget* parent) : CInputDialogBase(parent, "Dialog", 283, 113)
{
  AddEdit(INPUT_FIELD_FIRST, 81, 7, 151, 14, "0");
  AddLabel("Souce ID", 29, 9, 30, 8);
  AddLabel("Repeat ID", 29, 33, 34, 8);
  AddLabel("Destination ID", 29, 55, 46, 8);
  AddEdit(INPUT_FIELD_SECOND, 81, 31, 151, 14, "0");
  AddEdit(INPUT_FIELD_THIRD, 81, 52, 151, 14, "0");
  AddButtons(68, 84, 157, 84, 54, 22);
}

void InputPowerManager::StoreResults()
{
  DialogDestinationNode = ReadDialogValue(FieldText(INPUT_FIELD_THIRD));
  DialogRepeaterNode = ReadDialogValue(FieldText(INPUT_FIELD_SECOND));
  DialogSourceNode = ReadDialogValue(FieldText(INPUT_FIELD_FIRST));
}

InputPowerleveltest::InputPowerleveltest(QWidget* parent) : CInputDialogBase(parent, "Dialog", 278, 131)
{
  AddEdit(INPUT_FIELD_FIRST, 92, 15, 166, 15, "0");
  AddLabel("Source Node ID", 21, 18, 60, 11);
  powerLevel_ = new QComboBox(this);
  // Uses the same "combo<id>" naming as CInputRequestDialog, which gives "combo1052" here.
  powerLevel_->setObjectName(QString("combo%1").arg(INPUT_FIELD_POWER_LEVEL));
  // The closed drop-down is one line high; its list opens below.
  QRect box = DluRect(DLU_SCALE_8PT, 91, 57, 166, 14);
  powerLevel_->setGeometry(box);
  // Items are 0 to INPUT_POWER_LEVEL_COUNT-1, so an item's index is its power level.
  for (int level = 0; level < INPUT_POWER_LEVEL_COUNT; ++level)
    powerLevel_->addItem(QString("Power level %1").arg(level));
  powerLevel_->setCurrentIndex(0);
  AddLabel("Destination Node ID", 24, 39, 117, 11);
  AddLabel("Power level", 21, 62, 63, 11);
  AddLabel("Number test frames", 21, 80, 77, 11);
  AddEdit(INPUT_FIELD_SECOND, 92, 36, 166, 15, "0");
  // The frame count field starts at "1", but DialogFrameCount keeps its last value until an OK.
  AddEdit(INPUT_FIELD_THIRD, 92, 78, 166, 15, "1");
  AddButtons(49, 100, 187, 100, 56, 20);
}

void InputPowerleveltest::StoreResults()
{
  DialogDestinationNode = ReadDialogValue(FieldText(INPUT_FIELD_SECOND));
  DialogSourceNode = ReadDialogValue(FieldText(INPUT_FIELD_FIRST));
  DialogFrameCount = ReadDialogNumber(FieldText(INPUT_FIELD_THIRD));
  // currentIndex is -1 when nothing is selected; std::max turns that into level 0.
  DialogPowerLevel = static_cast<uint8_t>(std::max(powerLevel_->currentIndex(), 0));
}

InputLinkTest::InputLinkTest(QWidget* parent) : CInputDialogBase(parent, "Link Test", 278, 113)
{
  AddLabel("Node A", 21, 18, 60, 11);
  AddEdit(INPUT_FIELD_FIRST, 92, 15, 166, 15, "0");
  AddLabel("Node B", 21, 39, 60, 11);
  AddEdit(INPUT_FIELD_SECOND, 92, 36, 166, 15, "0");
  AddLabel("Test frames per level", 21, 60, 70, 11);
  AddEdit(INPUT_FIELD_THIRD, 92, 57, 166, 15, "10");
  AddButtons(49, 84, 187, 84, 56, 20);
  Edit(INPUT_FIELD_FIRST)->setFocus();
}

void InputLinkTest::StoreResults()
{
  DialogSourceNode = ReadDialogValue(FieldText(INPUT_FIELD_FIRST));
  DialogDestinationNode = ReadDialogValue(FieldText(INPUT_FIELD_SECOND));
  DialogLinkFrames = ReadDialogValue(FieldText(INPUT_FIELD_THIRD));
}

// The height grows by 26 dialog units per field on top of 40. An empty caption falls back to
// "Dialog". request_ is a reference, so the request must outlive the dialog.
CInputRequestDialog::CInputRequestDialog(QWidget* parent, InputDialogRequest& request)
    : CInputDialogBase(parent, request.caption.empty() ? "Dialog" : request.caption.c_str(), 274,
                       static_cast<int>(40 + 26 * request.fields.size())),
      request_(request)
{
  // Each field takes 26 units: a 10-unit label at y and a 14-unit input at y+10. With three fields
  // y runs 8, 34, 60 and ends at 86. The buttons then sit at 90 and end at 110, inside the height
  // of 40+78=118.
  int y = 8;
  QWidget* first = nullptr;
  for (InputDialogField& field : request_.fields) {
    AddLabel(field.label.c_str(), 20, y, 234, 10);
    QWidget* input = nullptr;
    // A field with no choices gets a line edit; a field with choices gets a drop-down.
    if (field.choices.empty()) {
      input = AddEdit(field.controlId, 20, y + 10, 234, 14, field.text.c_str());
    } else {
      auto* combo = new QComboBox(this);
      combo->setObjectName(QString("combo%1").arg(field.controlId));
      combo->setGeometry(DluRect(DLU_SCALE_8PT, 20, y + 10, 234, 14));
      for (const std::string& choice : field.choices) combo->addItem(QString::fromStdString(choice));
      combo->setCurrentIndex(field.selected);
      input = combo;
    }
    if (first == nullptr) first = input;
    y += 26;
  }
  // The buttons go 4 units below the last field.
  AddButtons(56, y + 4, 163, y + 4, 55, 20);
  if (first != nullptr) first->setFocus();
}

void CInputRequestDialog::StoreResults()
{
  for (InputDialogField& field : request_.fields) {
    if (field.choices.empty()) {
      // The text is stored uncut here; the header leaves any limit to the caller.
      field.text = FieldText(field.controlId).toStdString();
    } else if (auto* combo = findChild<QComboBox*>(QString("combo%1").arg(field.controlId))) {
      field.selected = combo->currentIndex();
    }
  }
}

namespace {

// Every field with a matching id is set, so duplicates all change. For a choice field the text
// also sets the selection: "3" selects index 3, and text without digits gives 0.
void SetFieldText(InputDialogRequest& request, int controlId, const std::string& text)
{
  for (InputDialogField& field : request.fields)
    if (field.controlId == controlId) {
      field.text = text;
      if (!field.choices.empty()) field.selected = std::atoi(text.c_str());
    }
}

}  // namespace

// The request's fields change only on OK. For the five fixed templates only the control ids
// matter, and a request that lacks one of those ids misses that value.
int RunInputDialogOnGui(InputDialogRequest& request, QWidget* parent)
{
  int result = DIALOG_RESULT_CANCEL;
  switch (request.templateId) {
    case INPUT_TEMPLATE_INPUTBOX:
      // The dialog is a temporary that is destroyed once Run returns, after it has written the
      // globals.
      result = Inputbox(parent).Run();
      if (result == DIALOG_RESULT_OK) SetFieldText(request, INPUT_FIELD_FIRST, InputValue);
      break;
    case INPUT_TEMPLATE_REPEATBOX:
      result = InputRepeatbox(parent).Run();
      if (result == DIALOG_RESULT_OK) {
        SetFieldText(request, INPUT_FIELD_FIRST, RepeatNodeText);
        SetFieldText(request, INPUT_FIELD_SECOND, DestinationNodeText);
      }
      break;
    case INPUT_TEMPLATE_POWER_MANAGER:
      result = InputPowerManager(parent).Run();
      if (result == DIALOG_RESULT_OK) {
        SetFieldText(request, INPUT_FIELD_FIRST, std::to_string(DialogSourceNode.load()));
        SetFieldText(request, INPUT_FIELD_SECOND, std::to_string(DialogRepeaterNode.load()));
        SetFieldText(request, INPUT_FIELD_THIRD, std::to_string(DialogDestinationNode.load()));
      }
      break;
    case INPUT_TEMPLATE_POWERLEVEL_TEST:
      result = InputPowerleveltest(parent).Run();
      if (result == DIALOG_RESULT_OK) {
        SetFieldText(request, INPUT_FIELD_FIRST, std::to_string(DialogSourceNode.load()));
        SetFieldText(request, INPUT_FIELD_SECOND, std::to_string(DialogDestinationNode.load()));
        // std::to_string promotes the uint8_t to int, so the count becomes digits such as "232",
        // not a character.
        SetFieldText(request, INPUT_FIELD_THIRD, std::to_string(DialogFrameCount.load()));
        // The power level field is usually a choice field, so SetFieldText also sets its selection
        // from this text.
        SetFieldText(request, INPUT_FIELD_POWER_LEVEL, std::to_string(DialogPowerLevel.load()));
      }
      break;
    case INPUT_TEMPLATE_LINK_TEST:
      result = InputLinkTest(parent).Run();
      if (result == DIALOG_RESULT_OK) {
        SetFieldText(request, INPUT_FIELD_FIRST, std::to_string(DialogSourceNode.load()));
        SetFieldText(request, INPUT_FIELD_SECOND, std::to_string(DialogDestinationNode.load()));
        SetFieldText(request, INPUT_FIELD_THIRD, std::to_string(DialogLinkFrames.load()));
      }
      break;
    default: result = CInputRequestDialog(parent, request).Run(); break;
  }
  return result;
}
