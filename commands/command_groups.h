// What each command control touches, for the grouped Commands menu, and what the
// destructive ones do (the text of their confirmation). Toolkit-free: the window and the
// headless front end ask the same question.
#pragma once

enum CommandGroup : int {
  COMMAND_GROUP_NETWORK,
  COMMAND_GROUP_NODE,
  COMMAND_GROUP_HEALTH,
  COMMAND_GROUP_MODULE,
  COMMAND_GROUP_DESTRUCTIVE,  // kept apart: each asks before it runs
  COMMAND_GROUP_COUNT,
};

CommandGroup CommandGroupOf(int controlId);
const char* CommandGroupName(CommandGroup group);
// The confirmation text of a destructive command; nullptr for every other control.
const char* DestructiveCommandText(int controlId);
