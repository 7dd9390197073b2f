#include "ui/qt/window_session.h"

#include "health/engine.h"
#include "health/maintenance.h"
#include "network/startup.h"
#include "ui/qt/window_commands.h"

CWindowSession::CWindowSession() : window_(std::make_shared<CQtWindowOperations>(&dialog_, &commands_))
{
    previous_ = SetWindowOperations(window_);
    dialog_.onCommand = [this](int controlId) {
        const WindowCommand* command = FindWindowCommand(controlId);
        if (command != nullptr && command->action != nullptr)
            commands_.Post(command->action);
    };
    dialog_.onPortCommand = [this](unsigned menuCommand) {
        commands_.Post([this, menuCommand] {
            if (SelectPort(menuCommand))
                window_->UpdatePortCheck();
        });
    };
    commands_.Start();
}

CWindowSession::~CWindowSession() { Shutdown(); }

void CWindowSession::SetPorts(const std::vector<std::string>& portNames) { dialog_.SetPorts(portNames); }

void CWindowSession::Start(const std::string& portName)
{
    commands_.Post([this, portName] {
        NetworkHealth_InstallHooks();
        StartOnPort(portName.c_str());
        window_->UpdatePortCheck();
    });
}

void CWindowSession::Post(std::function<void()> work) { commands_.Post(std::move(work)); }

void CWindowSession::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    // Long commands end on their own once asked: the maintenance loop at its next step,
    // a health test after the node in progress; a question to the user ends as Cancel.
    NetworkHealth_MaintenanceRequestStop();
    if (NetworkHealth_TestActive())
        NetworkHealth_StopTest();
    window_->Shutdown();
    commands_.Stop();
    StopLink();
    SetWindowOperations(previous_);
    previous_.reset();
}
