// The input dialogs: initial fields, the 7-character cut, the decimal reading (node IDs
// whole, the frame count to the low 8 bits), and OK / Cancel.
#include "ui/qt/input_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

enum class DialogKind {
  INPUTBOX,
  REPEATBOX,
  POWER_MANAGER,
  POWERLEVEL_TEST,
};

std::unique_ptr<CInputDialogBase> MakeDialog(DialogKind kind)
{
  switch (kind) {
    case DialogKind::INPUTBOX: return std::make_unique<Inputbox>();
    case DialogKind::REPEATBOX: return std::make_unique<InputRepeatbox>();
    case DialogKind::POWER_MANAGER: return std::make_unique<InputPowerManager>();
    case DialogKind::POWERLEVEL_TEST: return std::make_unique<InputPowerleveltest>();
  }
  return nullptr;
}

// Types the texts into the dialog's fields (replacing what they show) and presses OK.
void TypeAndOk(CInputDialogBase& dialog, const std::map<int, QString>& typed)
{
  for (const auto& [controlId, text] : typed) {
    QLineEdit* edit = dialog.Edit(controlId);
    ASSERT_NE(edit, nullptr) << controlId;
    edit->selectAll();
    QTest::keyClicks(edit, text);
    if (text.isEmpty()) edit->clear();
  }
  auto* ok = dialog.findChild<QPushButton*>("button1");
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
}

struct ReadingCase {
  const char* name;
  DialogKind kind;
  std::map<int, QString> typed;
  std::string inputValue;                     // checked for INPUTBOX
  std::string repeatText, destinationText;    // checked for REPEATBOX
  int source, repeater, destination, frames;  // checked for the power dialogs (-1: not written)
};

