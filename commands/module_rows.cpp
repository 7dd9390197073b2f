// The commands on the module itself: its version and capabilities, resets, transmit timers,
// the route lock and what the message list shows.
#include "commands/command_rows.h"

#include "commands/command_groups.h"
#include "network/commands.h"
#include "network/incoming.h"
#include "ui/window_ops.h"

// Builds the module's rows, each pairing the typed form (name, help, run) with the window's form
// (control ID, caption, tooltip, click) of the same action. Each run wraps with Click<> the very
// function its click names. None of them takes arguments. Only set-default and soft-reset carry a
// confirm text, built from their own control ID, and an empty answersUsage. The two toggles use
// named control IDs; the rest use plain numbers.
std::vector<CommandRow> ModuleCommandRows()
{
  // clang-format off
  return {
        {.name = "toggle-incoming", .args = {}, .help = "Display incomming frames (on/off)",
         .run = Click<ToggleIncomingFrames>, .controlId = CONTROL_ID_INCOMING_FRAMES,
         .caption = "Display incomming frames", .click = ToggleIncomingFrames},
        {.name = "toggle-screen-log", .args = {}, .help = "Toggle serial logging to Message Box (on/off)",
         .run = Click<ToggleScreenLogging>, .controlId = CONTROL_ID_SCREEN_LOGGING,
         .caption = "Toggle serial logging to Message Box ", .click = ToggleScreenLogging},
        {.name = "capabilities", .args = {}, .help = "Get Api Capabilities", .run = Click<CapabilityDumpCommand>,
         .controlId = 1012, .caption = "Get Api Capabilities", .tooltip = "Get serialapi capabilities",
         .click = CapabilityDumpCommand},
        {.name = "version", .args = {}, .help = "Get Version", .run = Click<GetVersionCommand>, .controlId = 1013,
         .caption = "Get Version", .tooltip = "Get Version", .click = GetVersionCommand},
        {.name = "set-default", .args = {}, .help = "Set Default (resets the module's network)",
         .run = Click<SetDefaultCommand>, .controlId = 1016, .answersUsage = "", .confirm = DestructiveCommandText(1016),
         .caption = "Set Default", .tooltip = "ZW_SetDefault", .click = SetDefaultCommand},
        {.name = "soft-reset", .args = {}, .help = "Soft Reset", .run = Click<SoftResetCommand>, .controlId = 1017,
         .answersUsage = "", .confirm = DestructiveCommandText(1017),
         .caption = "Soft Reset", .tooltip = "ZW_SoftReset", .click = SoftResetCommand},
        {.name = "tx-timers", .args = {}, .help = "Get TX Timers", .run = Click<GetTxTimersCommand>, .controlId = 1033,
         .caption = "Get TX Timers", .tooltip = "get TX Timers", .click = GetTxTimersCommand},
        {.name = "clear-tx-timers", .args = {}, .help = "Clear TX Timers", .run = Click<ClearTxTimersCommand>,
         .controlId = 1034, .caption = "Clear TX Timers", .tooltip = "Clear TX Timers", .click = ClearTxTimersCommand},
        {.name = "toggle-lwr", .args = {}, .help = "Toggle LWR Lock", .run = Click<ToggleLwrCommand>, .controlId = 1035,
         .caption = "Toggle LWR", .tooltip = "Toggle LWR Lock", .click = ToggleLwrCommand},
  };
  // clang-format on
}
