// The command controls of the main window: the command table's rows that have a control
// (id, caption, tooltip, press), with the place (dialog units), whether the window shows
// the control, and the dialog that asks the values of a press that needs them.
#pragma once

#include <vector>

struct WindowCommand {
  int id;
  const char* caption;
  const char* tooltip;  // nullptr: none
  void (*action)();     // runs on the command thread
  const char* name;     // the command's headless name (what the command thread reports)
  int x, y, w, h;       // dialog units
  bool shown;           // a button of the window; the others are reached through the menu
  bool checkBox;
  bool multiLine;
  // A check box that sets a setting to its new state (runs on the command thread); nullptr: a toggle press.
  void (*checked)(bool on) = nullptr;
};

// In id order: 1002 .. 1037.
const std::vector<WindowCommand>& WindowCommands();
const WindowCommand* FindWindowCommand(int id);
// Controls that EnableCommandButtons switches (every push button, not the check boxes).
bool IsCommandButton(int id);

// The actions with an input dialog, built on the health commands.
void PowerLevelTestAction();     // "Power Level Test": InputPowerleveltest, then the test
void PowerLevelManagerAction();  // "Power Level Manager": InputPowerManager, then the manager
void CheckRepeaterAction();      // "Check Repeater": InputRepeatbox, then the check
void LinkTestAction();           // "Link Test": InputLinkTest, then both directions of the link
