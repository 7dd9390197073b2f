/*
 * Sorts a window control id into the menu group its command belongs to, names each group for
 * display, and gives the confirmation text of the destructive controls. The ids that have text in
 * DestructiveCommandText are the same four that CommandGroupOf puts in the destructive group.
 */
#include "commands/command_groups.h"

CommandGroup CommandGroupOf(int controlId)
{
  switch (controlId) {
    case 1002:
    case 1004:
    case 1016:
    case 1017: return COMMAND_GROUP_DESTRUCTIVE;
    case 1003:
    case 1011:
    case 1014:
    case 1015:
    case 1022:
    case 1024:
    case 1026:
    case 1027: return COMMAND_GROUP_NETWORK;
    case 1007:
    case 1008:
    case 1009:
    case 1010:
    case 1018:
    case 1023:
    case 1025:
    case 1028:
    case 1029:
    case 1032:
    case 1037: return COMMAND_GROUP_NODE;
    case 1019:
    case 1020:
    case 1021:
    case 1030:
    case 1031:
    case 1036: return COMMAND_GROUP_HEALTH;
    // Any id not listed here, 0 included, falls into the Module group.
    default: return COMMAND_GROUP_MODULE;
  }
}

const char* CommandGroupName(CommandGroup group)
{
  switch (group) {
    case COMMAND_GROUP_NETWORK: return "Network";
    case COMMAND_GROUP_NODE: return "Node";
    case COMMAND_GROUP_HEALTH: return "Health";
    case COMMAND_GROUP_MODULE: return "Module";
    case COMMAND_GROUP_DESTRUCTIVE: return "Reset and Remove";
    // COMMAND_GROUP_COUNT, or any value outside the enum, gets an empty name rather than nullptr.
    default: return "";
  }
}

const char* DestructiveCommandText(int controlId)
{
  switch (controlId) {
    case 1002: return "Remove Fail Node removes the current node from the network if it does not answer";
    case 1004: return "Remove Node excludes the next node whose button is pressed";
    case 1016: return "Set Default wipes the module's network: every node is forgotten and a new home ID is chosen";
    case 1017: return "Soft Reset restarts the module";
    default: return nullptr;
  }
}