class DialogReading : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(DialogReading, OkStoresTheFieldsAsRead)
{
  const ReadingCase& c = GetParam();
  InputValue = RepeatNodeText = DestinationNodeText = "unset";
  DialogSourceNode = DialogRepeaterNode = DialogDestinationNode = DialogFrameCount = 99;
  auto dialog = MakeDialog(c.kind);
  dialog->show();
  TypeAndOk(*dialog, c.typed);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  switch (c.kind) {
    case DialogKind::INPUTBOX: EXPECT_EQ(InputValue, c.inputValue); break;
    case DialogKind::REPEATBOX:
      EXPECT_EQ(RepeatNodeText, c.repeatText);
      EXPECT_EQ(DestinationNodeText, c.destinationText);
      break;
    case DialogKind::POWER_MANAGER:
      EXPECT_EQ(DialogSourceNode.load(), c.source);
      EXPECT_EQ(DialogRepeaterNode.load(), c.repeater);
      EXPECT_EQ(DialogDestinationNode.load(), c.destination);
      EXPECT_EQ(DialogFrameCount.load(), 99) << "not a field of this dialog";
      break;
    case DialogKind::POWERLEVEL_TEST:
      EXPECT_EQ(DialogSourceNode.load(), c.source);
      EXPECT_EQ(DialogDestinationNode.load(), c.destination);
      EXPECT_EQ(DialogFrameCount.load(), c.frames);
      EXPECT_EQ(DialogRepeaterNode.load(), 99) << "not a field of this dialog";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DialogReading,
    ::testing::Values(
        ReadingCase{"InputboxOkWithoutTyping", DialogKind::INPUTBOX, {}, "0", "", "", 0, 0, 0, 0},
        ReadingCase{"InputboxNineDigitsKeepSeven",
                    DialogKind::INPUTBOX,
                    {{1047, "123456789"}},
                    "1234567",
                    "",
                    "",
                    0,
                    0,
                    0,
                    0},
        ReadingCase{"InputboxTextKeptAsTyped",
                    DialogKind::INPUTBOX,
                    {{1047, " -12ab"}},
                    " -12ab",
                    "",
                    "",
                    0,
                    0,
                    0,
                    0},
        ReadingCase{"RepeatboxTextsCutToSeven",
                    DialogKind::REPEATBOX,
                    {{1047, "12"}, {1048, "300000000"}},
                    "",
                    "12",
                    "3000000",
                    0,
                    0,
                    0,
                    0},
        // Node IDs are read whole: 300 is not node 44 (the command refuses it by its range).
        ReadingCase{"PowerManagerNodeIdsReadWhole",
                    DialogKind::POWER_MANAGER,
                    {{1047, "300"}, {1048, "-1"}, {1049, "abc"}},
                    "",
                    "",
                    "",
                    300,
                    -1,
                    0,
                    0},
        ReadingCase{"PowerManagerBlanksSignAndTrailingText",
                    DialogKind::POWER_MANAGER,
                    {{1047, " 12"}, {1048, "+5"}, {1049, "7x9"}},
                    "",
                    "",
                    "",
                    12,
                    5,
                    7,
                    0},
        ReadingCase{"PowerManagerEmptyFieldsReadZero",
                    DialogKind::POWER_MANAGER,
                    {{1047, ""}, {1048, ""}, {1049, ""}},
                    "",
                    "",
                    "",
                    0,
                    0,
                    0,
                    0},
        ReadingCase{"PowerlevelFrameCountThousand",
                    DialogKind::POWERLEVEL_TEST,
                    {{1047, "2"}, {1048, "5"}, {1049, "1000"}},
                    "",
                    "",
                    "",
                    2,
                    0,
                    5,
                    232},
        ReadingCase{"PowerlevelOkWithoutTyping", DialogKind::POWERLEVEL_TEST, {}, "", "", "", 0, 0, 0, 1},
        // Only "1234567" is read.
        ReadingCase{"PowerlevelLongNumberCutBeforeReading",
                    DialogKind::POWERLEVEL_TEST,
                    {{1047, "123456789"}, {1048, "4"}},
                    "",
                    "",
                    "",
                    1234567,
                    0,
                    4,
                    1}),
    [](const ::testing::TestParamInfo<ReadingCase>& info) { return std::string(info.param.name); });

TEST(InputDialogs, OpenWithTheirInitialFieldsAndFocus)
{
  Inputbox inputbox;
  EXPECT_EQ(inputbox.windowTitle(), "Inputbox");
  EXPECT_EQ(inputbox.Edit(1047)->text(), "0");
  InputRepeatbox repeatbox;
  EXPECT_EQ(repeatbox.Edit(1047)->text(), "0");
  EXPECT_EQ(repeatbox.Edit(1048)->text(), "0");
  InputPowerManager manager;
  for (int id : {1047, 1048, 1049}) EXPECT_EQ(manager.Edit(id)->text(), "0") << id;
  InputPowerleveltest test;
  EXPECT_EQ(test.Edit(1047)->text(), "0");
  EXPECT_EQ(test.Edit(1048)->text(), "0");
  EXPECT_EQ(test.Edit(1049)->text(), "1");
  QComboBox* levels = test.PowerLevelList();
  ASSERT_EQ(levels->count(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(levels->itemText(i), QString("Power level %1").arg(i));
  EXPECT_EQ(levels->currentIndex(), 0);

  inputbox.show();
  repeatbox.show();
  EXPECT_EQ(inputbox.focusWidget(), inputbox.Edit(1047));
  EXPECT_EQ(repeatbox.focusWidget(), repeatbox.Edit(1047));
}

// The link test's fields: A and B read whole (the command checks them), frames 10 at first
// and read whole too (no cut to 8 bits: 300 frames is refused, not 44).
TEST(InputDialogs, LinkTestReadsBothNodesAndTheFramesWhole)
{
  InputLinkTest dialog;
  EXPECT_EQ(dialog.Edit(1047)->text(), "0");
  EXPECT_EQ(dialog.Edit(1048)->text(), "0");
  EXPECT_EQ(dialog.Edit(1049)->text(), "10");
  dialog.show();
  EXPECT_EQ(dialog.focusWidget(), dialog.Edit(1047));
  TypeAndOk(dialog, {{1047, "0300"}, {1048, "5"}, {1049, "300"}});
  EXPECT_EQ(DialogSourceNode.load(), 300);
  EXPECT_EQ(DialogDestinationNode.load(), 5);
  EXPECT_EQ(DialogLinkFrames.load(), 300);
  InputLinkTest again;
  EXPECT_EQ(again.Edit(1049)->text(), "10") << "each opening starts at 10";
}

TEST(InputDialogs, PowerLevelIsTheChosenItemAndStartsAtZeroEachTime)
{
  {
    InputPowerleveltest dialog;
    dialog.show();
    dialog.PowerLevelList()->setCurrentIndex(7);
    TypeAndOk(dialog, {});
    EXPECT_EQ(DialogPowerLevel.load(), 7);
  }
  InputPowerleveltest again;
  again.show();
  EXPECT_EQ(again.PowerLevelList()->currentText(), "Power level 0");
  TypeAndOk(again, {});
  EXPECT_EQ(DialogPowerLevel.load(), 0);
}

// Run() is modal: the answer comes from a press once the dialog is on screen.
int RunAndPress(CInputDialogBase& dialog, const char* button, std::function<void()> before = {})
{
  QTimer::singleShot(0, &dialog, [&dialog, button, before] {
    if (before) before();
    QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
  });
  return dialog.Run();
}

TEST(InputDialogs, CancelReturnsTwoAndKeepsTheLastOkValues)
{
  InputPowerManager first;
  EXPECT_EQ(RunAndPress(first, "button1",
                        [&] {
                          first.Edit(1047)->setText("3");
                          first.Edit(1048)->setText("4");
                          first.Edit(1049)->setText("5");
                        }),
            DIALOG_RESULT_OK);
  InputPowerManager second;
  EXPECT_EQ(RunAndPress(second, "button2",
                        [&] {
                          second.Edit(1047)->setText("30");
                          second.Edit(1048)->setText("40");
                        }),
            DIALOG_RESULT_CANCEL);
  EXPECT_EQ(DialogSourceNode.load(), 3);
  EXPECT_EQ(DialogRepeaterNode.load(), 4);
  EXPECT_EQ(DialogDestinationNode.load(), 5);

  InputValue = "17";
  Inputbox escape;
  QTimer::singleShot(0, &escape, [&escape] { QTest::keyClick(&escape, Qt::Key_Escape); });
  EXPECT_EQ(escape.Run(), DIALOG_RESULT_CANCEL);
  EXPECT_EQ(InputValue, "17");
}

TEST(InputDialogs, RequestOfTheInputboxTemplateGetsTheCutValue)
{
  InputDialogRequest request;
  request.templateId = INPUT_TEMPLATE_INPUTBOX;
  request.fields.push_back(InputDialogField{1047, "Enter New Value", "0", {}, 0});
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<Inputbox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box->Edit(1047)->setText("987654321");
    QTest::mouseClick(box->findChild<QPushButton*>("button1"), Qt::LeftButton);
  });
  EXPECT_EQ(RunInputDialogOnGui(request, nullptr), DIALOG_RESULT_OK);
  EXPECT_EQ(request.fields[0].text, "9876543");
}

}  // namespace
