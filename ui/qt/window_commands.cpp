#include "ui/qt/window_commands.h"

#include "health/commands.h"
#include "health/context.h"
#include "health/engine.h"
#include "health/maintenance.h"
#include "health/powerlevel_manager.h"
#include "health/rediscovery.h"
#include "health/sweeps.h"
#include "network/commands.h"
#include "network/inclusion.h"
#include "network/incoming.h"
#include "network/network_init.h"
#include "ui/qt/input_dialogs.h"
#include "ui/window_ops.h"

#include <algorithm>

namespace {

void RemoveFailedNodeAction() { RemoveFailedNodeCommand(); }
void AddNodeAction() { ToggleAddNode(); }
void RemoveNodeAction() { ToggleRemoveNode(); }
void DumpNodeInfoAction() { DumpNodeInfo(CurrentNodeId.load()); }
void FullNetworkAction() { NetworkHealth_TestCommand(HEALTH_TEST_MODE_FULL); }
void CurrentNodeAction() { NetworkHealth_TestCommand(HEALTH_TEST_MODE_SINGLE); }
void MaintainFrameAction() { NetworkHealth_MaintainCommand(); }
void DumpNeighborsAction() { HealthCommand_DumpNeighbors(); }

// An input dialog of the window, opened through the window operations so that the
// command thread waits for the answer while the GUI thread runs the dialog.
int OpenInputDialog(int templateId)
{
    InputDialogRequest request;
    request.templateId = templateId;
    request.caption = templateId == INPUT_TEMPLATE_INPUTBOX ? "Inputbox" : "Dialog";
    return RunInputDialog(request);
}

}  // namespace

void PowerLevelTestAction()
{
    if (OpenInputDialog(INPUT_TEMPLATE_POWERLEVEL_TEST) != DIALOG_RESULT_OK)
        return;
    HealthCommand_PowerTest(DialogSourceNode.load(), DialogDestinationNode.load(), DialogPowerLevel.load(),
                            DialogFrameCount.load());
}

void PowerLevelManagerAction()
{
    // A manager that has run with three nodes retests them without asking again.
    const PowerLevelManagerNodes previous = PowerLevelTestManager_Nodes();
    const bool retest = previous.repeater != 0 && previous.destination1 != 0 && previous.destination2 != 0;
    if (!retest && OpenInputDialog(INPUT_TEMPLATE_POWER_MANAGER) != DIALOG_RESULT_OK)
    {
        MessageList_Add("Power level test manager");
        return;
    }
    HealthCommand_PowerManager(DialogSourceNode.load(), DialogRepeaterNode.load(), DialogDestinationNode.load());
}

void CheckRepeaterAction()
{
    // Cancel keeps the texts of the last OK ("0" after a completed check).
    OpenInputDialog(INPUT_TEMPLATE_REPEATBOX);
    if (HealthCommand_CheckRepeater(RepeatNodeText.c_str(), DestinationNodeText.c_str()))
    {
        RepeatNodeText = "0";
        DestinationNodeText = "0";
    }
}

