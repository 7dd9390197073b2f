// The command table's rows, one file per thing the commands touch, and what those files
// share. Only the table (command_table.cpp) and the group files include this.
#pragma once

#include "commands/command_table.h"

#include "network/node_table.h"

#include <chrono>
#include <string>
#include <vector>

constexpr long CMD_NODE_MIN = 1;
constexpr long CMD_NODE_MAX = NODE_TABLE_SIZE;
constexpr long CMD_POWER_LEVEL_MAX = 9;  // normal power .. -9 dB
constexpr long CMD_TEST_FRAMES_MAX = 255;
constexpr long CMD_MAINTENANCE_SECONDS_MAX = 9999999;  // what the Inputbox's 7 characters hold
constexpr long CMD_MAINTENANCE_ROUNDS_MAX = 9999999;
constexpr long CMD_STORE_ROWS_MAX = 100000;
constexpr long CMD_RUN_ID_MAX = 2147483647;
// How long a simulated button press waits for the module to report it is ready.
constexpr auto CMD_MODULE_READY_TIMEOUT = std::chrono::seconds(5);

// Each group's rows; the table lists them in help's order.
std::vector<CommandRow> NetworkCommandRows();
std::vector<CommandRow> NodeCommandRows();
std::vector<CommandRow> HealthCommandRows();
std::vector<CommandRow> ModuleCommandRows();
std::vector<CommandRow> StoreCommandRows();

// A window button that needs no more than its click.
template <void (*action)()>
bool Click(CommandSession&, const std::vector<long>&)
{
  action();
  return true;
}

// The value answers the command's Inputbox dialog.
template <void (*command)()>
bool WithInputbox(CommandSession& session, const std::vector<long>& args)
{
  session.window->QueueAnswers({std::to_string(args[0])});
  command();
  session.window->ClearAnswers();
  return true;
}

inline long OptionalArg(const std::vector<long>& args, size_t index, long fallback)
{
  return index < args.size() ? args[index] : fallback;
}
