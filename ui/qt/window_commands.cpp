#include "ui/qt/window_commands.h"

#include "health/commands.h"
#include "health/health_links.h"
#include "health/link_commands.h"
#include "health/powerlevel_manager.h"
#include "commands/command_table.h"
#include "ui/qt/input_dialogs.h"
#include "services/logging.h"
#include "ui/window_ops.h"

#include <string>
#include <vector>

namespace {

// An input dialog of the window, opened through the window operations so that the
// command thread waits for the answer while the GUI thread runs the dialog.
int OpenInputDialog(int templateId)
{
  InputDialogRequest request;
  request.templateId = templateId;
  request.caption = templateId == INPUT_TEMPLATE_INPUTBOX ? "Inputbox" : "Dialog";
  return RunInputDialog(request);
}

// Node fields outside 0..232 are refused as the command's typed words would be (the valid
// ranges, or what a Long Range node cannot do); 0..232 go to the command's own checks. True
// when one was refused (said in the log and a message box).
bool DialogNodesRefused(const char* command, const std::vector<long>& values)
{
  const CommandRow* row = FindCommand(command);
  for (size_t i = 0; row != nullptr && i < values.size() && i < row->args.size(); ++i) {
    const long value = values[i];
    if (value >= 0 && value <= NODE_ID_CLASSIC_MAX) continue;
    std::string refusal = NodeIdArgRefusal(command, row->args[i], value, std::to_string(value));
    // These commands take classic nodes only: never hand on an ID that does not fit them.
    if (refusal.empty()) refusal = std::string(command) + ": " + row->args[i].name + " must be 1..232";
    LogPrint("%s", refusal.c_str());
    ShowMessageBox(refusal.c_str(), "Warning");
    return true;
  }
  return false;
}

// A check-repeater field as HealthCommand_ParseNodeId reads it (its leading digits), whole.
long LeadingNumber(const std::string& text)
{
  long value = 0;
  for (char c : text.substr(0, INPUT_FIELD_MAX_CHARS)) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

void PowerLevelTestAction()
{
  if (OpenInputDialog(INPUT_TEMPLATE_POWERLEVEL_TEST) != DIALOG_RESULT_OK) return;
  const long source = DialogSourceNode.load(), destination = DialogDestinationNode.load();
  if (DialogNodesRefused("power-test", {source, destination})) return;
  HealthCommand_PowerTest(static_cast<uint8_t>(source), static_cast<uint8_t>(destination), DialogPowerLevel.load(),
                          DialogFrameCount.load());
}

void PowerLevelManagerAction()
{
  // A manager that has run with three nodes retests them without asking again.
  const PowerLevelManagerNodes previous = PowerLevelTestManager_Nodes();
  const bool retest = previous.repeater != 0 && previous.destination1 != 0 && previous.destination2 != 0;
  if (!retest && OpenInputDialog(INPUT_TEMPLATE_POWER_MANAGER) != DIALOG_RESULT_OK) {
    MessageList_Add("Power level test manager");
    return;
  }
  const long destination1 = DialogSourceNode.load(), repeater = DialogRepeaterNode.load(),
             destination2 = DialogDestinationNode.load();
  if (DialogNodesRefused("power-manager", {destination1, repeater, destination2})) return;
  HealthCommand_PowerManager(static_cast<uint8_t>(destination1), static_cast<uint8_t>(repeater),
                             static_cast<uint8_t>(destination2));
}

void CheckRepeaterAction()
{
  // Cancel keeps the texts of the last OK ("0" after a completed check).
  OpenInputDialog(INPUT_TEMPLATE_REPEATBOX);
  if (DialogNodesRefused("check-repeater", {LeadingNumber(RepeatNodeText), LeadingNumber(DestinationNodeText)}))
    return;
  if (HealthCommand_CheckRepeater(RepeatNodeText.c_str(), DestinationNodeText.c_str())) {
    RepeatNodeText = "0";
    DestinationNodeText = "0";
  }
}

void LinkTestAction()
{
  if (OpenInputDialog(INPUT_TEMPLATE_LINK_TEST) != DIALOG_RESULT_OK) return;
  const long a = DialogSourceNode.load(), b = DialogDestinationNode.load(), frames = DialogLinkFrames.load();
  if (DialogNodesRefused("link-test", {a, b})) return;
  // The frames as the typed command takes them.
  const CommandRow* row = FindCommand("link-test");
  if (row != nullptr && row->args.size() > 2 && (frames < row->args[2].minValue || frames > row->args[2].maxValue)) {
    const std::string refusal = "link-test: " + std::string(row->args[2].name) + " must be " +
                                std::to_string(row->args[2].minValue) + ".." + std::to_string(row->args[2].maxValue) +
                                ", not " + std::to_string(frames);
    LogPrint("%s", refusal.c_str());
    ShowMessageBox(refusal.c_str(), "Warning");
    return;
  }
  HealthCommand_LinkTest(static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<int32_t>(frames));
}

namespace {

// Where each control sits and how it looks; caption, tooltip and press come from the
// command table. A dialog action replaces a press that needs the user's values first.
struct WindowControlLayout {
  int id;
  int x, y, w, h;
  bool shown;
  bool checkBox;
  bool multiLine;
  void (*dialogAction)() = nullptr;
  void (*checked)(bool on) = nullptr;
};

}  // namespace

const std::vector<WindowCommand>& WindowCommands()
{
  // clang-format off
    static const WindowControlLayout layout[] = {
        {1002, 13, 190, 69, 30, false, false, false},
        {1003, 8, 17, 69, 30, true, false, false},
        {1004, 8, 50, 69, 30, true, false, false},
        {1005, 241, 30, 114, 14, false, true, false},
        {1006, 241, 45, 145, 14, false, true, false},
        {1007, 10, 174, 69, 30, false, false, true},
        {1008, 15, 153, 69, 30, false, false, true},
        {1009, 89, 17, 69, 30, false, false, false},
        {1010, 89, 51, 69, 30, false, false, true},
        {1011, 89, 119, 69, 30, false, false, true},
        {1012, 89, 153, 69, 30, false, false, true},
        {1013, 163, 17, 69, 30, false, false, false},
        {1014, 163, 51, 69, 30, false, false, true},
        {1015, 163, 85, 69, 30, false, false, true},
        {1016, 163, 119, 69, 30, false, false, true},
        {1017, 163, 153, 69, 30, false, false, true},
        {1018, 89, 85, 69, 30, false, false, true},
        {1019, 8, 83, 69, 30, true, false, false},
        {1020, 8, 116, 69, 30, true, false, false},
        {1021, 15, 267, 69, 30, false, false, false},
        {1022, 15, 300, 69, 30, false, false, true},
        {1023, 15, 333, 69, 30, false, false, true},
        {1024, 15, 366, 69, 30, false, false, true},
        {1025, 89, 201, 69, 30, false, false, true, CheckRepeaterAction},
        {1026, 89, 234, 69, 30, false, false, true},
        {1027, 89, 267, 69, 30, false, false, true},
        {1028, 89, 300, 69, 30, false, false, true, PowerLevelManagerAction},
        {1029, 89, 333, 69, 30, false, false, true, PowerLevelTestAction},
        {1030, 89, 366, 69, 30, false, false, true},
        {1031, 163, 201, 69, 30, false, false, true},
        {1032, 163, 234, 69, 30, false, false, true},
        {1033, 163, 267, 69, 30, false, false, true},
        {1034, 163, 300, 69, 30, false, false, true},
        {1035, 163, 333, 69, 30, false, false, true},
        {1036, 241, 60, 145, 14, false, true, false, nullptr, HealthCommand_SetLinksBoth},
        {1037, 163, 366, 69, 30, false, false, true, LinkTestAction},
    };
  // clang-format on
  static const std::vector<WindowCommand> commands = [] {
    std::vector<WindowCommand> built;
    for (const WindowControlLayout& control : layout) {
      const CommandRow* row = FindCommandByControl(control.id);
      if (row == nullptr || row->caption == nullptr) continue;
      built.push_back(
          {control.id, row->caption, row->tooltip,
           control.dialogAction != nullptr ? control.dialogAction : row->click, row->name, control.x, control.y,
           control.w, control.h, control.shown, control.checkBox, control.multiLine, control.checked});
    }
    return built;
  }();
  return commands;
}

const WindowCommand* FindWindowCommand(int id)
{
  for (const WindowCommand& command : WindowCommands())
    if (command.id == id) return &command;
  return nullptr;
}

bool IsCommandButton(int id)
{
  const WindowCommand* command = FindWindowCommand(id);
  return command != nullptr && !command->checkBox;
}
