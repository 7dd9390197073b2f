// "Set Maintenance Period" and " Set Maintenance Rounds".
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

#include "health/maintenance.h"
#include "services/logging.h"
#include "ui/window_ops.h"

namespace {

// Entries are cut to this many characters before parsing; for example "12345678" reaches
// ReadDecimal as "1234567".
constexpr size_t INPUT_VALUE_MAX_CHARS = 7;
constexpr int INPUTBOX_TEMPLATE_ID = 141;
constexpr int INPUTBOX_FIELD_ID = 1047;

// The Inputbox result; kept between uses, so a Cancel leaves the last entry.
std::string inputValue = "0";

// The dialog opens with its field preset to "0". On OK, the first field's truncated text replaces
// inputValue. On any other result inputValue is left alone, so the caller parses the previous
// entry again.
void RunInputbox()
{
  InputDialogRequest request;
  request.templateId = INPUTBOX_TEMPLATE_ID;
  request.caption = "Inputbox";
  InputDialogField field;
  field.controlId = INPUTBOX_FIELD_ID;
  field.label = "Enter New Value";
  field.text = "0";
  request.fields.push_back(field);
  if (RunInputDialog(request) == DIALOG_RESULT_OK)
    inputValue = request.fields[0].text.substr(0, INPUT_VALUE_MAX_CHARS);
}

// Leading blanks and a sign, then digits up to the first other character; no digits give 0.
int32_t ReadDecimal(const std::string& text)
{
  // For example " -42x" skips the blank, takes the minus sign, reads 42, stops at 'x' and returns
  // -42.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The sum is kept in long long and clamped to INT32_MAX after every digit, so a long digit run
  // cannot overflow.
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    value = std::min<long long>(value * 10 + (text[i] - '0'), INT32_MAX);
  // Negating the clamped value stays in range, because -INT32_MAX fits in int32_t.
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

// This needs an initialised context. Without one it logs and returns before the dialog opens, so
// inputValue is untouched. The new period is stored at once but only acts after maintenance
// restarts.
void NetworkHealth_SetMaintenancePeriodCommand()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) {
    LogPrint("Network Health not initialized - use NetworkManagement_NetworkHealth_Init");
    return;
  }
  LogPrint("Maintenance Sample Period is currently %i", context->samplePeriod);
  LogPrint("If sample Period = ZERO then (60min/nodes) is in effect");
  // The prompt is shown only for interactive input, not when input is scripted.
  if (!InputIsScripted()) MessageList_Add("Enter new value in seconds: ");
  RunInputbox();
  // A negative period has no meaning: it reads as the automatic one.
  context->samplePeriod = std::max<int32_t>(ReadDecimal(inputValue), 0);
  LogPrint("Maintenance Sample Period in seconds changed to %i", context->samplePeriod);
  LogPrint("New setting effective on Maintenance restart");
}

// Has the same precondition and flow as the period command. The parsed value is stored as it is,
// with no clamping.
void NetworkHealth_SetMaintenanceRoundsCommand()
{
  NetworkHealthContext* context = NetworkHealth_Context();
  if (context == nullptr) {
    LogPrint("Network Health not initialized - use NetworkManagement_NetworkHealth_Init");
    return;
  }
  LogPrint("Maintenance Rounds before Rediscovery executed");
  LogPrint("Default its %i, currently its %i", MAINTENANCE_DEFAULT_ROUNDS, context->roundsBeforeRediscovery);
  if (!InputIsScripted()) {
    ConsoleText_Printf("Enter new Maintenance Rounds value: ");
  }
  RunInputbox();
  context->roundsBeforeRediscovery = ReadDecimal(inputValue);
  LogPrint("Maintenance Rounds before Rediscovery changed to %i", context->roundsBeforeRediscovery);
  LogPrint("New setting effective on Maintenance restart");
}