const std::vector<WindowCommand>& WindowCommands()
{
    // clang-format off
    static const std::vector<WindowCommand> commands = {
        {1002, "Remove Fail Node", "Remove Fail Node", RemoveFailedNodeAction, 13, 190, 69, 30, false, false, false},
        {1003, "Add Node", "Add Node", AddNodeAction, 8, 17, 69, 30, true, false, false},
        {1004, "Remove Node", "Remove Node", RemoveNodeAction, 8, 50, 69, 30, true, false, false},
        {1005, "Display incomming frames", nullptr, ToggleIncomingFrames, 241, 30, 114, 14, false, true, false},
        {1006, "Toggle serial logging to Message Box ", nullptr, ToggleScreenLogging, 241, 45, 145, 14, false, true, false},
        {1007, "Request Node Neighbor Update", "Request Node Neighbor Update", RequestNeighborUpdateCommand, 10, 174, 69, 30, false, false, true},
        {1008, "Get Node Protocol Info.", "GetNodeProtocolInfo for current nodeID", GetProtocolInfoCommand, 15, 153, 69, 30, false, false, true},
        {1009, "Request Node Info.", "RequestNodeInfo for current nodeID", RequestNodeInfoCommand, 89, 17, 69, 30, false, false, false},
        {1010, "Send Data With Explore", "ZW_SendData with explore to current NodeID", SendBasicSetCommand, 89, 51, 69, 30, false, false, true},
        {1011, "Broadcast Node Info.", "Broadcast Node Information frame", BroadcastNodeInfoCommand, 89, 119, 69, 30, false, false, true},
        {1012, "Get Api Capabilities", "Get serialapi capabilities", CapabilityDumpCommand, 89, 153, 69, 30, false, false, true},
        {1013, "Get Version", "Get Version", GetVersionCommand, 163, 17, 69, 30, false, false, false},
        {1014, "Init Node List/Dump Node info.", "Initialize nodeList and dump nodeinfo (only supported by Controller)", InitNodeList, 163, 51, 69, 30, false, false, true},
        {1015, "Set Learn Mode", "Set Learn Mode", SetLearnModeCommand, 163, 85, 69, 30, false, false, true},
        {1016, "Set Default", "ZW_SetDefault", SetDefaultCommand, 163, 119, 69, 30, false, false, true},
        {1017, "Soft Reset", "ZW_SoftReset", SoftResetCommand, 163, 153, 69, 30, false, false, true},
        {1018, "Dump Node Info", "Dump NodeInfo for current NodeID", DumpNodeInfoAction, 89, 85, 69, 30, false, false, true},
        {1019, "Full Net Work", "Z-Wave Full Network Health Test", FullNetworkAction, 8, 83, 69, 30, true, false, false},
        {1020, "Current Node", "Z-Wave Current NodeID Network Health Test", CurrentNodeAction, 8, 116, 69, 30, true, false, false},
        {1021, "Maintenance Mode", "Z-Wave Maintenance Network Health Mode", NetworkHealth_MaintenanceCommand, 15, 267, 69, 30, false, false, false},
        {1022, "Ping All Nodes", "Ping all Nodes", NetworkHealth_PingCommand, 15, 300, 69, 30, false, false, true},
        {1023, "Transmit Frame To Current Node", "Transmit frame to current NodeID using Maintenance ZW_SendData", MaintainFrameAction, 15, 333, 69, 30, false, false, true},
        {1024, "Rediscovery Listening nodes", "Rediscovery of known Listening nodes", NetworkHealth_RediscoveryCommand, 15, 366, 69, 30, false, false, true},
        {1025, "Check Repeater", "Check if Repeater is a valid repeater to Node", CheckRepeaterAction, 89, 201, 69, 30, false, false, true},
        {1026, " Dump Node Neighbors", "Dump node neighbors", DumpNeighborsAction, 89, 234, 69, 30, false, false, true},
        {1027, "Get Version All Nodes", "Get Version from all nodes", NetworkHealth_VersionCommand, 89, 267, 69, 30, false, false, true},
        {1028, "Power Level Manager", "Power level test manager", PowerLevelManagerAction, 89, 300, 69, 30, false, false, true},
        {1029, "Power Level Test", "Power level test", PowerLevelTestAction, 89, 333, 69, 30, false, false, true},
        {1030, "Set Maintenance Period", "Set Network Health Maintenance Sample Period", NetworkHealth_SetMaintenancePeriodCommand, 89, 366, 69, 30, false, false, true},
        {1031, " Set Maintenance Rounds", "Set Maintenance rounds before Rediscovery list is executed", NetworkHealth_SetMaintenanceRoundsCommand, 163, 201, 69, 30, false, false, true},
        {1032, "Inject LWR", "Inject LWR for current NodeID", InjectLwrCommand, 163, 234, 69, 30, false, false, true},
        {1033, "Get TX Timers", "get TX Timers", GetTxTimersCommand, 163, 267, 69, 30, false, false, true},
        {1034, "Clear TX Timers", "Clear TX Timers", ClearTxTimersCommand, 163, 300, 69, 30, false, false, true},
        {1035, "Toggle LWR", "Toggle LWR Lock", ToggleLwrCommand, 163, 333, 69, 30, false, false, true},
    };
    // clang-format on
    return commands;
}

const WindowCommand* FindWindowCommand(int id)
{
    for (const WindowCommand& command : WindowCommands())
        if (command.id == id)
            return &command;
    return nullptr;
}

bool IsCommandButton(int id)
{
    const WindowCommand* command = FindWindowCommand(id);
    return command != nullptr && !command->checkBox;
}
